// The platforms a tree can be read for: a target names an operating system
// and a processor as Free Pascal 3.2.2 does (linux-x86_64, win64-x86_64),
// or a Delphi 12 platform (delphi-win64), and knows the symbols that
// compiler defines before it reads a unit, and the folder names a tree
// of several platforms' sources files each one's units under.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pascal/pascal_conditions.h"

namespace vtx {

struct Target {
  std::string os;   // lower case: "linux", "win64"; for Delphi its platform's system
  std::string cpu;  // lower case: "x86_64", "i386"
  bool delphi = false;
  // The LCL widget set the folders of lcl/interfaces are chosen by
  // ("gtk2"); set from a LCL<name> define, else the system's usual one.
  std::string widgetSet;
  std::string name;  // as the command line gave it, in lower case
};

// Reads "OS-CPU" or "delphi-PLATFORM" (letter case aside). Without a
// value, error says why in one line ("unknown system 'x' (try linux,
// win64, ...)").
std::optional<Target> ParseTarget(std::string_view text, std::string& error);

// Defines the symbols target's compiler predefines, with the values of
// its version macros or constants (FPC_FULLVERSION, CompilerVersion).
void DefineTargetSymbols(const Target& target, Symbols& symbols);

// The widget set a define names (LCLgtk2 gives "gtk2"); empty for others.
std::string WidgetSetOfDefine(std::string_view define);

// How a folder name of a tree relates to target: a folder of this system
// or processor, of a family it belongs to (unix, bsd, win), of its widget
// set (below interfaces), of another platform, or none of these.
enum class FolderFit : std::uint8_t { kNeutral, kSystem, kFamily, kProcessor, kWidgetSet, kOther };
FolderFit FitOfFolder(const Target& target, std::string_view folder, std::string_view parent);

// Whether a folder name of a tree is some platform's: a system, a family of
// systems, a processor, or a widget set below interfaces.
bool IsPlatformFolder(std::string_view folder, std::string_view parent);

}  // namespace vtx
