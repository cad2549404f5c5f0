// The where-used lists of a site: the uses each page recorded, counted per
// declaration and the places of each gathered in file and line order, on
// several threads (each takes a range of declarations and reads
// every page's uses). The result is the same whatever the threads. And
// which lists a page made again changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "site/site_index.h"
#include "site/site_links.h"

namespace vtx::site {

struct UsePlaces {
  std::vector<std::uint32_t> firstDecl;   // by file: its first declaration's number in the site; then the count
  std::vector<std::uint32_t> placesFrom;  // by site-wide declaration number: where its places start; then the total
  std::vector<UsePlaceRef> places;        // each kept declaration's places in file and line order, one after another
  std::vector<std::uint32_t> skipped;     // by file: the places not kept of the declarations of the files before it

  std::uint32_t CountOf(std::uint32_t id) const { return placesFrom[id + 1] - placesFrom[id]; }
  // The places of declaration number id, of file file (one whose places were kept).
  std::span<const UsePlaceRef> Of(std::uint32_t file, std::uint32_t id) const {
    return {places.data() + placesFrom[id] - skipped[file], CountOf(id)};
  }
};

// The uses of every declaration of tree counted, and the places of those
// of the files wanted (by file; empty: every file) gathered, from the uses
// each file recorded (usesOfFile, by file, emptied on return), on parts
// threads.
UsePlaces GatherUses(const std::vector<SiteSource>& tree, std::vector<std::vector<UseRecord>>& usesOfFile,
                     std::size_t parts, std::span<const std::uint8_t> wanted = {});

// The files whose lists change when a page's uses go from before (the code
// of its lines in beforeLines) to after (afterLines): those of the
// declarations whose places on the page, each a line with its code, are
// not the same ones as many times. Appended to files, in no order, a file
// once or more.
void ChangedListFiles(std::span<const UseRecord> before, const UseLines& beforeLines,
                      std::span<const UseRecord> after, const UseLines& afterLines, std::vector<std::uint32_t>& files);

}  // namespace vtx::site
