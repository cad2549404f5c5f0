// Runs work(i) for every i below count on up to threads threads (this one
// among them), taking the next i as each finishes: the search data's
// stages, whose items differ in size. Returns when all are done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace vtx::site {

template <typename Work>
void RunParallel(std::size_t count, std::size_t threads, Work work) {
  threads = std::max<std::size_t>(1, std::min(threads, count));
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  for (std::size_t t = 0; t + 1 < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
  }
  for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
}

}  // namespace vtx::site
