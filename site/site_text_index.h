// The full-text tier of a site's search: every word of the sources (runs
// of letters, digits and '_', ASCII case folded) with the lines it is on,
// split into shards by a hash of the word, and the lines themselves in
// chunks of kTextChunkLines per file, so that the box can show and check a
// line it found. A worker fills one TextNotes per file and hands it to its
// TextPostings; once every page is made, each shard is merged from every
// worker's postings. Not thread-safe: one TextNotes and one TextPostings per
// thread; TextShard reads the postings of all, once they are done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::site {

inline constexpr std::uint32_t kTextChunkLines = 512;
// The bytes of a line the chunks keep (cut at a character's start); its
// words are all found however long it is.
inline constexpr std::size_t kTextLineBytes = 400;
// A word on more lines than this has its lines in files of their own, in
// blocks of kTextBlockPostings, instead of in its shard.
inline constexpr std::uint32_t kTextInlinePostings = 512;
inline constexpr std::uint32_t kTextBlockPostings = 16384;

// The chunk files of a source of lines lines (one at least).
std::uint32_t TextChunks(std::uint32_t lines);
// The number of word shards of a tree of sources of sourceBytes in all: a
// power of two, about one for 128 KiB of sources.
std::uint32_t TextShardCount(std::uint64_t sourceBytes);
// The shard of a folded word: FNV-1a of its bytes, modulo shards (the box's
// script computes the same).
std::uint32_t WordShard(std::string_view word, std::uint32_t shards);

// The search data file names.
std::string TextChunkName(std::uint32_t file, std::uint32_t chunk);
std::string WordShardName(std::uint32_t shard);
std::string PostingBlockName(std::uint32_t shard, std::uint32_t word, std::uint32_t block);

// One source's words and lines, line by line in order. Its word table
// and buffers are kept from source to source.
class TextNotes {
 public:
  // Starts a source whose lines go to chunks chunk files (TextChunks); 0
  // keeps nothing of it.
  void Start(std::uint32_t chunks);
  void Line(std::uint32_t line, std::string_view text);
  // The JSON of chunk c, {"lines":[...]}, each line trimmed of the blanks
  // around it and cut to kTextLineBytes.
  std::string ChunkJson(std::uint32_t chunk) const;
  std::uint32_t Chunks() const { return chunks_; }

 private:
  friend class TextPostings;
  struct Word {
    std::uint32_t at;      // in text_
    std::uint32_t length;
    std::uint32_t hash;
    std::uint32_t lastLine;
    std::uint32_t count;   // of lines
  };
  void Grow();

  std::uint32_t chunks_ = 0;
  std::vector<std::string> chunkJson_;  // each chunk's "lines" values so far
  std::string text_;                    // the words' bytes, folded
  std::vector<Word> words_;
  std::vector<std::uint32_t> slots_;    // open addressing into words_, +1; 0 for empty
  std::vector<std::uint64_t> places_;   // word << 32 | line, in line order
  std::string word_;
};

// One worker's words of the files it read, by shard.
class TextPostings {
 public:
  explicit TextPostings(std::uint32_t shards) : shards_(shards) {}
  // Takes notes' words for file (and empties them); with saved, also
  // appends to it the records it adds, each after its shard's number, for
  // AddSaved to add again on a later run over the same files.
  void Add(std::uint32_t file, TextNotes& notes, std::string* saved = nullptr);
  // Adds the records Add saved; false, adding nothing, for bytes it did not
  // save for this many shards or for another file than file.
  // With shards not empty, only the records of the shards s where
  // shards[s] is set are added (those of the others are checked all the
  // same).
  bool AddSaved(std::uint32_t file, std::string_view saved, std::span<const std::uint8_t> shards = {});
  // The records of shard, in the order the files were added.
  std::string_view Records(std::uint32_t shard) const { return shards_[shard]; }

 private:
  std::vector<std::string> shards_;  // per shard: records of word, file, lines, varint-coded
};

// A record that TextPostings::Add saved: the shard it goes to and its bytes.
struct SavedRecord {
  std::uint32_t shard;
  std::string_view bytes;
};

// The records of saved (of file, for that many shards); false, and none,
// for bytes Add did not save so.
bool SavedRecords(std::string_view saved, std::uint32_t file, std::uint32_t shards, std::vector<SavedRecord>& records);

// Sets changed[s] for each shard s whose records of file differ between
// two savings (all of them when either cannot be read).
void ChangedShards(std::string_view before, std::string_view after, std::uint32_t file, std::uint32_t shards,
                   std::vector<std::uint8_t>& changed);

// A shard's files: its JSON, {"words":[word, lines, postings, ...]} with
// three values a word in word order, and the JSON of each block of the
// words on more than kTextInlinePostings lines, {"postings":"..."}, in word
// order then block order. Postings are base64 of unsigned LEB128 numbers:
// groups of file step (from the group before, from 0 for the first), count
// of lines, first line and line steps; for a word with blocks its value in
// the shard is the number of its blocks.
struct TextShardFiles {
  std::string json;
  std::vector<std::vector<std::string>> blocks;  // by big word, by block
};
TextShardFiles TextShard(std::span<const TextPostings* const> workers, std::uint32_t shard);

}  // namespace vtx::site
