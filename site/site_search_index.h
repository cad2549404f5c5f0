// The declaration index of a site's search box, split into shards by key
// so that a query loads only the few it needs. Each declaration is found by
// its name, by the rest of its name from each of its parts and by its
// initials (see site_search_keys.h); the rows of each key carry what the box
// shows and ranks by (kind, owner, place, uses, the body of a heading), so
// that one shard answers a key without another file. Built once per site
// from plain values; the functions are pure and may run threads of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::site {

// A declaration the box finds.
struct SearchDecl {
  std::string_view name;        // its own name ("Create")
  std::string_view owner;       // the types it is a member of, dotted, outermost first; may be empty
  std::uint32_t kind = 0;       // into the kinds of the root
  std::uint32_t file = 0;       // into the paths of the root
  std::uint32_t line = 0;       // from 1
  std::uint32_t uses = 0;       // the places that use it
  std::int64_t bodyFile = -1;   // a heading's body elsewhere: its file, else -1
  std::uint32_t bodyLine = 0;
};

// One shard: the first key it holds and its JSON, {"rows":[...]} with nine
// values a row, in key order: name, kind, owner, file, line, uses, body
// file (-1 for none), body line, and the key (0: the folded name; a number
// n: the folded name from byte n on; a string: the initials).
struct DeclShard {
  std::string firstKey;
  std::string json;
  std::size_t rows = 0;
};

// The shards of decls, each of about shardBytes of JSON (a key is never
// cut in two), made on up to threads threads.
std::vector<DeclShard> DeclarationShards(const std::vector<SearchDecl>& decls, std::size_t shardBytes,
                                         std::size_t threads);

}  // namespace vtx::site
