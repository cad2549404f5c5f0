// A private temporary directory for tests: made fresh under $TMPDIR (or
// /tmp), removed with everything in it when the object goes, even where a
// test took permissions away. Safe for tests that run in parallel processes.
#pragma once

#include <string>
#include <string_view>

namespace vtx::testing {

class TempDir {
 public:
  // Throws std::runtime_error when no directory can be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, as an absolute path without links.
  const std::string& path() const { return path_; }
  // path()/relative
  std::string operator/(std::string_view relative) const;
  // Writes bytes to path()/relative, making its directories; returns the
  // path. Throws std::runtime_error when the file cannot be written.
  std::string Write(std::string_view relative, std::string_view bytes) const;

 private:
  std::string path_;
};

// The whole content of the file at path; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace vtx::testing
