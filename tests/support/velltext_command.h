// Runs the velltext program with --stdout for a file, in a folder: the page
// the web front ends and the desktop programs must give byte for byte when
// the html5 page is asked for. POSIX test helper for any test framework;
// header only.
#pragma once

#include <cstdio>
#include <string>

namespace vtx::testing {

// Runs `program --stdout name` in folder (the current one when empty);
// false when it does not run or fails. program may carry options after the
// program's path ("/bin/velltext --no-header").
inline bool RunVelltextStdout(const std::string& program, const std::string& folder, const std::string& name,
                              std::string& page, std::string& command) {
  const std::size_t space = program.find(' ');
  const std::string path = program.substr(0, space);
  const std::string options = space == std::string::npos ? std::string() : program.substr(space);
  command = (folder.empty() ? std::string() : "cd '" + folder + "' && ") + "'" + path + "'" + options +
            " --stdout '" + name + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  page.clear();
  char buffer[65536];
  for (std::size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) page.append(buffer, got);
  return pipe && ::pclose(pipe) == 0;
}

}  // namespace vtx::testing
