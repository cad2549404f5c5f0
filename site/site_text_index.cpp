#include "site/site_text_index.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <unordered_map>

#include "site/site_bytes.h"
#include "site/site_json.h"
#include "site/site_pack.h"

namespace vtx::site {

namespace {

constexpr std::size_t kMaxWordBytes = 48;

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// The bytes of text up to limit, cut back to a character's start.
std::string_view CutAt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t from = text.find_first_not_of(" \t\f\v");
  if (from == std::string_view::npos) return {};
  return text.substr(from, text.find_last_not_of(" \t\f\v") - from + 1);
}

std::uint32_t Fnv(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

std::uint32_t TextChunks(std::uint32_t lines) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>((std::uint64_t{lines} + kTextChunkLines - 1) / kTextChunkLines));
}

std::uint32_t TextShardCount(std::uint64_t sourceBytes) {
  const std::uint64_t wanted = std::clamp<std::uint64_t>(sourceBytes / (128 * 1024), 1, 8192);
  return static_cast<std::uint32_t>(std::bit_floor(wanted));
}

std::uint32_t WordShard(std::string_view word, std::uint32_t shards) { return Fnv(word) % shards; }

namespace {

// prefix and the numbers, "-" between them ("p3-0-1"). (Appended one by
// one: GCC 12 sees an overlap that is not there in "p" + std::to_string.)
std::string NumberedName(char prefix, std::initializer_list<std::uint32_t> numbers) {
  std::string name(1, prefix);
  bool first = true;
  for (const std::uint32_t number : numbers) {
    if (!first) name += '-';
    first = false;
    name += std::to_string(number);
  }
  return name;
}

}  // namespace

std::string TextChunkName(std::uint32_t file, std::uint32_t chunk) { return NumberedName('t', {file, chunk}); }

std::string WordShardName(std::uint32_t shard) { return NumberedName('w', {shard}); }

std::string PostingBlockName(std::uint32_t shard, std::uint32_t word, std::uint32_t block) {
  return NumberedName('p', {shard, word, block});
}

void TextNotes::Start(std::uint32_t chunks) {
  chunks_ = chunks;
  chunkJson_.assign(chunks_, std::string());
  text_.clear();
  words_.clear();
  places_.clear();
  if (slots_.size() < 1024) slots_.assign(1024, 0);
  std::fill(slots_.begin(), slots_.end(), 0);
}

void TextNotes::Grow() {
  slots_.assign(slots_.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t w = 0; w < words_.size(); ++w) {
    std::size_t at = words_[w].hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = w + 1;
  }
}

void TextNotes::Line(std::uint32_t line, std::string_view text) {
  if (chunks_ == 0) return;
  std::string& chunk = chunkJson_[std::min(line / kTextChunkLines, chunks_ - 1)];
  if (!chunk.empty()) chunk += ',';
  AppendJsonString(chunk, CutAt(Trimmed(text), kTextLineBytes));
  const std::uint32_t number = line + 1;
  for (std::size_t i = 0; i < text.size();) {
    if (!IsWordByte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsWordByte(static_cast<unsigned char>(text[end]))) ++end;
    if (end - i >= 2 && end - i <= kMaxWordBytes) {
      word_.assign(text, i, end - i);
      for (char& c : word_) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      const std::uint32_t hash = Fnv(word_);
      const std::size_t mask = slots_.size() - 1;
      std::size_t at = hash & mask;
      std::uint32_t found = 0;
      for (; slots_[at] != 0; at = (at + 1) & mask) {
        const Word& w = words_[slots_[at] - 1];
        if (w.hash == hash && std::string_view(text_).substr(w.at, w.length) == word_) {
          found = slots_[at];
          break;
        }
      }
      if (found == 0) {
        words_.push_back({static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(word_.size()), hash, 0, 0});
        text_ += word_;
        found = static_cast<std::uint32_t>(words_.size());
        slots_[at] = found;
        if (words_.size() * 2 > slots_.size()) Grow();
      }
      Word& w = words_[found - 1];
      if (w.lastLine != number) {
        w.lastLine = number;
        ++w.count;
        places_.push_back((std::uint64_t{found - 1} << 32) | number);
      }
    }
    i = end;
  }
}

std::string TextNotes::ChunkJson(std::uint32_t chunk) const {
  std::string out;
  out.reserve(chunkJson_[chunk].size() + 16);
  out += "{\"lines\":[";
  out += chunkJson_[chunk];
  out += "]}";
  return out;
}

void TextPostings::Add(std::uint32_t file, TextNotes& notes, std::string* saved) {
  // Each word's lines together, in line order: a counting sort of the
  // places by word.
  std::vector<std::uint32_t> from(notes.words_.size() + 1, 0);
  for (std::size_t w = 0; w < notes.words_.size(); ++w) from[w + 1] = from[w] + notes.words_[w].count;
  std::vector<std::uint32_t> lines(notes.places_.size());
  std::vector<std::uint32_t> next(from.begin(), from.end() - 1);
  for (const std::uint64_t place : notes.places_) lines[next[place >> 32]++] = static_cast<std::uint32_t>(place);
  const auto count = static_cast<std::uint32_t>(shards_.size());
  for (std::size_t w = 0; w < notes.words_.size(); ++w) {
    const TextNotes::Word& word = notes.words_[w];
    std::string& out = shards_[word.hash % count];
    const std::size_t start = out.size();
    PutVarint(out, word.length);
    out.append(notes.text_, word.at, word.length);
    PutVarint(out, file);
    PutVarint(out, word.count);
    std::uint32_t last = 0;
    for (std::uint32_t k = from[w]; k < from[w + 1]; ++k) {
      PutVarint(out, lines[k] - last);
      last = lines[k];
    }
    if (saved) {
      PutVarint(*saved, word.hash % count);
      saved->append(out, start);
    }
  }
  notes.words_.clear();
  notes.places_.clear();
}

bool SavedRecords(std::string_view saved, std::uint32_t file, std::uint32_t shards,
                  std::vector<SavedRecord>& records) {
  records.clear();
  std::size_t at = 0;
  while (at < saved.size()) {
    ByteReader record(saved.substr(at));
    const std::uint64_t shard = record.Number();
    const std::size_t from = saved.size() - record.Rest().size();
    record.Bytes();  // the word
    const std::uint64_t inFile = record.Number();
    const std::uint64_t count = record.Number();
    for (std::uint64_t k = 0; k < count && record.ok(); ++k) record.Number();
    if (!record.ok() || shard >= shards || inFile != file || count == 0) {
      records.clear();
      return false;
    }
    const std::size_t to = saved.size() - record.Rest().size();
    records.push_back({static_cast<std::uint32_t>(shard), saved.substr(from, to - from)});
    at = to;
  }
  return true;
}

bool TextPostings::AddSaved(std::uint32_t file, std::string_view saved, std::span<const std::uint8_t> shards) {
  // Looked through whole before anything is added: records a killed run
  // cut short add nothing.
  std::vector<SavedRecord> records;
  if (!SavedRecords(saved, file, static_cast<std::uint32_t>(shards_.size()), records)) return false;
  for (const SavedRecord& record : records) {
    if (!shards.empty() && (record.shard >= shards.size() || !shards[record.shard])) continue;
    shards_[record.shard].append(record.bytes);
  }
  return true;
}

void ChangedShards(std::string_view before, std::string_view after, std::uint32_t file, std::uint32_t shards,
                   std::vector<std::uint8_t>& changed) {
  std::vector<SavedRecord> a, b;
  if (!SavedRecords(before, file, shards, a) || !SavedRecords(after, file, shards, b)) {
    std::fill(changed.begin(), changed.end(), 1);
    return;
  }
  const auto order = [](const SavedRecord& x, const SavedRecord& y) {
    return x.shard != y.shard ? x.shard < y.shard : x.bytes < y.bytes;
  };
  std::sort(a.begin(), a.end(), order);
  std::sort(b.begin(), b.end(), order);
  // Shard by shard: those whose records are not the same.
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const std::uint32_t shard = std::min(i < a.size() ? a[i].shard : shards, j < b.size() ? b[j].shard : shards);
    std::size_t iEnd = i, jEnd = j;
    while (iEnd < a.size() && a[iEnd].shard == shard) ++iEnd;
    while (jEnd < b.size() && b[jEnd].shard == shard) ++jEnd;
    bool same = iEnd - i == jEnd - j;
    for (std::size_t k = 0; same && k < iEnd - i; ++k) same = a[i + k].bytes == b[j + k].bytes;
    if (!same && shard < changed.size()) changed[shard] = 1;
    i = iEnd;
    j = jEnd;
  }
}

TextShardFiles TextShard(std::span<const TextPostings* const> workers, std::uint32_t shard) {
  // Each word's groups of lines: one a file, from whichever worker read it.
  struct Group {
    std::uint32_t file;
    std::uint32_t count;
    std::string_view steps;  // its line steps, as the records hold them
  };
  std::unordered_map<std::string_view, std::vector<Group>> words;
  for (const TextPostings* worker : workers) {
    const std::string_view records = worker->Records(shard);
    for (std::size_t at = 0; at < records.size();) {
      const std::uint32_t length = GetVarint(records, at);
      const std::string_view word = records.substr(at, length);
      at += length;
      const std::uint32_t file = GetVarint(records, at);
      const std::uint32_t count = GetVarint(records, at);
      const std::size_t start = at;
      for (std::uint32_t k = 0; k < count; ++k) GetVarint(records, at);
      words[word].push_back({file, count, records.substr(start, at - start)});
    }
  }
  // The words in order, each with its groups (found once, not again by word).
  std::vector<std::pair<const std::string_view, std::vector<Group>>*> order;
  order.reserve(words.size());
  for (auto& entry : words) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

  // The postings of groups, as a JSON string of base64.
  std::string bytes;
  auto appendPostings = [&bytes](std::string& out, std::span<const Group> groups) {
    bytes.clear();
    std::uint32_t lastFile = 0;
    for (const Group& group : groups) {
      PutVarint(bytes, group.file - lastFile);
      lastFile = group.file;
      PutVarint(bytes, group.count);
      bytes += group.steps;
    }
    out += '"';
    AppendBase64(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out += '"';
  };

  TextShardFiles files;
  std::string& out = files.json;
  out += "{\"words\":[";
  std::size_t written = 0;
  for (auto* const entry : order) {
    const std::string_view word = entry->first;
    std::vector<Group>& groups = entry->second;
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.file < b.file; });
    std::uint32_t total = 0;
    for (const Group& group : groups) total += group.count;
    if (written > 0) out += written % 32 == 0 ? ",\n" : ",";  // lines of bounded length for tools that read lines
    ++written;
    AppendJsonString(out, word);
    out += ',';
    AppendNumber(out, total);
    out += ',';
    if (total <= kTextInlinePostings) {
      appendPostings(out, groups);
      continue;
    }
    // Blocks of whole groups, each about kTextBlockPostings lines.
    std::vector<std::string>& blocks = files.blocks.emplace_back();
    for (std::size_t g = 0; g < groups.size();) {
      std::size_t end = g;
      std::uint32_t lines = 0;
      while (end < groups.size() && (end == g || lines + groups[end].count <= kTextBlockPostings)) {
        lines += groups[end++].count;
      }
      std::string block = "{\"postings\":";
      appendPostings(block, std::span<const Group>(groups).subspan(g, end - g));
      block += "}";
      blocks.push_back(std::move(block));
      g = end;
    }
    AppendNumber(out, static_cast<std::uint32_t>(blocks.size()));
  }
  out += "]}";
  return files;
}

}  // namespace vtx::site
