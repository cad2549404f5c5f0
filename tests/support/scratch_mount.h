// A small tmpfs for the desktop programs' tests: mounted over a folder of the
// test's own, it is a disk that really fills up or turns read-only, which no
// stand-in can be (a page written beside its name never follows a link to
// /dev/full, and root writes through any mode). Mounting takes root; without
// it, or when the mount fails, the object says why, for the test to skip.
// The object owns the mount and detaches it when it goes. Single-threaded;
// plain POSIX, so that the Qt Test and the GoogleTest suites share it.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vtx::test {

class ScratchMount {
 public:
  // Mounts a tmpfs of sizeBytes over folder, which must exist. mounted()
  // says whether it worked, reason() why not.
  ScratchMount(std::string folder, std::size_t sizeBytes) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      reason_ = "mounting a tmpfs needs root";
      return;
    }
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0777";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = "cannot mount a tmpfs on " + folder_ + ": " + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  // Detached rather than unmounted, so that a file a test left open cannot
  // keep the mount (and the test's folder) busy.
  ~ScratchMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::string& folder() const { return folder_; }

  // Writes the file name (in the folder) until the file system is full, then
  // gives back room bytes (rounded down to whole blocks). False when the
  // file cannot be made or the file system never filled.
  bool FillLeaving(const std::string& name, std::size_t room) const {
    const std::string path = folder_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> block(1 << 16, 'f');
    off_t written = 0;
    bool full = false;
    for (;;) {
      const ssize_t put = ::write(fd, block.data(), block.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        full = errno == ENOSPC;
        break;
      }
      written += put;
    }
    const off_t keep = written > static_cast<off_t>(room) ? written - static_cast<off_t>(room) : 0;
    const bool cut = room == 0 || ::ftruncate(fd, keep) == 0;
    return ::close(fd) == 0 && full && cut;
  }

  // The bytes still free for an ordinary user.
  std::size_t FreeBytes() const {
    struct statvfs st {};
    if (::statvfs(folder_.c_str(), &st) != 0) return 0;
    return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
  }

  // Makes the mounted file system read-only; false when that fails.
  bool RemountReadOnly() const {
    return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  // And writable again.
  bool RemountWritable() const {
    return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, nullptr) == 0;
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace vtx::test
