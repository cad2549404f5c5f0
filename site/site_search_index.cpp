/*
 * Turns a list of declarations into one table of rows sorted by search key and cuts it into shards
 * that can be written as JSON. The constructor does the work in a fixed order: it makes the key
 * text block by block, spreads the rows into groups by their first two bytes, sorts each group and
 * marks where shards start. Rows hold offsets into shared text instead of strings, so later reads
 * depend on text_ and foldedAt_ staying as the constructor left them.
 */
#include "site/site_search_index.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "site/site_json.h"
#include "site/site_parallel.h"
#include "site/site_search_keys.h"

namespace vtx::site {

namespace {

// Keys of names longer than this are cut: no reader types more.
constexpr std::size_t kMaxKeyBytes = 255;

}  // namespace

bool PartsAreKeys(std::string_view kind) { return kind != "const" && kind != "var" && kind != "field"; }

namespace {

constexpr std::size_t kBlock = 16384;  // declarations a block of key text

}  // namespace

// For initials, from counts from the start of the block's text; otherwise it counts from the
// declaration's own folded name, so foldedAt_ is added only then. The view points into text_ and
// lives no longer than the index.
std::string_view DeclarationIndex::KeyOf(const Row& row) const {
  const std::string& text = text_[row.decl / kBlock];
  return std::string_view(text).substr(row.initials ? row.from : foldedAt_[row.decl] + row.from, row.length);
}

DeclarationIndex::DeclarationIndex(const std::vector<SearchDecl>& decls, std::size_t shardBytes, std::size_t threads)
    : decls_(decls), foldedAt_(decls.size()) {
  // The keys of each block of declarations on a thread of its own, then in
  // groups by their first two bytes, each group sorted on a thread.
  const std::size_t blocks = (decls.size() + kBlock - 1) / kBlock;
  text_.resize(blocks);
  std::vector<std::vector<Row>> found(blocks);
  RunParallel(blocks, threads, [&](std::size_t b) {
    std::vector<SearchKey> keys;
    std::string& text = text_[b];
    for (std::size_t d = b * kBlock; d < std::min(decls.size(), (b + 1) * kBlock); ++d) {
      keys.clear();
      AppendSearchKeys(decls[d].name, keys);
      const std::string& folded = keys.front().text;
      // Taken before the name is appended. A thread writes only its own block's text and rows and
      // the foldedAt_ slots of its own declarations, so no lock is needed.
      foldedAt_[d] = static_cast<std::uint32_t>(text.size());
      text += folded;
      const auto decl = static_cast<std::uint32_t>(d);
      const auto cut = [](std::size_t length) { return static_cast<std::uint16_t>(std::min(length, kMaxKeyBytes)); };
      // An empty name gets no row; group reads key[0] and relies on that.
      if (folded.empty()) continue;
      found[b].push_back({decl, 0, cut(folded.size()), false});
      if (!decls[d].parts) continue;
      for (std::size_t k = 1; k < keys.size(); ++k) {
        if (keys[k].kind == SearchKey::Kind::kPart) {
          found[b].push_back({decl, keys[k].from, cut(keys[k].text.size()), false});
        } else {
          found[b].push_back({decl, static_cast<std::uint32_t>(text.size()), cut(keys[k].text.size()), true});
          text += keys[k].text;
        }
      }
    }
  });
  auto group = [&](const Row& row) {
    const std::string_view key = KeyOf(row);
    return (static_cast<std::size_t>(static_cast<unsigned char>(key[0])) << 8) |
           (key.size() > 1 ? static_cast<unsigned char>(key[1]) : 0);
  };
  // A counting sort over the 65536 two-byte prefixes. Counts go one slot up, so the running sum
  // leaves groupFrom[g] as the first row of group g. The key "close" falls in group 99 * 256 + 108
  // = 25452. A one-byte key takes 0 as its second byte and so comes before longer keys that start
  // alike.
  std::vector<std::size_t> groupFrom(65537, 0);
  for (const std::vector<Row>& rows : found) {
    for (const Row& row : rows) ++groupFrom[group(row) + 1];
  }
  for (std::size_t g = 0; g < 65536; ++g) groupFrom[g + 1] += groupFrom[g];
  rows_.resize(groupFrom.back());
  {
    std::vector<std::size_t> next(groupFrom.begin(), groupFrom.end() - 1);
    for (std::vector<Row>& rows : found) {
      for (const Row& row : rows) rows_[next[group(row)]++] = row;
      // Frees the block's rows at once; clear() would keep their memory.
      std::vector<Row>().swap(rows);
    }
  }
  // Within a key: the most used first, then by path order and line, so
  // that the same tree gives the same shards.
  std::vector<std::size_t> busy;
  for (std::size_t g = 0; g < 65536; ++g) {
    if (groupFrom[g + 1] - groupFrom[g] > 1) busy.push_back(g);
  }
  RunParallel(busy.size(), threads, [&](std::size_t i) {
    const std::size_t g = busy[i];
    std::sort(rows_.begin() + static_cast<std::ptrdiff_t>(groupFrom[g]),
              rows_.begin() + static_cast<std::ptrdiff_t>(groupFrom[g + 1]), [&](const Row& a, const Row& b) {
                if (const int c = KeyOf(a).compare(KeyOf(b)); c != 0) return c < 0;
                const SearchDecl& x = decls_[a.decl];
                const SearchDecl& y = decls_[b.decl];
                if (x.uses != y.uses) return x.uses > y.uses;
                if (x.file != y.file) return x.file < y.file;
                if (x.line != y.line) return x.line < y.line;
                return a.from < b.from;
              });
  });

  // Where each shard starts: at a key's first row, once the one before it
  // holds about shardBytes.
  std::size_t bytes = shardBytes;
  // bytes begins at shardBytes so that the first row opens a shard. After that a full shard still
  // takes rows until the key changes.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (bytes >= shardBytes && (i == 0 || KeyOf(rows_[i]) != KeyOf(rows_[i - 1]))) {
      starts_.push_back(i);
      bytes = 0;
    }
    const SearchDecl& d = decls_[rows_[i].decl];
    bytes += d.name.size() + d.owner.size() + 32;
  }
  starts_.push_back(rows_.size());
  // With no rows only the end mark is there; dropping it makes Shards() 0.
  if (starts_.size() == 1) starts_.clear();
}

std::string_view DeclarationIndex::FirstKey(std::size_t s) const { return KeyOf(rows_[starts_[s]]); }

std::string DeclarationIndex::ShardJson(std::size_t s) const {
  const std::size_t from = starts_[s];
  const std::size_t to = starts_[s + 1];
  std::string out;
  out.reserve((to - from) * 48);
  // Each call closes the column before it, and the last one is closed after all calls. The columns
  // walk the same rows in the same order, so equal places belong together.
  auto column = [&](std::string_view name, auto append) {
    out += out.empty() ? "{\"" : "],\n\"";
    out += name;
    out += "\":[";
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) out += ',';
      append(rows_[i], decls_[rows_[i].decl]);
    }
  };
  column("name", [&](const Row&, const SearchDecl& d) { AppendJsonString(out, d.name); });
  column("kind", [&](const Row&, const SearchDecl& d) { AppendNumber(out, d.kind); });
  column("owner", [&](const Row&, const SearchDecl& d) { AppendJsonString(out, d.owner); });
  column("file", [&](const Row&, const SearchDecl& d) { AppendNumber(out, d.file); });
  column("line", [&](const Row&, const SearchDecl& d) { AppendNumber(out, d.line); });
  column("uses", [&](const Row&, const SearchDecl& d) { AppendNumber(out, d.uses); });
  column("bodyFile", [&](const Row&, const SearchDecl& d) { AppendNumber(out, d.bodyFile); });
  column("bodyLine", [&](const Row&, const SearchDecl& d) { AppendNumber(out, d.bodyLine); });
  column("key", [&](const Row& row, const SearchDecl&) {
    if (row.initials) {
      AppendJsonString(out, KeyOf(row));
    } else {
      AppendNumber(out, row.from);
    }
  });
  out += "]}";
  return out;
}

}  // namespace vtx::site
