#include "site/site_index.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "engine/paths.h"

namespace vtx::site {

namespace {

// Bounds that keep malformed outlines and cyclic type or include graphs from
// looping: no real tree comes near them.
constexpr int kMaxDepth = 24;            // nested resolutions (ancestor of the type of ...)
constexpr int kMaxAncestors = 16;        // ancestor levels followed for one member lookup
constexpr int kMaxIncludeNesting = 16;   // include files inside include files read in context
constexpr std::size_t kMaxHops = 8;      // includer files a walk continues into
constexpr std::uint32_t kMaxScopeSteps = 256;

// What ReferenceResolver::Cached keeps per declaration.
constexpr std::uint32_t kMethodType = 1;  // a method body: the type its qualifier names
constexpr std::uint32_t kAncestor = 2;    // a class, object or interface: its ancestor
constexpr std::uint32_t kValueType = 3;   // a variable, field, ...: the structured type of typeName
constexpr std::uint32_t kHelped = 4;      // a class or record helper: the type it extends
constexpr std::uint32_t kDefaultArray = 5;  // a class: its default array property, its ancestors' too

constexpr std::string_view kSourceExtensions[] = {".pas", ".pp", ".dpr", ".dpk", ".lpr", ".inc"};

// ASCII letters to lower case, without a branch: the hot loops fold every byte.
constexpr char Fold(char c) {
  return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26u ? 'a' - 'A' : 0));
}

// FNV-1a over the case-folded bytes: names are hashed in place, without a
// folded copy.
constexpr std::uint64_t kFoldHashStart = 0xcbf29ce484222325ull;

std::uint64_t FoldHashFrom(std::uint64_t h, std::string_view text) {
  for (char c : text) {
    h ^= static_cast<unsigned char>(Fold(c));
    h *= 0x100000001b3ull;
  }
  return h;
}

std::uint64_t FoldHash(std::string_view text) { return FoldHashFrom(kFoldHashStart, text); }

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

std::uint64_t SlotHash(std::uint64_t nameHash, std::uint32_t scope) {
  return Mix(nameHash + (static_cast<std::uint64_t>(scope) + 1) * 0x9e3779b97f4a7c15ull);
}

// Files by the FoldHash of a name, sorted: equal_range gives the candidates.
struct NameEntry {
  std::uint64_t hash;
  std::uint32_t file;
  friend auto operator<=>(const NameEntry&, const NameEntry&) = default;
};
using NameList = std::vector<NameEntry>;

// Sorts list as std::sort would, with equal hashes in the order they were
// added: by the high bits of the hash into buckets first (the hashes are
// spread evenly), then within each bucket, which holds one or two.
void SortNames(NameList& list) {
  if (list.size() < 2) return;
  unsigned bits = 1;
  while ((std::size_t{1} << bits) < list.size()) ++bits;
  std::vector<std::uint32_t> start((std::size_t{1} << bits) + 1, 0);
  for (const NameEntry& entry : list) ++start[(entry.hash >> (64 - bits)) + 1];
  for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  NameList sorted(list.size());
  std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
  for (const NameEntry& entry : list) sorted[at[entry.hash >> (64 - bits)]++] = entry;
  for (std::size_t b = 0; b + 1 < start.size(); ++b) {
    // Insertion sort: stable, and the buckets are short.
    for (std::uint32_t i = start[b] + 1; i < start[b + 1]; ++i) {
      NameEntry entry = sorted[i];
      std::uint32_t j = i;
      for (; j > start[b] && entry < sorted[j - 1]; --j) sorted[j] = sorted[j - 1];
      sorted[j] = entry;
    }
  }
  list = std::move(sorted);
}

std::span<const NameEntry> Named(const NameList& list, std::uint64_t hash) {
  auto lower = std::lower_bound(list.begin(), list.end(), NameEntry{hash, 0});
  auto upper = lower;
  while (upper != list.end() && upper->hash == hash) ++upper;
  return {lower, upper};
}

bool IsRoutine(DeclKind kind) {
  return kind == DeclKind::kProcedure || kind == DeclKind::kFunction || kind == DeclKind::kConstructor ||
         kind == DeclKind::kDestructor || kind == DeclKind::kOperator;
}

bool IsStructured(DeclKind kind) {
  return kind == DeclKind::kClass || kind == DeclKind::kRecord || kind == DeclKind::kObject ||
         kind == DeclKind::kInterface;
}

bool IsHeading(DeclKind kind) {
  return kind == DeclKind::kUnit || kind == DeclKind::kProgram || kind == DeclKind::kLibrary ||
         kind == DeclKind::kPackage;
}

bool HasValueType(DeclKind kind) {
  return kind == DeclKind::kVar || kind == DeclKind::kField || kind == DeclKind::kParameter ||
         kind == DeclKind::kProperty || kind == DeclKind::kConst || kind == DeclKind::kFunction;
}

// Kinds a unit's interface may declare at its top level.
bool IsExported(DeclKind kind) {
  return kind != DeclKind::kField && kind != DeclKind::kParameter && kind != DeclKind::kLabel;
}

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The kinds of value the predeclared types hold, for telling overloads
// apart by their arguments; kUnknown for every other type name.
enum class TypeCategory : std::uint8_t { kUnknown, kString, kChar, kInteger, kFloat, kBoolean };

TypeCategory CategoryOf(std::string_view type) {
  struct Entry {
    std::string_view name;
    TypeCategory category;
  };
  static constexpr Entry kTypes[] = {
      {"string", TypeCategory::kString},      {"ansistring", TypeCategory::kString},
      {"widestring", TypeCategory::kString},  {"unicodestring", TypeCategory::kString},
      {"shortstring", TypeCategory::kString}, {"rawbytestring", TypeCategory::kString},
      {"utf8string", TypeCategory::kString},  {"pchar", TypeCategory::kString},
      {"pansichar", TypeCategory::kString},   {"pwidechar", TypeCategory::kString},
      {"char", TypeCategory::kChar},          {"ansichar", TypeCategory::kChar},
      {"widechar", TypeCategory::kChar},      {"integer", TypeCategory::kInteger},
      {"longint", TypeCategory::kInteger},    {"cardinal", TypeCategory::kInteger},
      {"longword", TypeCategory::kInteger},   {"shortint", TypeCategory::kInteger},
      {"smallint", TypeCategory::kInteger},   {"word", TypeCategory::kInteger},
      {"byte", TypeCategory::kInteger},       {"int64", TypeCategory::kInteger},
      {"qword", TypeCategory::kInteger},      {"uint64", TypeCategory::kInteger},
      {"dword", TypeCategory::kInteger},      {"nativeint", TypeCategory::kInteger},
      {"nativeuint", TypeCategory::kInteger}, {"ptrint", TypeCategory::kInteger},
      {"ptruint", TypeCategory::kInteger},    {"sizeint", TypeCategory::kInteger},
      {"sizeuint", TypeCategory::kInteger},   {"int8", TypeCategory::kInteger},
      {"int16", TypeCategory::kInteger},      {"int32", TypeCategory::kInteger},
      {"uint8", TypeCategory::kInteger},      {"uint16", TypeCategory::kInteger},
      {"uint32", TypeCategory::kInteger},     {"real", TypeCategory::kFloat},
      {"single", TypeCategory::kFloat},       {"double", TypeCategory::kFloat},
      {"extended", TypeCategory::kFloat},     {"currency", TypeCategory::kFloat},
      {"comp", TypeCategory::kFloat},         {"boolean", TypeCategory::kBoolean},
      {"bytebool", TypeCategory::kBoolean},   {"wordbool", TypeCategory::kBoolean},
      {"longbool", TypeCategory::kBoolean},
  };
  for (const Entry& entry : kTypes) {
    if (EqualsIgnoringAsciiCase(type, entry.name)) return entry.category;
  }
  return TypeCategory::kUnknown;
}

// One name for the predeclared types that are one type under two names
// (Integer is Longint in the objfpc and delphi modes, string AnsiString
// with {$H+}, as Lazarus code is written); the name itself otherwise.
std::string_view Canonical(std::string_view type) {
  static constexpr std::pair<std::string_view, std::string_view> kSame[] = {
      {"integer", "longint"},   {"int32", "longint"},     {"longword", "cardinal"}, {"dword", "cardinal"},
      {"uint32", "cardinal"},   {"uint64", "qword"},      {"int16", "smallint"},    {"uint16", "word"},
      {"int8", "shortint"},     {"uint8", "byte"},        {"string", "ansistring"}, {"ansichar", "char"},
      {"real", "double"},
  };
  for (const auto& [name, same] : kSame) {
    if (EqualsIgnoringAsciiCase(type, name)) return same;
  }
  return type;
}

// How an argument of kind (with the type and form of a named argument's
// declaration) fits a parameter of type name and form: -1 it cannot, 2 it
// is of that very type, 1 of its kind, 0 it may fit.
int Fits(ArgKind kind, TypeForm argForm, std::string_view argType, std::string_view paramType,
         TypeForm paramForm) {
  if (paramType.empty() && paramForm == TypeForm::kName) return 0;  // an untyped parameter
  const TypeCategory param = paramForm == TypeForm::kName ? CategoryOf(paramType) : TypeCategory::kUnknown;
  const bool array = paramForm == TypeForm::kArray;
  switch (kind) {
    case ArgKind::kString:
      if (array || param == TypeCategory::kInteger || param == TypeCategory::kFloat ||
          param == TypeCategory::kBoolean) {
        return -1;
      }
      if (param != TypeCategory::kString) return 0;
      return EqualsIgnoringAsciiCase(Canonical(paramType), "ansistring") ? 2 : 1;
    case ArgKind::kInteger:
      if (array || param == TypeCategory::kString || param == TypeCategory::kChar ||
          param == TypeCategory::kBoolean) {
        return -1;
      }
      if (param != TypeCategory::kInteger) return 0;
      return EqualsIgnoringAsciiCase(Canonical(paramType), "longint") ? 2 : 1;
    case ArgKind::kFloat:
      if (array || param == TypeCategory::kString || param == TypeCategory::kChar ||
          param == TypeCategory::kInteger || param == TypeCategory::kBoolean) {
        return -1;
      }
      return param == TypeCategory::kFloat ? 1 : 0;
    case ArgKind::kBracket:
      if (param != TypeCategory::kUnknown) return -1;
      return array ? 1 : 0;
    case ArgKind::kNil:
      return param == TypeCategory::kUnknown ? 0 : param == TypeCategory::kString ? 0 : -1;
    case ArgKind::kName: {
      if (argType.empty()) return 0;
      if (array != (argForm == TypeForm::kArray)) return argForm == TypeForm::kArray ? -1 : 0;
      if (EqualsIgnoringAsciiCase(Canonical(argType), Canonical(paramType)) && argForm == paramForm) return 2;
      const TypeCategory arg = argForm == TypeForm::kName ? CategoryOf(argType) : TypeCategory::kUnknown;
      if (arg == TypeCategory::kUnknown || param == TypeCategory::kUnknown) return 0;
      if (arg == param) return 1;
      // An integer widens to a real, a character to a string; nothing else
      // among the predeclared kinds converts by itself.
      if ((arg == TypeCategory::kInteger && param == TypeCategory::kFloat) ||
          (arg == TypeCategory::kChar && param == TypeCategory::kString)) {
        return 0;
      }
      return -1;
    }
    case ArgKind::kOther:
      return 0;
  }
  return 0;
}

// Whether name is a member of TObject (or, for an interface, of IInterface),
// which a class or interface without a named ancestor has too.
bool IsRootMember(std::string_view name, bool interface) {
  static constexpr std::string_view kObject[] = {
      "Create", "Destroy", "Free", "ClassName", "ClassNameIs", "ClassType", "ClassInfo", "ClassParent",
      "InstanceSize", "InheritsFrom", "MethodAddress", "MethodName", "FieldAddress", "AfterConstruction",
      "BeforeDestruction", "Dispatch", "DispatchStr", "DefaultHandler", "DefaultHandlerStr", "NewInstance",
      "FreeInstance", "SafeCallException", "InitInstance", "CleanupInstance", "GetInterface",
      "GetInterfaceEntry", "GetInterfaceTable", "GetInterfaceByStr", "GetInterfaceWeak", "UnitName",
      "QualifiedClassName", "Equals", "GetHashCode", "ToString", "Disposed"};
  static constexpr std::string_view kInterface[] = {"QueryInterface", "_AddRef", "_Release"};
  if (interface) {
    for (std::string_view member : kInterface) {
      if (EqualsIgnoringAsciiCase(name, member)) return true;
    }
    return false;
  }
  for (std::string_view member : kObject) {
    if (EqualsIgnoringAsciiCase(name, member)) return true;
  }
  return false;
}

// The folder part of a tree path ("" at the top) and its file-name part.
std::string_view FolderOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}
std::string_view NameOf(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of a file name with its dot, or empty.
std::string_view ExtensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot);
}

bool IsSourceExtension(std::string_view extension) {
  for (std::string_view known : kSourceExtensions) {
    if (EqualsIgnoringAsciiCase(extension, known)) return true;
  }
  return false;
}

// folder joined with a relative path written in a source ("..\x\y.pas",
// "./z.inc"): backslashes are separators, "." and ".." are applied. False
// for an absolute path or one that climbs above the top of the tree.
bool JoinRelative(std::string_view folder, std::string_view relative, std::string& out) {
  out.assign(folder);
  if (relative.empty() || relative.front() == '/' || relative.front() == '\\' ||
      relative.find(':') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.empty()) return false;
      std::size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  return !out.empty();
}

// One part of a dotted type name, without generic parameters: "TList" of
// "TList<T>.TEnumerator". Moves pos past the part and its dot.
std::string_view NextPart(std::string_view dotted, std::size_t& pos) {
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


// The threads that build one index: started once, given one loop over
// items after another. ForEach runs task(worker, item) for every item below
// count, worker 0 being the calling thread, and returns when all are done.
// Items are handed out a few at a time, so that one large file does not
// hold the others back, and spread over the range, so that the threads
// fill pages far apart (neighbours would wait on each other's page
// faults). Each item is one task's alone, so what the tasks write does not
// depend on the threads. When a thread cannot be started the others do
// its share; the first exception a task throws is thrown from ForEach.
class Team {
 public:
  explicit Team(std::size_t workers) : barrier_(static_cast<std::ptrdiff_t>(std::max<std::size_t>(workers, 1))) {
    const std::size_t wanted = std::max<std::size_t>(workers, 1);
    threads_.reserve(wanted - 1);
    try {
      for (std::size_t worker = 1; worker < wanted; ++worker) {
        threads_.emplace_back([this, worker] { Serve(worker); });
      }
    } catch (const std::system_error&) {
      // Fewer threads: the ones running take the rest.
    }
    for (std::size_t missing = threads_.size() + 1; missing < wanted; ++missing) barrier_.arrive_and_drop();
  }
  ~Team() {
    stop_ = true;
    barrier_.arrive_and_wait();
  }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  std::size_t workers() const { return threads_.size() + 1; }

  template <typename Task>
  void ForEach(std::uint32_t count, const Task& task) {
    if (threads_.empty()) {
      for (std::uint32_t item = 0; item < count; ++item) task(std::size_t{0}, item);
      return;
    }
    const std::uint32_t runs = (count + kRun - 1) / kRun;
    stripeRuns_ = (runs + kStripes - 1) / kStripes;
    handouts_ = stripeRuns_ * kStripes;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    job_ = [&task](std::size_t worker, std::uint32_t item) { task(worker, item); };
    barrier_.arrive_and_wait();  // the others start
    Work(0);
    barrier_.arrive_and_wait();  // and are done
    job_ = nullptr;
    if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
  }

 private:
  static constexpr std::uint32_t kRun = 4;
  static constexpr std::uint32_t kStripes = 16;

  void Serve(std::size_t worker) {
    for (;;) {
      barrier_.arrive_and_wait();
      if (stop_) return;
      Work(worker);
      barrier_.arrive_and_wait();
    }
  }

  void Work(std::size_t worker) {
    try {
      for (;;) {
        std::uint32_t handout = next_.fetch_add(1, std::memory_order_relaxed);
        if (handout >= handouts_) break;
        std::uint32_t begin = (handout % kStripes * stripeRuns_ + handout / kStripes) * kRun;
        if (begin >= count_) continue;
        std::uint32_t end = std::min(count_, begin + kRun);
        for (std::uint32_t item = begin; item < end; ++item) job_(worker, item);
      }
    } catch (...) {
      next_.store(handouts_, std::memory_order_relaxed);
      std::lock_guard lock(failedMutex_);
      if (!failed_) failed_ = std::current_exception();
    }
  }

  std::barrier<> barrier_;
  std::vector<std::jthread> threads_;
  // The loop under way: written before the barrier that starts it.
  std::function<void(std::size_t, std::uint32_t)> job_;
  std::uint32_t count_ = 0;
  std::uint32_t stripeRuns_ = 0;
  std::uint32_t handouts_ = 0;
  std::atomic<std::uint32_t> next_{0};
  bool stop_ = false;
  std::mutex failedMutex_;
  std::exception_ptr failed_;
};

}  // namespace

// The first slot to probe in a table of count slots: the high half of the
// key scaled to the count, so that tables need not be powers of two.
std::uint32_t FirstSlot(std::uint32_t keyHigh, std::uint32_t count) {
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
  // order, from the first.
  std::unique_ptr<std::uint32_t[]> nextOverload;
  // 1 for a declaration that has an alternative: a declaration of the same
  // name in the same scope, in another branch of a conditional, which only
  // the symbols of a target could choose between.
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

  explicit Tables(const std::vector<SiteSource>& all) : sources(all) {}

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
    std::uint64_t bit = Mix(hash) >> (64 - kFilterBits);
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

  DeclRef Heading(std::uint32_t file) const {
    if (file == kNoIndex || files[file].heading == kNoIndex) return {};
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

// The tree-wide lists first, on this thread; then each file's own part on
// as many threads as the tree is worth: its packed declarations, its uses
// and include targets, its routine pairs; once every include target is
// known, each file's name table. Every file's results go to its own ranges,
// and what is merged is merged in file order, so the index is the same
// whatever the number of threads.
void SiteIndex::Tables::Build() {
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t wanted = std::min(threads, sources.size() / kFilesPerWorker + 1);
  Team team(wanted);
  std::vector<Worker> workers(team.workers());
  IndexPaths(team);
  const auto fileCount = static_cast<std::uint32_t>(sources.size());

  team.ForEach(fileCount, [&](std::size_t w, std::uint32_t f) {
    Worker& worker = workers[w];
    if (worker.filter.empty()) worker.filter.assign(kFilterWords, 0);
    PackFile(f, worker);
    ResolveUses(f, worker);
    ResolveIncludes(f, worker);
  });
  CountIncluders();
  GatherContexts();
  for (Worker& worker : workers) helpers.insert(helpers.end(), worker.helpers.begin(), worker.helpers.end());
  std::sort(helpers.begin(), helpers.end());
  team.ForEach(fileCount, [&](std::size_t w, std::uint32_t f) {
    if (files[f].root != f) return;
    PairRoutines(f, workers[w]);
    FindImplicitUnits(f);
  });

  // The name filter is merged a range of words per item, beside the counting.
  constexpr std::uint32_t kFilterRuns = 64;
  nameFilter.assign(kFilterWords, 0);
  team.ForEach(kFilterRuns + fileCount, [&](std::size_t w, std::uint32_t item) {
    if (item >= kFilterRuns) return CountSlots(item - kFilterRuns, workers[w]);
    const std::size_t begin = kFilterWords / kFilterRuns * item, end = begin + kFilterWords / kFilterRuns;
    for (const Worker& worker : workers) {
      if (worker.filter.empty()) continue;
      for (std::size_t i = begin; i < end; ++i) nameFilter[i] |= worker.filter[i];
    }
  });
  std::uint64_t total = 0;
  for (FileInfo& file : files) {
    file.slotBase = total;
    total += file.slotCount;
  }
  slots = std::make_unique_for_overwrite<Slot[]>(total);
  team.ForEach(fileCount, [&](std::size_t w, std::uint32_t f) { FillTable(f, workers[w]); });

  // What the tables found of forward class declarations, in the order one
  // pass over the files would have found it: the first stays.
  std::vector<FullTypeFound> found;
  for (Worker& worker : workers) found.insert(found.end(), worker.fullTypes.begin(), worker.fullTypes.end());
  std::stable_sort(found.begin(), found.end(),
                   [](const FullTypeFound& a, const FullTypeFound& b) { return a.file < b.file; });
  fullType.reserve(found.size());
  for (const FullTypeFound& entry : found) fullType.emplace(entry.key, entry.full);
}

// The folder's number, with those of the folders above it numbered first
// when they are new. ids holds the numbers by hash of the folder's name,
// open-addressed; names[id] is each folder's name.
std::uint32_t SiteIndex::Tables::FolderId(std::string_view folder, std::size_t hash, FolderIds& ids) {
  const std::size_t mask = ids.slots.size() - 1;
  std::size_t i = hash & mask;
  for (; ids.slots[i].id != kNoIndex; i = (i + 1) & mask) {
    if (ids.slots[i].hash == hash && ids.names[ids.slots[i].id] == folder) return ids.slots[i].id;
  }
  Folder entry;
  if (!folder.empty()) {
    std::string_view parent = FolderOf(folder);
    entry.parent = FolderId(parent, std::hash<std::string_view>{}(parent), ids);
    entry.depth = folders[entry.parent].depth + 1;
    // The parent may have taken the free slot found above.
    while (ids.slots[i].id != kNoIndex) i = (i + 1) & mask;
  }
  auto id = static_cast<std::uint32_t>(folders.size());
  folders.push_back(entry);
  ids.names.push_back(folder);
  ids.slots[i] = {hash, id};
  return id;
}

// The tree-wide part: each file's folder and first numbers, and the lists
// by path, file name and unit name. What each file adds is worked out in
// parallel; numbering the folders and summing up is all that is left to
// one thread. The folder names are views of the sources' paths, which
// outlive the index.
void SiteIndex::Tables::IndexPaths(Team& team) {
  struct Facts {
    std::uint64_t path;
    std::uint64_t name;
    std::uint64_t stem;  // of a unit file; 0 for any other
    std::size_t folderHash;
    std::string_view folder;
    std::uint32_t decls, uses, includes;
    std::uint32_t levels;  // folders on the way to the top, the top included
    bool unit, exports;
  };
  const auto fileCount = static_cast<std::uint32_t>(sources.size());
  std::vector<Facts> facts(fileCount);
  team.ForEach(fileCount, [&](std::size_t, std::uint32_t f) {
    const SiteSource& source = sources[f];
    Facts& out = facts[f];
    std::string_view name = NameOf(source.path);
    std::string_view extension = ExtensionOf(name);
    out.path = FoldHash(source.path);
    out.name = FoldHash(name);
    out.unit = !source.outline.name.empty() && IsSourceExtension(extension) && !EqualsIgnoringAsciiCase(extension, ".inc");
    // A unit is found by the name it declares (qt45.pas declares qt4); a
    // program, library or package by its file's name.
    out.stem = !out.unit                                 ? 0
               : source.outline.kind == DeclKind::kUnit ? FoldHash(source.outline.name)
                                                        : FoldHash(name.substr(0, name.size() - extension.size()));
    out.folder = FolderOf(source.path);
    out.folderHash = std::hash<std::string_view>{}(out.folder);
    out.levels = static_cast<std::uint32_t>(std::count(out.folder.begin(), out.folder.end(), '/')) + 2;
    out.decls = static_cast<std::uint32_t>(source.outline.declarations.size());
    out.uses = static_cast<std::uint32_t>(source.outline.uses.size());
    out.includes = static_cast<std::uint32_t>(source.outline.includes.size());
    out.exports = !source.outline.scopes.empty() && source.outline.scopes[0].kind == ScopeKind::kInterface;
  });

  FolderIds folderIds;
  std::size_t tableSize = 64;
  while (tableSize < std::size_t{fileCount} * 2) tableSize *= 2;  // a folder a file, as a start
  folderIds.slots.assign(tableSize, {0, kNoIndex});
  files.resize(fileCount);
  declBase.resize(fileCount);
  paths.resize(fileCount);
  fileNames.resize(fileCount);
  unitFiles.reserve(fileCount);
  std::uint32_t decls = 0, usesCount = 0, includeCount = 0;
  for (std::uint32_t f = 0; f < fileCount; ++f) {
    const Facts& fact = facts[f];
    FileInfo& info = files[f];
    // At most half full, whatever folders this file's path adds.
    if ((folders.size() + fact.levels) * 2 > tableSize) {
      while ((folders.size() + fact.levels) * 2 > tableSize) tableSize *= 2;
      folderIds.slots.assign(tableSize, {0, kNoIndex});
      for (std::uint32_t id = 0; id < folderIds.names.size(); ++id) {
        std::size_t hash = std::hash<std::string_view>{}(folderIds.names[id]);
        std::size_t i = hash & (tableSize - 1);
        while (folderIds.slots[i].id != kNoIndex) i = (i + 1) & (tableSize - 1);
        folderIds.slots[i] = {hash, id};
      }
    }
    info.folder = FolderId(fact.folder, fact.folderHash, folderIds);
    declBase[f] = decls;
    info.usesBase = usesCount;
    info.includeBase = includeCount;
    decls += fact.decls;
    usesCount += fact.uses;
    includeCount += fact.includes;
    info.exports = fact.exports;
    paths[f] = {fact.path, f};
    fileNames[f] = {fact.name, f};
    if (fact.unit) unitFiles.push_back({fact.stem, f});
  }
  SortNames(paths);
  SortNames(fileNames);
  SortNames(unitFiles);
  declCount = decls;
  declInfo = std::make_unique_for_overwrite<DeclInfo[]>(declCount);
  partner = std::make_unique_for_overwrite<std::uint32_t[]>(declCount);
  nextOverload = std::make_unique_for_overwrite<std::uint32_t[]>(declCount);
  alternative = std::make_unique_for_overwrite<std::uint8_t[]>(declCount);
  usesTargets.assign(usesCount, kNoIndex);
  includeTargets.assign(includeCount, kNoIndex);
}

// The packed declarations of one file, with its heading, whether it has
// routines, and its names in the worker's filter; its partners all unset.
void SiteIndex::Tables::PackFile(std::uint32_t f, Worker& worker) {
  const std::vector<Declaration>& decls = sources[f].outline.declarations;
  FileInfo& file = files[f];
  DeclInfo* out = declInfo.get() + declBase[f];
  std::uint64_t* filter = worker.filter.data();
  bool hasRoutines = false;
  for (std::uint32_t d = 0; d < decls.size(); ++d) {
    const Declaration& decl = decls[d];
    DeclInfo& packed = out[d];
    packed.hash = FoldHash(decl.name);
    packed.scope = decl.scope;
    packed.membersField = decl.members < DeclInfo::kNoMembers ? decl.members : DeclInfo::kNoMembers;
    packed.kindField = static_cast<std::uint32_t>(decl.kind);
    packed.qualified = !decl.qualifier.empty() && IsRoutine(decl.kind);  // (a helper's names its extended type)
    packed.body = decl.body;
    std::uint64_t bit = Mix(packed.hash) >> (64 - kFilterBits);
    filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    if (file.heading == kNoIndex && IsHeading(decl.kind) && decl.scope == 0) file.heading = d;
    if (IsStructured(decl.kind) && !decl.qualifier.empty() && decl.members != kNoIndex) {
      std::string_view extended = decl.qualifier;
      const std::size_t dot = extended.rfind('.');
      if (dot != std::string_view::npos) extended.remove_prefix(dot + 1);
      worker.helpers.push_back({FoldHash(extended), declBase[f] + d});
    }
    hasRoutines = hasRoutines || IsRoutine(decl.kind);
  }
  file.hasRoutines = hasRoutines;
  std::fill_n(partner.get() + declBase[f], decls.size(), kNoIndex);
  std::fill_n(nextOverload.get() + declBase[f], decls.size(), kNoIndex);
  std::fill_n(alternative.get() + declBase[f], decls.size(), std::uint8_t{0});
}

// The exact path first, else the first in path order of those equal but
// for letter case; kNoIndex when that one is except.
std::uint32_t SiteIndex::Tables::FindPath(std::string_view path, std::uint32_t except) const {
  std::span<const NameEntry> candidates = Named(paths, FoldHash(path));
  for (const NameEntry& entry : candidates) {
    if (sources[entry.file].path == path) return entry.file == except ? kNoIndex : entry.file;
  }
  std::uint32_t best = kNoIndex;
  for (const NameEntry& entry : candidates) {
    const std::string& candidate = sources[entry.file].path;
    if (EqualsIgnoringAsciiCase(candidate, path) && (best == kNoIndex || candidate < sources[best].path)) best = entry.file;
  }
  return best == except ? kNoIndex : best;
}

std::uint32_t SiteIndex::Tables::Distance(std::uint32_t a, std::uint32_t b) const {
  std::uint32_t steps = 0;
  while (folders[a].depth > folders[b].depth) a = folders[a].parent, ++steps;
  while (folders[b].depth > folders[a].depth) b = folders[b].parent, ++steps;
  while (a != b) a = folders[a].parent, b = folders[b].parent, steps += 2;
  return steps;
}

std::uint32_t SiteIndex::Tables::Nearest(std::span<const NameEntry> candidates, std::span<const NameEntry> more,
                                         std::uint32_t folder, std::uint32_t except) const {
  std::uint32_t best = kNoIndex;
  std::uint32_t bestDistance = 0;
  for (std::span<const NameEntry> list : {candidates, more}) {
    for (const NameEntry& entry : list) {
      std::uint32_t candidate = entry.file;
      if (candidate == except) continue;
      std::uint32_t distance = Distance(folder, files[candidate].folder);
      if (best == kNoIndex || distance < bestDistance ||
          (distance == bestDistance && sources[candidate].path < sources[best].path)) {
        best = candidate;
        bestDistance = distance;
      }
    }
  }
  return best;
}

std::uint32_t SiteIndex::Tables::UnitFile(std::string_view name, std::uint32_t file) const {
  std::uint32_t folder = file < files.size() ? files[file].folder : 0;
  return Nearest(Named(unitFiles, FoldHash(name)), {}, folder, file);
}

void SiteIndex::Tables::ResolveUses(std::uint32_t f, Worker& worker) {
  const std::vector<UsesEntry>& uses = sources[f].outline.uses;
  std::string_view folder = FolderOf(sources[f].path);
  for (std::size_t e = 0; e < uses.size(); ++e) {
    std::uint32_t target = kNoIndex;
    if (!uses[e].inPath.empty() && JoinRelative(folder, uses[e].inPath, worker.path)) {
      target = FindPath(worker.path, f);
    }
    if (target == kNoIndex) target = UnitFile(uses[e].name, f);
    usesTargets[files[f].usesBase + e] = target;
  }
}

void SiteIndex::Tables::ResolveIncludes(std::uint32_t f, Worker& worker) {
  const std::vector<IncludeEntry>& includes = sources[f].outline.includes;
  std::string_view folder = FolderOf(sources[f].path);
  std::string& path = worker.path;
  for (std::size_t e = 0; e < includes.size(); ++e) {
    std::string_view name = includes[e].name;
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string_view fileName = NameOf(name);
    bool bare = ExtensionOf(fileName).empty();
    std::uint32_t target = kNoIndex;
    if (!fileName.empty() && JoinRelative(folder, name, path)) {
      target = FindPath(path, f);
      if (target == kNoIndex && bare) {
        path += ".inc";
        target = FindPath(path, f);
      }
    }
    if (target == kNoIndex && !fileName.empty()) {
      std::uint64_t hash = FoldHash(fileName);
      target = Nearest(Named(fileNames, hash),
                       bare ? Named(fileNames, FoldHashFrom(hash, ".inc")) : std::span<const NameEntry>{},
                       files[f].folder, f);
    }
    includeTargets[files[f].includeBase + e] = target;
  }
}

void SiteIndex::Tables::FindImplicitUnits(std::uint32_t root) {
  const Outline& o = outline(root);
  if (o.scopes.empty()) return;
  if (!EqualsIgnoringAsciiCase(o.name, "system")) files[root].system = UnitFile("system", root);
  const bool objpasMode = o.mode == "objfpc" || o.mode == "delphi" || o.mode == "delphiunicode";
  if (objpasMode && !EqualsIgnoringAsciiCase(o.name, "objpas")) files[root].objpas = UnitFile("objpas", root);
}

// Each include file's first includer, in path order, and where its first
// directive for it stands.
void SiteIndex::Tables::CountIncluders() {
  for (std::uint32_t f = 0; f < sources.size(); ++f) {
    const std::vector<IncludeEntry>& includes = sources[f].outline.includes;
    for (std::size_t e = 0; e < includes.size(); ++e) {
      std::uint32_t target = includeTargets[files[f].includeBase + e];
      if (target == kNoIndex || files[target].includer != kNoIndex) continue;
      files[target].includer = f;
      files[target].includerScope = includes[e].scope;
    }
  }
}

// Each file's root and its place in the root's context: the files reached
// from the root through the directives of files that are their first
// includers, each once, in the order a reading of the root meets them. A
// chain of includers that goes round, or deeper than a reading follows,
// makes a file its own root, so every file is in exactly one context.
void SiteIndex::Tables::GatherContexts() {
  const auto count = static_cast<std::uint32_t>(sources.size());
  for (std::uint32_t f = 0; f < count; ++f) {
    std::uint32_t at = f;
    int hops = 0;
    while (files[at].includer != kNoIndex && hops < kMaxIncludeNesting) at = files[at].includer, ++hops;
    files[f].root = files[at].includer == kNoIndex ? at : f;
  }
  contextStart.assign(count + 1, 0);
  contextFiles.clear();
  contextFiles.reserve(count);
  std::vector<std::uint32_t> placed(count, kNoIndex);
  struct Step {
    std::uint32_t file;
    std::size_t next;  // the include entry to look at next
  };
  std::vector<Step> stack;
  for (std::uint32_t r = 0; r < count; ++r) {
    contextStart[r] = static_cast<std::uint32_t>(contextFiles.size());
    if (files[r].root != r) continue;
    std::uint32_t ordinal = 0;
    placed[r] = r;
    files[r].ordinal = ordinal++;
    contextFiles.push_back(r);
    stack.assign(1, {r, 0});
    while (!stack.empty()) {
      Step& step = stack.back();
      const std::vector<IncludeEntry>& includes = sources[step.file].outline.includes;
      if (step.next == includes.size()) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t target = includeTargets[files[step.file].includeBase + step.next++];
      if (target == kNoIndex || placed[target] == r || files[target].includer != step.file ||
          files[target].root != r) {
        continue;
      }
      placed[target] = r;
      files[target].ordinal = ordinal++;
      contextFiles.push_back(target);
      stack.push_back({target, 0});
    }
  }
  contextStart[count] = static_cast<std::uint32_t>(contextFiles.size());
}

// Emits what a file's table holds, as (scope, site-wide declaration
// number): the file's own declarations in the order they stand, and where
// a directive includes a file, that file's top-level declarations in its
// place, under the scope the directive stands in, as a compiler reads
// them. source is the file (nesting 0) or one of the files it includes;
// scope is where that one's directive stands. A file is entered once per
// walk, at its first directive: a second inclusion would declare its names
// again, and files that include each other would make the walk grow
// exponentially.
template <typename Emit>
void SiteIndex::Tables::Gather(std::uint32_t scope, std::uint32_t source, int nesting, Worker& worker,
                               Emit& emit) const {
  if (nesting == 0) {
    if (worker.entered.size() != sources.size()) worker.entered.assign(sources.size(), 0);
    if (++worker.walk == 0) {
      std::fill(worker.entered.begin(), worker.entered.end(), 0);
      worker.walk = 1;
    }
  }
  worker.entered[source] = worker.walk;
  const Outline& o = outline(source);
  const bool top = nesting > 0;  // only an included file's top level joins the includer's scope
  const DeclInfo* packed = declInfo.get() + declBase[source];
  const auto count = static_cast<std::uint32_t>(o.declarations.size());
  std::size_t include = 0;
  auto includeBefore = [&](const SourcePos* at) {
    while (include < o.includes.size() && (at == nullptr || o.includes[include].at < *at)) {
      const IncludeEntry& entry = o.includes[include];
      std::uint32_t target = includeTargets[files[source].includeBase + include];
      ++include;
      if (target == kNoIndex || worker.entered[target] == worker.walk || nesting >= kMaxIncludeNesting) continue;
      if (top && entry.scope != 0) continue;
      Gather(top ? scope : entry.scope, target, nesting + 1, worker, emit);
    }
  };
  for (std::uint32_t d = 0; d < count; ++d) {
    if (include < o.includes.size()) includeBefore(&o.declarations[d].at);
    if (packed[d].qualified) continue;  // a method body is no name of its scope
    if (!top) {
      emit(packed[d].scope, declBase[source] + d);
    } else if (packed[d].scope == 0) {
      emit(scope, declBase[source] + d);
    }
  }
  includeBefore(nullptr);
}

void SiteIndex::Tables::Insert(std::uint32_t file, std::uint32_t scope, std::uint32_t global, Worker& worker) {
  const FileInfo& fileInfo = files[file];
  const DeclInfo& added = declInfo[global];
  const std::uint64_t key = SlotHash(added.hash, scope);
  const auto low = static_cast<std::uint32_t>(key), high = static_cast<std::uint32_t>(key >> 32);
  Slot* table = slots.get() + fileInfo.slotBase;
  for (std::uint32_t i = FirstSlot(high, fileInfo.slotCount);;) {
    Slot& slot = table[i];
    if (slot.decl == kNoIndex) {
      slot = Slot{low, high, global};
      return;
    }
    if (slot.keyLow == low && slot.keyHigh == high) {
      // The first stays; a routine of the file's own joins the overloads
      // after it; a forward class declaration learns where its members are.
      const DeclInfo& existing = declInfo[slot.decl];
      const std::uint32_t own = declBase[file];
      const std::uint32_t ownEnd = file + 1 < declBase.size() ? declBase[file + 1] : static_cast<std::uint32_t>(declCount);
      if (IsRoutine(existing.kind()) && IsRoutine(added.kind()) && slot.decl - own < ownEnd - own &&
          global - own < ownEnd - own && global != slot.decl) {
        std::uint32_t last = slot.decl;
        for (int hops = 0; nextOverload[last] != kNoIndex && nextOverload[last] != global && hops < 4096; ++hops) {
          last = nextOverload[last];
        }
        if (nextOverload[last] == kNoIndex) nextOverload[last] = global;
        return;
      }
      if (slot.decl - own < ownEnd - own && global - own < ownEnd - own && !IsRoutine(existing.kind())) {
        const Outline& o = outline(file);
        if (ExclusiveBranches(o.branches, o.declarations[slot.decl - own].branch, o.declarations[global - own].branch)) {
          alternative[slot.decl] = 1;
        }
      }
      if (IsStructured(existing.kind()) && existing.members() == kNoIndex && added.kind() == existing.kind() &&
          added.members() != kNoIndex) {
        DeclRef first = RefOf(slot.decl);
        worker.fullTypes.push_back({file, static_cast<std::uint64_t>(first.file) << 32 | first.decl, RefOf(global)});
      }
      return;
    }
    if (++i == fileInfo.slotCount) i = 0;
  }
}

// The size of a file's table: 70% full once every name is in.
void SiteIndex::Tables::CountSlots(std::uint32_t f, Worker& worker) {
  std::uint64_t n = 0;
  auto count = [&n](std::uint32_t, std::uint32_t) { ++n; };
  Gather(0, f, 0, worker, count);
  files[f].slotCount = n == 0 ? 0 : static_cast<std::uint32_t>(n + n * 3 / 7 + 1);
}

void SiteIndex::Tables::FillTable(std::uint32_t f, Worker& worker) {
  if (files[f].slotCount == 0) return;
  std::fill_n(slots.get() + files[f].slotBase, files[f].slotCount, Slot{0, 0, kNoIndex});
  auto insert = [this, f, &worker](std::uint32_t scope, std::uint32_t global) { Insert(f, scope, global, worker); };
  Gather(0, f, 0, worker, insert);
}

// Pairs each routine heading of a root's context with its body: a method
// heading of a type with the body whose qualifier names the type, an
// interface heading with the implementation's body, a forward heading with
// the body after it in the same scope. The context's include files are
// read where their directives stand, so a method body in an include file
// pairs with its heading in the unit that includes it. The n-th heading of
// a name goes with the n-th body of it.
void SiteIndex::Tables::PairRoutines(std::uint32_t root, Worker& worker) {
  constexpr std::uint64_t kTypeGroup = 1ull << 63;
  std::vector<RoutineItem>& items = worker.items;
  std::vector<std::pair<std::uint64_t, std::uint32_t>>& typeByPath = worker.typeByPath;
  std::vector<std::uint64_t>& pathHash = worker.pathHash;
  const std::span<const std::uint32_t> context(contextFiles.data() + contextStart[root],
                                               contextStart[root + 1] - contextStart[root]);
  bool hasRoutines = false;
  for (std::uint32_t g : context) hasRoutines = hasRoutines || files[g].hasRoutines;
  if (!hasRoutines) return;
  items.clear();
  typeByPath.clear();

  // Each structured type's dotted path from the outermost type. Owners
  // come before the types nested in them, so one pass builds the paths.
  // The path's hash is kept as the qualifier of a body hashes it; the
  // table holds it with its lowest bit set, so that 0 means "no type".
  for (std::uint32_t g : context) {
    const Outline& o = outline(g);
    const DeclInfo* packed = declInfo.get() + declBase[g];
    const auto count = static_cast<std::uint32_t>(o.declarations.size());
    const auto scopeCount = static_cast<std::uint32_t>(o.scopes.size());
    pathHash.assign(count, 0);
    for (std::uint32_t d = 0; d < count; ++d) {
      if (!IsStructured(packed[d].kind()) || packed[d].members() == kNoIndex) continue;
      std::uint32_t scope = packed[d].scope;
      std::uint64_t path;
      if (scope < scopeCount && o.scopes[scope].kind == ScopeKind::kMembers) {
        std::uint32_t outer = o.scopes[scope].owner;
        if (outer >= d || pathHash[outer] == 0) continue;  // inside something that is no type
        path = FoldHashFrom(FoldHashFrom(pathHash[outer], "."), o.declarations[d].name);
      } else {
        path = packed[d].hash;
      }
      pathHash[d] = path == 0 ? 1 : path;
      typeByPath.emplace_back(path | 1, declBase[g] + d);
    }
  }
  std::stable_sort(typeByPath.begin(), typeByPath.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto typeOf = [&](std::uint64_t hash) {
    auto found = std::lower_bound(typeByPath.begin(), typeByPath.end(), hash,
                                  [](const auto& entry, std::uint64_t h) { return entry.first < h; });
    return found != typeByPath.end() && found->first == hash ? found->second : kNoIndex;
  };

  const Outline& rootOutline = outline(root);
  std::uint32_t implementation = kNoIndex;
  if (!rootOutline.scopes.empty() && rootOutline.scopes[0].kind == ScopeKind::kInterface) {
    for (std::uint32_t s = 1; s < rootOutline.scopes.size(); ++s) {
      if (rootOutline.scopes[s].kind == ScopeKind::kImplementation && rootOutline.scopes[s].parent == 0) {
        implementation = s;
        break;
      }
    }
  }
  // The file and scope a declaration's scope is read as: an include file's
  // top level is the scope its directive stands in.
  auto placeOf = [&](std::uint32_t g, std::uint32_t scope) {
    while (g != root && scope == 0) {
      scope = files[g].includerScope;
      g = files[g].includer;
    }
    return std::pair{g, scope};
  };

  for (std::uint32_t g : context) {
    if (!files[g].hasRoutines) continue;
    const Outline& o = outline(g);
    const std::vector<Declaration>& decls = o.declarations;
    const DeclInfo* packed = declInfo.get() + declBase[g];
    const auto count = static_cast<std::uint32_t>(decls.size());
    const auto scopeCount = static_cast<std::uint32_t>(o.scopes.size());
    const std::uint64_t fileOrder = static_cast<std::uint64_t>(files[g].ordinal) << 32;
    for (std::uint32_t d = 0; d < count; ++d) {
      const DeclInfo& decl = packed[d];
      if (!IsRoutine(decl.kind()) || decl.scope >= scopeCount) continue;
      const auto [place, placeScope] = placeOf(g, decl.scope);
      RoutineItem item{static_cast<std::uint64_t>(files[place].ordinal) << 32 | placeScope, decl.hash,
                       decl.body != 0, fileOrder | d, declBase[g] + d};
      // A heading's scope as read: an include file of headings may stand
      // inside a class.
      const Outline& placed = outline(place);
      const Scope& scope = placed.scopes[placeScope];
      if (!decl.body) {
        if (decl.qualified) continue;
        if (scope.kind == ScopeKind::kMembers) {
          if (scope.owner >= placed.declarations.size() || !IsStructured(info({place, scope.owner}).kind())) continue;
          item.group = kTypeGroup | (declBase[place] + scope.owner);
        } else if (place == root && placeScope == 0 && rootOutline.scopes[0].kind == ScopeKind::kInterface) {
          if (implementation == kNoIndex) continue;
          item.group = implementation;
        }
      } else if (decl.qualified) {
        // "TOuter.TInner" names the nested type; a longer qualifier (a unit
        // or namespace in front) is tried without its first parts.
        std::string_view qualifier = decls[d].qualifier;
        std::uint32_t type = kNoIndex;
        while (type == kNoIndex && !qualifier.empty()) {
          std::uint64_t h = kFoldHashStart;
          std::size_t pos = 0;
          while (pos < qualifier.size()) {
            if (pos > 0) h = FoldHashFrom(h, ".");
            h = FoldHashFrom(h, NextPart(qualifier, pos));
          }
          type = typeOf(h | 1);
          std::size_t dot = qualifier.find('.');
          if (dot == std::string_view::npos) break;
          qualifier.remove_prefix(dot + 1);
        }
        if (type == kNoIndex) continue;
        item.group = kTypeGroup | type;
      }
      items.push_back(item);
    }
  }

  std::sort(items.begin(), items.end(),
            [](const RoutineItem& a, const RoutineItem& b) { return a.Key() < b.Key(); });
  std::uint32_t* pairs = partner.get();
  for (std::size_t run = 0; run < items.size();) {
    std::size_t end = run;
    while (end < items.size() && items[end].group == items[run].group && items[end].name == items[run].name) ++end;
    std::size_t firstBody = run;
    while (firstBody < end && !items[firstBody].body) ++firstBody;
    for (std::size_t h = run, b = firstBody; h < firstBody && b < end; ++h, ++b) {
      if (items[b].order < items[h].order) continue;
      pairs[items[h].decl] = items[b].decl;
      pairs[items[b].decl] = items[h].decl;
    }
    run = end;
  }
}

SiteIndex::SiteIndex(const std::vector<SiteSource>& sources)
    : sources_(sources), tables_(std::make_unique<Tables>(sources)) {
  tables_->Build();
}

SiteIndex::~SiteIndex() = default;

std::uint32_t SiteIndex::UsesTarget(std::uint32_t file, std::size_t entry) const {
  if (file >= sources_.size() || entry >= sources_[file].outline.uses.size()) return kNoIndex;
  return tables_->usesTargets[tables_->files[file].usesBase + entry];
}

std::uint32_t SiteIndex::IncludeTarget(std::uint32_t file, std::size_t entry) const {
  if (file >= sources_.size() || entry >= sources_[file].outline.includes.size()) return kNoIndex;
  return tables_->includeTargets[tables_->files[file].includeBase + entry];
}

std::uint32_t SiteIndex::Includer(std::uint32_t file) const {
  return file < sources_.size() ? tables_->files[file].includer : kNoIndex;
}

DeclRef SiteIndex::Partner(DeclRef declaration) const {
  if (declaration.file >= sources_.size() ||
      declaration.decl >= sources_[declaration.file].outline.declarations.size()) {
    return {};
  }
  std::uint32_t other = tables_->partner[tables_->declBase[declaration.file] + declaration.decl];
  return other == kNoIndex ? DeclRef{} : tables_->RefOf(other);
}

DeclRef SiteIndex::FullDeclaration(DeclRef declaration) const {
  if (declaration.file >= sources_.size() ||
      declaration.decl >= sources_[declaration.file].outline.declarations.size()) {
    return {};
  }
  const DeclRef full = tables_->Full(declaration);
  return full == declaration ? DeclRef{} : full;
}

std::uint32_t SiteIndex::FindUnit(std::string_view name, std::uint32_t file) const {
  return tables_->UnitFile(name, file < sources_.size() ? file : kNoIndex);
}

ReferenceResolver::ReferenceResolver(const SiteIndex& index, std::uint32_t file) : index_(index), file_(file) {
  if (file_ >= index_.sources_.size()) return;
  for (const UsesEntry& entry : index_.sources_[file_].outline.uses) {
    if (entry.scope == 0) continue;
    bool known = false;
    for (std::size_t i = 0; i < std::min(usesScopeCount_, usesScopes_.size()); ++i) {
      known = known || usesScopes_[i] == entry.scope;
    }
    if (known) continue;
    if (usesScopeCount_ < usesScopes_.size()) usesScopes_[usesScopeCount_] = entry.scope;
    if (usesScopeCount_ <= usesScopes_.size()) ++usesScopeCount_;
  }
}

bool ReferenceResolver::HoldsUses(std::uint32_t scope) const {
  if (usesScopeCount_ > usesScopes_.size()) return true;
  bool holds = false;
  for (std::size_t i = 0; i < usesScopeCount_; ++i) holds = holds || usesScopes_[i] == scope;
  return holds;
}

DeclRef ReferenceResolver::Resolve(const Reference& ref, std::string_view text, std::string_view line) {
  const std::vector<SiteSource>& sources = index_.sources_;
  if (file_ >= sources.size()) return last_ = {};
  switch (ref.role) {
    case RefRole::kDeclaration:
      last_ = ref.decl < sources[file_].outline.declarations.size() ? DeclRef{file_, ref.decl} : DeclRef{};
      break;
    case RefRole::kUse:
      // Inside a with body a bare name may be a field of the record the
      // statement opens, which declarations alone cannot tell: no link.
      // inherited X names the ancestors' X, whatever a with statement opens.
      if (ref.inherited) {
        last_ = Inherited(ref.scope, FoldHash(text));
      } else if (ref.inWith) {
        last_ = InWith(ref, text);
      } else {
        last_ = Use(file_, ref.scope, text, FoldHash(text), 0);
      }
      last_ = index_.tables_->Full(Overload(ref, Chosen(last_), text, line));
      break;
    case RefRole::kMember: {
      if (ref.postfix) {
        last_ = index_.tables_->Full(Postfix(ref, FoldHash(text)));
        break;
      }
      if (!last_.valid()) break;
      const std::uint64_t hash = FoldHash(text);
      MemberMemo& memo =
          memberMemo_[((hash + last_.file * 0x9e3779b1ull + last_.decl) * 0x9e3779b97f4a7c15ull) >> (64 - kMemoBits)];
      if (memo.hash == hash && memo.left == last_ && !bounded_) {
        last_ = memo.value;
        break;
      }
      const DeclRef left = last_;
      last_ = index_.tables_->Full(Overload(ref, Chosen(Member(left, hash, 0)), text, line));
      if (!bounded_) memo = MemberMemo{hash, left, last_};
      break;
    }
  }
  if (ref.withOf != kNoIndex) withItems_.push_back({ref.withOf, WithType(last_)});
  recent_[recentCount_++ % recent_.size()] = {ref.at, last_};
  return last_;
}

DeclRef ReferenceResolver::Cached(DeclRef key, std::uint32_t what, int depth) {
  CacheSlot& slot = cache_[(key.file * 0x9e3779b1u + key.decl * 31u + what) % kCacheSlots];
  if (slot.what == what && slot.key == key) return slot.value;
  const SiteIndex::Tables& t = *index_.tables_;
  const Declaration& d = t.decl(key);
  DeclRef value;
  switch (what) {
    case kMethodType:
      value = TypeThrough(Dotted(key.file, d.scope, d.qualifier, depth + 1), depth + 1);
      break;
    case kAncestor:
      if (d.kind != DeclKind::kRecord && !d.typeName.empty()) {
        value = TypeThrough(Dotted(key.file, d.scope, d.typeName, depth + 1), depth + 1);
        if (value == key) value = {};
      }
      break;
    case kDefaultArray: {
      // The members follow the type's own declaration; the first default
      // array property among them, else the ancestor's.
      const std::vector<Declaration>& decls = t.outline(key.file).declarations;
      for (std::uint32_t m = key.decl + 1; m < decls.size() && d.members != kNoIndex; ++m) {
        if (decls[m].scope == d.members && decls[m].kind == DeclKind::kProperty && decls[m].isDefault) {
          value = {key.file, m};
          break;
        }
        if (decls[m].scope < d.members) break;  // past the type's members
      }
      if (!value.valid()) {
        const DeclRef ancestor = Cached(key, kAncestor, depth + 1);
        if (ancestor.valid() && depth < kMaxDepth) value = Cached(ancestor, kDefaultArray, depth + 1);
      }
      break;
    }
    case kHelped:
      value = TypeThrough(Dotted(key.file, d.scope, d.qualifier, depth + 1), depth + 1);
      break;
    case kValueType:
      // A pointer's members are its target's: Delphi dereferences P.X
      // itself (and code that compiles says P.X only where it does).
      if (!d.typeName.empty() && d.form != TypeForm::kArray) {
        const DeclRef named = Dotted(key.file, d.scope, d.typeName, depth + 1);
        value = TypeThrough(named, depth + 1);
        if (!value.valid() && d.form == TypeForm::kName && named.valid() &&
            t.info(named).kind() == DeclKind::kType && t.decl(named).form == TypeForm::kPointer) {
          value = TypeThrough(NamedType(named, depth + 1), depth + 1);
        }
      }
      break;
    default:
      break;
  }
  slot = CacheSlot{key, value, what};
  return value;
}

// A name looked up from file_ by a reference itself goes through the memo:
// the answer is kept for the scope it started from and for those of its
// trail.
DeclRef ReferenceResolver::Use(std::uint32_t file, std::uint32_t scope, std::string_view name, std::uint64_t hash,
                               int depth) {
  if (depth != 0 || file != file_ || bounded_ || name.size() >= kNoIndex) {
    return Lookup(file, scope, name, hash, depth, nullptr);
  }
  const auto length = static_cast<std::uint32_t>(name.size());
  UseMemo& memo = UseSlot(scope, hash);
  if (memo.hash == hash && memo.scope == scope && memo.length == length) return memo.value;
  Trail trail;
  const DeclRef found = Lookup(file, scope, name, hash, depth, &trail);
  if (!bounded_ && trail.keep) {
    for (std::size_t i = 0; i < trail.count; ++i) {
      UseSlot(trail.scopes[i], hash) = {hash, trail.scopes[i], length, found};
    }
    memo = {hash, scope, length, found};
  }
  return found;
}

// The walk itself. With a trail (a reference's own lookup in file_), each
// scope of file_ walked through while the uses entries seen stay those of
// the start is first looked up in the memo, then noted in the trail.
DeclRef ReferenceResolver::Lookup(std::uint32_t file, std::uint32_t scope, std::string_view name,
                                  std::uint64_t hash, int depth, Trail* trail) {
  if (depth > kMaxDepth) {
    bounded_ = true;
    return {};
  }
  if (name.empty()) return {};
  const SiteIndex::Tables& t = *index_.tables_;
  const bool isSelf = EqualsIgnoringAsciiCase(name, "self");
  const bool isResult = EqualsIgnoringAsciiCase(name, "result");
  if (!isSelf && !isResult && !t.MayExist(hash)) return {};
  struct Hop {
    std::uint32_t file;
    std::uint32_t scope;
  };
  std::array<Hop, kMaxHops> hops;
  std::size_t hopCount = 0;

  for (;;) {
    const Outline& o = t.outline(file);
    if (scope >= o.scopes.size()) scope = 0;
    if (o.scopes.empty()) break;
    hops[hopCount++] = {file, scope};
    std::uint32_t at = scope;
    bool sameView = trail != nullptr && hopCount == 1;
    for (std::uint32_t steps = 0; at < o.scopes.size() && steps < kMaxScopeSteps; ++steps) {
      // An answer kept for a scope further out must not come from a walk
      // that went past the step bound where a walk from here would not.
      if (steps == kMaxScopeSteps - kTrailScopes && trail != nullptr) trail->keep = false;
      if (sameView) {
        const UseMemo& memo = UseSlot(at, hash);
        // (Use has looked for the scope it started from.)
        if (steps > 0 && memo.hash == hash && memo.scope == at && memo.length == name.size() && !bounded_) {
          return memo.value;
        }
        if (trail->count < kTrailScopes) {
          trail->scopes[trail->count++] = at;
        } else {
          sameView = false;
        }
      }
      DeclRef found = t.Find(file, at, hash);
      if (found.valid()) return found;
      const Scope& s = o.scopes[at];
      if (s.owner < o.declarations.size()) {
        const SiteIndex::Tables::DeclInfo& owner = t.info({file, s.owner});
        if (s.kind == ScopeKind::kRoutine) {
          // The function whose block this is, at the heading of that block
          // (where Lazarus's find-declaration goes too).
          if (isResult && (owner.kind() == DeclKind::kFunction || owner.kind() == DeclKind::kOperator)) {
            return DeclRef{file, s.owner};
          }
          if (owner.qualified) {
            DeclRef type = Cached({file, s.owner}, kMethodType, depth);
            if (type.valid()) {
              if (isSelf) return type;
              found = InMembers(type, hash, depth + 1);
              if (found.valid()) return found;
            }
          }
        } else if (s.kind == ScopeKind::kMembers) {
          DeclRef ancestor = Cached({file, s.owner}, kAncestor, depth);
          if (ancestor.valid()) {
            found = InMembers(ancestor, hash, depth + 1);
            if (found.valid()) return found;
          }
        }
      }
      // Past a scope with uses clauses of its own the scopes outside see fewer units.
      sameView = sameView && !HoldsUses(at);
      at = s.parent;
    }
    // An include file with one includer reads on where its directive stands.
    std::uint32_t includer = t.files[file].includer;
    if (includer == kNoIndex || hopCount == kMaxHops) break;
    bool seen = false;
    for (std::size_t h = 0; h < hopCount; ++h) seen = seen || hops[h].file == includer;
    if (seen) break;
    scope = t.files[file].includerScope;
    file = includer;
  }

  const SiteIndex::Tables::FileInfo& context = t.files[t.files[hops[0].file].root];
  // Unit names: the file's own, then those of its uses clauses, then the
  // units used without one.
  for (std::size_t h = 0; h < hopCount; ++h) {
    const Outline& o = t.outline(hops[h].file);
    if (!o.name.empty() && EqualsIgnoringAsciiCase(name, o.name)) return t.Heading(hops[h].file);
    for (std::size_t e = 0; e < o.uses.size(); ++e) {
      if (EqualsIgnoringAsciiCase(name, o.uses[e].name) && t.Sees(hops[h].file, hops[h].scope, o.uses[e].scope)) {
        return t.Heading(t.usesTargets[t.files[hops[h].file].usesBase + e]);
      }
    }
  }
  for (std::uint32_t unit : {context.objpas, context.system}) {
    if (unit != kNoIndex && EqualsIgnoringAsciiCase(name, t.outline(unit).name)) return t.Heading(unit);
  }
  // The interfaces of the units used, the last listed first.
  for (std::size_t h = 0; h < hopCount; ++h) {
    const Outline& o = t.outline(hops[h].file);
    for (std::size_t e = o.uses.size(); e-- > 0;) {
      std::uint32_t target = t.usesTargets[t.files[hops[h].file].usesBase + e];
      if (target == kNoIndex || !t.files[target].exports) continue;
      if (!t.Sees(hops[h].file, hops[h].scope, o.uses[e].scope)) continue;
      DeclRef found = t.Find(target, 0, hash);
      if (found.valid() && IsExported(t.info(found).kind())) return found;
    }
  }
  // Then objpas and system, which every unit uses before its uses clause.
  for (std::uint32_t unit : {context.objpas, context.system}) {
    if (unit == kNoIndex || !t.files[unit].exports) continue;
    DeclRef found = t.Find(unit, 0, hash);
    if (found.valid() && IsExported(t.info(found).kind())) return found;
  }
  return {};
}

// How well a call's arguments fit routine's parameters: -1 they cannot
// (too few or too many, or one that cannot be passed), else the sum of how
// well each fits (Fits).
int ReferenceResolver::ArgumentFit(const Reference& ref, DeclRef routine, std::string_view line) {
  const SiteIndex::Tables& t = *index_.tables_;
  const std::vector<Declaration>& decls = t.outline(routine.file).declarations;
  const std::uint32_t members = decls[routine.decl].members;
  std::uint32_t required = 0, total = 0;
  std::array<std::uint32_t, kKnownArgs> params{};
  for (std::uint32_t d = routine.decl + 1;
       d < decls.size() && decls[d].kind == DeclKind::kParameter && decls[d].scope == members; ++d) {
    if (total < kKnownArgs) params[total] = d;
    ++total;
    if (!decls[d].optional) required = total;
  }
  if (ref.args < required || ref.args > total) return -1;
  int sure = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>({ref.args, total, kKnownArgs}); ++i) {
    const Declaration& param = decls[params[i]];
    const ArgKind kind = ref.argKinds[i];
    TypeForm form = TypeForm::kName;
    std::string_view type;
    if (kind == ArgKind::kName && !ref.inWith && ref.argAt[i] < line.size()) {
      std::size_t end = ref.argAt[i];
      while (end < line.size() && IsNameByte(line[end])) ++end;
      const std::string_view name = line.substr(ref.argAt[i], end - ref.argAt[i]);
      const DeclRef arg = name.empty() ? DeclRef{} : Use(file_, ref.scope, name, FoldHash(name), 0);
      if (arg.valid() && HasValueType(t.info(arg).kind()) && t.info(arg).kind() != DeclKind::kFunction) {
        const Declaration& a = t.decl(arg);
        type = a.typeName;
        form = a.form;
      }
    }
    const int fit = Fits(kind, form, type, param.typeName, param.form);
    if (fit < 0) return -1;
    sure += fit;
  }
  return sure;
}

// Among the overloads of the routine a name found, the one a call's
// arguments choose: found itself when it has no others; the only one whose
// parameters the arguments fit, or the one they fit best; invalid when the
// arguments do not tell them apart (a reader is better off with no link
// than with a guessed one). A routine with the overload directive has its
// overloads in the units used too.
DeclRef ReferenceResolver::Overload(const Reference& ref, DeclRef found, std::string_view name,
                                    std::string_view line) {
  if (!found.valid()) return found;
  const SiteIndex::Tables& t = *index_.tables_;
  if (!IsRoutine(t.info(found).kind())) return found;
  std::array<DeclRef, 32> candidates;
  std::size_t count = 0;
  auto add = [&](DeclRef c) {
    for (std::size_t i = 0; i < count; ++i) {
      if (candidates[i] == c) return;
    }
    if (count < candidates.size()) candidates[count++] = c;
  };
  for (std::uint32_t g = t.declBase[found.file] + found.decl, hops = 0; g != kNoIndex && hops < 64;
       g = t.nextOverload[g], ++hops) {
    add(t.RefOf(g));
  }
  const bool overload = t.decl(found).overload;
  if (overload && ref.role == RefRole::kUse) {
    // The overloads of the units used, as a compiler gathers them: those
    // of the file's uses clauses, or an include file's root's.
    const std::uint32_t root = t.files[file_].root;
    const Outline& o = t.outline(root);
    const std::uint64_t hash = FoldHash(name);
    const SiteIndex::Tables::FileInfo& context = t.files[root];
    auto gather = [&](std::uint32_t unit) {
      if (unit == kNoIndex || !t.files[unit].exports) return;
      const DeclRef other = t.Find(unit, 0, hash);
      if (!other.valid() || !IsRoutine(t.info(other).kind()) || !t.decl(other).overload) return;
      for (std::uint32_t g = t.declBase[other.file] + other.decl, hops = 0; g != kNoIndex && hops < 64;
           g = t.nextOverload[g], ++hops) {
        add(t.RefOf(g));
      }
    };
    for (std::size_t e = o.uses.size(); e-- > 0;) {
      if (root != file_ || t.Sees(file_, ref.scope, o.uses[e].scope)) gather(t.usesTargets[t.files[root].usesBase + e]);
    }
    gather(context.objpas);
    gather(context.system);
  }
  if (count == 1) return found;
  if (ref.args == kUnknownArgs) return {};
  DeclRef best;
  int bestFit = -1;
  bool tie = false;
  for (std::size_t i = 0; i < count; ++i) {
    const int fit = ArgumentFit(ref, candidates[i], line);
    if (fit > bestFit) {
      best = candidates[i];
      bestFit = fit;
      tie = false;
    } else if (fit == bestFit && fit >= 0) {
      tie = true;
    }
  }
  return bestFit < 0 || tie ? DeclRef{} : best;
}

// found, unless the tree declares it in several branches of a conditional
// that only a target's symbols could choose between: then no link rather
// than the first of them.
DeclRef ReferenceResolver::Chosen(DeclRef found) const {
  const SiteIndex::Tables& t = *index_.tables_;
  return found.valid() && t.alternative[t.declBase[found.file] + found.decl] ? DeclRef{} : found;
}

// The structured type a type name stands for: itself, or what the aliases
// and specialisations it names lead to (TFoo = TBar; TInts =
// specialize TList<Integer>, whose members are the generic's).
DeclRef ReferenceResolver::TypeThrough(DeclRef type, int depth) {
  const SiteIndex::Tables& t = *index_.tables_;
  for (int hops = 0; type.valid() && hops < kMaxAncestors && depth <= kMaxDepth; ++hops) {
    const DeclKind kind = t.info(type).kind();
    if (IsStructured(kind)) return t.Structured(type);
    const Declaration& d = t.decl(type);
    if (kind != DeclKind::kType || d.typeName.empty() || d.form != TypeForm::kName) return {};
    type = Dotted(type.file, d.scope, d.typeName, ++depth);
  }
  if (type.valid() && depth > kMaxDepth) bounded_ = true;
  return {};
}

// The declaration a type name of declaration d names, as written (an alias
// not followed).
DeclRef ReferenceResolver::NamedType(DeclRef d, int depth) {
  const Declaration& decl = index_.tables_->decl(d);
  if (decl.typeName.empty()) return {};
  return Dotted(d.file, decl.scope, decl.typeName, depth + 1);
}

// The member after a postfix expression: the reference at leftAt, with
// its calls, indexes and dereferences applied, as far as declarations
// give their types; invalid where they do not.
DeclRef ReferenceResolver::Postfix(const Reference& ref, std::uint64_t hash) {
  const SiteIndex::Tables& t = *index_.tables_;
  DeclRef left;
  for (std::size_t i = 0; i < std::min(recentCount_, recent_.size()); ++i) {
    const auto& [at, target] = recent_[(recentCount_ - 1 - i) % recent_.size()];
    if (at == ref.leftAt) {
      left = target;
      break;
    }
  }
  if (!left.valid()) return {};
  // What the expression is so far: a type named (before its typecast), or a
  // value of type `type` in form `form`.
  const DeclKind kind = t.info(left).kind();
  bool typeNamed = false, function = false, property = false;
  DeclRef type;
  TypeForm form = TypeForm::kName;
  if (IsStructured(kind) || kind == DeclKind::kType) {
    typeNamed = true;
    type = left;
  } else if (HasValueType(kind)) {
    type = NamedType(left, 1);
    form = t.decl(left).form;
    function = kind == DeclKind::kFunction;
    property = kind == DeclKind::kProperty;
  } else {
    return {};
  }
  // The element or target type of a kType declaration of form want.
  auto through = [&](DeclRef named, TypeForm want) -> DeclRef {
    for (int hops = 0; named.valid() && hops < kMaxAncestors; ++hops) {
      const Declaration& d = t.decl(named);
      if (t.info(named).kind() != DeclKind::kType || d.typeName.empty()) return {};
      if (d.form == want) return NamedType(named, 1);
      if (d.form != TypeForm::kName) return {};
      named = NamedType(named, 1);  // an alias of one
    }
    return {};
  };
  for (std::uint8_t i = 0; i < ref.opCount; ++i) {
    const auto op = static_cast<PostfixOp>((ref.ops >> (2 * i)) & 3);
    switch (op) {
      case PostfixOp::kCall:
        if (typeNamed) {
          typeNamed = false;  // T(x): a value of type T
        } else if (!function || i != 0) {
          return {};  // a procedural variable's call: its result is not known
        }
        break;
      case PostfixOp::kIndex:
        if (typeNamed) return {};
        if (property && i == 0) break;  // an array property: its type is the element's
        if (form == TypeForm::kArray) {
          form = TypeForm::kName;
        } else if (form == TypeForm::kName) {
          // An array type, or a class whose default array property gives the element.
          const DeclRef element = through(type, TypeForm::kArray);
          const DeclRef structured = element.valid() ? DeclRef{} : TypeThrough(type, 1);
          const DeclRef property = structured.valid() ? Cached(structured, kDefaultArray, 1) : DeclRef{};
          if (property.valid()) {
            type = NamedType(property, 1);
            form = t.decl(property).form;
          } else {
            type = element;
          }
        } else {
          return {};
        }
        break;
      case PostfixOp::kDeref:
        if (typeNamed) return {};
        if (form == TypeForm::kPointer) {
          form = TypeForm::kName;
        } else if (form == TypeForm::kName) {
          type = through(type, TypeForm::kPointer);
        } else {
          return {};
        }
        break;
      default:
        return {};
    }
    function = property = false;
    if (!type.valid()) return {};
  }
  if (form == TypeForm::kArray) return {};
  const DeclRef structured = TypeThrough(type, 1);
  return structured.valid() ? InMembers(structured, hash, 1) : DeclRef{};
}

// The type whose members the expression of a with statement opens: the
// class or record named itself, or the type of the variable, field,
// property or function named.
DeclRef ReferenceResolver::WithType(DeclRef named) {
  if (!named.valid()) return {};
  const SiteIndex::Tables& t = *index_.tables_;
  const DeclKind kind = t.info(named).kind();
  if (IsStructured(kind) || kind == DeclKind::kType) return TypeThrough(named, 0);
  return HasValueType(kind) ? Cached(named, kValueType, 0) : DeclRef{};
}

// Whether a name not found among type's members (and its ancestors') is
// surely none of them: every ancestor is in the tree, and for a class or
// interface without one named, the name is not a member of the root class
// or interface every such type descends from.
bool ReferenceResolver::MembersKnown(DeclRef type, std::string_view name) {
  const SiteIndex::Tables& t = *index_.tables_;
  DeclRef at = t.Structured(type);
  for (int level = 0; at.valid() && level <= kMaxAncestors; ++level) {
    const SiteIndex::Tables::DeclInfo& d = t.info(at);
    if (d.members() == kNoIndex) return false;  // a forward class never completed
    const DeclRef ancestor = Cached(at, kAncestor, 0);
    if (ancestor.valid()) {
      at = ancestor;
      continue;
    }
    const Declaration& decl = t.decl(at);
    if (d.kind() == DeclKind::kRecord || d.kind() == DeclKind::kObject) return decl.typeName.empty();
    if (!decl.typeName.empty()) return false;  // an ancestor outside the tree
    return !IsRootMember(name, d.kind() == DeclKind::kInterface);
  }
  return false;
}

// A bare name in the body of with statements: a member of the type of the
// innermost statement's last expression first, then of the expressions
// before it and of the statements around it, then the ordinary scopes.
// When a statement names an expression whose type cannot be known, or a
// type whose members the tree does not hold whole, the name stays plain.
DeclRef ReferenceResolver::InWith(const Reference& ref, std::string_view text) {
  const std::vector<WithStatement>& withs = index_.sources_[file_].outline.withs;
  const std::uint64_t hash = FoldHash(text);
  if (ref.withId == kNoIndex) return {};  // in a with body, but which one is not known
  std::uint32_t steps = 0;
  for (std::uint32_t w = ref.withId; w != kNoIndex; w = withs[w].parent) {
    if (w >= withs.size() || ++steps > kMaxScopeSteps) return {};
    const WithStatement& statement = withs[w];
    if (statement.items == 0 || statement.known != statement.items) return {};
    std::size_t seen = 0;
    for (std::size_t i = withItems_.size(); i-- > 0;) {
      if (withItems_[i].first != w) continue;
      const DeclRef type = withItems_[i].second;
      if (!type.valid()) return {};
      const DeclRef found = InMembers(type, hash, 1);
      if (found.valid()) return found;
      if (!MembersKnown(type, text)) return {};
      if (++seen == statement.items) break;
    }
    // Fewer: a name in the statement's own head, after the expressions read so far.
    if (seen != statement.items && w != ref.withId) return {};
  }
  return Use(file_, ref.scope, text, hash, 0);
}

// A name after inherited in a method body (or a routine nested in one):
// a member of the method's class's ancestors, never of the class itself.
DeclRef ReferenceResolver::Inherited(std::uint32_t scope, std::uint64_t hash) {
  const SiteIndex::Tables& t = *index_.tables_;
  const Outline& o = t.outline(file_);
  for (std::uint32_t steps = 0; scope < o.scopes.size() && steps < kMaxScopeSteps; ++steps) {
    const Scope& s = o.scopes[scope];
    if (s.kind == ScopeKind::kRoutine && s.owner < o.declarations.size() && t.info({file_, s.owner}).qualified) {
      const DeclRef type = Cached({file_, s.owner}, kMethodType, 0);
      if (!type.valid()) return {};
      const DeclRef ancestor = Cached(type, kAncestor, 0);
      return ancestor.valid() ? InMembers(ancestor, hash, 1) : DeclRef{};
    }
    scope = s.parent;
  }
  return {};
}

DeclRef ReferenceResolver::InMembers(DeclRef type, std::uint64_t hash, int depth) {
  const SiteIndex::Tables& t = *index_.tables_;
  DeclRef at = t.Structured(type);
  for (int level = 0; at.valid() && level <= kMaxAncestors && depth <= kMaxDepth; ++level) {
    const SiteIndex::Tables::DeclInfo& d = t.info(at);
    if (d.members() != kNoIndex) {
      DeclRef found = t.Find(at.file, d.members(), hash);
      if (found.valid()) return found;
    }
    // The helpers that extend it: a class helper for TFoo adds its members to TFoo's.
    if (!t.helpers.empty()) {
      for (const NameEntry& helper : Named(t.helpers, d.hash)) {
        const DeclRef h = t.RefOf(helper.file);
        if (Cached(h, kHelped, depth) != at) continue;
        const DeclRef found = t.Find(h.file, t.info(h).members(), hash);
        if (found.valid()) return found;
      }
    }
    at = Cached(at, kAncestor, depth);
  }
  if (at.valid() && depth > kMaxDepth) bounded_ = true;
  return {};
}

DeclRef ReferenceResolver::Member(DeclRef left, std::uint64_t hash, int depth) {
  const SiteIndex::Tables& t = *index_.tables_;
  if (!left.valid()) return {};
  if (depth > kMaxDepth) {
    bounded_ = true;
    return {};
  }
  if (!t.MayExist(hash)) return {};
  const SiteIndex::Tables::DeclInfo& d = t.info(left);
  if (IsHeading(d.kind())) {
    if (!t.files[left.file].exports) return {};
    DeclRef found = t.Find(left.file, 0, hash);
    return found.valid() && IsExported(t.info(found).kind()) ? found : DeclRef{};
  }
  if (IsStructured(d.kind())) return InMembers(left, hash, depth + 1);
  if (d.kind() == DeclKind::kType) {
    const DeclRef type = TypeThrough(left, depth + 1);
    return type.valid() ? InMembers(type, hash, depth + 1) : DeclRef{};
  }
  if (HasValueType(d.kind())) {
    DeclRef type = Cached(left, kValueType, depth);
    if (type.valid()) return InMembers(type, hash, depth + 1);
  }
  return {};
}

DeclRef ReferenceResolver::Dotted(std::uint32_t file, std::uint32_t scope, std::string_view dotted, int depth) {
  std::size_t pos = 0;
  std::string_view part = NextPart(dotted, pos);
  DeclRef at = Use(file, scope, part, FoldHash(part), depth + 1);
  while (at.valid() && pos < dotted.size()) {
    part = NextPart(dotted, pos);
    at = Member(at, FoldHash(part), depth + 1);
  }
  return at;
}

}  // namespace vtx::site
