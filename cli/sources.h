// Source discovery: turns the command line's paths into the list of files
// to convert, each with the page path it gets under the output directory.
//
// Reads the file system (directory listings, and a stat only where a
// listing does not tell a file's type) but never opens a source. The result
// is in a fixed order (operands as given, directory entries sorted by name),
// so batch output is the same from run to run. A SourceWalk is used by one
// thread at a time.
#pragma once

#include <cstddef>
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

// Whether the operands name a Free Pascal source (.pp, .lpr) or a folder
// that holds one below it (links to folders not followed): then the tree
// is Free Pascal's, and its files start in that compiler's mode. Reads
// only folder listings, stops at the first such file, and reports nothing
// (the walk of the sources does).
bool HoldsFreePascalSources(const std::vector<std::string>& operands);

// The page path for a source path relative to its root: the same directory
// part, and for a classic page the file name with its extension changed to
// ".htm"; an html5 page keeps the extension and adds ".html", so that no two
// sources of a folder ever share a page.
std::string PagePathFor(std::string_view relativeSource, PageFormat format = PageFormat::kClassic);

// Expands operands into source files, a few at a time, so that the files
// found first can be converted while the rest of the tree is still listed.
// A directory is walked recursively for source names (directory links below
// it are not followed); any other operand is taken as a file, whatever its
// name, with its page at the top of the output directory. Operands and
// directories that cannot be examined are passed to onError as whole
// messages ("cannot ...") and left out.
class SourceWalk {
 public:
  SourceWalk(std::vector<std::string> operands, std::function<void(const std::string&)> onError,
             PageFormat format = PageFormat::kClassic);

  // Appends the next sources in walk order to out: one file operand, or the
  // files of one folder that come (by name) between two of its subfolders.
  // False (nothing appended) once the walk is over.
  bool Next(std::vector<SourceFile>& out);

 private:
  struct Entry {
    std::string name;
    unsigned char type;  // what the listing or a stat said: kDirectory, kFile or kAsk
  };
  struct Folder {
    std::string path;      // as the user sees it
    std::string relative;  // the layout below the operand
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  void Enter(std::string path, std::string relative);

  std::vector<std::string> operands_;
  std::size_t nextOperand_ = 0;
  std::function<void(const std::string&)> onError_;
  PageFormat format_;
  std::vector<Folder> folders_;  // the folders being walked, innermost last
};

// The whole walk of operands at once, in the same order SourceWalk gives.
std::vector<SourceFile> DiscoverSources(const std::vector<std::string>& operands,
                                        const std::function<void(const std::string&)>& onError,
                                        PageFormat format = PageFormat::kClassic);

}  // namespace vtx::cli
