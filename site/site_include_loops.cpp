// The part of the site index that finds loops of include directives: files
// that include themselves, directly or through others. A compiler refuses
// such a unit (Free Pascal stops at sixteen levels); the site reads each
// file of a loop once and tells the user where the loop is.
#include <algorithm>

#include "site/site_tables.h"

namespace vtx::site {

using namespace internal;

namespace {

// Tarjan's strongly connected components, iteratively: a tree of include
// files can be deeper than a thread's stack would like.
struct Components {
  std::vector<std::uint32_t> component;  // per file; kNoIndex until placed
  std::uint32_t count = 0;
};

template <typename EachTarget>
Components StronglyConnected(std::uint32_t files, EachTarget eachTarget) {
  Components out;
  out.component.assign(files, kNoIndex);
  std::vector<std::uint32_t> index(files, kNoIndex);
  std::vector<std::uint32_t> low(files, 0);
  std::vector<std::uint8_t> onStack(files, 0);
  std::vector<std::uint32_t> stack;
  struct Frame {
    std::uint32_t file;
    std::vector<std::uint32_t> targets;
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  std::uint32_t counter = 0;
  auto enter = [&](std::uint32_t f) {
    index[f] = low[f] = counter++;
    stack.push_back(f);
    onStack[f] = 1;
    Frame frame{f, {}};
    eachTarget(f, [&](std::uint32_t t) { frame.targets.push_back(t); });
    frames.push_back(std::move(frame));
  };
  for (std::uint32_t start = 0; start < files; ++start) {
    if (index[start] != kNoIndex) continue;
    enter(start);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      if (frame.next < frame.targets.size()) {
        const std::uint32_t t = frame.targets[frame.next++];
        if (index[t] == kNoIndex) {
          enter(t);
        } else if (onStack[t]) {
          low[frame.file] = std::min(low[frame.file], index[t]);
        }
        continue;
      }
      const std::uint32_t f = frame.file;
      if (low[f] == index[f]) {
        std::uint32_t member;
        do {
          member = stack.back();
          stack.pop_back();
          onStack[member] = 0;
          out.component[member] = out.count;
        } while (member != f);
        ++out.count;
      }
      frames.pop_back();
      if (!frames.empty()) low[frames.back().file] = std::min(low[frames.back().file], low[f]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::vector<std::uint32_t>> SiteIndex::IncludeLoops() const {
  const Tables& t = *tables_;
  const auto count = static_cast<std::uint32_t>(sources_.size());
  // The directives a reading follows: those that name a file of the tree
  // and stand in text the target keeps.
  auto eachTarget = [&](std::uint32_t file, auto&& take) {
    const std::size_t entries = sources_[file].outline.includes.size();
    for (std::size_t e = 0; e < entries; ++e) {
      const std::uint32_t slot = t.files[file].includeBase + static_cast<std::uint32_t>(e);
      if (!t.includeOff.empty() && t.includeOff[slot]) continue;
      const std::uint32_t target = t.includeTargets[slot];
      if (target != kNoIndex) take(target);
    }
  };
  const Components components = StronglyConnected(count, eachTarget);

  std::vector<std::uint32_t> size(components.count, 0);
  for (std::uint32_t f = 0; f < count; ++f) ++size[components.component[f]];
  std::vector<std::uint8_t> reported(components.count, 0);
  std::vector<std::vector<std::uint32_t>> loops;
  std::vector<std::uint32_t> from(count, kNoIndex);
  std::vector<std::uint32_t> queue;
  // Files come in path order, so each loop starts at its first file, and
  // goes the shortest way round from it.
  for (std::uint32_t f = 0; f < count; ++f) {
    const std::uint32_t c = components.component[f];
    if (reported[c]) continue;
    bool selfLoop = false;
    eachTarget(f, [&](std::uint32_t target) { selfLoop = selfLoop || target == f; });
    if (size[c] == 1 && !selfLoop) continue;
    reported[c] = 1;
    if (selfLoop) {
      loops.push_back({f});
      continue;
    }
    // Breadth first inside the component, back to f.
    queue.assign(1, f);
    from[f] = f;
    std::uint32_t last = kNoIndex;
    for (std::size_t q = 0; q < queue.size() && last == kNoIndex; ++q) {
      const std::uint32_t at = queue[q];
      eachTarget(at, [&](std::uint32_t target) {
        if (last != kNoIndex || components.component[target] != c) return;
        if (target == f) {
          last = at;
        } else if (from[target] == kNoIndex) {
          from[target] = at;
          queue.push_back(target);
        }
      });
    }
    std::vector<std::uint32_t> loop;
    // Every file of such a group reaches itself, so last is always found.
    for (std::uint32_t at = last; at != f && at != kNoIndex; at = from[at]) loop.push_back(at);
    loop.push_back(f);
    std::reverse(loop.begin(), loop.end());
    for (const std::uint32_t visited : queue) from[visited] = kNoIndex;
    loops.push_back(std::move(loop));
  }
  return loops;
}

}  // namespace vtx::site
