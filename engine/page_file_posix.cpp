// The page file on POSIX (Linux): an unnamed file (O_TMPFILE) linked under
// its name when complete; a temporary name renamed without replacing where
// the file system has no unnamed files.
#include "engine/page_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace vtx {
namespace {

std::error_code Error(int code) { return {code, std::generic_category()}; }

// Links the unnamed file fd under path (EEXIST when path is taken). The
// descriptor itself is the short way, but it needs a privilege most users
// lack; the way through /proc works for everyone. Which one works is
// learnt once.
int LinkUnnamed(int fd, const std::string& path) {
  static std::atomic<bool> byDescriptor{true};
  if (byDescriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    byDescriptor.store(false, std::memory_order_relaxed);
  }
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

}  // namespace

std::error_code PageFile::Open(const std::string& pagePath) {
  SetPage(pagePath);
  if (tryUnnamed_) {
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      return {};
    }
    // A file system (or kernel) without unnamed files says so in one of
    // these; anything else is a real failure to report.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Error(errno);
  }
  return OpenNamed();
}

std::error_code PageFile::Publish() {
  if (unnamed_) {
    if (const int code = LinkUnnamed(fd_, page_); code != 0) return Error(code);
    // A close that fails may mean lost bytes: the name must not stay.
    if (const std::error_code ec = CloseFile()) {
      ::unlink(page_.c_str());
      return ec;
    }
    return {};
  }
  if (const std::error_code ec = CloseFile()) return ec;  // the temporary goes with the object
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, page_.c_str(), RENAME_NOREPLACE) == 0) {
    temp_.clear();
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return Error(errno);
  // A file system without the no-replace rename: a hard link does the same.
  if (::link(temp_.c_str(), page_.c_str()) != 0) return Error(errno);
  ::unlink(temp_.c_str());
  temp_.clear();
  return {};
}

std::error_code PageFile::Replace() {
  if (unnamed_) {
    // Named beside the page first, so that the rename puts it in place
    // whole; a kill between the two leaves only that temporary name, which
    // a later run removes.
    if (const std::error_code ec =
            TakeTemporaryName([this](const std::string& temp) { return LinkUnnamed(fd_, temp); })) {
      return ec;
    }
  }
  if (fd_ >= 0) {  // a named file that Publish found taken is closed already
    if (const std::error_code ec = CloseFile()) return ec;
  }
  if (::rename(temp_.c_str(), page_.c_str()) != 0) return Error(errno);
  temp_.clear();
  return {};
}

}  // namespace vtx
