/*
 * Loads the module with dlopen, takes both entry points from it with dlsym and calls straight
 * through those pointers, with no check of the stack around a call.
 */
#include "isapi/test_module.h"

#include <dlfcn.h>

#include <stdexcept>

namespace vtx::isapi::testing {

TestModule::TestModule(const std::string& path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
  getVersion_ = reinterpret_cast<PFN_GETEXTENSIONVERSION>(::dlsym(handle_, "GetExtensionVersion"));
  proc_ = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(::dlsym(handle_, "HttpExtensionProc"));
  // A constructor that throws gets no destructor call, so the handle is closed here before the
  // throw.
  if (!getVersion_ || !proc_) {
    ::dlclose(handle_);
    throw std::runtime_error("entry points missing");
  }
}

TestModule::~TestModule() { ::dlclose(handle_); }

BOOL TestModule::GetExtensionVersion(HSE_VERSION_INFO* info) const { return getVersion_(info); }
DWORD TestModule::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) const { return proc_(ecb); }

std::string BuiltFile(const std::string& file) { return file; }

std::string ModuleServing(const std::string& file, const std::string&) { return BuiltFile(file); }

}  // namespace vtx::isapi::testing
