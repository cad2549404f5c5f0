#include "cgi/process.h"

#include <fcntl.h>

#include <csignal>

#include "cgi/command_line.h"

namespace vtx::cgi {

std::vector<std::string> ProcessParameters(int argc, const char* const* argv) {
  return ParametersFromArguments(argc, argv);
}

void PrepareStandardStreams() { std::signal(SIGPIPE, SIG_IGN); }

bool IsWritable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_PATH) != 0) return false;
  const int mode = flags & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR;
}

}  // namespace vtx::cgi
