#include "isapi/host_system.h"

#include <windows.h>

#include <csignal>

#include "cgi/windows_names.h"
#include "cgi/windows_text.h"

namespace vtx::isapi {
namespace {

// Which folder a path reaches, whatever spelling, link or junction it takes
// there: its volume and its number on that volume.
struct FolderIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// Tells which folder path is; false with reason set when it cannot be
// opened or is no folder.
bool IdentifyFolder(const std::wstring& path, FolderIdentity& identity, std::string& reason) {
  // A folder opens only with backup semantics; its attributes are all it
  // is asked for.
  const HANDLE folder = ::CreateFileW(cgi::OpenablePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    reason = cgi::SystemMessage(::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = ::GetFileInformationByHandle(folder, &info);
  const DWORD failure = ::GetLastError();
  ::CloseHandle(folder);
  if (!known) {
    reason = cgi::SystemMessage(failure);
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    reason = "not a folder";
    return false;
  }
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

}  // namespace

// Windows has no limit of open handles that a process could raise; the
// figure is the one the POSIX host takes for an unlimited system.
std::size_t RaiseConnectionRoom() { return 1000000; }

bool PrepareRoot(const std::string& root, const std::string& modulePath, std::string& message) {
  // Without --root the module's folder is served, which the module finds
  // by itself.
  if (root.empty()) return true;
  std::wstring wideRoot;
  std::wstring wideModule;
  FolderIdentity rootFolder;
  FolderIdentity moduleFolder;
  std::string reason = "not a name in the ANSI code page";
  if (!cgi::WidenAnsi(root, wideRoot) || !IdentifyFolder(wideRoot, rootFolder, reason)) {
    message = "cannot enter root directory '" + root + "': " + reason;
    return false;
  }
  // The module was loaded by this full path (ExtensionModule::Load), and
  // the current directory has not changed since.
  const std::wstring folderOfModule =
      cgi::WidenAnsi(modulePath, wideModule) ? cgi::FolderOfFile(cgi::FullPathName(wideModule)) : std::wstring();
  if (folderOfModule.empty() || !IdentifyFolder(folderOfModule, moduleFolder, reason) ||
      rootFolder != moduleFolder) {
    message = "--root '" + root + "' is not the folder of module '" + modulePath +
              "': on Windows the module serves the folder that holds it, as under IIS; put the DLL in the "
              "folder it is to serve and leave out --root";
    return false;
  }
  return true;
}

// A write to a closed connection fails by itself.
void IgnoreBrokenPipes() {}

// Ctrl+C, Ctrl+Break (also sent when the console closes) and the signal a
// program raises to end the host.
std::vector<int> StopSignals() { return {SIGINT, SIGTERM, SIGBREAK}; }

std::vector<int> IgnoredSignals() { return {}; }

bool ReuseListeningAddress() { return false; }

const char* TemporaryFolderVariable() { return "TEMP"; }

void ReturnLargeBlocksToTheSystem() {}

// Windows keeps no count of a socket's unacknowledged bytes that a program
// can read: progress is then what each completed write shows.
std::int64_t UnsentBytes(std::uintptr_t) { return -1; }

std::string FileNameOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace vtx::isapi
