// The store that lets a site's next run redo only what changed: beside the
// site's files, in a folder of its own, what identified each source of the
// last complete run and the hash of its outline, and for each source what
// making its page found (the uses of declarations, the code of their lines,
// the names it could not decide, its cards, its words for the search). A
// run whose every outline is the one the store holds has the index of that
// run, so the pages of the sources that did not change are as they are, and
// what they found is read from the store instead of made again: in three
// files a page, so that a run reads the code of lines and the words only
// of the pages whose lists or word shards it makes again.
//
// Functions only; each file of the store is written whole (a temporary file
// renamed), and the store's index last, so that a killed run leaves a store
// that the next one either reads whole or does not use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pascal/pascal_lexer.h"
#include "pascal/pascal_outline.h"
#include "site/site_cards.h"
#include "site/site_links.h"
#include "site/site_search_build.h"
#include "site/site_use_lines.h"

namespace vtx::site {

class ByteReader;

// The store's folder in the site's top folder. It is not part of the site
// (no page links to it, the manifest does not name it): removing it only
// makes the next run a full one.
inline constexpr std::string_view kStoreFolder = ".velltext-site-store";

// What the store knows of one source.
struct StoredSource {
  std::string source;  // the path it was read from
  std::string path;    // its path in the tree
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  PascalMode mode = PascalMode::kDelphi;  // what its outline was read in
  std::vector<ModeSwitch> modeSwitches;
  // The mode the first reading started it in, and whether that reading gave
  // the same outline (a source read again in another mode may read
  // otherwise).
  PascalMode firstMode = PascalMode::kDelphi;
  bool firstReadAlike = true;
  std::uint64_t outlineHash = 0;  // OutlineHash of its outline as the index had it
  // OutlineHash of the first reading's outline where that differed
  // (firstReadAlike false; its file is FirstOutlinePath), else 0.
  std::uint64_t firstHash = 0;
  std::array<std::uint64_t, 3> factsHashes{};  // BytesHash of its facts files, by FactsPart
  friend bool operator==(const StoredSource&, const StoredSource&) = default;
};

struct SiteStore {
  std::string key;              // the settings and program the site was made with
  std::uint32_t textShards = 0; // the word shards of its full-text search
  std::vector<StoredSource> sources;  // in the order of the site's files
  std::vector<SearchFileNote> searchFiles;  // by path
  std::uint64_t declarationTier = 0;        // SearchDataSummary::declarationTier
  DeclarationRows declarationRows;          // SearchDataSummary::rows
};

// What making the page of one source found.
struct PageFacts {
  std::uint64_t identifierLinks = 0;
  std::uint64_t chunkBytes = 0;  // of its line chunks for the search
  std::vector<UseRecord> uses;
  UseLines useLines;
  std::vector<CandidateSet> candidates;
  std::vector<std::uint32_t> linkedFiles;  // the other files it links to, rising
  CardNotes cards;
  std::string words;  // TextPostings::Add's saved records; empty without full-text search
};

// A hash of bytes, to tell files and outlines apart (not against an
// adversary: a store is the site's own).
std::uint64_t BytesHash(std::string_view bytes);

// Every field of outline as site_bytes records, and back: GetOutline is
// false (and outline empty) for bytes PutOutline did not write.
void PutOutline(std::string& out, const Outline& outline);
bool GetOutline(ByteReader& in, Outline& outline);

// A hash of every field of outline: BytesHash of what PutOutline writes, so
// that the file of an outline checks itself against it.
std::uint64_t OutlineHash(const Outline& outline);

// The same with each place (of a declaration, a uses entry, an include, a
// conditional, a mode) replaced by its rank among all of them, and without
// the count of lines: two outlines of the same shape differ only in where
// their parts stand, in the same order, as when lines were added or taken
// out between them. What the index makes of a file depends only on that
// order; only the links to its lines change.
std::uint64_t OutlineShapeHash(const Outline& outline);

// The parts of a page's facts, each a file of its own: what every run
// needs (the counts, the uses, the candidates, the files it links to);
// what the lists need (the code of the lines, the cards); and the words.
enum class FactsPart : std::uint8_t { kUses, kLines, kWords };
inline constexpr FactsPart kFactsParts[] = {FactsPart::kUses, FactsPart::kLines, FactsPart::kWords};

// The bytes of part of the facts of the page of file number file, and
// back into the fields of that part (the others are left as they are):
// ReadFacts is false for bytes that FactsBytes did not write for that part
// and file, or that name a file or declaration that declarations (each
// file's count) does not have.
std::string FactsBytes(FactsPart part, std::uint32_t file, const PageFacts& facts);
bool ReadFacts(FactsPart part, std::string_view bytes, std::uint32_t file,
               const std::vector<std::uint32_t>& declarations, PageFacts& facts);

// The paths of a facts file, the outline file and the first reading's
// outline file of source number file of the site under top.
std::string FactsPath(const std::string& top, std::uint32_t file, FactsPart part);
std::string OutlinePath(const std::string& top, std::uint32_t file);
std::string FirstOutlinePath(const std::string& top, std::uint32_t file);

// Reads the outline file of source number file, which must hash to hash
// (its StoredSource's outlineHash); false when it is not there whole.
bool ReadStoredOutline(const std::string& top, std::uint32_t file, std::uint64_t hash, Outline& outline);
// The same for its first reading's outline file (hash: its firstHash).
bool ReadStoredFirstOutline(const std::string& top, std::uint32_t file, std::uint64_t hash, Outline& outline);

// The store of the site under top; nullopt when it has none, or one that
// this program did not write whole.
std::optional<SiteStore> ReadStore(const std::string& top);

// Writes the store's index, after every facts file it names.
std::error_code WriteStore(const std::string& top, const SiteStore& store);

// Removes the store's index, before a run changes the site, so that a run
// that does not end leaves no store.
void ForgetStore(const std::string& top);

// The store's folder and the folders inside it, where a killed run may
// have left half-written files.
std::vector<std::string> StoreFolders(const std::string& top);

// Reads the whole of path into bytes; false when it cannot.
bool ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace vtx::site
