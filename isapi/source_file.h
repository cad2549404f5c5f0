// The source file a request reads, and the openers that keep requested names
// inside a serving folder (the current directory, or a folder already open),
// through the opener vtxcgi uses as well (cgi/confined_open.h). Which folder
// the module itself serves is isapi/serving_folder.h's.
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
  // The open file, for a reader of its own bytes (the html5 page), when no
  // line has been read; -1 for a source that is no file.
  virtual int Descriptor() const { return -1; }
};

// Opens a source file by name; null when it cannot be opened.
using SourceOpener = std::unique_ptr<SourceFile> (*)(const std::string& name);

// Opens name, resolved against the current directory, when it is a regular
// file that lies inside that directory. Null for absolute names, names with
// a ".." part, names whose links lead outside, non-regular files (directories,
// FIFOs, devices) and anything that cannot be opened for reading; on Windows
// also for any name the opener refuses there (drives, streams, devices).
std::unique_ptr<SourceFile> OpenConfinedSource(const std::string& name);

// Opens name below the folder open as folderFd (cgi::OpenServingDirectory),
// refusing what OpenConfinedSource refuses; null when it cannot be opened.
std::unique_ptr<SourceFile> OpenConfinedSourceIn(int folderFd, const std::string& name);

}  // namespace vtx::isapi
