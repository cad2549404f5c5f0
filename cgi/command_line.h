// How vtxcgi finds the source file's name among its parameters.
//
// A web server hands a CGI program the words of a search-string query as its
// parameters. Where the platform delivers them as separate arguments (POSIX
// argv) they are taken as given; where it delivers one command-line string,
// SplitCommandLine cuts it. Pure functions, no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vtx::cgi {

// The parameters of a whole command line, the program's own name left out,
// up to (not including) the first empty one. Whitespace and control bytes
// (1 to 32) separate parameters, a "" pair between parameters is skipped,
// a double quote inside a parameter opens a stretch that may hold
// separators, and a NUL byte ends the line.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// argv[1] onwards, up to (not including) the first empty argument.
std::vector<std::string> ParametersFromArguments(int argc, const char* const* argv);

}  // namespace vtx::cgi
