// The source file a request reads, and the opener that keeps requested names
// inside the serving directory (the process's current directory).
//
// A SourceFile owns its descriptor and closes it when destroyed; it is used
// by one thread at a time. Openers report failure by returning null; reads
// that fail later throw vtx::IoError.
#pragma once

#include <memory>
#include <string>

namespace vtx::isapi {

class SourceFile {
 public:
  virtual ~SourceFile() = default;
  // Returns true and the next line without its line end, false at the end.
  // Throws vtx::IoError when reading fails.
  virtual bool ReadLine(std::string& line) = 0;
};

// Opens a source file by name; null when it cannot be opened.
using SourceOpener = std::unique_ptr<SourceFile> (*)(const std::string& name);

// Opens name, resolved against the current directory, when it is a regular
// file that lies inside that directory. Null for absolute names, names with
// a ".." part, names whose links lead outside, non-regular files (directories,
// FIFOs, devices) and anything that cannot be opened for reading.
std::unique_ptr<SourceFile> OpenConfinedSource(const std::string& name);

}  // namespace vtx::isapi
