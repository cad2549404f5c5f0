#include "site/site_search_build.h"

#include <algorithm>
#include <deque>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/paths.h"
#include "site/site_bytes.h"
#include "site/site_json.h"
#include "site/site_store.h"
#include "site/site_parallel.h"
#include "site/site_pack.h"
#include "site/site_search_index.h"

namespace vtx::site {

namespace {

// About this much JSON a declaration shard: some 20 KB once deflated.
constexpr std::size_t kDeclShardBytes = 64 * 1024;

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
                                  std::span<const SearchFileNote> known,
                                  const std::function<bool(const std::vector<std::string>&)>& announce,
                                  const std::function<std::optional<std::string>(const std::string&, const std::string&)>& write,
                                  std::vector<std::string>& failures) {
  SearchDataSummary summary;
  // The kinds in the order of DeclKind, "file" (a file without a name) last.
  std::vector<std::string_view> kinds;
  for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(DeclKind::kLabel); ++k) {
    kinds.push_back(DeclKindName(static_cast<DeclKind>(k)));
  }
  const auto fileKind = static_cast<std::uint32_t>(kinds.size());
  kinds.push_back("file");

  // The declarations: those of the lists, but labels; a body whose
  // heading stands elsewhere is found through its heading. By blocks of
  // files on threads, then one after another.
  // The pages that name each declaration among others the site could not
  // tell apart (overloads the types of the arguments would decide): the
  // way to the declaration is there, so it counts for its rank.
  std::vector<std::uint32_t> maybeUses(input.places.placesFrom.empty() ? 0 : input.places.placesFrom.size() - 1, 0);
  for (const std::vector<CandidateSet>& sets : input.candidates) {
    for (const CandidateSet& set : sets) {
      for (const DeclRef c : set.candidates) {
        const std::uint32_t id = input.places.firstDecl[c.file] + c.decl;
        if (id < maybeUses.size()) ++maybeUses[id];
      }
    }
  }
  auto usesOf = [&](DeclRef ref) {
    const std::uint32_t id = input.places.firstDecl[ref.file] + ref.decl;
    return input.places.CountOf(id) + (id < maybeUses.size() ? maybeUses[id] : 0);
  };
  // What the rows are made of: each file's path and outline (and so the
  // index, which the settings of the store's key make of them), the uses
  // counts and the candidates. When that is what the run that wrote known
  // found, so are the rows, which are then made only if the declaration
  // shards are written again.
  {
    std::string key;
    PutVarint(key, input.declarations ? 1 : 0);
    for (std::uint32_t f = 0; f < input.tree.size(); ++f) {
      PutBytes(key, input.tree[f].path);
      PutVarint(key, f < input.outlineHashes.size() ? input.outlineHashes[f] : 0);
    }
    const auto bytesOf = [](const std::vector<std::uint32_t>& numbers) {
      return std::string_view(reinterpret_cast<const char*>(numbers.data()), numbers.size() * sizeof(std::uint32_t));
    };
    PutVarint(key, BytesHash(bytesOf(input.places.placesFrom)));
    PutVarint(key, BytesHash(bytesOf(maybeUses)));
    summary.rows.key = BytesHash(key);
  }
  const bool rowsKnown = input.outlineHashes.size() == input.tree.size() && input.knownRows.key != 0 &&
                         input.knownRows.key == summary.rows.key;
  constexpr std::size_t kFilesABlock = 64;
  const std::size_t blocks = (input.tree.size() + kFilesABlock - 1) / kFilesABlock;
  std::vector<std::vector<SearchDecl>> found(blocks);
  std::vector<std::deque<std::string>> ownersOf(blocks);  // the owner texts of each block's entries
  std::vector<std::uint64_t> blockHashes(blocks);
  // The rows, made where they are needed.
  auto makeRows = [&] {
    RunParallel(blocks, threads, [&](std::size_t b) {
      const auto last = static_cast<std::uint32_t>(std::min(input.tree.size(), (b + 1) * kFilesABlock));
      for (auto f = static_cast<std::uint32_t>(b * kFilesABlock); f < last; ++f) {
        const Outline& outline = input.tree[f].outline;
        for (std::uint32_t d = 0; d < outline.declarations.size() && input.declarations; ++d) {
          const Declaration& decl = outline.declarations[d];
          if (!IsListed(outline, d) || decl.kind == DeclKind::kLabel || !input.index.Declares({f, d})) continue;
          const DeclRef partner = input.index.Partner({f, d});
          if (decl.body && partner.valid()) continue;
          SearchDecl entry;
          entry.name = decl.name;
          entry.kind = static_cast<std::uint32_t>(decl.kind);
          entry.parts = PartsAreKeys(DeclKindName(decl.kind));
          entry.file = f;
          entry.line = decl.at.line + 1;
          entry.uses = usesOf({f, d});
          if (partner.valid()) {
            entry.bodyFile = partner.file;
            entry.bodyLine = input.tree[partner.file].outline.declarations[partner.decl].at.line + 1;
            entry.uses += usesOf(partner);
          }
          std::string owner = decl.qualifier;
          if (owner.empty()) {
            ForEachOwnerType(outline, decl, [&](const Declaration& type) {
              owner = owner.empty() ? type.name : type.name + "." + owner;
            });
          }
          std::deque<std::string>& owners = ownersOf[b];
          if (owners.empty() || owners.back() != owner) owners.push_back(std::move(owner));
          entry.owner = owners.back();
          found[b].push_back(entry);
        }
      }
      // What the block's rows are made of, for the declarationTier.
      std::string bytes;
      bytes.reserve(found[b].size() * 32);
      for (const SearchDecl& d : found[b]) {
        PutBytes(bytes, d.name);
        PutBytes(bytes, d.owner);
        for (const std::uint64_t n : {std::uint64_t{d.kind}, std::uint64_t{d.file}, std::uint64_t{d.line},
                                      std::uint64_t{d.uses}, static_cast<std::uint64_t>(d.bodyFile + 1),
                                      std::uint64_t{d.bodyLine}, std::uint64_t{d.parts}}) {
          PutVarint(bytes, n);
        }
      }
      blockHashes[b] = BytesHash(bytes);
    });
    std::string hashes;
    for (const std::uint64_t hash : blockHashes) PutVarint(hashes, hash);
    summary.declarations = 0;
    for (const std::vector<SearchDecl>& block : found) summary.declarations += block.size();
    summary.rows.rows = summary.declarations;
    summary.rows.hash = BytesHash(hashes);
  };
  if (rowsKnown) {
    summary.rows = input.knownRows;
    summary.declarations = static_cast<std::size_t>(summary.rows.rows);
  } else {
    makeRows();
  }

  // The word shards of the full text.
  // A shard no changed page had or has records in stands, with its blocks,
  // as the last run wrote them.
  auto knownFrom = [&](const std::string& prefix) {
    return std::lower_bound(known.begin(), known.end(), prefix,
                            [](const SearchFileNote& n, const std::string& path) { return n.path < path; });
  };
  std::vector<TextShardFiles> textShards(input.textShards);
  std::vector<std::uint8_t> shardStands(input.textShards, 0);
  std::vector<const SearchFileNote*> standingText;
  for (std::uint32_t s = 0; s < input.textShards && !input.changedShards.empty(); ++s) {
    if (input.changedShards[s]) continue;
    const std::string shard = SearchDataPath(WordShardName(s));
    const auto note = knownFrom(shard);
    if (note == known.end() || note->path != shard) continue;
    shardStands[s] = 1;
    standingText.push_back(&*note);
    // Its blocks: "pS-W-B.js".
    const std::string blocks = std::string(kSearchFolder) + "/p" + std::to_string(s) + "-";
    for (auto block = knownFrom(blocks); block != known.end() && block->path.starts_with(blocks); ++block) {
      standingText.push_back(&*block);
    }
  }
  RunParallel(textShards.size(), threads, [&](std::size_t s) {
    if (!shardStands[s]) textShards[s] = TextShard(input.postings, static_cast<std::uint32_t>(s));
  });

  // The root: what the box needs before its first shard.
  std::vector<std::uint32_t> fileKinds(input.tree.size());
  for (std::uint32_t f = 0; f < input.tree.size(); ++f) {
    const Outline& outline = input.tree[f].outline;
    fileKinds[f] = outline.name.empty() ? fileKind : static_cast<std::uint32_t>(outline.kind);
  }
  std::string root = "{\"version\":2,\"kinds\":";
  AppendArray(root, kinds, [](std::string& out, std::string_view kind) { AppendJsonString(out, kind); });
  root += ",\n\"paths\":";
  AppendArray(root, input.entries, [](std::string& out, const SiteEntry& entry) { AppendJsonString(out, entry.path); });
  root += ",\n\"fileKinds\":";
  AppendArray(root, fileKinds, [](std::string& out, std::uint32_t kind) { AppendNumber(out, kind); });
  root += ",\n\"units\":";
  // Empty where the unit's name is the file's (forms.pp of Forms), which
  // the box reads off the path.
  std::vector<std::string_view> units(input.tree.size());
  for (std::uint32_t f = 0; f < input.tree.size(); ++f) {
    units[f] = UnitOf(input, f);
    std::string_view base = NameOf(input.entries[f].path);
    base = base.substr(0, base.rfind('.'));
    if (EqualsIgnoringAsciiCase(units[f], base)) units[f] = {};
  }
  AppendArray(root, units, [](std::string& out, std::string_view unit) { AppendJsonString(out, unit); });
  root += ",\n\"chunks\":";
  AppendArray(root, input.chunks, [](std::string& out, std::uint32_t chunks) { AppendNumber(out, chunks); });

  // The root and the declaration shards are made of the declarations and
  // the root's head: when those hash as the last run's, so do their files,
  // which stand, and the index is not sorted again.
  std::string tier = root;
  PutVarint(tier, input.textShards);
  PutVarint(tier, summary.declarations);
  PutVarint(tier, summary.rows.hash);
  summary.declarationTier = BytesHash(tier);
  std::vector<const SearchFileNote*> standing = standingText;  // and the root and the declaration shards
  if (summary.declarationTier == input.knownDeclarationTier) {
    for (const SearchFileNote& note : known) {
      const std::string_view name = std::string_view(note.path).substr(kSearchFolder.size() + 1);
      if (name == "root.js" || (name.size() > 4 && name[0] == 'd' && name[1] >= '0' && name[1] <= '9')) {
        standing.push_back(&note);
      }
    }
  }
  const bool tierStands = standing.size() > standingText.size();
  std::vector<SearchDecl> decls;
  if (!tierStands) {
    if (rowsKnown) makeRows();
    decls.reserve(summary.declarations);
    for (std::vector<SearchDecl>& block : found) {
      decls.insert(decls.end(), block.begin(), block.end());
      std::vector<SearchDecl>().swap(block);
    }
  }
  const DeclarationIndex declIndex(decls, kDeclShardBytes, threads);
  root += ",\n\"decl\":{\"first\":";
  root += '[';
  for (std::size_t s = 0; s < declIndex.Shards(); ++s) {
    if (s > 0) root += ',';
    AppendJsonString(root, declIndex.FirstKey(s));
  }
  root += "],\"rows\":";
  AppendNumber(root, declIndex.Rows());
  root += "},\n\"text\":{\"shards\":";
  AppendNumber(root, input.textShards);
  root += ",\"chunkLines\":";
  AppendNumber(root, kTextChunkLines);
  root += "}}";

  // Every file by name, and its JSON or the declaration shard that makes
  // it; the names go to the manifest before the first is written, and
  // each shard's JSON is made as it is written.
  struct Item {
    std::string name;
    const std::string* json;
    std::size_t declShard;
  };
  std::vector<Item> items;
  if (!tierStands) items.push_back({"root", &root, 0});
  for (std::size_t s = 0; s < declIndex.Shards(); ++s) {
    std::string name = "d";
    name += std::to_string(s);
    items.push_back({std::move(name), nullptr, s});
  }
  for (std::uint32_t s = 0; s < textShards.size(); ++s) {
    if (shardStands[s]) continue;
    items.push_back({WordShardName(s), &textShards[s].json, 0});
    for (std::uint32_t w = 0; w < textShards[s].blocks.size(); ++w) {
      for (std::uint32_t b = 0; b < textShards[s].blocks[w].size(); ++b) {
        items.push_back({PostingBlockName(s, w, b), &textShards[s].blocks[w][b], 0});
      }
    }
  }
  std::vector<std::string> paths;
  paths.reserve(items.size() + standing.size());
  for (const Item& item : items) paths.push_back(SearchDataPath(item.name));
  for (const SearchFileNote* note : standing) paths.push_back(note->path);
  if (!announce(paths)) return summary;
  for (const SearchFileNote* note : standing) summary.notes.push_back(*note);

  std::mutex mutex;
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::size_t> kept{0};
  const std::size_t first = summary.notes.size();
  summary.notes.resize(first + items.size());
  RunParallel(items.size(), threads, [&](std::size_t i) {
    std::optional<std::string> error;
    try {
      const Item& item = items[i];
      std::string shard;
      if (!item.json) shard = declIndex.ShardJson(item.declShard);
      const std::string_view json = item.json ? std::string_view(*item.json) : std::string_view(shard);
      SearchFileNote& note = summary.notes[first + i];
      note.path = paths[i];
      note.jsonHash = BytesHash(json);
      const auto old = std::lower_bound(known.begin(), known.end(), note.path,
                                        [](const SearchFileNote& n, const std::string& path) { return n.path < path; });
      if (old != known.end() && old->path == note.path && old->jsonHash == note.jsonHash) {
        note.bytes = old->bytes;
        bytes += note.bytes;
        ++kept;
        return;
      }
      // The root comes before every first result: the smallest it can be.
      const std::string script = PackedScript(item.name, json, item.json == &root ? 9 : 0);
      note.bytes = script.size();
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
  summary.files = items.size() + standing.size();
  for (const SearchFileNote* note : standing) bytes += note->bytes;
  summary.bytes = bytes;
  summary.kept = kept + standing.size();
  return summary;
}

}  // namespace vtx::site
