// Reads the unit list of a Delphi project (.dpr, .dpk) or Free Pascal
// program (.lpr): the header's name and the "Name in 'path' {Form}" entries
// of its uses or contains clause.
//
// Pure parsing over the file's text plus one read of the file; no state. The
// result is a value the caller owns.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::ide {

// One entry of a project, as the host hands it to an add-in.
struct ProjectEntry {
  std::string fileName;  // absolute, or resolved against the project's directory
  std::string unitName;
  std::string formName;  // from a "{FormName}" comment; empty without one
  friend bool operator==(const ProjectEntry&, const ProjectEntry&) = default;
};

// A project that cannot be read or parsed; the message names the file, the
// line and what was expected.
class ProjectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a uses entry without "in 'path'" is: the unit's file, or nullopt.
using UnitFinder = std::function<std::optional<std::string>(std::string_view unitName)>;

// The entries of the project whose text is source and whose file is
// projectPath: first the project's own file under the program, library or
// package name, then each "Name in 'path'" entry in source order, paths
// resolved against projectPath's directory ("\" read as "/"), and each
// entry without a path that find finds (the others are left out). Throws
// ProjectError when the text is not a project.
std::vector<ProjectEntry> ParseProject(std::string_view source, const std::string& projectPath,
                                       const UnitFinder& find = {});

// The largest project file ReadProject reads.
inline constexpr std::size_t kMaxProjectSize = std::size_t{64} << 20;

// Reads projectPath and parses it: a Lazarus .lpi as the Lazarus IDE lists
// its units (see lazarus_project.h); a program, library or package with
// its uses entries without a path found in its folder and, when a .lpi of
// the same name stands beside it, in that project's search folders. Throws
// ProjectError when the file cannot be read or parsed, is not a regular file
// (a FIFO, a device) or is larger than kMaxProjectSize.
std::vector<ProjectEntry> ReadProject(const std::string& projectPath);

}  // namespace vtx::ide
