/*
 * Puts on disk what the Windows tests need: a small serving tree, junctions, and folders and files
 * whose paths go past MAX_PATH. Names are widened with WidenAnsi before the Win32 file calls, and
 * long ones go through ExtendedLengthPath or OpenablePath. What a system may lack comes back as
 * false or nullopt with reason filled in, while a fixture that cannot be made throws.
 * PlacesPathsPastMaxPath needs a folder that exists already, such as one from MakeLongFolder.
 */
#include "cgi/windows_test_tree.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "cgi/windows_names.h"
#include "cgi/windows_text.h"

namespace vtx::cgi::testing {

namespace fs = std::filesystem;

// The folders, serve among them as the parent of sub, must exist before the writes, because an
// ofstream makes none. outside.pas goes through dir_, since Write puts names below serve_.
WindowsTestTree::WindowsTestTree() : root_(dir_.path()), serve_(dir_ / "serve") {
  fs::create_directories(fs::path(serve_) / "sub");
  fs::create_directories(fs::path(serve_) / "dir");
  dir_.Write("outside.pas", "secret\r\n");
  Write("test.pas", "begin\r\nend.\r\n");
  Write("sub/test.pas", "program Sub;\r\n");
  Write("my test.pas", "begin\r\n");
  Write("empty.pas", "");
}

void WindowsTestTree::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(fs::path(serve_) / name, std::ios::binary);
  out << bytes;
  // flush brings out an error in bytes still buffered, and a file that never opened fails here
  // too.
  if (!out.flush()) throw std::runtime_error("cannot write " + name);
}

bool MakeJunction(const std::string& link, const std::string& target, std::string& reason) {
  std::wstring wideLink;
  std::wstring wideTarget;
  if (!WidenAnsi(link, wideLink) || !WidenAnsi(fs::absolute(target).string(), wideTarget)) {
    reason = "names not in the ANSI code page";
    return false;
  }
  if (!::CreateDirectoryW(wideLink.c_str(), nullptr)) {
    reason = "cannot make " + link + ": " + SystemMessage(::GetLastError());
    return false;
  }
  // Backup semantics are needed to open a folder at all, and the reparse flag opens the link
  // itself rather than what it leads to.
  const HANDLE folder = ::CreateFileW(wideLink.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    reason = "cannot open " + link + ": " + SystemMessage(::GetLastError());
    ::RemoveDirectoryW(wideLink.c_str());
    return false;
  }
  // A mount point's reparse data: the tag, then the substitute name ("\??\"
  // and the target) and an empty print name, both zero-terminated.
  const std::wstring substitute = L"\\??\\" + wideTarget;
  // For the target C:\t the substitute name has 8 characters: nameBytes is 16, pathBytes 20, the
  // buffer 36 bytes and dataLength 28, which leaves out the first 8. The offsets become 0, 16, 18,
  // 0. The buffer's zero fill supplies both terminators.
  const std::size_t nameBytes = substitute.size() * sizeof(wchar_t);
  const std::size_t pathBytes = nameBytes + 2 * sizeof(wchar_t);
  std::vector<unsigned char> data(8 + 8 + pathBytes, 0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const auto dataLength = static_cast<WORD>(8 + pathBytes);
  const WORD offsets[4] = {0, static_cast<WORD>(nameBytes), static_cast<WORD>(nameBytes + sizeof(wchar_t)), 0};
  std::memcpy(data.data(), &tag, 4);
  std::memcpy(data.data() + 4, &dataLength, 2);
  std::memcpy(data.data() + 8, offsets, sizeof offsets);
  std::memcpy(data.data() + 16, substitute.data(), nameBytes);
  DWORD returned = 0;
  const BOOL made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                      nullptr, 0, &returned, nullptr);
  // Read before CloseHandle, which may change the last error.
  const DWORD failure = ::GetLastError();
  ::CloseHandle(folder);
  if (!made) {
    reason = "this system makes no junctions: " + SystemMessage(failure);
    ::RemoveDirectoryW(wideLink.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> LinkTree(std::string& reason) {
  const char* unixPath = std::getenv("VTX_LINK_TREE");
  if (!unixPath || !*unixPath) {
    reason = "VTX_LINK_TREE is not set (isapi/windows-tests makes the tree of links)";
    return std::nullopt;
  }
  // Under Wine the runner's path is a POSIX one; Wine's loader says which
  // Windows path reaches it.
  using ToDosName = LPWSTR(CDECL*)(LPCSTR);
  const auto toDos = reinterpret_cast<ToDosName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  // Only Wine's kernel32 exports this function; elsewhere the variable must hold a Windows path
  // already.
  if (!toDos) return std::string(unixPath);
  const LPWSTR dosName = toDos(unixPath);
  if (!dosName) {
    reason = std::string("Wine has no Windows path for ") + unixPath;
    return std::nullopt;
  }
  const std::string path = fs::path(dosName).string();
  ::HeapFree(::GetProcessHeap(), 0, dosName);
  return path;
}

// Each turn adds a separator and 60 letters: a parent of 20 characters and a length of 300 take
// five turns and end at 325. A parent long enough already comes back with nothing made.
// CreateDirectoryW makes one level, so parent must exist.
std::string MakeLongFolder(const std::string& parent, std::size_t length) {
  std::string folder = fs::absolute(parent).string();
  for (char part = 'a'; folder.size() < length; ++part) {
    folder += "\\" + std::string(60, part);
    std::wstring wide;
    // Always in the extended form: a plain one takes no folder past
    // MAX_PATH - 12.
    if (!WidenAnsi(folder, wide) || !::CreateDirectoryW(ExtendedLengthPath(FullPathName(wide)).c_str(), nullptr)) {
      throw std::runtime_error("cannot make " + folder + ": " + SystemMessage(::GetLastError()));
    }
  }
  return folder;
}

void WriteLongPathFile(const std::string& path, const std::string& bytes) {
  std::wstring wide;
  const HANDLE file = WidenAnsi(path, wide) ? ::CreateFileW(OpenablePath(wide).c_str(), GENERIC_WRITE, 0, nullptr,
                                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                                            : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot make " + path + ": " + SystemMessage(::GetLastError()));
  }
  DWORD written = 0;
  // WriteFile can succeed with fewer bytes, so the count is compared too; the throw waits until
  // the handle is closed.
  const BOOL whole = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size();
  ::CloseHandle(file);
  if (!whole) throw std::runtime_error("cannot write " + path);
}

bool PlacesPathsPastMaxPath(const std::string& longFolder, std::string& reason) {
  std::wstring wide;
  if (!WidenAnsi(longFolder, wide)) {
    reason = "names not in the ANSI code page";
    return false;
  }
  const HANDLE folder = ::CreateFileW(OpenablePath(wide).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    reason = "cannot open " + longFolder + ": " + SystemMessage(::GetLastError());
    return false;
  }
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  const DWORD failure = ::GetLastError();
  ::CloseHandle(folder);
  // 0 is a failure, and a length not below the buffer's size means that the path did not fit.
  if (length == 0 || length >= path.size()) {
    reason = "this system tells no final path past MAX_PATH (" + SystemMessage(failure) + "), which Windows does";
    return false;
  }
  return true;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw std::runtime_error("GetModuleFileNameW failed");
    // A name that does not fit is cut and the returned length equals the buffer's size, so only a
    // smaller one proves it whole; otherwise the buffer grows from 260 to 520 and on.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return fs::path(path).parent_path().string() + "\\";
}

}  // namespace vtx::cgi::testing
