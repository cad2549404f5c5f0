// The Windows opener: the name is checked as Windows would read it, the
// file is opened with CreateFileW below the serving folder, and then the
// opened file's own final path must lie inside that folder, so that a
// junction, a symbolic link or any other reparse point that leads out is
// refused like a link on POSIX systems, whatever was swapped in meanwhile.
#include "cgi/confined_open.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "cgi/confined_open_windows.h"
#include "cgi/windows_names.h"
#include "cgi/windows_text.h"

namespace vtx::cgi {
namespace {

std::error_code Errno(int code) { return {code, std::generic_category()}; }

// The errno value that says what a failed Win32 file call means here.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME:  // too many reparse points in a row
      return ELOOP;
    default:
      return EIO;
  }
}

// Closes a handle unless released.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE handle) : handle_(handle) {}
  ~HandleGuard() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// The ordinary form of where the open handle lies, links resolved; empty
// when the system cannot tell or gives a form that cannot be placed.
std::wstring PlainPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return PlainFinalPath(path);
    }
    path.resize(length);  // too small: length is the size it needs, its end included
  }
  return {};
}

bool SameNameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && a.size() <= INT_MAX &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// A C runtime descriptor that takes handle over from the guard, reading
// bytes unchanged; -1 (the guard keeping the handle) when the runtime has
// no descriptor left.
int DescriptorOf(HandleGuard& handle) {
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
  if (fd >= 0) handle.Release();
  return fd;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

UniqueFd OpenServingDirectory(const std::string& path, std::error_code& error) {
  std::wstring wide;
  if (path.empty() || path.find('\0') != std::string::npos || !WidenAnsi(path, wide)) {
    error = Errno(path.empty() ? ENOENT : EINVAL);
    return {};
  }
  return OpenServingFolder(wide, error);
}

UniqueFd OpenServingFolder(const std::wstring& path, std::error_code& error) {
  if (path.empty() || path.find(L'\0') != std::wstring::npos) {
    error = Errno(path.empty() ? ENOENT : EINVAL);
    return {};
  }
  // A folder opens only with backup semantics; asking for its attributes
  // alone grants no reading of anything in it.
  HandleGuard folder(::CreateFileW(OpenablePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder.get() == INVALID_HANDLE_VALUE) {
    error = Errno(ErrnoOf(::GetLastError()));
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = Errno(ENOTDIR);
    return {};
  }
  const int fd = DescriptorOf(folder);
  error = fd < 0 ? Errno(EMFILE) : std::error_code{};
  return UniqueFd(fd);
}

UniqueFd OpenConfined(int directoryFd, std::string_view name, std::error_code& error, ConfineBy) {
  error.clear();
  if (name.empty()) {
    error = Errno(ENOENT);
    return {};
  }
  std::wstring wide;
  if (name.find('\0') != std::string_view::npos || !WidenAnsi(name, wide)) {
    error = Errno(EINVAL);
    return {};
  }
  if (const int refusal = RefusalOfWindowsName(wide); refusal != 0) {
    error = Errno(refusal);
    return {};
  }
  const auto directory = reinterpret_cast<HANDLE>(::_get_osfhandle(directoryFd));
  if (directory == INVALID_HANDLE_VALUE) {
    error = Errno(EBADF);
    return {};
  }
  // Opened by the folder's own resolved path, which is also what the file's
  // path is compared with: the name's parts are the only thing left for the
  // Win32 layer to read, and they were checked above.
  const std::wstring folder = PlainPathOf(directory);
  if (folder.empty()) {
    error = Errno(EIO);
    return {};
  }
  std::wstring joined = folder;
  if (joined.back() != L'\\') joined += L'\\';
  for (const wchar_t c : wide) joined += c == L'/' ? L'\\' : c;
  const std::wstring path = OpenablePath(joined);

  HandleGuard file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD failure = ::GetLastError();
    // A folder does not open as a file: it answers "access denied" like a
    // file this user may not read, and is told apart by its attributes.
    const DWORD attributes = failure == ERROR_ACCESS_DENIED ? ::GetFileAttributesW(path.c_str())
                                                            : INVALID_FILE_ATTRIBUTES;
    const bool folderNamed = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    error = Errno(folderNamed ? EISDIR : ErrnoOf(failure));
    return {};
  }
  // Devices, pipes and consoles are no source files.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    error = Errno(EINVAL);
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    error = Errno(ErrnoOf(::GetLastError()));
    return {};
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = Errno(EISDIR);
    return {};
  }
  // Where the file really lies; when that cannot be told it is treated as
  // lying outside.
  if (!LiesBelow(PlainPathOf(file.get()), folder, SameNameIgnoringCase)) {
    error = Errno(EXDEV);
    return {};
  }
  const int fd = DescriptorOf(file);
  if (fd < 0) {
    error = Errno(EMFILE);
    return {};
  }
  return UniqueFd(fd);
}

}  // namespace vtx::cgi
