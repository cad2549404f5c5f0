// vtxcgi: converts the Pascal source file named by its first parameter into
// an HTTP response holding the highlighted page (see docs/vtxcgi.md).
#include <csignal>

#include "cgi/cgi_run.h"
#include "cgi/command_line.h"

int main(int argc, char** argv) {
  // A client that goes away must surface as a failed write (exit code 1 and
  // a line in the server's error log), not as death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  return vtx::cgi::RunCgi(vtx::cgi::ParametersFromArguments(argc, argv), ".", 1, 2);
}
