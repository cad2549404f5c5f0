// The terminal on POSIX: isatty, the TIOCGWINSZ size, write.
#include "engine/os/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace vtx::os {

// Thin calls on a descriptor with no state kept between them; a failed query reads as no terminal
// or as width 0.
bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

std::size_t TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

bool WriteToTerminal(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    // A write may take fewer bytes than asked: when 10 of 25 go out, the next pass sends 15 from
    // byte 10.
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace vtx::os
