// What the Lazarus IDE keeps of a project: its .lpi file (XML), which lists
// the project's units and the folders its compiler searches for the rest,
// and the unit files that a program's "uses Name" (with no "in 'path'")
// names in those folders.
//
// Pure functions over the file's text, but FindUnitFile, which lists
// folders. Results are values the caller owns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addin/vtxide/project.h"

namespace vtx::ide {

// The units of the .lpi's <Units> that are part of the project, in order,
// each with its file (resolved against the .lpi's folder), its unit name
// (the stem of its file name when the .lpi names none) and its form. Throws
// ProjectError when the text is not a Lazarus project.
std::vector<ProjectEntry> ParseLazarusProject(std::string_view xml, const std::string& projectPath);

// The folders of the .lpi's <OtherUnitFiles> ("a;b/c"), resolved against
// its folder, in order; none when it has none.
std::vector<std::string> LazarusSearchPaths(std::string_view xml, const std::string& projectPath);

// The file of unit name in the first of folders that holds one: name.pas,
// .pp or .p, letter case aside (Lazarus saves unit1.pas for Unit1);
// nullopt when none does.
std::optional<std::string> FindUnitFile(std::string_view name, const std::vector<std::string>& folders);

}  // namespace vtx::ide
