#include "site/site_search_build.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "site/site_json.h"
#include "site/site_pack.h"
#include "site/site_search_index.h"

namespace vtx::site {

namespace {

// About this much JSON a declaration shard: some 25 KB once deflated.
constexpr std::size_t kDeclShardBytes = 128 * 1024;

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

void AppendNumber(std::string& out, std::uint64_t value) { out += std::to_string(value); }

template <typename Values, typename Append>
void AppendArray(std::string& out, const Values& values, Append append) {
  out += '[';
  bool first = true;
  for (const auto& value : values) {
    if (!first) out += ',';
    first = false;
    append(out, value);
  }
  out += ']';
}

// The name of the unit, program, library or package a file is part of:
// its own, else its includer's (the nearest that has one).
std::string_view UnitOf(const SearchDataInput& input, std::uint32_t file) {
  for (std::size_t depth = 0; depth < 16 && file != kNoIndex; ++depth) {
    const Outline& outline = input.tree[file].outline;
    if (!outline.name.empty()) return outline.name;
    file = input.index.Includer(file);
  }
  return {};
}

}  // namespace

std::string SearchDataPath(std::string_view name) {
  std::string path(kSearchFolder);
  path += '/';
  path += name;
  path += ".js";
  return path;
}

SearchDataSummary WriteSearchData(const SearchDataInput& input, std::size_t threads,
                                  const std::function<bool(const std::vector<std::string>&)>& announce,
                                  const std::function<std::optional<std::string>(const std::string&, const std::string&)>& write,
                                  std::vector<std::string>& failures) {
  SearchDataSummary summary;
  // The kinds in a fixed order, "file" last (a file without a name).
  std::vector<std::string_view> kinds;
  auto kindNumber = [&](std::string_view kind) {
    const auto at = std::find(kinds.begin(), kinds.end(), kind);
    if (at != kinds.end()) return static_cast<std::uint32_t>(at - kinds.begin());
    kinds.push_back(kind);
    return static_cast<std::uint32_t>(kinds.size() - 1);
  };

  // The declarations: those of the lists, but labels; a body whose
  // heading stands elsewhere is found through its heading.
  std::vector<SearchDecl> decls;
  std::vector<std::string> owners;  // the owner texts decls refer to
  owners.reserve(input.tree.size() * 4);
  std::vector<std::size_t> ownerOf;  // by decl, into owners; kept apart while owners grows
  for (std::uint32_t f = 0; f < input.tree.size(); ++f) {
    const Outline& outline = input.tree[f].outline;
    for (std::uint32_t d = 0; d < outline.declarations.size(); ++d) {
      const Declaration& decl = outline.declarations[d];
      if (!IsListed(outline, d) || decl.kind == DeclKind::kLabel || !input.index.Declares({f, d})) continue;
      const DeclRef partner = input.index.Partner({f, d});
      if (decl.body && partner.valid()) continue;
      SearchDecl entry;
      entry.name = decl.name;
      entry.kind = kindNumber(DeclKindName(decl.kind));
      entry.file = f;
      entry.line = decl.at.line + 1;
      entry.uses = input.places.CountOf(input.places.firstDecl[f] + d);
      if (partner.valid()) {
        entry.bodyFile = partner.file;
        entry.bodyLine = input.tree[partner.file].outline.declarations[partner.decl].at.line + 1;
        entry.uses += input.places.CountOf(input.places.firstDecl[partner.file] + partner.decl);
      }
      std::string owner = decl.qualifier;
      if (owner.empty()) {
        ForEachOwnerType(outline, decl, [&](const Declaration& type) {
          owner = owner.empty() ? type.name : type.name + "." + owner;
        });
      }
      if (owners.empty() || owners.back() != owner) owners.push_back(std::move(owner));
      ownerOf.push_back(owners.size() - 1);
      decls.push_back(entry);
    }
  }
  for (std::size_t i = 0; i < decls.size(); ++i) decls[i].owner = owners[ownerOf[i]];
  const std::uint32_t fileKind = kindNumber("file");
  summary.declarations = decls.size();
  const std::vector<DeclShard> declShards = DeclarationShards(decls, kDeclShardBytes, threads);

  // The word shards of the full text.
  std::vector<TextShardFiles> textShards(input.textShards);
  RunParallel(textShards.size(), threads, [&](std::size_t s) {
    textShards[s] = TextShard(input.postings, static_cast<std::uint32_t>(s));
  });

  // The root: what the box needs before its first shard.
  std::vector<std::uint32_t> fileKinds(input.tree.size());
  for (std::uint32_t f = 0; f < input.tree.size(); ++f) {
    const Outline& outline = input.tree[f].outline;
    fileKinds[f] = outline.name.empty() ? fileKind : kindNumber(DeclKindName(outline.kind));
  }
  std::string root = "{\"version\":2,\"kinds\":";
  AppendArray(root, kinds, [](std::string& out, std::string_view kind) { AppendJsonString(out, kind); });
  root += ",\n\"paths\":";
  AppendArray(root, input.entries, [](std::string& out, const SiteEntry& entry) { AppendJsonString(out, entry.path); });
  root += ",\n\"fileKinds\":";
  AppendArray(root, fileKinds, [](std::string& out, std::uint32_t kind) { AppendNumber(out, kind); });
  root += ",\n\"units\":";
  std::vector<std::string_view> units(input.tree.size());
  for (std::uint32_t f = 0; f < input.tree.size(); ++f) units[f] = UnitOf(input, f);
  AppendArray(root, units, [](std::string& out, std::string_view unit) { AppendJsonString(out, unit); });
  root += ",\n\"chunks\":";
  AppendArray(root, input.chunks, [](std::string& out, std::uint32_t chunks) { AppendNumber(out, chunks); });
  root += ",\n\"decl\":{\"first\":";
  AppendArray(root, declShards, [](std::string& out, const DeclShard& shard) { AppendJsonString(out, shard.firstKey); });
  root += ",\"rows\":";
  AppendNumber(root, decls.size());
  root += "},\n\"text\":{\"shards\":";
  AppendNumber(root, input.textShards);
  root += ",\"chunkLines\":";
  AppendNumber(root, kTextChunkLines);
  root += "}}";

  // Every file by name and JSON; then the names go to the manifest before
  // the first is written.
  struct Item {
    std::string name;
    const std::string* json;
  };
  std::vector<Item> items;
  items.push_back({"root", &root});
  for (std::size_t s = 0; s < declShards.size(); ++s) items.push_back({"d" + std::to_string(s), &declShards[s].json});
  for (std::uint32_t s = 0; s < textShards.size(); ++s) {
    items.push_back({WordShardName(s), &textShards[s].json});
    for (std::uint32_t w = 0; w < textShards[s].blocks.size(); ++w) {
      for (std::uint32_t b = 0; b < textShards[s].blocks[w].size(); ++b) {
        items.push_back({PostingBlockName(s, w, b), &textShards[s].blocks[w][b]});
      }
    }
  }
  std::vector<std::string> paths;
  paths.reserve(items.size());
  for (const Item& item : items) paths.push_back(SearchDataPath(item.name));
  if (!announce(paths)) return summary;

  std::mutex mutex;
  std::atomic<std::uint64_t> bytes{0};
  RunParallel(items.size(), threads, [&](std::size_t i) {
    std::optional<std::string> error;
    try {
      const std::string script = PackedScript(items[i].name, *items[i].json);
      bytes += script.size();
      error = write(paths[i], script);
    } catch (const std::exception& e) {
      error = "cannot make " + paths[i] + ": " + e.what();
    }
    if (error) {
      const std::lock_guard lock(mutex);
      failures.push_back(std::move(*error));
    }
  });
  summary.files = items.size();
  summary.bytes = bytes;
  return summary;
}

}  // namespace vtx::site
