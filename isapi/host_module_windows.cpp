#include "isapi/host_module.h"

#include <windows.h>

#include "cgi/windows_text.h"

namespace vtx::isapi {

std::unique_ptr<ExtensionModule> ExtensionModule::Load(const std::string& path,
                                                       std::string& error) {
  // A bare name would make the loader search the system's folders first;
  // the host loads exactly the file it was given, and that file's own
  // dependencies are looked for beside it.
  std::wstring wide;
  const std::wstring full = cgi::WidenAnsi(path, wide) ? cgi::FullPathName(wide) : std::wstring();
  if (full.empty()) {
    error = "cannot load module '" + path + "': not a file name";
    return nullptr;
  }
  const HMODULE handle = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!handle) {
    error = "cannot load module '" + path + "': " + cgi::SystemMessage(::GetLastError());
    return nullptr;
  }
  // By their plain names, as a web server looks them up.
  auto getVersion = reinterpret_cast<PFN_GETEXTENSIONVERSION>(
      reinterpret_cast<void*>(::GetProcAddress(handle, "GetExtensionVersion")));
  auto proc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(
      reinterpret_cast<void*>(::GetProcAddress(handle, "HttpExtensionProc")));
  if (!getVersion || !proc) {
    error = "module '" + path + "' is not an ISAPI extension: it lacks " +
            (!getVersion ? "GetExtensionVersion" : "HttpExtensionProc");
    ::FreeLibrary(handle);
    return nullptr;
  }
  return std::unique_ptr<ExtensionModule>(new ExtensionModule(handle, getVersion, proc));
}

ExtensionModule::~ExtensionModule() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

}  // namespace vtx::isapi
