// The tables of a SiteIndex, shared by the two halves of its code: the
// index that builds them (site_index.cpp) and the resolver that reads them
// (site_resolver.cpp). Internal to site/: nothing outside includes it.
// Built once by SiteIndex's constructor, read-only after that.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/paths.h"
#include "pascal/pascal_conditions.h"
#include "site/site_bytes.h"
#include "site/site_index.h"

namespace vtx::site {

class Team;

namespace internal {


// Bounds that keep malformed outlines and cyclic type or include graphs from
// looping: no real tree comes near them.
constexpr int kMaxDepth = 24;            // nested resolutions (ancestor of the type of ...)
constexpr int kMaxAncestors = 16;        // ancestor levels followed for one member lookup
constexpr int kMaxIncludeNesting = 16;   // include files inside include files read in context
constexpr std::size_t kMaxHops = 8;      // includer files a walk continues into
constexpr std::uint32_t kMaxScopeSteps = 256;
constexpr std::size_t kMaxCandidates = 32;  // the most a name's list of candidates shows

// What ReferenceResolver::Cached keeps per declaration.
constexpr std::uint32_t kMethodType = 1;  // a method body: the type its qualifier names
constexpr std::uint32_t kAncestor = 2;    // a class, object or interface: its ancestor
constexpr std::uint32_t kValueType = 3;   // a variable, field, ...: the structured type of typeName
constexpr std::uint32_t kHelped = 4;      // a class or record helper: the type it extends
constexpr std::uint32_t kDefaultArray = 5;  // a class: its default array property, its ancestors' too

// ASCII letters to lower case, without a branch: the hot loops fold every byte.
constexpr char Fold(char c) {
  return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26u ? 'a' - 'A' : 0));
}

// FNV-1a over the case-folded bytes: names are hashed in place, without a
// folded copy.
constexpr std::uint64_t kFoldHashStart = 0xcbf29ce484222325ull;

inline std::uint64_t FoldHashFrom(std::uint64_t h, std::string_view text) {
  for (char c : text) {
    h ^= static_cast<unsigned char>(Fold(c));
    h *= 0x100000001b3ull;
  }
  return h;
}

inline std::uint64_t FoldHash(std::string_view text) { return FoldHashFrom(kFoldHashStart, text); }

inline std::uint64_t SlotHash(std::uint64_t nameHash, std::uint32_t scope) {
  return Mix64(nameHash + (static_cast<std::uint64_t>(scope) + 1) * 0x9e3779b97f4a7c15ull);
}

// Files by the FoldHash of a name, sorted: equal_range gives the candidates.
struct NameEntry {
  std::uint64_t hash;
  std::uint32_t file;
  friend auto operator<=>(const NameEntry&, const NameEntry&) = default;
};
using NameList = std::vector<NameEntry>;


inline std::span<const NameEntry> Named(const NameList& list, std::uint64_t hash) {
  auto lower = std::lower_bound(list.begin(), list.end(), NameEntry{hash, 0});
  auto upper = lower;
  while (upper != list.end() && upper->hash == hash) ++upper;
  return {lower, upper};
}

inline bool IsStructured(DeclKind kind) {
  return kind == DeclKind::kClass || kind == DeclKind::kRecord || kind == DeclKind::kObject ||
         kind == DeclKind::kInterface;
}

inline bool IsHeading(DeclKind kind) {
  return kind == DeclKind::kUnit || kind == DeclKind::kProgram || kind == DeclKind::kLibrary ||
         kind == DeclKind::kPackage;
}

inline bool HasValueType(DeclKind kind) {
  return kind == DeclKind::kVar || kind == DeclKind::kField || kind == DeclKind::kParameter ||
         kind == DeclKind::kProperty || kind == DeclKind::kConst || kind == DeclKind::kFunction ||
         kind == DeclKind::kOperator;  // (an operator's result, as a function's)
}

// Kinds a unit's interface may declare at its top level.
inline bool IsExported(DeclKind kind) {
  return kind != DeclKind::kField && kind != DeclKind::kParameter && kind != DeclKind::kLabel;
}

// One part of a dotted type name, without generic parameters: "TList" of
// "TList<T>.TEnumerator". Moves pos past the part and its dot.
inline std::string_view NextPart(std::string_view dotted, std::size_t& pos) {
  std::size_t start = pos;
  std::size_t nameEnd = std::string_view::npos;
  int angle = 0;
  while (pos < dotted.size()) {
    char c = dotted[pos];
    if (c == '<') {
      if (angle++ == 0 && nameEnd == std::string_view::npos) nameEnd = pos;
    } else if (c == '>') {
      if (angle > 0) --angle;
    } else if (c == '.' && angle == 0) {
      break;
    }
    ++pos;
  }
  std::size_t end = nameEnd == std::string_view::npos ? pos : nameEnd;
  if (pos < dotted.size()) ++pos;  // the dot
  std::string_view part = dotted.substr(start, end - start);
  while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
  while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
  if (!part.empty() && part.front() == '&') part.remove_prefix(1);
  return part;
}


}  // namespace internal

using namespace internal;  // (an internal header, read by the two files of the index only)

// The first slot to probe in a table of count slots: the high half of the
// key scaled to the count, so that tables need not be powers of two.
inline std::uint32_t FirstSlot(std::uint32_t keyHigh, std::uint32_t count) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(keyHigh) * count) >> 32);
}

struct SiteIndex::Tables {
  // One entry of a file's name table: the first declaration named so in a
  // scope, possibly one of an include file read in context. Entries match
  // on the full 64-bit hash of the folded name, so a lookup never reads
  // the declarations themselves. Left uninitialized on allocation: each
  // file's thread empties its own range before filling it.
  struct Slot {
    std::uint32_t keyLow;  // SlotHash of (name, scope), in halves to keep the slot at 12 bytes
    std::uint32_t keyHigh;
    std::uint32_t decl;  // the site-wide declaration number; kNoIndex: empty
  };

  // What the tables need of each declaration, packed: one pass over the
  // outlines reads it, every later pass and lookup reads this instead.
  // 16 bytes; left uninitialized on allocation, the first pass writes each.
  struct DeclInfo {
    static constexpr std::uint32_t kNoMembers = 0xFFFFFF;
    std::uint64_t hash;  // FoldHash of the name
    std::uint32_t scope;
    std::uint32_t membersField : 24;  // kNoMembers: none (or beyond what fits)
    std::uint32_t kindField : 6;
    std::uint32_t qualified : 1;  // a method body
    std::uint32_t body : 1;
    std::uint32_t members() const { return membersField == kNoMembers ? kNoIndex : membersField; }
    DeclKind kind() const { return static_cast<DeclKind>(kindField); }
  };

  struct Folder {
    std::uint32_t parent = kNoIndex;
    std::uint32_t depth = 0;
  };

  struct FileInfo {
    std::uint32_t folder = 0;
    std::uint32_t usesBase = 0;     // into usesTargets
    std::uint32_t includeBase = 0;  // into includeTargets
    // The first file that includes this one: an include file is read in
    // its context, and its routines pair with that unit's.
    std::uint32_t includer = kNoIndex;
    std::uint32_t includerScope = 0;  // where the includer's first directive for it stands
    // The file whose context this one is read in: the end of the includer
    // chain, or the file itself.
    std::uint32_t root = 0;
    std::uint32_t ordinal = 0;  // its place in the root's context, the root being 0
    // A root's units that Free Pascal uses without a uses clause: system,
    // and objpas in the objfpc and delphi modes; kNoIndex where the tree
    // has none.
    std::uint32_t system = kNoIndex;
    std::uint32_t objpas = kNoIndex;
    std::uint32_t heading = kNoIndex;  // the unit (program, ...) declaration
    std::uint64_t slotBase = 0;
    std::uint32_t slotCount = 0;  // 0: no table
    bool exports = false;  // scopes[0] is an interface section
    bool hasRoutines = false;
  };

  // A forward class declaration that learnt where its full declaration is,
  // found while filling file's table.
  struct FullTypeFound {
    std::uint32_t file;
    std::uint64_t key;  // the forward declaration: file << 32 | decl
    DeclRef full;
  };

  // A routine heading or body in PairRoutines.
  struct RoutineItem {
    std::uint64_t group;  // kTypeGroup | type for methods; the file's place and scope for the others
    std::uint64_t name;
    bool body;
    std::uint64_t order;  // the file's place in the context, then the declaration's
    std::uint32_t decl;   // site-wide
    auto Key() const { return std::tie(group, name, body, order); }
  };

  // What one building thread keeps between the files it is given.
  struct Worker {
    std::vector<std::uint64_t> filter;  // the names of its files, merged into nameFilter
    std::vector<FullTypeFound> fullTypes;
    std::vector<RoutineItem> items;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> typeByPath;  // hash of "touter.tinner" → type
    std::vector<std::uint64_t> pathHash;                               // per declaration; 0: no type
    NameList helpers;  // the helpers of its files, as in Tables::helpers
    std::string path;
    // The files one Gather has entered, by stamp: each once per walk.
    std::vector<std::uint32_t> entered;
    std::uint32_t walk = 0;
    // The same for the reading of a root's conditionals.
    std::vector<std::uint32_t> read;
    std::uint32_t reading = 0;
  };

  static constexpr unsigned kFilterBits = 22;  // 512 KB: stays in a core's cache, few false hits
  static constexpr std::size_t kFilterWords = std::size_t{1} << (kFilterBits - 6);
  // Fewer files than this per thread are not worth starting one.
  static constexpr std::size_t kFilesPerWorker = 32;

  const std::vector<SiteSource>& sources;
  std::vector<FileInfo> files;
  std::vector<Folder> folders;
  std::unique_ptr<Slot[]> slots;
  std::vector<std::uint32_t> declBase;  // per file: its first site-wide declaration number
  std::unique_ptr<DeclInfo[]> declInfo;  // by site-wide declaration number
  std::size_t declCount = 0;
  std::vector<std::uint64_t> nameFilter;  // a bit per hashed name declared anywhere
  std::unique_ptr<std::uint32_t[]> partner;  // by site-wide declaration number
  // The next routine of the same name in the same scope of the same file,
  // by site-wide declaration number: the overloads of a name, in source
  // order, from the first. For a declaration that is no routine, the next
  // alternative of it (see alternative), from the first.
  std::unique_ptr<std::uint32_t[]> nextOverload;
  // 1 for a declaration that has an alternative: a declaration of the same
  // name in the same scope under other conditionals (another branch of one,
  // or another one), which only the symbols of a target could choose
  // between: a compiler that read both would refuse the name twice.
  std::unique_ptr<std::uint8_t[]> alternative;
  std::vector<std::uint32_t> usesTargets;
  std::vector<std::uint32_t> includeTargets;
  // The files of each root's context, in the order its directives read
  // them, the root first: contextFiles[contextStart[root] ...].
  std::vector<std::uint32_t> contextStart;
  std::vector<std::uint32_t> contextFiles;
  // A forward class declaration (file << 32 | decl) → its full declaration.
  std::unordered_map<std::uint64_t, DeclRef> fullType;
  NameList paths;      // FoldHash of the whole path → files
  NameList unitFiles;  // declared unit name (file-name stem of other headings) → files (.inc excluded)
  NameList fileNames;  // file name → files
  // Class and record helpers by the hash of the last part of the name of
  // the type they extend; the entries' file is the helper's site-wide
  // declaration number.
  NameList helpers;

  // What the site is read for, and the symbols each unit's reading starts from.
  SiteTarget target;
  Symbols startSymbols;
  // Per file, the text the target leaves out; empty without a target.
  std::vector<std::vector<SourceSpan>> inactive;
  // By site-wide declaration number: 1 for a declaration in text the
  // target leaves out; empty without a target.
  std::vector<std::uint8_t> declOff;
  // By include slot (FileInfo::includeBase): 1 for a directive in text the
  // target leaves out, which includes nothing; empty without a target.
  std::vector<std::uint8_t> includeOff;

  Tables(const std::vector<SiteSource>& all, const SiteTarget& reading) : sources(all), target(reading) {}
  bool Off(std::uint32_t global) const { return !declOff.empty() && declOff[global]; }

  const Outline& outline(std::uint32_t file) const { return sources[file].outline; }
  const Declaration& decl(DeclRef ref) const { return sources[ref.file].outline.declarations[ref.decl]; }
  const DeclInfo& info(DeclRef ref) const { return declInfo[declBase[ref.file] + ref.decl]; }
  DeclRef RefOf(std::uint32_t global) const {
    auto file = static_cast<std::uint32_t>(std::upper_bound(declBase.begin(), declBase.end(), global) -
                                           declBase.begin() - 1);
    return {file, global - declBase[file]};
  }
  // False when no file declares anything of this name.
  bool MayExist(std::uint64_t hash) const {
    std::uint64_t bit = Mix64(hash) >> (64 - kFilterBits);
    return (nameFilter[bit >> 6] >> (bit & 63)) & 1;
  }

  void Build();
  // Folder numbers by the hash of their names, while IndexPaths runs.
  struct FolderIds {
    struct Slot {
      std::size_t hash;
      std::uint32_t id;  // kNoIndex: empty
    };
    std::vector<Slot> slots;  // a power of two, at most half full
    std::vector<std::string_view> names;  // by folder number
  };
  void IndexPaths(Team& team);
  std::uint32_t FolderId(std::string_view folder, std::size_t hash, FolderIds& ids);
  void PackFile(std::uint32_t file, Worker& worker);
  void ResolveUses(std::uint32_t file, Worker& worker);
  void ResolveIncludes(std::uint32_t file, Worker& worker);
  void CountIncluders();
  void GatherContexts();
  // Follows the conditionals of root's context as its compiler would, from
  // startSymbols: what each of its files leaves out, and the include
  // directives and uses entries there, which then lead nowhere.
  void ReadConditions(std::uint32_t root, Worker& worker);
  void ReadConditionsOf(std::uint32_t root, std::uint32_t file, int nesting, ConditionalReading& reading,
                        Worker& worker);
  // The mode plans being made, and which files the walk of a root entered.
  struct ModeReading {
    std::vector<ModePlan>* plans;
    std::vector<std::uint32_t> seen;
    std::uint32_t walk;
  };
  PascalMode ReadModes(std::uint32_t root, std::uint32_t file, PascalMode mode, int nesting,
                       ModeReading& reading) const;
  // Of several files that could be meant (by a unit's or include file's
  // name), the one the unit paths and the target's folders give, else the
  // nearest to folder; never except.
  std::uint32_t Preferred(std::span<const NameEntry> candidates, std::span<const NameEntry> more,
                          std::uint32_t folder, std::uint32_t except) const;
  void FindImplicitUnits(std::uint32_t root);
  void CountSlots(std::uint32_t file, Worker& worker);
  void FillTable(std::uint32_t file, Worker& worker);
  template <typename Emit>
  void Gather(std::uint32_t scope, std::uint32_t source, int nesting, Worker& worker, Emit& emit) const;
  void Insert(std::uint32_t file, std::uint32_t scope, std::uint32_t global, Worker& worker);
  void PairRoutines(std::uint32_t file, Worker& worker);

  std::uint32_t FindPath(std::string_view path, std::uint32_t except) const;
  std::uint32_t Nearest(std::span<const NameEntry> candidates, std::span<const NameEntry> more,
                        std::uint32_t folder, std::uint32_t except) const;
  std::uint32_t Distance(std::uint32_t a, std::uint32_t b) const;
  // The unit file named name nearest to file's folder, never file itself.
  std::uint32_t UnitFile(std::string_view name, std::uint32_t file) const;

  // The first declaration named so (hash is its FoldHash) in scope of
  // file's table, or invalid.
  DeclRef Find(std::uint32_t file, std::uint32_t scope, std::uint64_t hash) const {
    const FileInfo& fileInfo = files[file];
    if (fileInfo.slotCount == 0) return {};
    const std::uint64_t key = SlotHash(hash, scope);
    const auto low = static_cast<std::uint32_t>(key), high = static_cast<std::uint32_t>(key >> 32);
    const Slot* table = slots.get() + fileInfo.slotBase;
    for (std::uint32_t i = FirstSlot(high, fileInfo.slotCount);;) {
      const Slot& slot = table[i];
      if (slot.decl == kNoIndex) return {};
      if (slot.keyLow == low && slot.keyHigh == high) {
        // Most entries are the file's own declarations: no search for their file.
        const std::uint32_t base = declBase[file];
        const std::uint32_t end =
            file + 1 < declBase.size() ? declBase[file + 1] : static_cast<std::uint32_t>(declCount);
        return slot.decl - base < end - base ? DeclRef{file, slot.decl - base} : RefOf(slot.decl);
      }
      if (++i == fileInfo.slotCount) i = 0;
    }
  }

  // A class, record, object or interface, with a forward declaration
  // replaced by the full one; invalid for anything else.
  DeclRef Structured(DeclRef ref) const {
    if (!ref.valid()) return {};
    const DeclInfo& d = info(ref);
    if (!IsStructured(d.kind())) return {};
    if (d.members() == kNoIndex) {
      auto full = fullType.find(static_cast<std::uint64_t>(ref.file) << 32 | ref.decl);
      if (full != fullType.end()) return full->second;
    }
    return ref;
  }

  // The full declaration of a forward class declaration; any other
  // declaration as it is.
  DeclRef Full(DeclRef ref) const {
    if (!ref.valid()) return ref;
    const DeclInfo& d = info(ref);
    if (!IsStructured(d.kind()) || d.members() != kNoIndex) return ref;
    auto full = fullType.find(static_cast<std::uint64_t>(ref.file) << 32 | ref.decl);
    return full != fullType.end() ? full->second : ref;
  }

  // The unit, program, library or package heading of file, when the
  // target compiles it ({$ifdef X}unit A;{$else}unit B;{$endif}).
  DeclRef Heading(std::uint32_t file) const {
    if (file == kNoIndex || files[file].heading == kNoIndex || Off(declBase[file] + files[file].heading)) return {};
    return {file, files[file].heading};
  }

  // Whether a uses entry listed in scope entryScope is seen from scope.
  bool Sees(std::uint32_t file, std::uint32_t scope, std::uint32_t entryScope) const {
    if (entryScope == 0) return true;
    const std::vector<Scope>& scopes = outline(file).scopes;
    for (std::uint32_t steps = 0; scope < scopes.size() && steps < kMaxScopeSteps; ++steps) {
      if (scope == entryScope) return true;
      scope = scopes[scope].parent;
    }
    return false;
  }
};

}  // namespace vtx::site
