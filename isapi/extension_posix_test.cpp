// What only a POSIX system can ask of the module: its dynamic symbol table,
// names that climb out through symbolic links, a name holding a drive's
// colon, and the lock check in child processes (fork).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "isapi/extension_calls.h"
#include "isapi/test_module.h"
#include "isapi/test_support.h"

namespace vtx::isapi {
namespace {

using testing::EnginePage;
using testing::Extension;
using testing::ExpectedIoBody;
using testing::Page;
using testing::Request;
using testing::Response;
using testing::TempDir;
using testing::TestModule;
using testing::WriteFile;

TEST(ExtensionModule, ExportsExactlyTheTwoEntryPoints) {
  const std::string command = std::string("nm -D --defined-only '") + VTXISAPI_MODULE + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (!name.empty()) names.insert(name.substr(0, name.find('@')));
  }
  EXPECT_EQ(names, (std::set<std::string>{"GetExtensionVersion", "HttpExtensionProc"}));
}

TEST_F(Extension, ADriveColonIsPartOfTheNameAndEndsTheTitleOnPosix) {
  WriteFile("c:Unit1.pas", "begin\r\n");
  const std::string response = Response(Request(module_, "c:Unit1.pas"));
  EXPECT_NE(response.find("<TITLE>Pascal source file: unit1.pas</TITLE>"), std::string::npos);
  EXPECT_NE(response.find("<H1>Pascal source: UNIT1.PAS</H1>"), std::string::npos);
  EXPECT_EQ(response, Page(EnginePage("c:Unit1.pas", "Unit1.pas")));
}

TEST_F(Extension, NamesOutsideTheCurrentDirectoryAreNotRead) {
  const TempDir outside;
  WriteFile(outside / "secret.pas", "TOP-SECRET-CONTENT\r\n");
  std::filesystem::create_symlink(outside / "secret.pas", "link.pas");
  std::filesystem::create_directory("sub");
  const std::string relative = "../" + std::filesystem::path(outside.path()).filename().string() +
                               "/secret.pas";
  for (const std::string& name : {outside / "secret.pas", relative, std::string("link.pas"),
                                  std::string("sub/../link.pas"), std::string("sub")}) {
    const std::string response = Response(Request(module_, name.c_str()));
    EXPECT_EQ(response, Page(ExpectedIoBody(name))) << name;
    EXPECT_EQ(response.find("TOP-SECRET"), std::string::npos) << name;
  }
}

// Runs the coherence check in a child process (a module without its lock
// may crash) and returns its exit status: 0 coherent, 1 incoherent, other:
// died.
int CheckInChild(const char* modulePath, const std::vector<std::string>& files) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(120);
    // A module without its lock may corrupt its heap; keep the C library's
    // report of that out of the test's output.
    std::freopen("/dev/null", "w", stderr);
    int code = 2;
    try {
      const TestModule module(modulePath);
      code = testing::IncoherentResponses(module, files, 16, 12) == 0 ? 0 : 1;
    } catch (...) {
    }
    std::_Exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Extension, CoherenceCheckFailsForAModuleWithoutItsLock) {
  const std::vector<std::string> files = testing::RaceFiles();
  EXPECT_EQ(CheckInChild(VTXISAPI_MODULE, files), 0);
  EXPECT_NE(CheckInChild(VTXISAPI_UNLOCKED_MODULE, files), 0)
      << "concurrent requests without the lock went unnoticed";
}

}  // namespace
}  // namespace vtx::isapi
