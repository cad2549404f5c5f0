// A loaded ISAPI extension: the shared object or DLL and its two entry
// points, looked up by their plain names.
//
// Owns the loader's handle (dlopen, LoadLibraryExW on Windows: one file per
// platform, host_module_posix.cpp and host_module_windows.cpp) and lets go
// of it when destroyed; the entry points may be called from any thread
// while the object lives (the extension serialises its own requests).
#pragma once

#include <memory>
#include <string>

#include "isapi/httpext.h"

namespace vtx::isapi {

class ExtensionModule {
 public:
  // Loads path and looks up GetExtensionVersion and HttpExtensionProc.
  // Returns null with error set to a one-line reason when either fails.
  static std::unique_ptr<ExtensionModule> Load(const std::string& path, std::string& error);
  ~ExtensionModule();
  ExtensionModule(const ExtensionModule&) = delete;
  ExtensionModule& operator=(const ExtensionModule&) = delete;

  BOOL GetExtensionVersion(HSE_VERSION_INFO& info) const { return getVersion_(&info); }
  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK& ecb) const { return proc_(&ecb); }

 private:
  ExtensionModule(void* handle, PFN_GETEXTENSIONVERSION getVersion, PFN_HTTPEXTENSIONPROC proc)
      : handle_(handle), getVersion_(getVersion), proc_(proc) {}

  void* handle_;
  PFN_GETEXTENSIONVERSION getVersion_;
  PFN_HTTPEXTENSIONPROC proc_;
};

}  // namespace vtx::isapi
