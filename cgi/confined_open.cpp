/*
 * Hands a descriptor from owner to owner through Release, which leaves -1 behind, so the old
 * holder closes nothing; only Close reports a failed close.
 */
#include "cgi/confined_open.h"

#include <unistd.h>

#include <cerrno>

namespace vtx::cgi {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::Close() {
  const int fd = Release();
  if (fd >= 0 && ::close(fd) != 0) return errno;
  return 0;
}

}  // namespace vtx::cgi
