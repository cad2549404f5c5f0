#include "engine/page_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vtx {
namespace {

std::error_code Error(int code) { return {code, std::generic_category()}; }

// The temporary names of this process: ".NAME.PID-N".
std::string TemporaryName(const std::string& folder, std::string_view name) {
  static std::atomic<unsigned> serial{0};
  static const std::string pid = std::to_string(::getpid());
  std::string temp = folder == "." ? std::string() : folder + "/";
  temp += '.';
  temp += name;
  temp += '.';
  temp += pid;
  temp += '-';
  temp += std::to_string(serial.fetch_add(1, std::memory_order_relaxed));
  return temp;
}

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

PageFile::~PageFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

std::error_code PageFile::Open(const std::string& pagePath) {
  page_ = pagePath;
  const std::size_t slash = pagePath.rfind('/');
  folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : pagePath.substr(0, slash);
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

template <typename Make>
std::error_code PageFile::TakeTemporaryName(Make make) {
  const std::string_view name = std::string_view(page_).substr(page_.rfind('/') + 1);
  // Another run's leftover may hold a name: take the next number.
  for (;;) {
    temp_ = TemporaryName(folder_, name);
    const int code = make(temp_);
    if (code == 0) return {};
    temp_.clear();
    if (code != EEXIST) return Error(code);
  }
}

std::error_code PageFile::OpenNamed() {
  return TakeTemporaryName([this](const std::string& temp) {
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd_ >= 0 ? 0 : errno;
  });
}

std::error_code PageFile::CloseFile() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? std::error_code() : Error(errno);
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

std::error_code PageFile::PutInPlace() {
  const std::error_code ec = Publish();
  return ec == std::errc::file_exists ? Replace() : ec;
}

namespace {

// Pages of the add-in are named *.HTM: a leftover is known by its
// extension in any case.
bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  const std::string_view tail = text.substr(text.size() - end.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(tail[i]);
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != static_cast<unsigned char>(end[i])) return false;
  }
  return true;
}

}  // namespace

void RemoveLeftoverPages(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const int dirFd = ::dirfd(dir);
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() < 4 || name[0] != '.') continue;
    // ".PAGE.PID-N": N, then "-", then PID, then ".", all from the end.
    const std::size_t dash = name.rfind('-');
    const std::size_t dot = name.rfind('.', dash == std::string_view::npos ? 0 : dash);
    if (dash == std::string_view::npos || dot == std::string_view::npos || dot == 0 || dash + 1 == name.size() ||
        dash <= dot + 1) {
      continue;
    }
    const std::string_view serial = name.substr(dash + 1);
    const std::string_view pidText = name.substr(dot + 1, dash - dot - 1);
    const std::string_view page = name.substr(1, dot - 1);
    const auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
    if (!digits(serial) || !digits(pidText) || pidText.size() > 9) continue;
    if (!EndsWithIgnoringCase(page, ".htm") && !EndsWithIgnoringCase(page, ".html")) continue;
    const auto pid = static_cast<pid_t>(std::strtol(std::string(pidText).c_str(), nullptr, 10));
    // Only a process that is gone: a run going on beside this one keeps its own.
    if (pid == self || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace vtx
