/*
 * Turns a target name such as linux-x86_64 or delphi-win64 into a system, a processor and a usual
 * widget set, then answers questions about that target. The constant tables at the top hold the
 * knowledge, and the functions below them search those tables by lower-case name. ParseTarget
 * comes first in the flow: the Target it fills is what DefineTargetSymbols reads to define the
 * compiler's conditional symbols, and what FitOfFolder reads to rate a source folder as the
 * target's own, another platform's or neutral. Delphi platforms are mapped onto the same system
 * and processor names as Free Pascal's, so folder rating needs no case for them.
 */
#include "pascal/pascal_targets.h"

#include <span>
#include <utility>

namespace vtx {
namespace {

// Changes ASCII letters only, whatever the locale, so other bytes, such as those of UTF-8 text,
// pass through untouched. The tables are searched with its result by exact comparison, which is
// why their names, families and widget sets must be written in lower case.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The arithmetic is done in int, hence the cast back: 'C' is 2 past 'A' and becomes 'a' + 2,
    // 'c'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

using Names = std::span<const std::string_view>;

// One row of kSystems. An initializer_list only points at its elements; these stay valid because
// the rows are brace-initialized in a table of static lifetime, which keeps the backing arrays
// alive as long as the table. A System built from a temporary list elsewhere would not have that.
struct System {
  std::string_view name;
  std::initializer_list<std::string_view> symbols;
  // Folder names of the families the system belongs to, besides its own.
  std::initializer_list<std::string_view> families;
  // Empty where the system has no usual widget set, as for go32v2. No entry of kWidgetSets is
  // empty, so such a target matches none of them.
  std::string_view widgetSet;  // the LCL's usual one there
};

// What Free Pascal 3.2.2 defines for each system (ppcx64 -va shows it), and
// the folders the RTL and packages keep shared sources in.
const System kSystems[] = {
    {"linux", {"LINUX", "UNIX", "HASUNIX"}, {"unix"}, "gtk2"},
    {"android", {"ANDROID", "UNIX", "HASUNIX", "FPC_PIC", "PIC"}, {"unix", "linux"}, "customdrawn"},
    {"win32", {"WIN32", "WINDOWS", "MSWINDOWS", "FPC_WINLIKEWIDESTRING"}, {"win", "windows"}, "win32"},
    {"win64",
     {"WIN64", "WINDOWS", "MSWINDOWS", "FPC_WINLIKEWIDESTRING", "FPC_USE_WIN64_SEH", "FPC_USE_TLS_DIRECTORY",
      "FPC_COMP_IS_INT64", "FPC_CURRENCY_IS_INT64"},
     {"win", "windows"},
     "win32"},
    {"wince", {"WINCE", "UNDER_CE", "WINDOWS", "FPC_OS_UNICODE"}, {"win", "windows"}, "wince"},
    {"darwin", {"DARWIN", "BSD", "UNIX", "HASUNIX", "FPC_PIC", "PIC"}, {"unix", "bsd"}, "cocoa"},
    {"ios", {"DARWIN", "IOS", "BSD", "UNIX", "HASUNIX", "FPC_PIC", "PIC"}, {"unix", "bsd", "darwin"}, "cocoa"},
    {"iphonesim", {"DARWIN", "IPHONESIM", "BSD", "UNIX", "HASUNIX", "FPC_PIC", "PIC"}, {"unix", "bsd", "darwin"},
     "cocoa"},
    {"freebsd", {"FREEBSD", "BSD", "UNIX", "HASUNIX"}, {"unix", "bsd"}, "gtk2"},
    {"netbsd", {"NETBSD", "BSD", "UNIX", "HASUNIX"}, {"unix", "bsd"}, "gtk2"},
    {"openbsd", {"OPENBSD", "BSD", "UNIX", "HASUNIX", "FPC_PIC", "PIC"}, {"unix", "bsd"}, "gtk2"},
    {"dragonfly", {"DRAGONFLY", "BSD", "UNIX", "HASUNIX"}, {"unix", "bsd"}, "gtk2"},
    {"solaris", {"SOLARIS", "SUNOS", "UNIX", "HASUNIX", "LIBC"}, {"unix"}, "gtk2"},
    {"aix", {"AIX", "UNIX", "HASUNIX"}, {"unix"}, "gtk2"},
    {"haiku", {"HAIKU", "BEOS", "UNIX", "HASUNIX", "FPC_PIC", "PIC"}, {"unix", "beos"}, "gtk2"},
    {"beos", {"BEOS", "UNIX", "HASUNIX"}, {"unix"}, "gtk2"},
    {"go32v2", {"GO32V2", "DPMI"}, {}, ""},
    {"msdos", {"MSDOS"}, {}, ""},
    {"os2", {"OS2"}, {}, ""},
    {"emx", {"EMX", "OS2"}, {"os2"}, ""},
    {"amiga", {"AMIGA", "HASAMIGA"}, {"amicommon"}, "mui"},
    {"morphos", {"MORPHOS", "HASAMIGA"}, {"amicommon"}, "mui"},
    {"aros", {"AROS", "HASAMIGA"}, {"amicommon"}, "mui"},
    {"atari", {"ATARI"}, {}, ""},
    {"netware", {"NETWARE"}, {}, ""},
    {"netwlibc", {"NETWARE", "NETWARE_LIBC"}, {}, ""},
    {"nativent", {"NATIVENT"}, {}, ""},
    {"symbian", {"SYMBIAN"}, {}, ""},
    {"win16", {"WIN16"}, {}, ""},
    {"watcom", {"WATCOM"}, {}, ""},
    {"embedded", {"EMBEDDED"}, {}, ""},
    {"freertos", {"FREERTOS"}, {}, ""},
    {"gba", {"GBA"}, {}, ""},
    {"nds", {"NDS"}, {}, ""},
    {"wii", {"WII"}, {}, ""},
    {"macos", {"MACOS"}, {}, ""},
};

// One row of kProcessors, with lists that live as long as the table, as in System. A family may be
// a folder shared by several rows, as x86 is by x86_64, i386 and i8086, or the name of another
// row, as mips is for mipsel.
struct Processor {
  std::string_view name;
  std::initializer_list<std::string_view> symbols;
  std::initializer_list<std::string_view> families;
};

// Each row carries one byte order, in both its ENDIAN_ and FPC_ spellings, and one CPU width such
// as CPU32; a new row needs the same. The order of rows shows in error messages, which list the
// first eight.
const Processor kProcessors[] = {
    {"x86_64",
     {"CPUX86_64", "CPUAMD64", "CPU64", "CPUX64", "CPUINT64", "CPUATHLON64", "FPUSSE64", "CPUX86_HAS_CMOV",
      "CPUX86_HAS_SSE2", "CPUX86_HAS_SSEUNIT", "FPC_HAS_RIP_RELATIVE", "FPC_HAS_CEXTENDED",
      "FPC_HAS_INTERNAL_ABS_INT64", "ENDIAN_LITTLE", "FPC_LITTLE_ENDIAN", "REGCALL"},
     {"x86"}},
    {"i386",
     {"CPUI386", "CPU386", "CPU86", "CPU87", "CPUX86", "CPU32", "CPUINT32", "FPUX87", "ENDIAN_LITTLE",
      "FPC_LITTLE_ENDIAN", "REGCALL"},
     {"x86"}},
    {"arm", {"CPUARM", "CPU32", "CPUINT32", "ENDIAN_LITTLE", "FPC_LITTLE_ENDIAN"}, {}},
    {"aarch64", {"CPUAARCH64", "CPU64", "CPUINT64", "ENDIAN_LITTLE", "FPC_LITTLE_ENDIAN"}, {}},
    {"powerpc", {"CPUPOWERPC", "CPUPOWERPC32", "CPU32", "CPUINT32", "ENDIAN_BIG", "FPC_BIG_ENDIAN"}, {}},
    {"powerpc64", {"CPUPOWERPC", "CPUPOWERPC64", "CPU64", "CPUINT64", "ENDIAN_BIG", "FPC_BIG_ENDIAN"}, {}},
    {"m68k", {"CPU68", "CPU68K", "CPUM68K", "CPU32", "CPUINT32", "ENDIAN_BIG", "FPC_BIG_ENDIAN"}, {}},
    {"sparc", {"CPUSPARC", "CPUSPARC32", "CPU32", "CPUINT32", "ENDIAN_BIG", "FPC_BIG_ENDIAN"}, {}},
    {"sparc64", {"CPUSPARC64", "CPU64", "CPUINT64", "ENDIAN_BIG", "FPC_BIG_ENDIAN"}, {}},
    {"mips", {"CPUMIPS", "CPUMIPS32", "CPU32", "CPUINT32", "ENDIAN_BIG", "FPC_BIG_ENDIAN"}, {}},
    {"mipsel", {"CPUMIPS", "CPUMIPSEL", "CPUMIPS32", "CPU32", "CPUINT32", "ENDIAN_LITTLE", "FPC_LITTLE_ENDIAN"},
     {"mips"}},
    {"riscv32", {"CPURISCV", "CPURISCV32", "CPU32", "CPUINT32", "ENDIAN_LITTLE", "FPC_LITTLE_ENDIAN"}, {"riscv"}},
    {"riscv64", {"CPURISCV", "CPURISCV64", "CPU64", "CPUINT64", "ENDIAN_LITTLE", "FPC_LITTLE_ENDIAN"}, {"riscv"}},
    {"i8086", {"CPU8086", "CPUI8086", "CPU16", "CPUINT16", "ENDIAN_LITTLE", "FPC_LITTLE_ENDIAN"}, {"x86"}},
    {"avr", {"CPUAVR", "CPU8", "CPUINT8", "ENDIAN_LITTLE", "FPC_LITTLE_ENDIAN"}, {}},
    {"xtensa", {"CPUXTENSA", "CPU32", "CPUINT32", "ENDIAN_LITTLE", "FPC_LITTLE_ENDIAN"}, {}},
    {"jvm", {"CPUJVM", "CPU32", "ENDIAN_BIG", "FPC_BIG_ENDIAN"}, {}},
};

// What every Free Pascal 3.2.2 target defines.
constexpr std::string_view kFreePascalSymbols[] = {
    "FPC", "VER3", "VER3_2", "VER3_2_2", "CONSOLE", "FPC_ABI_DEFAULT", "FPC_DYNARRAYCOPY_FIXED",
    "FPC_HAS_CONSTREF", "FPC_HAS_CPSTRING", "FPC_HAS_FEATURE_SUPPORT", "FPC_HAS_INDIRECT_ENTRY_INFORMATION",
    "FPC_HAS_INTERNAL_ABS_LONG", "FPC_HAS_INTERNAL_BSF", "FPC_HAS_INTERNAL_BSR", "FPC_HAS_INTERNAL_ROX",
    "FPC_HAS_INTERNAL_SAR", "FPC_HAS_MEMBAR", "FPC_HAS_OPERATOR_ENUMERATOR", "FPC_HAS_RESSTRINITS",
    "FPC_HAS_TYPE_DOUBLE", "FPC_HAS_TYPE_SINGLE", "FPC_HAS_UNICODESTRING", "FPC_HAS_WINLIKERESOURCES",
    "FPC_LINK_STATIC", "FPC_RTTI_PACKSET1", "FPC_SETBASE_USED", "FPC_STATICRIPFIXED", "FPC_VARIANTCOPY_FIXED",
    "INTERNAL_BACKTRACE", "STR_CONCAT_PROCS",
    // The RTL's features, defined once the system unit is loaded.
    "FPC_HAS_FEATURE_ANSISTRINGS", "FPC_HAS_FEATURE_CLASSES", "FPC_HAS_FEATURE_COMMANDARGS",
    "FPC_HAS_FEATURE_CONSOLEIO", "FPC_HAS_FEATURE_DYNARRAYS", "FPC_HAS_FEATURE_DYNLIBS",
    "FPC_HAS_FEATURE_EXCEPTIONS", "FPC_HAS_FEATURE_EXITCODE", "FPC_HAS_FEATURE_FILEIO", "FPC_HAS_FEATURE_HEAP",
    "FPC_HAS_FEATURE_INITFINAL", "FPC_HAS_FEATURE_OBJECTS", "FPC_HAS_FEATURE_PROCESSES",
    "FPC_HAS_FEATURE_RANDOM", "FPC_HAS_FEATURE_RESOURCES", "FPC_HAS_FEATURE_RTTI", "FPC_HAS_FEATURE_SOFTFPU",
    "FPC_HAS_FEATURE_STACKCHECK", "FPC_HAS_FEATURE_TEXTIO", "FPC_HAS_FEATURE_THREADING",
    "FPC_HAS_FEATURE_UNICODESTRINGS", "FPC_HAS_FEATURE_VARIANTS", "FPC_HAS_FEATURE_WIDESTRINGS",
};

// Ties a Delphi platform to the names used by the other two tables: osx64 becomes system darwin on
// processor x86_64.
struct DelphiPlatform {
  std::string_view name;  // as after "delphi-"
  // Must be spelled as in kSystems and kProcessors, or the widget set and family lookups find
  // nothing. The pair must also be unique among the rows, since DefineTargetSymbols finds a
  // platform again by it.
  std::string_view os, cpu;
  std::initializer_list<std::string_view> symbols;
};

// Delphi 12 Athens's platforms and what each defines.
const DelphiPlatform kDelphiPlatforms[] = {
    {"win32", "win32", "i386", {"MSWINDOWS", "WIN32", "CPUX86", "CPU386", "CPU32BITS", "ASSEMBLER"}},
    {"win64", "win64", "x86_64", {"MSWINDOWS", "WIN64", "CPUX64", "CPU64BITS", "ASSEMBLER"}},
    {"linux64", "linux", "x86_64", {"LINUX", "LINUX64", "POSIX", "POSIX64", "CPUX64", "CPU64BITS"}},
    {"osx64", "darwin", "x86_64", {"MACOS", "MACOS64", "OSX", "OSX64", "POSIX", "POSIX64", "CPUX64", "CPU64BITS"}},
    {"osxarm64", "darwin", "aarch64",
     {"MACOS", "MACOS64", "OSX", "OSX64", "POSIX", "POSIX64", "CPUARM", "CPUARM64", "CPU64BITS"}},
    {"android64", "android", "aarch64",
     {"ANDROID", "ANDROID64", "POSIX", "POSIX64", "CPUARM", "CPUARM64", "CPU64BITS"}},
    {"ios64", "ios", "aarch64", {"IOS", "IOS64", "MACOS", "POSIX", "POSIX64", "CPUARM", "CPUARM64", "CPU64BITS"}},
};
constexpr std::string_view kDelphiSymbols[] = {"VER360", "CONDITIONALEXPRESSIONS", "UNICODE", "NATIVECODE",
                                               "DCC"};

// Returns a pointer into the static table, so it stays valid and is not to be freed, or null when
// no row has exactly this name. FindProcessor and FindDelphi work the same way.
const System* FindSystem(std::string_view name) {
  for (const System& s : kSystems) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const Processor* FindProcessor(std::string_view name) {
  for (const Processor& p : kProcessors) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

const DelphiPlatform* FindDelphi(std::string_view name) {
  for (const DelphiPlatform& p : kDelphiPlatforms) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Joins the names of the first entries for an error message. It works on any table whose rows have
// a name.
template <class Table>
std::string NameList(const Table& table, std::size_t most) {
  std::string list;
  std::size_t n = 0;
  for (const auto& entry : table) {
    // The count is tested before the entry is added, so the ellipsis appears only if something is
    // left out. With a limit of 8, the seven Delphi platforms are listed in full, while kSystems
    // stops after eight names and ends in ", ...".
    if (n++ == most) {
      list += ", ...";
      break;
    }
    if (!list.empty()) list += ", ";
    list += entry.name;
  }
  return list;
}

// The LCL's widget sets, as folders of lcl/interfaces and LCL<name> defines.
constexpr std::string_view kWidgetSets[] = {"gtk",   "gtk2",   "gtk3",  "qt",          "qt5",   "qt6", "win32",
                                            "wince", "carbon", "cocoa", "customdrawn", "fpgui", "nogui", "mui"};

}  // namespace

// Accepts any letter case and splits at the first dash, so a later dash stays in the second part
// and makes the lookup fail. On failure it returns nullopt and sets error; on success error is
// left as it was.
std::optional<Target> ParseTarget(std::string_view text, std::string& error) {
  const std::string lower = Lower(text);
  const std::size_t dash = lower.find('-');
  if (dash == std::string::npos) {
    error = "target '" + std::string(text) + "' is not OS-CPU (as linux-x86_64) or delphi-PLATFORM";
    return std::nullopt;
  }
  const std::string first = lower.substr(0, dash), second = lower.substr(dash + 1);
  Target target;
  // Here the second part is a platform and not a processor: delphi-win64 gives system win64 and
  // processor x86_64.
  if (first == "delphi") {
    const DelphiPlatform* platform = FindDelphi(second);
    if (!platform) {
      error = "unknown Delphi platform '" + second + "' (try " + NameList(kDelphiPlatforms, 8) + ")";
      return std::nullopt;
    }
    target.delphi = true;
    target.os = platform->os;
    target.cpu = platform->cpu;
  } else {
    const System* system = FindSystem(first);
    if (!system) {
      error = "unknown system '" + first + "' (try " + NameList(kSystems, 8) + ")";
      return std::nullopt;
    }
    // System and processor are checked separately, not as a pair, so a combination no compiler
    // supports, such as msdos-sparc, is still accepted.
    if (!FindProcessor(second)) {
      error = "unknown processor '" + second + "' (try " + NameList(kProcessors, 8) + ")";
      return std::nullopt;
    }
    target.os = first;
    target.cpu = second;
  }
  target.name = lower;
  // Looked up again by target.os so that both branches share it: delphi-osx64 takes the widget set
  // of darwin, cocoa.
  const System* system = FindSystem(target.os);
  target.widgetSet = system ? std::string(system->widgetSet) : std::string();
  return target;
}

// Adds the symbols to those already in the table passed in. A system or processor that is not in
// the tables adds nothing and raises no error.
void DefineTargetSymbols(const Target& target, Symbols& symbols) {
  if (target.delphi) {
    for (std::string_view s : kDelphiSymbols) symbols.Define(s);
    for (const DelphiPlatform& p : kDelphiPlatforms) {
      // Target keeps no platform name apart from its full name, so the row is recognized by its
      // system and processor.
      if (p.os == target.os && p.cpu == target.cpu) {
        for (std::string_view s : p.symbols) symbols.Define(s);
      }
    }
    // These go with VER360 in kDelphiSymbols; a move to another Delphi version has to change all
    // three together.
    symbols.SetConstant("CompilerVersion", "36");
    symbols.SetConstant("RTLVersion", "36");
    // Leaving here keeps FPC and the rest undefined for Delphi, so sources that test for FPC take
    // their other branch.
    return;
  }
  for (std::string_view s : kFreePascalSymbols) symbols.Define(s);
  if (const System* system = FindSystem(target.os)) {
    for (std::string_view s : system->symbols) symbols.Define(s);
  }
  if (const Processor* processor = FindProcessor(target.cpu)) {
    for (std::string_view s : processor->symbols) symbols.Define(s);
  }
  // The x87's extended type, where the system's calling conventions keep it.
  if ((target.cpu == "i386" || target.cpu == "i8086" || target.cpu == "x86_64") && target.os != "win64") {
    // This depends on system and processor together, so neither table can hold it: linux-x86_64
    // gets it, win64-x86_64 does not.
    symbols.Define("FPC_HAS_TYPE_EXTENDED");
  }
  // The full version packs the three parts as 3 * 10000 + 2 * 100 + 2 = 30202, and must agree with
  // the VER3_2_2 symbols above. The first pair spells out its type so that the braced ones after
  // it can take the same.
  for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"FPC_FULLVERSION", "30202"},
                             {"FPC_VERSION", "3"}, {"FPC_RELEASE", "2"}, {"FPC_PATCH", "2"}}) {
    symbols.Define(name, Truth::kTrue, value, true);
  }
}

// Takes a define such as LCLGtk2 and gives gtk2. The whole remainder must be a known widget set,
// so LCL alone or LCLVersion gives an empty string.
std::string WidgetSetOfDefine(std::string_view define) {
  const std::string lower = Lower(define);
  if (!lower.starts_with("lcl")) return {};
  const std::string_view rest = std::string_view(lower).substr(3);
  for (std::string_view w : kWidgetSets) {
    if (w == rest) return std::string(w);
  }
  return {};
}

// Asks FitOfFolder instead of searching the tables itself, so a system, family or processor added
// to them counts here too.
bool IsPlatformFolder(std::string_view folder, std::string_view parent) {
  // A target of no platform finds every platform's folder another's.
  static const Target kNone;
  return FitOfFolder(kNone, folder, parent) != FolderFit::kNeutral;
}

// The first match wins, and the order matters because one name can play several parts. For a win64
// target, win32 under interfaces is the widget set to use, while win32 under any other parent is
// another system's folder.
FolderFit FitOfFolder(const Target& target, std::string_view folder, std::string_view parent) {
  const std::string name = Lower(folder);
  if (Lower(parent) == "interfaces") {
    for (std::string_view w : kWidgetSets) {
      // A known widget set is settled here either way, before its name can be taken for a system.
      // Other names under interfaces go on to the checks below.
      if (w == name) return name == target.widgetSet ? FolderFit::kWidgetSet : FolderFit::kOther;
    }
  }
  if (name == target.os) return FolderFit::kSystem;
  const System* own = FindSystem(target.os);
  if (own) {
    // Must come before the scan of all systems, because a family can itself be a system: for
    // android, linux is a family folder, and the scan would call it another platform's.
    for (std::string_view family : own->families) {
      if (family == name) return FolderFit::kFamily;
    }
  }
  if (name == target.cpu) return FolderFit::kProcessor;
  const Processor* cpu = FindProcessor(target.cpu);
  if (cpu) {
    for (std::string_view family : cpu->families) {
      // A family folder rates the same as the processor's own, unlike with systems. For x86_64,
      // x86 fits, but i386 is a sibling and ends up as another platform's.
      if (family == name) return FolderFit::kProcessor;
    }
  }
  // A folder of another platform: a system, a family of one, or a processor.
  for (const System& s : kSystems) {
    if (s.name == name) return FolderFit::kOther;
    for (std::string_view family : s.families) {
      if (family == name) return FolderFit::kOther;
    }
  }
  for (const Processor& p : kProcessors) {
    if (p.name == name) return FolderFit::kOther;
    for (std::string_view family : p.families) {
      if (family == name) return FolderFit::kOther;
    }
  }
  // The name means nothing to any table, as with an ordinary folder such as src, so it suits every
  // target equally.
  return FolderFit::kNeutral;
}

}  // namespace vtx
