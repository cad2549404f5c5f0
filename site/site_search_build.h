// Makes and writes a site's search data once its pages are made: the root
// file (the tree's paths, kinds and where each shard starts), the shards of
// the declaration index with their uses counts, and the word shards and
// posting blocks of the full text (whose line chunks the page workers
// wrote). Runs threads of its own; reads its inputs only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "site/site_index.h"
#include "site/site_links.h"
#include "site/site_stage.h"
#include "site/site_text_index.h"
#include "site/site_uses.h"

namespace vtx::site {

inline constexpr std::string_view kSearchFolder = "_velltext/search";

// The relative path of search data file name.
std::string SearchDataPath(std::string_view name);

// The rows of the declaration index as a run made them: a hash of what
// they are made from, their count and a hash of them. A run whose key is
// the same has the same rows, and does not make them only to hash them.
struct DeclarationRows {
  std::uint64_t key = 0;
  std::uint64_t rows = 0;
  std::uint64_t hash = 0;
  friend bool operator==(const DeclarationRows&, const DeclarationRows&) = default;
};

struct SearchDataInput {
  const std::vector<SiteSource>& tree;
  const std::vector<SiteEntry>& entries;
  const SiteIndex& index;
  const UsePlaces& places;
  std::span<const TextPostings* const> postings;  // every worker's
  std::uint32_t textShards = 1;                   // 0: no full text
  std::span<const std::uint32_t> chunks;          // by file: the line chunks written for it, 0 for none
  bool declarations = true;                       // false: a root that finds nothing
  // By file: the names of its page that may be any of several
  // declarations; each counts as a use of each of them for the ranking.
  std::span<const std::vector<CandidateSet>> candidates;
  // The declarationTier of the run that wrote the files of known.
  std::uint64_t knownDeclarationTier = 0;
  // By file: the OutlineHash of its outline; and the DeclarationRows of
  // the run that wrote the files of known (key 0: none).
  std::span<const std::uint64_t> outlineHashes;
  DeclarationRows knownRows;
  // By word shard: 1 where the records of a page made again differ from
  // what the run that wrote known had; empty: every shard may have changed.
  std::span<const std::uint8_t> changedShards;
};

// A file of the search data as a run made it: the hash of the JSON it was
// packed from and its bytes. A file whose JSON hashes alike is left as it
// is, not packed again.
struct SearchFileNote {
  std::string path;
  std::uint64_t jsonHash = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const SearchFileNote&, const SearchFileNote&) = default;
};

// What it made, for the site's figures and the next run.
struct SearchDataSummary {
  std::size_t declarations = 0;  // rows of the declaration index
  std::size_t files = 0;
  std::uint64_t bytes = 0;       // of every file it wrote
  std::size_t kept = 0;          // files left as they were
  std::vector<SearchFileNote> notes;  // every file, in no order
  // A hash of what the root and the declaration shards are made of.
  std::uint64_t declarationTier = 0;
  DeclarationRows rows;
};

// Makes the data on up to threads threads; calls announce with the
// relative path of every file it is about to write (false stops it there:
// nothing is written), then writes each through write, which gives the
// failure's message or nothing; but a file whose note in known (sorted by
// path) has its JSON's hash is left alone, as the run that noted it wrote
// it. The failures are appended to failures.
SearchDataSummary WriteSearchData(const SearchDataInput& input, std::size_t threads,
                                  std::span<const SearchFileNote> known,
                                  const std::function<bool(const std::vector<std::string>&)>& announce,
                                  const std::function<std::optional<std::string>(const std::string&, const std::string&)>& write,
                                  std::vector<std::string>& failures);

}  // namespace vtx::site
