// The extension as a server loads it, for the tests: the module file, its
// two entry points looked up by their plain names, and calls through them.
//
// One implementation per platform: test_module_posix.cpp (dlopen) and
// test_module_windows.cpp (LoadLibraryW, GetProcAddress, and on 32-bit a
// check that each call leaves the stack where the server's __stdcall call
// expects it). A TestModule may be called from several threads at once.
#pragma once

#include <string>

#include "isapi/httpext.h"

namespace vtx::isapi::testing {

class TestModule {
 public:
  // Loads the module file at path. Throws std::runtime_error when it cannot
  // be loaded or lacks an entry point.
  explicit TestModule(const std::string& path);
  ~TestModule();
  TestModule(const TestModule&) = delete;
  TestModule& operator=(const TestModule&) = delete;

  // Call the entry points as a server does. Throw std::logic_error when a
  // call left the stack pointer elsewhere than the server's convention
  // expects (the calls cannot go wrong that way outside 32-bit Windows).
  BOOL GetExtensionVersion(HSE_VERSION_INFO* info) const;
  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) const;

 private:
  void* handle_ = nullptr;
  PFN_GETEXTENSIONVERSION getVersion_ = nullptr;
  PFN_HTTPEXTENSIONPROC proc_ = nullptr;
};

// Where the tests find a file the build made: file itself on POSIX systems
// (the build passes its whole path), and on Windows the file of that name
// beside the test program, whose own folder the build cannot name in the
// paths Wine gives.
std::string BuiltFile(const std::string& file);

// The module file of that name to load for serving folder: the built one on
// POSIX systems, where the module serves the current directory; on Windows,
// where it serves the folder that holds it, a copy of the built one placed
// in folder (and removed with it). Throws std::runtime_error when the copy
// cannot be made.
std::string ModuleServing(const std::string& file, const std::string& folder);

}  // namespace vtx::isapi::testing
