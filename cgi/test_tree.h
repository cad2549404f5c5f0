// A private directory tree for the vtxcgi tests: a serving directory with
// sources, links that stay inside or lead out, and a file outside it.
// Created by the constructor, removed whole with the object.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace vtx::cgi::testing {

class TestTree {
 public:
  TestTree();
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  // The directory the program serves from, and the one that holds it.
  const std::filesystem::path& serve() const { return serve_; }
  const std::filesystem::path& root() const { return root_; }

  // Writes bytes to a file relative to the serving directory.
  void Write(const std::string& name, const std::string& bytes) const;

 private:
  vtx::testing::TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path serve_;
};

// The whole contents of a file, or of what is left to read on fd.
using vtx::testing::ReadFile;
std::string ReadFd(int fd);

}  // namespace vtx::cgi::testing
