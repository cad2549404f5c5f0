#include "isapi/host_module.h"

#include <dlfcn.h>

namespace vtx::isapi {

std::unique_ptr<ExtensionModule> ExtensionModule::Load(const std::string& path,
                                                       std::string& error) {
  // A name without a slash would make dlopen search the library path; the
  // host loads exactly the file it was given.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    error = "cannot load module '" + path + "': " + (reason ? reason : "unknown error");
    return nullptr;
  }
  auto getVersion =
      reinterpret_cast<PFN_GETEXTENSIONVERSION>(::dlsym(handle, "GetExtensionVersion"));
  auto proc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(::dlsym(handle, "HttpExtensionProc"));
  if (!getVersion || !proc) {
    error = "module '" + path + "' is not an ISAPI extension: it lacks " +
            (!getVersion ? "GetExtensionVersion" : "HttpExtensionProc");
    ::dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<ExtensionModule>(new ExtensionModule(handle, getVersion, proc));
}

ExtensionModule::~ExtensionModule() { ::dlclose(handle_); }

}  // namespace vtx::isapi
