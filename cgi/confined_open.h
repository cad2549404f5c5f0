// Opening a requested source file without leaving the serving directory:
// the one opener of vtxcgi and of the VTXISAPI module, one file per platform
// (confined_open_posix.cpp, confined_open_windows.cpp). No name a web client
// sends (absolute, climbing, through a link, on Windows a drive, stream,
// device or junction) reads a file outside, checked on the file actually
// opened. UniqueFd owns one descriptor (C runtime's on Windows); no state.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace vtx::cgi {

// One owned file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release();
  // Closes the descriptor; returns the system's error code, or 0.
  int Close();

 private:
  int fd_ = -1;
};

// How the confinement is enforced: by the kernel's path resolution
// (openat2 with RESOLVE_BENEATH), or, where the kernel lacks it, by refusing
// names that climb out and then checking where the opened file really lies.
// Windows has only the second road and takes every value for it.
enum class ConfineBy { kBest, kKernel, kCheck };

// Opens the directory that names are resolved against. On failure returns
// no descriptor and sets error.
UniqueFd OpenServingDirectory(const std::string& path, std::error_code& error);

// Opens name, relative to the directory directoryFd, for reading. Returns the
// descriptor of a regular file inside that directory, or none with error set:
// EXDEV when the name or a link leads outside, EISDIR for a directory,
// EINVAL for other non-regular files or a name holding a NUL byte, or the
// system's reason (ENOENT, EACCES, ENAMETOOLONG...). On Windows the name is
// text in the ANSI code page; EXDEV also answers a drive or a stream (any
// ":"), EINVAL a device name (NUL, CON, COM1...) and a character that no
// file name holds.
UniqueFd OpenConfined(int directoryFd, std::string_view name, std::error_code& error,
                      ConfineBy method = ConfineBy::kBest);

// The two steps for one request: name opened inside the folder path, which
// is open only meanwhile; an empty UniqueFd (and error) when either fails.
inline UniqueFd OpenServedFile(const std::string& path, std::string_view name, std::error_code& error) {
  const UniqueFd directory = OpenServingDirectory(path, error);
  return directory ? OpenConfined(directory.get(), name, error) : UniqueFd();
}

}  // namespace vtx::cgi
