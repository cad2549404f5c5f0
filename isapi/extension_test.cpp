// The module as a server sees it: loaded with dlopen, called through the
// control block, answered through WriteClient.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "isapi/httpext.h"
#include "isapi/test_support.h"

namespace vtx::isapi {
namespace {

using testing::EnginePage;
using testing::ExpectedHeader;
using testing::ExpectedIoBody;
using testing::ExpectedSyntaxBody;
using testing::SampleSource;
using testing::ScopedChdir;
using testing::TempDir;
using testing::WriteFile;

struct Module {
  explicit Module(const char* path) : handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    getVersion = reinterpret_cast<PFN_GETEXTENSIONVERSION>(::dlsym(handle, "GetExtensionVersion"));
    proc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(::dlsym(handle, "HttpExtensionProc"));
    if (!getVersion || !proc) throw std::runtime_error("entry points missing");
  }
  ~Module() { ::dlclose(handle); }
  void* handle;
  PFN_GETEXTENSIONVERSION getVersion = nullptr;
  PFN_HTTPEXTENSIONPROC proc = nullptr;
};

// What one call produced, as the fake server saw it.
struct Call {
  DWORD result = 0;
  DWORD status = 0;
  std::string logData;  // all 80 bytes
  std::vector<std::string> writes;
  bool reservedWasZero = true;
};

struct Connection {
  Call* call;
  BOOL writeResult = TRUE;
};

BOOL RecordingWriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved) {
  auto* connection = static_cast<Connection*>(conn);
  connection->call->writes.emplace_back(static_cast<const char*>(buffer), *bytes);
  connection->call->reservedWasZero = connection->call->reservedWasZero && reserved == 0;
  if (!connection->writeResult) *bytes = 0;  // a server that sent nothing
  return connection->writeResult;
}

BOOL FailingCallback(HCONN, LPSTR, LPVOID, LPDWORD) {
  ADD_FAILURE() << "the extension asked for a server variable";
  return FALSE;
}

// Calls proc as a server would, with every field the extension must not
// read set to something it would notice.
Call Request(const Module& module, const char* query, BOOL writeResult = TRUE) {
  Call call;
  Connection connection{&call, writeResult};
  std::string queryCopy = query ? query : "";
  EXTENSION_CONTROL_BLOCK ecb;
  std::memset(&ecb, 0xAA, sizeof ecb);
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = HSE_VERSION;
  ecb.ConnID = &connection;
  ecb.lpszQueryString = query ? queryCopy.data() : nullptr;
  ecb.GetServerVariable = FailingCallback;
  ecb.WriteClient = RecordingWriteClient;
  ecb.ReadClient = nullptr;
  ecb.ServerSupportFunction = nullptr;
  call.result = module.proc(&ecb);
  call.status = ecb.dwHttpStatusCode;
  call.logData.assign(ecb.lpszLogData, sizeof ecb.lpszLogData);
  return call;
}

// The one response of a call; fails the test unless there was exactly one write.
std::string Response(const Call& call) {
  EXPECT_EQ(call.writes.size(), 1u);
  EXPECT_TRUE(call.reservedWasZero);
  return call.writes.empty() ? std::string() : call.writes.front();
}

std::string Page(const std::string& body) { return ExpectedHeader(body.size()) + body; }

class Extension : public ::testing::Test {
 protected:
  Extension() : module_(VTXISAPI_MODULE), cd_(dir_.path()) {}
  Module module_;
  TempDir dir_;
  ScopedChdir cd_;
};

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

TEST_F(Extension, VersionFillsAllDescriptionBytes) {
  HSE_VERSION_INFO info;
  std::memset(&info, 0xAA, sizeof info);
  EXPECT_EQ(module_.getVersion(&info), TRUE);
  EXPECT_EQ(info.dwExtensionVersion, 0x10000u);
  const std::string description = "MENVO Velltext ISAPI version 2.2 ";
  ASSERT_EQ(description.size(), 33u);
  EXPECT_EQ(std::string(info.lpszExtensionDesc, 33), description);
  EXPECT_EQ(std::string(info.lpszExtensionDesc + 33, 256 - 33), std::string(256 - 33, '\0'));
}

TEST_F(Extension, EveryOutcomeSetsStatusLogTextAndWritesOnce) {
  WriteFile("test.pas", "begin\r\n");
  const std::string logData = std::string("Delphi DLL Log") + std::string(80 - 14, '\0');
  for (const char* query : {"", "test.pas", "missing.pas"}) {
    const Call call = Request(module_, query);
    EXPECT_EQ(call.result, static_cast<DWORD>(HSE_STATUS_SUCCESS)) << query;
    EXPECT_EQ(call.status, 200u) << query;
    EXPECT_EQ(call.logData, logData) << query;
    EXPECT_EQ(call.writes.size(), 1u) << query;
    EXPECT_TRUE(call.reservedWasZero) << query;
  }
}

TEST_F(Extension, EmptyOrMissingQueryGivesTheSyntaxErrorResponse) {
  const std::string expected = Page(ExpectedSyntaxBody());
  ASSERT_EQ(ExpectedSyntaxBody().size(), 295 + std::strlen(VTXISAPI_HOME_URL));
  EXPECT_EQ(Response(Request(module_, "")), expected);
  EXPECT_EQ(Response(Request(module_, nullptr)), expected);
}

TEST_F(Extension, ExistingFileGivesItsPage) {
  WriteFile("test.pas", "program Test;\r\nbegin\r\n  WriteLn('<&>'); { done }\r\nend.\r\n");
  const std::string response = Response(Request(module_, "test.pas"));
  const std::string page = EnginePage("test.pas", "test.pas");
  EXPECT_EQ(response, Page(page));
  EXPECT_NE(page.find("\r\n   <TITLE>Pascal source file: test.pas</TITLE>\r\n"), std::string::npos);
  EXPECT_NE(page.find("\r\n</HEAD>\r\n\r\n<BODY"), std::string::npos);
}

TEST_F(Extension, TitlesAreTheNamePartAfterTheLastSeparator) {
  std::filesystem::create_directory("dir");
  WriteFile("dir/Unit1.pas", "begin\r\n");
  WriteFile("dir\\Unit1.pas", "begin\r\n");  // one name, holding a backslash
  WriteFile("c:Unit1.pas", "begin\r\n");
  for (const char* query : {"dir/Unit1.pas", "dir\\Unit1.pas", "c:Unit1.pas"}) {
    const std::string response = Response(Request(module_, query));
    EXPECT_NE(response.find("<TITLE>Pascal source file: unit1.pas</TITLE>"), std::string::npos)
        << query;
    EXPECT_NE(response.find("<H1>Pascal source: UNIT1.PAS</H1>"), std::string::npos) << query;
    EXPECT_EQ(response, Page(EnginePage(query, "Unit1.pas"))) << query;
  }
}

TEST_F(Extension, QueryIsLookedUpExactlyAsWritten) {
  WriteFile("my test.pas", "begin\r\n");
  // Not decoded: "%20" stays three characters and names no file.
  EXPECT_EQ(Response(Request(module_, "my%20test.pas")), Page(ExpectedIoBody("my%20test.pas")));
  WriteFile("my%20test.pas", "end\r\n");
  EXPECT_EQ(Response(Request(module_, "my%20test.pas")),
            Page(EnginePage("my%20test.pas", "my%20test.pas")));
  // Nor split at "+" or trimmed.
  WriteFile("a+b.pas ", "begin\r\n");
  EXPECT_EQ(Response(Request(module_, "a+b.pas ")), Page(EnginePage("a+b.pas ", "a+b.pas ")));
}

TEST_F(Extension, EchoedNameIsEscaped) {
  const std::string response = Response(Request(module_, "a<b>&c.pas"));
  EXPECT_EQ(response, Page(ExpectedIoBody("a&#60;b&#62;&#38;c.pas")));
  EXPECT_NE(response.find("(a&#60;b&#62;&#38;c.pas)"), std::string::npos);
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

TEST_F(Extension, LongPageLeavesNothingInTheNextResponse) {
  WriteFile("long.pas", SampleSource(1, 5000));
  ASSERT_GT(Response(Request(module_, "long.pas")).size(), 300000u);
  EXPECT_EQ(Response(Request(module_, "")), Page(ExpectedSyntaxBody()));
  EXPECT_EQ(Response(Request(module_, "missing.pas")), Page(ExpectedIoBody("missing.pas")));
}

TEST_F(Extension, UnclosedCommentDoesNotReachTheNextRequest) {
  WriteFile("open.pas", "begin { this comment never ends\r\n");
  WriteFile("next.pas", "begin\r\n");
  const std::string alone = Response(Request(module_, "next.pas"));
  Request(module_, "open.pas");
  EXPECT_EQ(Response(Request(module_, "next.pas")), alone);
  EXPECT_NE(alone.find("\r\n<B>begin</B>\r\n"), std::string::npos);
}

TEST_F(Extension, FailingWriteClientIsStillSuccess) {
  const Call call = Request(module_, "", FALSE);
  EXPECT_EQ(call.result, static_cast<DWORD>(HSE_STATUS_SUCCESS));
  EXPECT_EQ(Response(call), Page(ExpectedSyntaxBody()));
  // And the module keeps answering.
  EXPECT_EQ(Response(Request(module_, "")), Page(ExpectedSyntaxBody()));
}

TEST_F(Extension, NullControlBlockIsRefused) { EXPECT_EQ(module_.proc(nullptr), static_cast<DWORD>(HSE_STATUS_ERROR)); }

// Concurrent requests, checked the way a careless module would fail them:
// each response must equal the one its file gets alone, and no two
// WriteClient calls may overlap (the lock is held through the write).
std::atomic<int> gWritesInFlight{0};
std::atomic<bool> gWritesOverlapped{false};

BOOL SlowWriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
  if (gWritesInFlight.fetch_add(1) != 0) gWritesOverlapped = true;
  static_cast<std::string*>(conn)->assign(static_cast<const char*>(buffer), *bytes);
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  gWritesInFlight.fetch_sub(1);
  return TRUE;
}

// Number of incoherent responses when threads x rounds requests run at once
// over files; the directory must be current.
int IncoherentResponses(const Module& module, const std::vector<std::string>& files, int threads,
                        int rounds) {
  std::vector<std::string> solo;
  for (const std::string& file : files) solo.push_back(Response(Request(module, file.c_str())));
  std::atomic<int> bad{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      for (int r = 0; r < rounds; ++r) {
        const std::size_t which = static_cast<std::size_t>(t + r) % files.size();
        std::string query = files[which];
        std::string response;
        EXTENSION_CONTROL_BLOCK ecb{};
        ecb.cbSize = sizeof ecb;
        ecb.ConnID = &response;
        ecb.lpszQueryString = query.data();
        ecb.WriteClient = SlowWriteClient;
        module.proc(&ecb);
        if (response != solo[which]) bad.fetch_add(1);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return bad.load() + (gWritesOverlapped.exchange(false) ? 1 : 0);
}

std::vector<std::string> RaceFiles() {
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back("race" + std::to_string(i) + ".pas");
    WriteFile(files.back(), SampleSource(i, 400 + 150 * i));
  }
  files.push_back("");
  files.push_back("missing.pas");
  return files;
}

TEST_F(Extension, ConcurrentRequestsEachGetTheirOwnWholeResponse) {
  EXPECT_EQ(IncoherentResponses(module_, RaceFiles(), 16, 12), 0);
}

// Runs the same check in a child process (a module without its lock may
// crash) and returns its exit status: 0 coherent, 1 incoherent, other: died.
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
      const Module module(modulePath);
      code = IncoherentResponses(module, files, 16, 12) == 0 ? 0 : 1;
    } catch (...) {
    }
    std::_Exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Extension, CoherenceCheckFailsForAModuleWithoutItsLock) {
  const std::vector<std::string> files = RaceFiles();
  EXPECT_EQ(CheckInChild(VTXISAPI_MODULE, files), 0);
  EXPECT_NE(CheckInChild(VTXISAPI_UNLOCKED_MODULE, files), 0)
      << "concurrent requests without the lock went unnoticed";
}

}  // namespace
}  // namespace vtx::isapi
