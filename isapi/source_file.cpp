#include "isapi/source_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "engine/text_file.h"

namespace vtx::isapi {
namespace {

// Reads through the engine's text-file reader from a descriptor it owns.
class DescriptorSource final : public SourceFile {
 public:
  DescriptorSource(int fd, const std::string& name) : fd_(fd) { input_.AttachDescriptor(fd, name); }
  ~DescriptorSource() override { ::close(fd_); }
  DescriptorSource(const DescriptorSource&) = delete;
  DescriptorSource& operator=(const DescriptorSource&) = delete;

  bool ReadLine(std::string& line) override { return input_.ReadLine(line); }

 private:
  int fd_;
  TextInput input_;
};

// Closes a descriptor unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool HasDotDotPart(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// True when path (absolute, links resolved) is directory or lies below it.
bool IsInside(std::string_view path, std::string_view directory) {
  if (directory == "/") return !path.empty() && path.front() == '/';
  return path.size() > directory.size() && path.substr(0, directory.size()) == directory &&
         path[directory.size()] == '/';
}

// The resolved path of what fd refers to, or "" when the system cannot say.
std::string PathOfDescriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

// True when the file open on fd (with status st) is the one name resolves to
// and lies inside directory. The descriptor's own path is asked first, so a
// link swapped after the open cannot mislead the check; without /proc the
// name is resolved and compared by identity.
bool OpenedFileIsInside(int fd, const struct stat& st, const std::string& name,
                        const std::string& directory) {
  std::string path = PathOfDescriptor(fd);
  if (path.empty()) {
    char resolved[PATH_MAX];
    if (!::realpath(name.c_str(), resolved)) return false;
    struct stat named {};
    if (::stat(resolved, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
      return false;
    }
    path = resolved;
  }
  return IsInside(path, directory);
}

}  // namespace

std::unique_ptr<SourceFile> OpenConfinedSource(const std::string& name) {
  if (name.empty() || name.front() == '/' || HasDotDotPart(name)) return nullptr;

  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return nullptr;

  // Non-blocking, so that opening a FIFO cannot wait for a writer; the flag
  // is dropped again once the file is known to be a regular one.
  FdGuard fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (!OpenedFileIsInside(fd.get(), st, name, cwd)) return nullptr;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;

  auto source = std::make_unique<DescriptorSource>(fd.get(), name);
  fd.release();
  return source;
}

}  // namespace vtx::isapi
