// What the stages of a site build share: the entry each source has, the
// per-thread state reused from file to file, the loop that runs a stage
// over the sources on the workers' threads, and the rules of which
// declarations have an entry in their file's list. Internal to site/.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/decode.h"
#include "engine/source_input.h"
#include "pascal/pascal_lexer.h"
#include "pascal/pascal_outline.h"
#include "site/site_build.h"
#include "site/site_index.h"
#include "site/site_text_index.h"

namespace vtx::site {

// One source of the site and what became of it.
struct SiteEntry {
  std::string source;     // the path it is read from
  std::string path;       // its path in the tree
  std::string page;       // its page, relative to the top folder
  std::string listPage;   // its declarations page, relative to the top folder
  std::uint64_t size = 0; // bytes of the source
  std::int64_t modified = 0;  // its modification time, in nanoseconds
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  std::string error;      // why it has no page
  bool refused = false;   // ... for what it holds (a binary file), which its stamp line decides
  PascalMode mode = PascalMode::kDelphi;  // the mode both readings start it in
  std::vector<ModeSwitch> modeSwitches;   // and where its included files change it
};


struct Worker {
  Worker() : input(kFileBufferSize) {}
  DecodedInput input;
  PascalLexer lexer;
  OutlineScanner scanner;
  std::vector<Token> tokens;
  std::string page;               // the page being made
  std::size_t identifierLinks = 0;
  TextNotes text;                 // the words and lines of the page being made
  TextPostings postings{1};       // the words of every page this worker made
};

inline bool Interrupted(const std::atomic<bool>* interrupt) {
  return interrupt && interrupt->load(std::memory_order_relaxed);
}

// Runs work(index, worker) for every index below count on the workers'
// threads, showing progress from this one; in the order given by order
// when it is not empty (the largest files first, so that no thread is left
// with a big one at the end). False when interrupted before every index was
// done.
template <class Work>
bool ParallelFor(std::size_t count, std::vector<std::unique_ptr<Worker>>& workers,
                 const std::atomic<bool>* interrupt, SiteReporter& reporter, std::string_view what,
                 const std::vector<std::uint32_t>& order, Work&& work) {
  auto indexAt = [&](std::size_t step) { return order.empty() ? step : std::size_t{order[step]}; };
  const std::size_t threads = std::min(workers.size(), count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (Interrupted(interrupt)) return false;
      reporter.Progress(i, count, what);
      work(indexAt(i), *workers.front());
    }
    return true;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::size_t running = threads;  // under finishedMutex
  std::mutex finishedMutex;
  std::condition_variable finished;
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (;;) {
          if (Interrupted(interrupt)) break;
          const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
          if (i >= count) break;
          work(indexAt(i), *workers[t]);
          done.fetch_add(1, std::memory_order_relaxed);
        }
        const std::lock_guard lock(finishedMutex);
        if (--running == 0) finished.notify_one();
      });
    }
    // Progress every 20 ms, and on as soon as the last thread is done.
    std::unique_lock lock(finishedMutex);
    while (running > 0) {
      lock.unlock();
      reporter.Progress(done.load(std::memory_order_relaxed), count, what);
      lock.lock();
      finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; });
    }
  }
  return done.load() == count;
}


inline std::string_view FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

inline std::string_view NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether a declaration has an entry in its file's list: parameters and
// what routines declare inside them have none.
inline bool IsListed(const Outline& outline, std::uint32_t decl) {
  const Declaration& d = outline.declarations[decl];
  return d.scope < outline.scopes.size() && outline.scopes[d.scope].kind != ScopeKind::kRoutine &&
         d.kind != DeclKind::kParameter;
}


inline std::string ListAnchor(std::uint32_t decl) { return "d" + std::to_string(decl); }

// A method body (procedure TFoo.Bar), whose qualifier is its type's name
// (a helper's qualifier names the type it extends).
inline bool IsMethodBody(const Declaration& d) { return !d.qualifier.empty() && IsRoutineKind(d.kind); }

// Calls visit with each type that d stands in as a member, the innermost
// first. Scopes nest only outwards; the bound guards against an outline
// that says otherwise.
template <typename Visit>
void ForEachOwnerType(const Outline& outline, const Declaration& d, Visit visit) {
  std::uint32_t scope = d.scope;
  for (std::size_t depth = 0; depth < outline.scopes.size() && scope < outline.scopes.size(); ++depth) {
    const Scope& s = outline.scopes[scope];
    if (s.kind != ScopeKind::kMembers || s.owner >= outline.declarations.size()) break;
    const Declaration& owner = outline.declarations[s.owner];
    visit(owner);
    scope = owner.scope;
  }
}

// A listed declaration's name as lists show it: a method body's with its
// type (TFoo.Bar), a member's with the types it stands in (TFoo.TInner.Bar).
inline std::string ListedName(const Outline& outline, std::uint32_t decl) {
  const Declaration& d = outline.declarations[decl];
  if (IsMethodBody(d)) return d.qualifier + "." + d.name;
  std::string name = d.name;
  ForEachOwnerType(outline, d, [&](const Declaration& owner) { name = owner.name + "." + name; });
  return name;
}

}  // namespace vtx::site
