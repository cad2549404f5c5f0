// The file-system calls on POSIX: the system calls as they are.
#include "engine/os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace vtx::os {
namespace {

// Thin wrappers turn the system's -1 and errno into the results callers get: the descriptor calls
// hand both on, the others return the errno value or 0. Status calls share one translation of the
// system's record. Removal below a folder is the longer path: it opens the top, walks down one
// descriptor per folder, then examines and unlinks the last name relative to the folder it holds,
// so the path is not looked up again from the top.
int Result(int code) { return code == 0 ? 0 : errno; }

void Fill(const struct stat& st, FileStatus& status) {
  status.kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
                : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                : S_ISLNK(st.st_mode) ? FileKind::kLink
                                      : FileKind::kOther;
  status.size = static_cast<std::int64_t>(st.st_size);
  // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2,000,000,005.
  status.modified = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  status.hasIdentity = true;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Closes a descriptor when it goes.
class Fd {
 public:
  // A negative number means nothing is held, so the result of a failed open can be passed in
  // directly and tested with get().
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up the descriptor without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held and holds fd instead.
  void reset(int fd) {
    // fd must not be the descriptor already held, since that one is closed first.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens the folder that holds relative inside top, walking one part at a
// time without following a link; -1 with errno set when a part is missing,
// is not a folder or is a link.
int OpenParent(int topFd, std::string_view relative, std::string& name) {
  // The walk closes each folder as it leaves it, so it starts on a duplicate and the caller's
  // topFd stays open.
  Fd dir(::fcntl(topFd, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return -1;
  std::size_t start = 0;
  for (;;) {
    // For "a/b/page.html" the passes open a, then b inside a, and then find no slash: name becomes
    // "page.html" and the descriptor of b is returned. With no slash at all, the duplicate of top
    // is returned.
    const std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) {
      name = std::string(relative.substr(start));
      return dir.release();
    }
    const std::string part(relative.substr(start, slash - start));
    const int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Linux says ENOTDIR, not ELOOP, for a link opened as a folder.
      struct stat info {};
      // Looks at the part itself to tell a link from a plain file in the way. The caller depends
      // on the difference: ENOTDIR counts there as already gone, ELOOP as a failure.
      if ((errno == ENOTDIR || errno == ELOOP) && ::fstatat(dir.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
      }
      return -1;
    }
    // Only now may the parent be closed, because openat needed it to find the part.
    dir.reset(next);
    start = slash + 1;
  }
}

}  // namespace

int OpenToRead(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

int MakeBlocking(int fd) {
  // O_NONBLOCK is the only status flag an open here sets that F_SETFL
  // changes.
  return ::fcntl(fd, F_SETFL, 0) == 0 ? 0 : errno;
}

int OpenRegularToRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // The kind is read from the open descriptor, not from the path, so it describes the very file
  // that is returned even if the name is given to another meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    // Set after the close, which may change errno itself.
    errno = code;
    return -1;
  }
  return fd;
}

int OpenToWrite(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int CreateNew(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int Close(int fd) { return ::close(fd); }

std::int64_t Read(int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); }

std::int64_t Write(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

std::int64_t Seek(int fd, std::int64_t offset, int whence) { return ::lseek(fd, static_cast<off_t>(offset), whence); }

int StatusOf(int fd, FileStatus& status) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  Fill(st, status);
  return 0;
}

int StatusOf(const std::string& path, bool followLinks, FileStatus& status) {
  struct stat st {};
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
  Fill(st, status);
  return 0;
}

void UseBinaryStandardStreams() {}

int MakeDirectory(const std::string& path) { return Result(::mkdir(path.c_str(), 0777)); }

int RemoveFile(const std::string& path) { return Result(::unlink(path.c_str())); }

int RemoveDirectory(const std::string& path) { return Result(::rmdir(path.c_str())); }

int Rename(const std::string& from, const std::string& to) { return Result(::rename(from.c_str(), to.c_str())); }

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // A kernel without the call gives ENOSYS; it is reported like a file system without the flag, so
  // callers have one value to test for.
  return errno == ENOSYS ? EINVAL : errno;
}

int RemoveBelow(const std::string& top, std::string_view relative, bool folder) {
  // A link at top itself is followed; only the parts below it are refused when they are links.
  const Fd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (topFd.get() < 0) return errno == ENOENT ? 0 : errno;  // nothing left to remove
  std::string name;
  const Fd dir(OpenParent(topFd.get(), relative, name));
  if (dir.get() < 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;  // its folder is gone, so is it
  // The result is worked out before the destructors close both descriptors, so their closing
  // cannot change it.
  if (folder) return ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  struct stat info {};
  if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return 0;  // not a file
  // The name may vanish between the look and the unlink; that also counts as removed.
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  return 0;
}

int ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return errno;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each pass so that a value left by earlier work is not taken for a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind;
    switch (entry->d_type) {
      case DT_DIR: kind = FileKind::kDirectory; break;
      case DT_REG: kind = FileKind::kRegular; break;
      case DT_LNK: kind = FileKind::kLink; break;
      case DT_UNKNOWN: kind = FileKind::kUnknown; break;
      default: kind = FileKind::kOther; break;
    }
    // The name is copied because the next readdir may overwrite the entry.
    entries.push_back({std::string(name), kind});
  }
}

std::filesystem::path PathOf(const std::string& name) { return std::filesystem::path(name); }

std::string NameOf(const std::filesystem::path& path) { return path.string(); }

long ProcessId() { return static_cast<long>(::getpid()); }

bool ProcessIsGone(long pid) {
  // kill takes 0 and negative numbers as process groups, so they never reach it.
  if (pid <= 0) return false;
  // Signal 0 sends nothing and only checks that the process exists. A failure with EPERM means it
  // runs under another user, so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace vtx::os
