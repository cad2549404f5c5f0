#include "site/site_search_index.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "site/site_json.h"
#include "site/site_search_keys.h"

namespace vtx::site {

namespace {

// A key of a declaration, its text in a shared block.
struct Row {
  std::uint32_t keyAt;
  std::uint32_t keyLength;
  std::uint32_t decl;
  std::uint32_t from;   // SearchKey::from
  SearchKey::Kind kind;
};

// Runs work(i) for every i below count on up to threads threads.
template <typename Work>
void RunParallel(std::size_t count, std::size_t threads, Work work) {
  threads = std::max<std::size_t>(1, std::min(threads, count));
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  for (std::size_t t = 0; t + 1 < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
  }
  for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
}

void AppendNumber(std::string& out, std::int64_t value) { out += std::to_string(value); }

}  // namespace

std::vector<DeclShard> DeclarationShards(const std::vector<SearchDecl>& decls, std::size_t shardBytes,
                                         std::size_t threads) {
  // The keys, by the first byte of their text, so that each group sorts on
  // a thread of its own.
  std::string text;
  std::vector<std::vector<Row>> groups(256);
  std::vector<SearchKey> keys;
  for (std::uint32_t d = 0; d < decls.size(); ++d) {
    keys.clear();
    AppendSearchKeys(decls[d].name, keys);
    for (const SearchKey& key : keys) {
      if (key.text.empty()) continue;
      const Row row{static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(key.text.size()), d, key.from,
                    key.kind};
      text += key.text;
      groups[static_cast<unsigned char>(key.text[0])].push_back(row);
    }
  }
  auto keyOf = [&](const Row& row) { return std::string_view(text).substr(row.keyAt, row.keyLength); };
  // Within a key: the most used first, then by name, path order and line,
  // so that the same tree gives the same shards.
  RunParallel(groups.size(), threads, [&](std::size_t g) {
    std::sort(groups[g].begin(), groups[g].end(), [&](const Row& a, const Row& b) {
      if (const int c = keyOf(a).compare(keyOf(b)); c != 0) return c < 0;
      const SearchDecl& x = decls[a.decl];
      const SearchDecl& y = decls[b.decl];
      if (x.uses != y.uses) return x.uses > y.uses;
      if (x.file != y.file) return x.file < y.file;
      if (x.line != y.line) return x.line < y.line;
      return a.kind < b.kind;
    });
  });

  // Where each shard starts: at a key's first row, once the one before it
  // holds about shardBytes.
  std::vector<const Row*> rows;
  for (const std::vector<Row>& group : groups) {
    for (const Row& row : group) rows.push_back(&row);
  }
  std::vector<std::size_t> starts;
  std::size_t bytes = shardBytes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (bytes >= shardBytes && (i == 0 || keyOf(*rows[i]) != keyOf(*rows[i - 1]))) {
      starts.push_back(i);
      bytes = 0;
    }
    const SearchDecl& d = decls[rows[i]->decl];
    bytes += d.name.size() + d.owner.size() + 40;
  }
  starts.push_back(rows.size());

  std::vector<DeclShard> shards(starts.size() - 1);
  RunParallel(shards.size(), threads, [&](std::size_t s) {
    DeclShard& shard = shards[s];
    shard.firstKey = keyOf(*rows[starts[s]]);
    shard.rows = starts[s + 1] - starts[s];
    std::string& out = shard.json;
    out.reserve(shardBytes + shardBytes / 4);
    out += "{\"rows\":[";
    for (std::size_t i = starts[s]; i < starts[s + 1]; ++i) {
      const Row& row = *rows[i];
      const SearchDecl& d = decls[row.decl];
      if (i > starts[s]) out += (i - starts[s]) % 32 == 0 ? ",\n" : ",";
      AppendJsonString(out, d.name);
      out += ',';
      AppendNumber(out, d.kind);
      out += ',';
      AppendJsonString(out, d.owner);
      out += ',';
      AppendNumber(out, d.file);
      out += ',';
      AppendNumber(out, d.line);
      out += ',';
      AppendNumber(out, d.uses);
      out += ',';
      AppendNumber(out, d.bodyFile);
      out += ',';
      AppendNumber(out, d.bodyLine);
      out += ',';
      if (row.kind == SearchKey::Kind::kInitials) {
        AppendJsonString(out, keyOf(row));
      } else {
        AppendNumber(out, row.kind == SearchKey::Kind::kPart ? row.from : 0);
      }
    }
    out += "]}";
  });
  return shards;
}

}  // namespace vtx::site
