// What only Windows can ask of VTXISAPI.dll: its export table, the folder it
// serves (the one holding it, as IIS deploys it, not the current one), the
// names only Windows has (drives, streams, devices, "\" paths, junctions)
// and the links Wine follows, and the lock check in a child process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cgi/windows_test_tree.h"
#include "cgi/windows_text.h"
#include "isapi/extension_calls.h"
#include "isapi/test_module.h"
#include "isapi/test_support.h"

namespace vtx::isapi {
namespace {

using testing::BuiltFile;
using testing::EnginePage;
using testing::Extension;
using testing::ExpectedIoBody;
using testing::ModuleServing;
using testing::Page;
using testing::Request;
using testing::Response;
using testing::ScopedChdir;
using testing::TempDir;
using testing::TestModule;
using testing::WriteFile;

// The names in the export table of the loaded module file.
std::set<std::string> ExportedNames(HMODULE module) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::set<std::string> names;
  if (entry.Size == 0) return names;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* nameAddresses = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    names.insert(reinterpret_cast<const char*>(base + nameAddresses[i]));
  }
  return names;
}

TEST(ExtensionModule, ExportsExactlyTheTwoEntryPointsUnderTheirPlainNames) {
  const TestModule loaded(BuiltFile(VTXISAPI_MODULE));  // finds both by their plain names
  std::wstring name;
  ASSERT_TRUE(cgi::WidenAnsi(VTXISAPI_MODULE, name));
  const HMODULE module = ::GetModuleHandleW(name.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ExportedNames(module), (std::set<std::string>{"GetExtensionVersion", "HttpExtensionProc"}));
  for (const char* decorated : {"_GetExtensionVersion@4", "GetExtensionVersion@4", "_HttpExtensionProc@4",
                                "HttpExtensionProc@4"}) {
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(module, decorated)), nullptr) << decorated;
  }
}

TEST(ExtensionModule, EntryPointsLeaveTheStackAsTheServersCallExpects) {
  // On 32-bit every call of TestModule checks the stack pointer after it;
  // these two calls make sure both entry points are among them.
  const TestModule module(BuiltFile(VTXISAPI_MODULE));
  HSE_VERSION_INFO info{};
  EXPECT_NO_THROW(EXPECT_EQ(module.GetExtensionVersion(&info), TRUE));
  EXPECT_NO_THROW(EXPECT_EQ(module.HttpExtensionProc(nullptr), static_cast<DWORD>(HSE_STATUS_ERROR)));
}

TEST_F(Extension, ServesTheFolderHoldingItNotTheCurrentOne) {
  WriteFile("beside.pas", "program Beside;\r\n");
  const TempDir elsewhere;
  WriteFile(elsewhere / "only-here.pas", "program OnlyHere;\r\n");
  WriteFile(elsewhere / "beside.pas", "program NotThisOne;\r\n");
  const ScopedChdir cd(elsewhere.path());
  EXPECT_EQ(Response(Request(module_, "only-here.pas")), Page(ExpectedIoBody("only-here.pas")));
  EXPECT_EQ(Response(Request(module_, "beside.pas")), Page(EnginePage(dir_ / "beside.pas", "beside.pas")));
}

TEST(ExtensionModule, ServesTheFolderHoldingItPastMaxPath) {
  // The module's own name is past MAX_PATH too, and must come back whole.
  const TempDir dir;
  const std::string folder = cgi::testing::MakeLongFolder(dir.path(), 300);
  if (std::string reason; !cgi::testing::PlacesPathsPastMaxPath(folder, reason)) GTEST_SKIP() << reason;
  const std::string source = "program Deep;\r\nbegin\r\nend.\r\n";
  cgi::testing::WriteLongPathFile(folder + "\\deep.pas", source);
  WriteFile(dir / "deep.pas", source);  // the oracle's copy, in a folder the module does not serve
  const std::string file = ModuleServing(VTXISAPI_MODULE, folder);
  std::unique_ptr<TestModule> module;
  try {
    module = std::make_unique<TestModule>(file);
  } catch (const std::runtime_error& failure) {
    GTEST_SKIP() << "this system loads no module from a path past MAX_PATH: " << failure.what();
  }
  EXPECT_EQ(Response(Request(*module, "deep.pas")), Page(EnginePage(dir / "deep.pas", "deep.pas")));
  EXPECT_EQ(Response(Request(*module, "missing.pas")), Page(ExpectedIoBody("missing.pas")));
}

// The module copied into a folder the test does not own, loaded from there,
// and its copy removed again when done.
class ModuleIn {
 public:
  explicit ModuleIn(const std::string& folder) : file_(ModuleServing(VTXISAPI_MODULE, folder)) {
    try {
      module_ = std::make_unique<TestModule>(file_);
    } catch (...) {
      Remove();
      throw;
    }
  }
  ~ModuleIn() {
    module_.reset();
    Remove();
  }
  ModuleIn(const ModuleIn&) = delete;
  ModuleIn& operator=(const ModuleIn&) = delete;

  const TestModule& get() const { return *module_; }

 private:
  void Remove() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }

  std::string file_;
  std::unique_ptr<TestModule> module_;
};

// Requests name and expects the I/O-error page naming it, without a byte
// of the secret.
void ExpectIoErrorPage(const TestModule& module, const std::string& name) {
  const std::string response = Response(Request(module, name.c_str()));
  EXPECT_EQ(response, Page(ExpectedIoBody(name))) << name;
  EXPECT_EQ(response.find("TOP-SECRET"), std::string::npos) << name;
}

TEST_F(Extension, NamesOutsideTheFolderOrForWindowsDevicesGetTheIoErrorPage) {
  const TempDir outside;
  WriteFile(outside / "secret.pas", "TOP-SECRET-CONTENT\r\n");
  std::filesystem::create_directories("sub");
  WriteFile("inside.pas", "inside\r\n");
  WriteFile("sub/x.pas", "sub x\r\n");
  const std::string outsideName = std::filesystem::path(outside.path()).filename().string();
  const std::string current = std::filesystem::current_path().string();
  for (const std::string& name : {
           // The table of the POSIX tests.
           outside / "secret.pas", "../" + outsideName + "/secret.pas", std::string("sub/../inside.pas"),
           std::string(".."), std::string("sub"), std::string("."), std::string("missing.pas"),
           // And the names only Windows has.
           "..\\" + outsideName + "\\secret.pas", std::string("sub\\..\\inside.pas"), std::string("\\inside.pas"),
           current + "\\inside.pas", std::string("C:\\x"), std::string("C:inside.pas"),
           std::string("\\\\?\\C:\\x"), "\\\\?\\" + current + "\\inside.pas", std::string("NUL"),
           std::string("nul.pas"), std::string("CON"), std::string("com1.pas"), std::string("sub\\lpt1"),
           std::string("x.pas::$DATA"), std::string("inside.pas::$DATA"), std::string("inside.pas:hidden"),
           std::string("... ")}) {
    ExpectIoErrorPage(module_, name);
  }
  // The control: the same folder still serves what lies inside.
  EXPECT_EQ(Response(Request(module_, "sub\\x.pas")), Page(EnginePage("sub\\x.pas", "x.pas")));

  std::string reason;
  if (!cgi::testing::MakeJunction(dir_ / "junction-out", outside.path(), reason)) {
    std::printf("[   NOTE   ] no junction: %s; the link tree's folder link stands in\n", reason.c_str());
    return;
  }
  ExpectIoErrorPage(module_, "junction-out/secret.pas");
  ExpectIoErrorPage(module_, "junction-out\\secret.pas");
}

TEST(ExtensionModule, LinksLeadingOutGetTheIoErrorPageAndThoseInsideThePage) {
  std::string reason;
  const auto links = cgi::testing::LinkTree(reason);
  if (!links) GTEST_SKIP() << reason;
  const std::string serve = *links + "\\serve";
  const ModuleIn module(serve);
  for (const char* name : {"link-out.pas", "link-abs-out.pas", "dir-out/secret.pas", "dir-out\\secret.pas",
                           "sub/link-up-out.pas", "fifo.pas"}) {
    ExpectIoErrorPage(module.get(), name);
  }
  struct Inside {
    const char* name;
    const char* title;
  };
  for (const Inside& link : {Inside{"link-in.pas", "link-in.pas"}, Inside{"sub/link-up-in.pas", "link-up-in.pas"}}) {
    EXPECT_EQ(Response(Request(module.get(), link.name)), Page(EnginePage(serve + "\\inside.pas", link.title)))
        << link.name;
  }
}

// The lock check of a module runs in a child process, the test program
// started once more, because a module without its lock may crash. The
// child is told by its environment; it runs the check before any test and
// exits with 0 (coherent), 1 (incoherent) or 3 (crashed).
constexpr char kChildModule[] = "VTX_LOCK_CHECK_MODULE";
constexpr char kChildFolder[] = "VTX_LOCK_CHECK_FOLDER";

LONG WINAPI ExitOnCrash(EXCEPTION_POINTERS*) {
  ::ExitProcess(3);
  return EXCEPTION_EXECUTE_HANDLER;
}

class LockCheckChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* module = std::getenv(kChildModule);
    const char* folder = std::getenv(kChildFolder);
    if (!module || !folder) return;
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(ExitOnCrash);
    std::fclose(stderr);  // a broken heap's reports are not the test's output
    int code = 2;
    try {
      const ScopedChdir cd(folder);
      const TestModule loaded(std::string(folder) + "\\" + module);
      std::vector<std::string> files;
      for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.path().extension() != ".dll") files.push_back(entry.path().filename().string());
      }
      files.push_back("");
      files.push_back("missing.pas");
      code = testing::IncoherentResponses(loaded, files, 16, 12) == 0 ? 0 : 1;
    } catch (...) {
    }
    std::fflush(stdout);
    ::ExitProcess(static_cast<UINT>(code));
  }
};
[[maybe_unused]] ::testing::Environment* const kLockCheckChild =
    ::testing::AddGlobalTestEnvironment(new LockCheckChild);

// Starts this program as the child for module, copied into the current
// folder that it is to serve, and returns the child's exit code (-1 when it
// hangs); fails the test and returns 0 when it cannot be started.
long CheckInChild(const char* module) {
  const std::string folder = std::filesystem::current_path().string();
  ModuleServing(module, folder);
  ::SetEnvironmentVariableA(kChildModule, module);
  ::SetEnvironmentVariableA(kChildFolder, folder.c_str());
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The child must have a test to run, or its environment is not set up.
  std::wstring commandLine =
      L"isapi_windows_test.exe --gtest_filter=ExtensionModule.EntryPointsLeaveTheStackAsTheServersCallExpects";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = length > 0 && length < MAX_PATH &&
                       ::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process);
  ::SetEnvironmentVariableA(kChildModule, nullptr);
  ::SetEnvironmentVariableA(kChildFolder, nullptr);
  if (!started) {
    ADD_FAILURE() << "cannot start the lock check's child: " << cgi::SystemMessage(::GetLastError());
    return 0;
  }
  DWORD code = 0;
  if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 4);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    code = static_cast<DWORD>(-1);
  } else {
    ::GetExitCodeProcess(process.hProcess, &code);
  }
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return static_cast<long>(code);
}

TEST_F(Extension, CoherenceCheckFailsForAModuleWithoutItsLock) {
  testing::RaceFiles();
  // The module with its lock passes the same check in this process
  // (ConcurrentRequestsEachGetTheirOwnWholeResponse).
  EXPECT_NE(CheckInChild(VTXISAPI_UNLOCKED_MODULE), 0) << "concurrent requests without the lock went unnoticed";
}

}  // namespace
}  // namespace vtx::isapi
