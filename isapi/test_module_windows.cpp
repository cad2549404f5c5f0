#include "isapi/test_module.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "cgi/windows_test_tree.h"
#include "cgi/windows_text.h"

namespace vtx::isapi::testing {
namespace {

// The server's side of the interface, declared here as IIS declares it and
// not through isapi/httpext.h, so that a header that lost its WINAPI (and
// a module built from it) cannot pass unnoticed on 32-bit Windows.
static_assert(std::is_same_v<PFN_GETEXTENSIONVERSION, BOOL(__stdcall*)(HSE_VERSION_INFO*)>);
static_assert(std::is_same_v<PFN_HTTPEXTENSIONPROC, DWORD(__stdcall*)(EXTENSION_CONTROL_BLOCK*)>);
static_assert(std::is_same_v<PFN_WRITECLIENT, BOOL(__stdcall*)(HCONN, LPVOID, LPDWORD, DWORD)>);
static_assert(std::is_same_v<PFN_READCLIENT, BOOL(__stdcall*)(HCONN, LPVOID, LPDWORD)>);
static_assert(std::is_same_v<PFN_GETSERVERVARIABLE, BOOL(__stdcall*)(HCONN, LPSTR, LPVOID, LPDWORD)>);
static_assert(
    std::is_same_v<PFN_SERVERSUPPORTFUNCTION, BOOL(__stdcall*)(HCONN, DWORD, LPVOID, LPDWORD, LPDWORD)>);

#if defined(__i386__)
// Calls function with one argument the way a __stdcall caller does and
// gives back how far the stack pointer ended up from where the caller left
// it: 0 when the callee took its argument off, as __stdcall requires, -4
// for a callee of the C convention. The stack pointer is put back either
// way, so that the test can report instead of crashing.
std::uintptr_t CallMeasuringStack(void* function, void* argument, long& moved) {
  std::uintptr_t result;
  long delta;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %[argument]\n\t"
      "call *%[function]\n\t"
      "movl %%esp, %[delta]\n\t"
      "subl %%esi, %[delta]\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), [delta] "=&r"(delta)
      : [function] "r"(function), [argument] "r"(argument)
      : "esi", "ecx", "edx", "memory", "cc");
  moved = delta;
  return result;
}

template <typename Function>
std::uintptr_t CallAsTheServer(Function function, void* argument, const char* name) {
  long moved = 0;
  const std::uintptr_t result = CallMeasuringStack(reinterpret_cast<void*>(function), argument, moved);
  if (moved != 0) {
    throw std::logic_error(std::string(name) + " left the stack pointer " + std::to_string(moved) +
                           " bytes off: it is not __stdcall");
  }
  return result;
}
#endif

}  // namespace

TestModule::TestModule(const std::string& path) {
  std::wstring wide;
  if (!cgi::WidenAnsi(path, wide)) throw std::runtime_error("module path is no ANSI text: " + path);
  const HMODULE module = ::LoadLibraryW(wide.c_str());
  if (!module) throw std::runtime_error("LoadLibrary " + path + ": " + cgi::SystemMessage(::GetLastError()));
  handle_ = module;
  // By their plain names, as IIS looks them up.
  getVersion_ = reinterpret_cast<PFN_GETEXTENSIONVERSION>(
      reinterpret_cast<void*>(::GetProcAddress(module, "GetExtensionVersion")));
  proc_ = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(
      reinterpret_cast<void*>(::GetProcAddress(module, "HttpExtensionProc")));
  if (!getVersion_ || !proc_) {
    ::FreeLibrary(module);
    throw std::runtime_error("entry points missing under their plain names in " + path);
  }
}

TestModule::~TestModule() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

#if defined(__i386__)
BOOL TestModule::GetExtensionVersion(HSE_VERSION_INFO* info) const {
  return static_cast<BOOL>(CallAsTheServer(getVersion_, info, "GetExtensionVersion"));
}
DWORD TestModule::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) const {
  return static_cast<DWORD>(CallAsTheServer(proc_, ecb, "HttpExtensionProc"));
}
#else
BOOL TestModule::GetExtensionVersion(HSE_VERSION_INFO* info) const { return getVersion_(info); }
DWORD TestModule::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) const { return proc_(ecb); }
#endif

std::string BuiltFile(const std::string& file) { return cgi::testing::ProgramFolder() + file; }

std::string ModuleServing(const std::string& file, const std::string& folder) {
  const std::string copy = folder + "\\" + file;
  std::wstring from;
  std::wstring to;
  if (!cgi::WidenAnsi(BuiltFile(file), from) || !cgi::WidenAnsi(copy, to) ||
      !::CopyFileW(cgi::OpenablePath(from).c_str(), cgi::OpenablePath(to).c_str(), FALSE)) {
    throw std::runtime_error("cannot copy " + BuiltFile(file) + " to " + copy + ": " +
                             cgi::SystemMessage(::GetLastError()));
  }
  return copy;
}

}  // namespace vtx::isapi::testing
