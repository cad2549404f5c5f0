// The where-used lists of a site: the uses each page recorded, counted per
// declaration and the first places of each gathered in file and line
// order, on several threads (each takes a range of declarations and reads
// every page's uses). The result is the same whatever the threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "site/site_index.h"
#include "site/site_links.h"

namespace vtx::site {

// How many places a declaration's list shows before it counts the rest.
inline constexpr std::size_t kShownUses = 50;

struct UsePlaces {
  std::vector<std::uint32_t> firstDecl;  // by file: its first declaration's number in the site; then the count
  std::vector<std::uint32_t> useCount;   // by site-wide declaration number: its places
  std::vector<std::uint32_t> shownFrom;  // where each declaration's shown places start in shown
  std::vector<UsePlaceRef> shown;
};

// The places of every declaration of tree, from the uses each file
// recorded (usesOfFile, by file, emptied on return), on parts threads.
UsePlaces GatherUses(const std::vector<SiteSource>& tree, std::vector<std::vector<UseRecord>>& usesOfFile,
                     std::size_t parts);

}  // namespace vtx::site
