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
  bool parts = true;            // whether its parts and initials are keys too
};

// The index's keys in order, cut into shards of about shardBytes of JSON
// (a key is never cut in two). Each shard's JSON is columns of its rows in
// key order, {"name":[...],"kind":[...],"owner":[...],"file":[...],
// "line":[...],"uses":[...],"bodyFile":[...],"bodyLine":[...],"key":[...]}:
// a row's key is 0 for the folded name, a number n for the folded name
// from byte n on, a string for the initials. Within a key the most used
// come first; a key longer than 255 bytes is cut there (no reader types
// more). Made on up to threads threads; decls must outlive it.
class DeclarationIndex {
 public:
  DeclarationIndex(const std::vector<SearchDecl>& decls, std::size_t shardBytes, std::size_t threads);

  std::size_t Shards() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  std::size_t Rows() const { return rows_.size(); }
  // The first key of shard s.
  std::string_view FirstKey(std::size_t s) const;
  // The JSON of shard s; safe from several threads at once.
  std::string ShardJson(std::size_t s) const;

 private:
  struct Row {
    std::uint32_t decl;
    std::uint32_t from;    // where the key starts in the folded name; for initials, in its block's text
    std::uint16_t length;  // of the key
    bool initials;
  };
  std::string_view KeyOf(const Row& row) const;

  const std::vector<SearchDecl>& decls_;
  // The keys' text, one block of declarations a string (a tree has
  // millions of names: one string each would cost more than their bytes).
  std::vector<std::string> text_;        // by block: the folded names and initials
  std::vector<std::uint32_t> foldedAt_;  // by decl: where its folded name starts in its block's text
  std::vector<Row> rows_;
  std::vector<std::size_t> starts_;    // of each shard in rows_, then the end
};

// Whether the parts of a name of kind (DeclKindName's) are keys: not for
// constants, variables and fields, which are many and whose parts are
// rarely what a reader types (GTK_WIDGET_..., FOnChange...).
bool PartsAreKeys(std::string_view kind);

}  // namespace vtx::site
