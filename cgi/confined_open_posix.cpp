#include "cgi/confined_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace vtx::cgi {
namespace {

// O_NONBLOCK keeps a FIFO planted in the directory from hanging the open;
// only regular files are read, so it is cleared again before reading.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::error_code Errno(int code) { return {code, std::generic_category()}; }

// How often a walk that the kernel broke off is tried again.
constexpr int kBeneathAttempts = 32;

int OpenBeneath(int directoryFd, const std::string& name) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(kOpenFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // The kernel breaks off a walk through ".." with EAGAIN when any rename or
  // mount happens on the system meanwhile, which on a busy machine is often;
  // it asks the caller to try again.
  int fd = -1;
  for (int attempt = 0; attempt < kBeneathAttempts; ++attempt) {
    fd = static_cast<int>(::syscall(SYS_openat2, directoryFd, name.c_str(), &how, sizeof how));
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return fd;
}

// True when some prefix of name, taken component by component, lies above
// the directory: "..", "a/../..", "./../x".
bool ClimbsOut(std::string_view name) {
  long depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

// Where the open descriptor fd really lies, through /proc; empty when that
// cannot be told.
std::string RealPathOf(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t size = ::readlink(link.c_str(), target.data(), target.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(size));
  return target;
}

// The portable road: refuse names that climb out, open, then look at where
// the opened file lies, so a link swapped in between cannot lead out unseen.
int OpenAndCheck(int directoryFd, const std::string& name) {
  if (ClimbsOut(name)) {
    errno = EXDEV;
    return -1;
  }
  const int fd = ::openat(directoryFd, name.c_str(), kOpenFlags);
  if (fd < 0) return -1;
  const std::string directory = RealPathOf(directoryFd);
  const std::string file = RealPathOf(fd);
  const std::string prefix = directory == "/" ? directory : directory + "/";
  const bool inside =
      !directory.empty() && (file == directory || file.compare(0, prefix.size(), prefix) == 0);
  if (!inside) {
    ::close(fd);  // cannot prove it lies inside: treat it as outside
    errno = EXDEV;
    return -1;
  }
  return fd;
}

}  // namespace

UniqueFd OpenServingDirectory(const std::string& path, std::error_code& error) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  error = fd < 0 ? Errno(errno) : std::error_code{};
  return UniqueFd(fd);
}

UniqueFd OpenConfined(int directoryFd, std::string_view name, std::error_code& error,
                      ConfineBy method) {
  error.clear();
  if (name.empty()) {
    error = Errno(ENOENT);
    return {};
  }
  if (name.find('\0') != std::string_view::npos) {
    error = Errno(EINVAL);
    return {};
  }
  if (name.front() == '/') {
    error = Errno(EXDEV);
    return {};
  }
  const std::string path(name);
  int fd = -1;
  if (method != ConfineBy::kCheck) {
    fd = OpenBeneath(directoryFd, path);
    // A kernel (or a sandbox) without openat2 answers ENOSYS or EPERM; a walk
    // broken off again and again is left to the check as well.
    if (fd < 0 && method == ConfineBy::kBest &&
        (errno == ENOSYS || errno == EPERM || errno == EAGAIN)) {
      method = ConfineBy::kCheck;
    }
  }
  if (method == ConfineBy::kCheck) fd = OpenAndCheck(directoryFd, path);
  if (fd < 0) {
    error = Errno(errno);
    return {};
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = Errno(errno);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    error = Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return {};
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = Errno(errno);
    return {};
  }
  return file;
}

}  // namespace vtx::cgi
