// The file-system calls on Windows. Names come in as UTF-8 and go to the wide
// calls; bytes go through unchanged (binary mode); no handle is inherited by
// the processes a program starts; a file's identity is its volume's serial
// number and its file index, which is what device and inode are on POSIX.
#include "engine/os/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace vtx::os {
namespace {

// FILETIME counts 100 ns steps from 1601; the programs count ns from 1970.
constexpr std::int64_t kFileTimeTo1970 = 116444736000000000LL;

std::wstring Wide(const std::string& name) {
  if (name.empty()) return {};
  // UTF-8 first; a name that is not (typed in a console of another code
  // page on an older Windows) is taken in the ANSI code page.
  for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int size = ::MultiByteToWideChar(codePage, flags, name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (size <= 0) continue;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(codePage, flags, name.data(), static_cast<int>(name.size()), wide.data(), size);
    return wide;
  }
  return {};
}

std::string Narrow(const wchar_t* wide, std::size_t length) {
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string name(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), name.data(), size, nullptr, nullptr);
  return name;
}

// The errno value for the system's error code.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

int LastErrno() { return ErrnoOf(::GetLastError()); }

FileKind KindOf(DWORD attributes, bool followLinks) {
  if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kRegular;
}

std::int64_t Nanoseconds(const FILETIME& time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kFileTimeTo1970) * 100;
}

// Fills status from an open handle; false when the handle is no file (a
// pipe, a console, a device).
bool FillFromHandle(HANDLE handle, bool followLinks, FileStatus& status) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || ::GetFileInformationByHandle(handle, &info) == 0) return false;
  status.kind = KindOf(info.dwFileAttributes, followLinks);
  status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  status.modified = Nanoseconds(info.ftLastWriteTime);
  status.device = info.dwVolumeSerialNumber;
  status.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.hasIdentity = true;
  return true;
}

int Open(const std::string& path, int flags) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::_wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0 && errno == EACCES) {
    // A directory cannot be opened at all here: say so as POSIX would.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) errno = EISDIR;
  }
  return fd;
}

}  // namespace

int OpenToRead(const std::string& path) { return Open(path, _O_RDONLY); }

int MakeBlocking(int) { return 0; }

int OpenToWrite(const std::string& path) { return Open(path, _O_WRONLY | _O_CREAT | _O_TRUNC); }

int CreateNew(const std::string& path) { return Open(path, _O_WRONLY | _O_CREAT | _O_EXCL); }

int Close(int fd) { return ::_close(fd); }

std::int64_t Read(int fd, char* buffer, std::size_t size) {
  return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

std::int64_t Write(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

std::int64_t Seek(int fd, std::int64_t offset, int whence) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // Only a file on disk has a position; the C library would "seek" a pipe.
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) {
    errno = ESPIPE;
    return -1;
  }
  return ::_lseeki64(fd, offset, whence);
}

int StatusOf(int fd, FileStatus& status) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  if (FillFromHandle(handle, true, status)) return 0;
  // A pipe, a console or a device: no identity, and no size to go by.
  status = FileStatus{};
  return 0;
}

int StatusOf(const std::string& path, bool followLinks, FileStatus& status) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return ENOENT;
  // No access asked for: examining works on files open elsewhere, and on
  // folders (which need backup semantics to be opened at all).
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrno();
  const bool file = FillFromHandle(handle, followLinks, status);
  ::CloseHandle(handle);
  if (!file) status = FileStatus{};  // a device such as NUL
  return 0;
}

void UseBinaryStandardStreams() {
  for (const int fd : {0, 1, 2}) ::_setmode(fd, _O_BINARY);
}

int MakeDirectory(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return ENOENT;
  return ::CreateDirectoryW(wide.c_str(), nullptr) != 0 ? 0 : LastErrno();
}

int RemoveFile(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return ENOENT;
  return ::DeleteFileW(wide.c_str()) != 0 ? 0 : LastErrno();
}

int RemoveDirectory(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return ENOENT;
  return ::RemoveDirectoryW(wide.c_str()) != 0 ? 0 : LastErrno();
}

int Rename(const std::string& from, const std::string& to) {
  const std::wstring wideFrom = Wide(from);
  const std::wstring wideTo = Wide(to);
  if (wideFrom.empty() || wideTo.empty()) return ENOENT;
  return ::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : LastErrno();
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  const std::wstring wideFrom = Wide(from);
  const std::wstring wideTo = Wide(to);
  if (wideFrom.empty() || wideTo.empty()) return ENOENT;
  return ::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0) != 0 ? 0 : LastErrno();
}

int OpenRegularToRead(const std::string& path) {
  FileStatus status;
  if (const int code = StatusOf(path, false, status); code != 0) {
    errno = code;
    return -1;
  }
  if (status.kind != FileKind::kRegular) {
    errno = status.kind == FileKind::kDirectory ? EISDIR : EINVAL;
    return -1;
  }
  return OpenToRead(path);
}

int RemoveBelow(const std::string& top, std::string_view relative, bool folder) {
  FileStatus status;
  if (const int code = StatusOf(top, true, status); code != 0) return code == ENOENT ? 0 : code;
  std::string path = top;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find_first_of("/\\", start);
    path += '\\';
    path.append(relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (const int code = StatusOf(path, false, status); code != 0) return code == ENOENT ? 0 : code;
    if (slash == std::string_view::npos) break;
    // Each folder on the way is looked at without following it.
    if (status.kind == FileKind::kLink) return ELOOP;
    if (status.kind != FileKind::kDirectory) return 0;  // its folder is gone, so is it
    start = slash + 1;
  }
  if (folder) return status.kind == FileKind::kDirectory ? RemoveDirectory(path) : 0;
  if (status.kind != FileKind::kRegular && status.kind != FileKind::kLink) return 0;  // not a file
  const int code = RemoveFile(path);
  // A link to a folder goes the way a folder does.
  if (code == EACCES && status.kind == FileKind::kLink && RemoveDirectory(path) == 0) return 0;
  return code == ENOENT ? 0 : code;
}

int ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
  std::wstring pattern = Wide(path.empty() ? std::string(".") : path);
  if (pattern.empty()) return ENOENT;
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return 0;  // nothing at all, not even "."
    // A file named as a folder says "path not found" or "invalid name".
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    return ErrnoOf(error);
  }
  int result = 0;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({Narrow(name.data(), name.size()), KindOf(found.dwFileAttributes, false)});
  } while (::FindNextFileW(search, &found) != 0);
  if (::GetLastError() != ERROR_NO_MORE_FILES) result = LastErrno();
  ::FindClose(search);
  return result;
}

std::filesystem::path PathOf(const std::string& name) { return std::filesystem::path(Wide(name)); }

std::string NameOf(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  return Narrow(wide.data(), wide.size());
}

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

bool ProcessIsGone(long pid) {
  if (pid <= 0) return false;
  const HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

}  // namespace vtx::os
