// Fixtures for the Windows tests of the confined open and of vtxcgi.exe: a
// private tree with a serving folder, and the trees of links that a Windows
// test can only sometimes make itself.
//
// Windows only. A WindowsTestTree is made by its constructor and removed
// whole with the object; the link tree is the runner's: the tests read it
// and leave nothing in it (the module's tests put a copy of the module in
// its serve/ while they run).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace vtx::cgi::testing {

// root/outside.pas beside root/serve, which holds test.pas, sub/test.pas,
// "my test.pas", empty.pas and the folder dir.
class WindowsTestTree {
 public:
  WindowsTestTree();
  WindowsTestTree(const WindowsTestTree&) = delete;
  WindowsTestTree& operator=(const WindowsTestTree&) = delete;

  const std::string& root() const { return root_; }
  const std::string& serve() const { return serve_; }
  // Writes bytes to a file relative to the serving folder.
  void Write(const std::string& name, const std::string& bytes) const;

 private:
  vtx::testing::TempDir dir_;
  std::string root_;
  std::string serve_;
};

// Makes link a junction (a mount-point reparse point) to the folder target.
// False with reason set when this system cannot make one (Wine 8 cannot).
bool MakeJunction(const std::string& link, const std::string& target, std::string& reason);

// The tree of links the test runner (isapi/windows-tests) makes from the
// POSIX side, where Wine cannot make reparse points but follows the links:
// serve/ with inside.pas, link-in.pas, link-out.pas, link-abs-out.pas,
// dir-out (a folder link leading out, standing in for a junction),
// sub/link-up-in.pas, sub/link-up-out.pas and fifo.pas, beside
// outside/secret.pas. Its Windows path from $VTX_LINK_TREE, or none with
// reason set.
std::optional<std::string> LinkTree(std::string& reason);

// Makes a folder below parent whose full path is at least length characters
// long, past MAX_PATH where the plain form of a path reaches nothing unless
// a program opted into long paths, and returns that path in plain form.
// Throws std::runtime_error when it cannot be made.
std::string MakeLongFolder(const std::string& parent, std::size_t length);

// Writes bytes to the file at path, however long. Throws
// std::runtime_error when it cannot.
void WriteLongPathFile(const std::string& path, const std::string& bytes);

// Whether this system tells where an open folder lies when that is past
// MAX_PATH, as the confined open asks (Windows does, Wine 8 does not); false
// with reason set when it does not.
bool PlacesPathsPastMaxPath(const std::string& longFolder, std::string& reason);

// The whole contents of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// The folder of the running program, ending in a separator.
std::string ProgramFolder();

}  // namespace vtx::cgi::testing
