// Running a helper program (the converter, a browser, a client) to its end
// and collecting what it wrote, for the integration tests.
//
// Each call forks one child, waits for it (killing it after the timeout) and
// leaves nothing running behind. Not thread-safe; the tests are sequential.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vtx::cgi::testing {

struct ChildResult {
  bool exited = false;  // false: killed by a signal (also after the timeout)
  int code = -1;        // exit code, or the signal number
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with argv in directory; standard input is /dev/null.
// environment holds variables set for the child on top of this process's.
ChildResult RunChild(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                     std::chrono::seconds timeout,
                     const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace vtx::cgi::testing
