#include "site/site_uses.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

namespace vtx::site {

UsePlaces GatherUses(const std::vector<SiteSource>& tree, std::vector<std::vector<UseRecord>>& usesOfFile,
                     std::size_t parts, std::span<const std::uint8_t> wanted) {
  parts = std::max<std::size_t>(parts, 1);
  UsePlaces places;
  std::vector<std::uint32_t>& firstDecl = places.firstDecl;
  firstDecl.assign(tree.size() + 1, 0);
  for (std::size_t f = 0; f < tree.size(); ++f) {
    firstDecl[f + 1] = firstDecl[f] + static_cast<std::uint32_t>(tree[f].outline.declarations.size());
  }
  const std::uint32_t declCount = firstDecl.back();
  std::vector<std::uint32_t>& placesFrom = places.placesFrom;
  std::vector<UsePlaceRef>& all = places.places;
  placesFrom.assign(declCount + 1, 0);
  {
    auto onEachPart = [&](auto&& work) {
      std::vector<std::jthread> pool;
      for (std::size_t t = 1; t < parts; ++t) pool.emplace_back(work, t);
      work(0);
    };
    auto rangeOf = [&](std::size_t t) {
      return std::pair<std::uint32_t, std::uint32_t>(
          static_cast<std::uint32_t>(std::uint64_t{declCount} * t / parts),
          static_cast<std::uint32_t>(std::uint64_t{declCount} * (t + 1) / parts));
    };
    // Counted first, into the slot after each declaration's, so that the
    // running sum turns the counts into where each one's places start.
    onEachPart([&](std::size_t t) {
      const auto [from, to] = rangeOf(t);
      for (const std::vector<UseRecord>& fileUses : usesOfFile) {
        for (const UseRecord& use : fileUses) {
          const std::uint32_t id = firstDecl[use.target.file] + use.target.decl;
          if (id >= from && id < to) ++placesFrom[id + 1];
        }
      }
    });
    for (std::uint32_t id = 0; id < declCount; ++id) placesFrom[id + 1] += placesFrom[id];
    // Only the places of the wanted files' declarations are kept, one file's
    // after another's.
    auto isWanted = [&](std::uint32_t file) { return wanted.empty() || (file < wanted.size() && wanted[file]); };
    places.skipped.assign(tree.size(), 0);
    std::uint32_t skipped = 0;
    for (std::uint32_t f = 0; f < tree.size(); ++f) {
      places.skipped[f] = skipped;
      if (!isWanted(f)) skipped += placesFrom[firstDecl[f + 1]] - placesFrom[firstDecl[f]];
    }
    all.resize(placesFrom.back() - skipped);
    std::vector<std::uint32_t> filled(declCount, 0);
    onEachPart([&](std::size_t t) {
      const auto [from, to] = rangeOf(t);
      for (const std::vector<UseRecord>& fileUses : usesOfFile) {
        for (const UseRecord& use : fileUses) {
          if (!isWanted(use.target.file)) continue;
          const std::uint32_t id = firstDecl[use.target.file] + use.target.decl;
          if (id >= from && id < to) {
            all[placesFrom[id] - places.skipped[use.target.file] + filled[id]++] = {use.file, use.line};
          }
        }
      }
    });
    std::vector<std::vector<UseRecord>>().swap(usesOfFile);
  }
  return places;
}

void ChangedListFiles(std::span<const UseRecord> before, const UseLines& beforeLines,
                      std::span<const UseRecord> after, const UseLines& afterLines, std::vector<std::uint32_t>& files) {
  // Each use as a list shows it, sorted: the two runs' differ where one
  // has a place the other has not (or has fewer times).
  using Place = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::string_view>;
  auto placesOf = [](std::span<const UseRecord> uses, const UseLines& lines) {
    std::vector<Place> places;
    places.reserve(uses.size());
    for (const UseRecord& use : uses) places.emplace_back(use.target.file, use.target.decl, use.line, lines.Of(use.line));
    std::sort(places.begin(), places.end());
    return places;
  };
  const std::vector<Place> a = placesOf(before, beforeLines);
  const std::vector<Place> b = placesOf(after, afterLines);
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i] < b[j])) {
      files.push_back(std::get<0>(a[i++]));
    } else if (i == a.size() || b[j] < a[i]) {
      files.push_back(std::get<0>(b[j++]));
    } else {
      ++i, ++j;
    }
  }
}

}  // namespace vtx::site
