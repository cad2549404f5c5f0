// What the velltext program writes with --stdout for a file, run in a
// folder: the page the web front ends must serve byte for byte when the
// html5 page is asked for. POSIX test helper; header only.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace vtx::testing {

// The page `program --stdout name` writes in folder (the current one when
// empty); a test failure when it does not run or fails.
inline std::string VelltextStdout(const std::string& program, const std::string& folder, const std::string& name) {
  const std::string command =
      (folder.empty() ? std::string() : "cd '" + folder + "' && ") + "'" + program + "' --stdout '" + name + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string page;
  char buffer[65536];
  for (std::size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) page.append(buffer, got);
  if (!pipe || ::pclose(pipe) != 0) ADD_FAILURE() << command << " failed";
  return page;
}

}  // namespace vtx::testing
