// What the velltext program writes with --stdout for a file, run in a
// folder, for GoogleTest suites: a failure of the program fails the test.
// POSIX test helper; header only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/velltext_command.h"

namespace vtx::testing {

// The page `program --stdout name` writes in folder (the current one when
// empty); a test failure when it does not run or fails.
inline std::string VelltextStdout(const std::string& program, const std::string& folder, const std::string& name) {
  std::string page;
  std::string command;
  if (!RunVelltextStdout(program, folder, name, page, command)) ADD_FAILURE() << command << " failed";
  return page;
}

}  // namespace vtx::testing
