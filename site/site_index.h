// The cross-reference index of a site: which file each uses entry and
// include directive names, which file includes an include file, and which
// declaration each identifier refers to under Pascal's scope rules (as far
// as declarations alone can tell).
//
// A SiteIndex is built once, by its constructor (which may run threads of
// its own), from every source's outline, and is read-only after that: its
// const members and any number of ReferenceResolvers (one per thread) may
// be used at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pascal/pascal_outline.h"
#include "pascal/pascal_targets.h"

namespace vtx::site {

// One source of the tree.
struct SiteSource {
  std::string path;  // its path in the tree: relative, "/"-separated ("rtl/inc/system.inc")
  Outline outline;
};

// A declaration of the site: declarations[decl] of sources[file].outline.
struct DeclRef {
  std::uint32_t file = kNoIndex;
  std::uint32_t decl = kNoIndex;
  bool valid() const { return file != kNoIndex; }
  friend bool operator==(const DeclRef&, const DeclRef&) = default;
  friend auto operator<=>(const DeclRef&, const DeclRef&) = default;
};

// What a site is read for. Without a target every branch of every
// conditional is read, as today's readers of a tree of several platforms'
// code expect, and no unit is chosen for a platform.
struct SiteTarget {
  std::optional<Target> target;
  std::vector<std::string> defines;    // --define: symbols defined before each unit, as -d does
  std::vector<std::string> unitPaths;  // tree folders ("rtl/unix") whose units win, the first first
};

// Text of a source that a target leaves out: [from, to).
struct SourceSpan {
  SourcePos from;
  SourcePos to;
};

// folder joined with a relative path written in a source ("..\\x\\y.pas",
// "./z.inc"), into out: backslashes are separators, "." and ".." are
// applied. False for an absolute path or one that climbs above the top.
bool JoinRelative(std::string_view folder, std::string_view relative, std::string& out);

class SiteIndex {
 public:
  // Indexes sources (kept by reference: they must outlive the index), read
  // for target. Never fails.
  explicit SiteIndex(const std::vector<SiteSource>& sources, const SiteTarget& target = {});
  ~SiteIndex();
  SiteIndex(const SiteIndex&) = delete;
  SiteIndex& operator=(const SiteIndex&) = delete;

  const std::vector<SiteSource>& sources() const { return sources_; }

  // The file that uses entry number entry of file names: the file of an in
  // 'path' clause, else a file that declares a unit of that name, nearest
  // first; kNoIndex when the tree has none.
  std::uint32_t UsesTarget(std::uint32_t file, std::size_t entry) const;

  // Without a target or unit paths: the unit files that uses entry number
  // entry of file may name when they are several platforms' copies of one
  // unit (classes.pp of rtl/unix, rtl/win, ...), which only a target could
  // choose between, in path order; empty otherwise, and for an entry whose
  // in 'path' clause names its file.
  std::vector<std::uint32_t> UsesCandidates(std::uint32_t file, std::size_t entry) const;

  // The file that include entry number entry of file names, or kNoIndex.
  std::uint32_t IncludeTarget(std::uint32_t file, std::size_t entry) const;

  // The file that includes file, when exactly one file of the tree does;
  // kNoIndex otherwise.
  std::uint32_t Includer(std::uint32_t file) const;

  // Each loop of include directives, once per group of files that reach
  // one another: its files in the order the directives go round, starting
  // from the first in path order (a file that includes itself is a loop of
  // one). Directives the target leaves out are not followed.
  std::vector<std::vector<std::uint32_t>> IncludeLoops() const;

  // Where a routine's other half is: for a heading whose block stands
  // elsewhere (a method in its type, an interface or forward heading), the
  // body; for a body, that heading. Invalid for everything else.
  DeclRef Partner(DeclRef declaration) const;

  // The full declaration of a forward class declaration ("TFoo = class;"),
  // when the tree has it; invalid for every other declaration.
  DeclRef FullDeclaration(DeclRef declaration) const;

  // The text of file that the target leaves out ({$ifdef} branches not
  // taken), in order and apart; empty without a target. It declares
  // nothing and none of its names link.
  std::span<const SourceSpan> InactiveSpans(std::uint32_t file) const;

  // False for a declaration in text the target leaves out.
  bool Declares(DeclRef declaration) const;

  // The mode each file is read in as part of the unit that includes it:
  // where its reading starts (an include file: the includer's mode at the
  // directive; any other file: its own startModes entry), and where the
  // files it includes leave another mode for the lines after their
  // directives. Only changes between modes that lex alike (fpc and objfpc,
  // or the others) are left out.
  struct ModePlan {
    PascalMode start = PascalMode::kDelphi;
    std::vector<ModeSwitch> switches;
  };
  std::vector<ModePlan> ModePlans(const std::vector<PascalMode>& startModes) const;

  // The file whose unit name is name (case-insensitive, dotted names whole),
  // nearest to file by the uses rules; kNoIndex when there is none.
  std::uint32_t FindUnit(std::string_view name, std::uint32_t file) const;

 private:
  friend class ReferenceResolver;
  struct Tables;  // the name tables, in site_index.cpp
  const std::vector<SiteSource>& sources_;
  std::unique_ptr<Tables> tables_;
};

// Resolves the references of one file, fed in the order the scanner gave
// them (a kMember reference is resolved against the one before it, a name
// in a with body against the statement's expressions before it). One
// object per file and thread.
class ReferenceResolver {
 public:
  ReferenceResolver(const SiteIndex& index, std::uint32_t file);

  // The declaration ref refers to, whose name is text (as on line, the
  // whole line it stands on, which tells a call's arguments); for a
  // kDeclaration, the declaration itself. Invalid when the rules find
  // nothing certain: the identifier then stays plain.
  DeclRef Resolve(const Reference& ref, std::string_view text, std::string_view line = {});

  // After a Resolve that found nothing certain: the declarations the name
  // may be, when the tree holds several that only a target (declarations
  // in different {$ifdef} branches) or the arguments' types (overloads a
  // call cannot tell apart) could choose between; empty otherwise.
  const std::vector<DeclRef>& Candidates() const { return candidates_; }

 private:
  // Lazily resolved facts about one declaration (a method body's type, a
  // type's ancestor, a variable's type), kept for the references after it.
  struct CacheSlot {
    DeclRef key;
    DeclRef value;
    std::uint32_t what = 0;  // 0: empty
  };
  static constexpr std::size_t kCacheSlots = 64;

  // What a lookup resolved to, kept for the lookups after it: a bare name
  // by the scope it was looked up from and its name (hash and length, the
  // identity the name tables use too), a member by its left side and name.
  // A bare name's answer from a scope is also its answer from the scopes
  // inside it that see the same uses entries, so a routine's lookup falls
  // back on what its enclosing section found. Kept only while no depth
  // bound has cut a lookup short: past that point answers may depend on
  // what was resolved before, so each is worked out afresh as it always was.
  struct UseMemo {
    std::uint64_t hash = 0;
    std::uint32_t scope = kNoIndex;
    std::uint32_t length = kNoIndex;  // kNoIndex: empty
    DeclRef value;
  };
  struct MemberMemo {
    std::uint64_t hash = 0;
    DeclRef left;  // invalid: empty
    DeclRef value;
  };
  // The scopes of file_ a lookup walked through whose answer is the same as
  // the one it started from.
  static constexpr std::size_t kTrailScopes = 8;
  struct Trail {
    std::array<std::uint32_t, kTrailScopes> scopes;
    std::size_t count = 0;
    bool keep = true;  // false: the walk came too near the scope step bound
  };
  static constexpr unsigned kMemoBits = 9;
  static constexpr std::size_t kMemoSlots = std::size_t{1} << kMemoBits;

  DeclRef Use(std::uint32_t file, std::uint32_t scope, std::string_view name, std::uint64_t hash,
              int depth);
  DeclRef Lookup(std::uint32_t file, std::uint32_t scope, std::string_view name, std::uint64_t hash,
                 int depth, Trail* trail);
  UseMemo& UseSlot(std::uint32_t scope, std::uint64_t hash) {
    return useMemo_[((hash + scope) * 0x9e3779b97f4a7c15ull) >> (64 - kMemoBits)];
  }
  bool HoldsUses(std::uint32_t scope) const;
  DeclRef Member(DeclRef left, std::uint64_t hash, int depth);
  DeclRef InMembers(DeclRef type, std::uint64_t hash, int depth);
  DeclRef Inherited(std::uint32_t scope, std::uint64_t hash);
  DeclRef InWith(const Reference& ref, std::string_view text);
  DeclRef Postfix(const Reference& ref, std::uint64_t hash);
  DeclRef ExpressionType(DeclRef left, std::uint16_t ops, std::uint8_t count);
  DeclRef Chosen(DeclRef found);
  // A call's named arguments' declared types (type name, form), by argument.
  using ArgumentTypes = std::array<std::pair<std::string_view, TypeForm>, kKnownArgs>;
  DeclRef Overload(const Reference& ref, DeclRef found, std::string_view name, std::string_view line);
  ArgumentTypes TypesOfArguments(const Reference& ref, std::string_view line);
  int ArgumentFit(const Reference& ref, const ArgumentTypes& types, DeclRef routine);
  DeclRef TypeThrough(DeclRef type, int depth);
  DeclRef NamedType(DeclRef d, int depth);
  DeclRef WithType(DeclRef named);
  bool MembersKnown(DeclRef type, std::string_view name);
  DeclRef Dotted(std::uint32_t file, std::uint32_t scope, std::string_view dotted, int depth);
  DeclRef Cached(DeclRef key, std::uint32_t what, int depth);

  const SiteIndex& index_;
  std::uint32_t file_;
  DeclRef last_;
  std::vector<DeclRef> candidates_;  // what the reference before resolved to, for the member after it
  std::array<CacheSlot, kCacheSlots> cache_{};
  // The scopes other than the outermost that file_'s uses clauses stand
  // in; a count past the array: any scope may.
  std::array<std::uint32_t, 4> usesScopes_{};
  std::size_t usesScopeCount_ = 0;
  bool bounded_ = false;  // a depth bound has cut a lookup short: no more memos
  // The types the expressions of with statements open, by statement, in
  // the order they were read.
  std::vector<std::pair<std::uint32_t, DeclRef>> withItems_;
  // What the last references resolved to, by place: the left sides of
  // members after postfix expressions.
  std::array<std::pair<SourcePos, DeclRef>, 64> recent_{};
  std::size_t recentCount_ = 0;
  std::array<UseMemo, kMemoSlots> useMemo_{};
  std::array<MemberMemo, kMemoSlots> memberMemo_{};
};

}  // namespace vtx::site
