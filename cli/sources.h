// Source discovery: turns the command line's paths into the list of files
// to convert, each with the page path it gets under the output directory.
//
// Reads the file system (stat, directory listings) but never opens a
// source. The result is in a fixed order (operands as given, directory
// entries sorted by name), so batch output is the same from run to run.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace vtx::cli {

// One file to convert.
struct SourceFile {
  std::string path;  // as given, or as found below a directory operand
  std::string page;  // page path relative to the output directory, "/"-separated
};

// True when name ends in one of the source extensions (.pas .dpr .dpk .inc
// .pp .lpr), in any letter case.
bool IsSourceName(std::string_view name);

// The page path for a source path relative to its root: the same directory
// part, and for a classic page the file name with its extension changed to
// ".htm"; an html5 page keeps the extension and adds ".html", so that no two
// sources of a folder ever share a page.
std::string PagePathFor(std::string_view relativeSource, PageFormat format = PageFormat::kClassic);

// Expands operands into source files. A directory is walked recursively for
// source names (directory links below it are not followed); any other operand
// is taken as a file, whatever its name, with its page at the top of the
// output directory. Operands and directories that cannot be examined are
// passed to onError as whole messages ("cannot ...") and left out.
std::vector<SourceFile> DiscoverSources(const std::vector<std::string>& operands,
                                        const std::function<void(const std::string&)>& onError,
                                        PageFormat format = PageFormat::kClassic);

}  // namespace vtx::cli
