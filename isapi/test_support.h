// Helpers for the extension's and the host's tests: private temporary
// directories, files, a scoped change of directory, the expected bodies
// written out independently of the code under test, and the engine's page
// for a file as the oracle for converted bodies.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace vtx::isapi::testing {

// A fresh directory, removed with everything in it on destruction.
using vtx::testing::TempDir;

// Makes directory the current one until destroyed.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& directory);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

void WriteFile(const std::string& path, std::string_view content);
std::string ReadFile(const std::string& path);

// The syntax-error and I/O-error bodies, spelt out here as the oracle.
std::string ExpectedSyntaxBody();
std::string ExpectedIoBody(std::string_view escapedName);
// "HTTP/1.0 200 OK" ... for a body of length bytes.
std::string ExpectedHeader(std::size_t length);
// The page the engine's text-file conversion makes of file with title.
std::string EnginePage(const std::string& file, std::string_view title);

// A Pascal source of about lines lines, different for each seed.
std::string SampleSource(int seed, int lines);

}  // namespace vtx::isapi::testing
