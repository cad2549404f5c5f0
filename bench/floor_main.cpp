// velltext-floor: the floor of a whole tree, to time beside velltext.
// Walks each folder PATH for the sources velltext reads (by the same walk
// and name rule), mirrors the folders under OUT and writes one floor page a
// file (NAME.EXT.html) on N threads, which start on the first folder's files
// while the walk goes on; a file PATH gets its page at the top of OUT. The
// least system work too: one open, fstat, read, open, write and close a
// file, each folder made once.
//
//   velltext-floor [-j N] -o OUT PATH...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/floor.h"
#include "cli/options.h"
#include "cli/sources.h"

namespace {

namespace fs = std::filesystem;

struct Job {
  std::string source;
  std::string page;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The floor's page of one file, streamed as velltext streams: 1 MiB read at
// a time, its body made into a buffer with room for the worst case, written
// out. A file that fits is read once, as its size says.
class Pager {
 public:
  Pager() : in_(kChunk), out_(vtx::bench::FloorBodyRoom(kChunk) + 4096) {}

  bool Convert(const std::string& source, const std::string& pagePath) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
      ::close(in);
      return false;
    }
    const int out = ::open(pagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
      ::close(in);
      return false;
    }
    bool ok = true;
    const std::string_view head = vtx::bench::FloorHead();
    std::memcpy(out_.data(), head.data(), head.size());
    std::size_t used = head.size();
    std::size_t left = static_cast<std::size_t>(st.st_size);
    for (;;) {
      const ssize_t got = ::read(in, in_.data(), kChunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      used += vtx::bench::FloorBody(std::string_view(in_.data(), static_cast<std::size_t>(got)),
                                    out_.data() + used);
      const auto n = static_cast<std::size_t>(got);
      left = n >= left ? 0 : left - n;
      if (left == 0) break;  // all its size said: no read just to see the end, and one write
      if (!WriteAll(out, out_.data(), used)) {
        ok = false;
        break;
      }
      used = 0;
    }
    const std::string_view foot = vtx::bench::FloorFoot();
    std::memcpy(out_.data() + used, foot.data(), foot.size());
    used += foot.size();
    ok = ok && WriteAll(out, out_.data(), used);
    ::close(in);
    return ::close(out) == 0 && ok;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<char> in_;
  std::vector<char> out_;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned jobs = 1;
  std::string out;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-j" && i + 1 < argc) {
      jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (arg.starts_with("-j") && arg.size() > 2) {  // -jN, as velltext takes it
      jobs = static_cast<unsigned>(std::max(1, std::atoi(arg.c_str() + 2)));
    } else if (arg == "-o" && i + 1 < argc) {
      out = argv[++i];
    } else {
      paths.push_back(arg);
    }
  }
  if (out.empty() || paths.empty()) {
    std::fprintf(stderr, "usage: velltext-floor [-j N] -o OUT PATH...\n");
    return 2;
  }

  // The walk hands out one folder's files at a time, as velltext's does;
  // workers convert them while the rest of the tree is listed. Each page
  // folder is made once, by the walk, before its files are handed out.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::vector<Job>> queue;  // one folder's run of files each
  bool walked = false;
  std::atomic<bool> failed{false};
  auto run = [&] {
    Pager pager;
    for (;;) {
      std::vector<Job> batch;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !queue.empty() || walked; });
        if (queue.empty()) return;
        batch = std::move(queue.front());
        queue.pop_front();
      }
      for (const Job& job : batch) {
        if (!pager.Convert(job.source, job.page)) failed = true;
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < jobs; ++t) pool.emplace_back(run);
    vtx::cli::SourceWalk walk(paths, [&](const std::string&) { failed = true; }, vtx::PageFormat::kHtml5);
    std::set<std::string> folders;
    std::vector<vtx::cli::SourceFile> found;
    std::vector<Job> batch;
    while (walk.Next(found)) {
      for (vtx::cli::SourceFile& file : found) {
        std::string page = out + "/" + file.page;
        const std::string folder = page.substr(0, page.rfind('/'));
        if (folders.insert(folder).second && ::mkdir(folder.c_str(), 0777) != 0 && errno == ENOENT) {
          std::error_code ec;  // a parent with no sources of its own is missing too
          fs::create_directories(folder, ec);
        }
        batch.push_back({std::move(file.path), std::move(page)});
      }
      found.clear();
      // Runs of 16 at most, so that a large folder is shared out.
      for (std::size_t from = 0; from < batch.size(); from += 16) {
        const std::size_t to = std::min(batch.size(), from + 16);
        std::vector<Job> run(std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(from)),
                             std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(to)));
        {
          std::lock_guard lock(mutex);
          queue.push_back(std::move(run));
        }
        if (jobs > 1) ready.notify_one();
      }
      batch.clear();
    }
    {
      std::lock_guard lock(mutex);
      walked = true;
    }
    ready.notify_all();
    run();
  }
  if (failed) {
    std::fprintf(stderr, "velltext-floor: a file could not be read or written\n");
    return 1;
  }
  return 0;
}
