#include "isapi/serving_folder.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <system_error>

#include "cgi/confined_open.h"
#include "cgi/confined_open_windows.h"
#include "cgi/windows_names.h"

namespace vtx::isapi {
namespace {

// The longest path the wide calls take, its end included.
constexpr std::size_t kLongestPath = 32768;

// The folder holding this module's file, in the extended-length form so
// that a folder past MAX_PATH opens too; empty when the system cannot say.
// The module is found by an address inside it: the process that loaded it
// (IIS's worker, the host, a test) may hold other modules of the same name.
std::wstring ResolveModuleFolder() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ResolveModuleFolder), &self)) {
    return {};
  }
  // A name that does not fit comes back cut to the buffer's size (without
  // its end before Vista): grown until it fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= kLongestPath) return {};
    path.resize(2 * path.size());
  }
  return cgi::ExtendedLengthPath(cgi::FolderOfFile(path));
}

// Resolved on the first request: the name the module was loaded by stays
// its name while it is loaded.
const std::wstring& ModuleFolder() {
  static const std::wstring folder = ResolveModuleFolder();
  return folder;
}

}  // namespace

std::unique_ptr<SourceFile> OpenServedSource(const std::string& name) {
  const std::wstring& folder = ModuleFolder();
  if (folder.empty()) return nullptr;
  std::error_code error;
  const cgi::UniqueFd directory = cgi::OpenServingFolder(folder, error);
  if (!directory) return nullptr;
  return OpenConfinedSourceIn(directory.get(), name);
}

}  // namespace vtx::isapi
