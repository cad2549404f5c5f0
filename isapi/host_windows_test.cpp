// vtxisapi-host.exe as a running Windows process, serving VTXISAPI.dll
// over loopback from the folder that holds the DLL: the same bytes as the
// module's request logic, and a clear line when the module cannot be loaded
// or --root names another folder. Few processes: each Windows program
// started under Wine costs up to a second.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cgi/windows_text.h"
#include "isapi/request.h"
#include "isapi/test_module.h"
#include "isapi/test_support.h"

namespace vtx::isapi {
namespace {

using testing::BuiltFile;
using testing::ExpectedHeader;
using testing::ExpectedIoBody;
using testing::ModuleServing;
using testing::ScopedChdir;
using testing::TempDir;
using testing::WriteFile;

// The host started with args in the folder start (this process's current
// one when empty), its standard error collected.
class HostProcess {
 public:
  explicit HostProcess(const std::string& args, const std::string& start = "") {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("CreatePipe");
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring program;
    std::wstring commandLine;
    std::wstring folder;
    cgi::WidenAnsi(BuiltFile(VTXISAPI_HOST), program);
    cgi::WidenAnsi(std::string(VTXISAPI_HOST) + " " + args, commandLine);
    cgi::WidenAnsi(start, folder);
    const BOOL started =
        ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                         folder.empty() ? nullptr : folder.c_str(), &startup, &process_);
    ::CloseHandle(writeEnd);
    if (!started) {
      ::CloseHandle(readEnd);
      throw std::runtime_error("cannot start " + BuiltFile(VTXISAPI_HOST) + ": " +
                               cgi::SystemMessage(::GetLastError()));
    }
    reader_ = std::thread([this, readEnd] {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        log_.append(buffer, got);
        changed_.notify_all();
      }
      ::CloseHandle(readEnd);
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    });
  }

  ~HostProcess() {
    // No signal reaches a Windows program without a console of its own.
    ::TerminateProcess(process_.hProcess, 0);
    ::WaitForSingleObject(process_.hProcess, INFINITE);
    reader_.join();
    ::CloseHandle(process_.hProcess);
    ::CloseHandle(process_.hThread);
  }

  // The port from the "listening on" line; 0 when the host never got there.
  int WaitForPort() {
    std::unique_lock<std::mutex> lock(mutex_);
    int port = 0;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      const std::size_t at = log_.find("listening on 127.0.0.1:");
      const std::size_t end = at == std::string::npos ? at : log_.find('\n', at);
      if (end != std::string::npos) port = std::atoi(log_.c_str() + at + 23);
      return port != 0 || closed_;
    });
    return port;
  }

  // Waits up to 30 s for the host to end; its exit code, or -1.
  long Wait() {
    if (::WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_; });
    return static_cast<long>(code);
  }

  std::string Log() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

 private:
  PROCESS_INFORMATION process_{};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
  bool closed_ = false;
};

// Sends request to the port on loopback and returns all the host sent back
// before closing; "" when the exchange failed.
std::string Exchange(int port, const std::string& request) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return {};
  DWORD timeout = 30000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  std::string response;
  bool whole = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               ::send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size());
  char buffer[65536];
  for (int got; whole && (got = ::recv(s, buffer, sizeof buffer, 0)) != 0;) {
    if (got < 0) {
      whole = false;
    } else {
      response.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::closesocket(s);
  return whole ? response : std::string();
}

// The sources in root_, which holds the module the host serves, as IIS
// would have them.
class HostOnWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  static void TearDownTestSuite() { ::WSACleanup(); }

  HostOnWindows() : module_(ModuleServing(VTXISAPI_MODULE, root_.path())) {
    WriteFile(root_ / "test.pas", "program Test;\r\nbegin\r\n  WriteLn('hi'); { done }\r\nend.\r\n");
  }

  // What the extension's request logic makes of query in the root.
  std::string Expected(const std::string& query) {
    const ScopedChdir cd(root_.path());
    return AnswerQuery(query);
  }

  TempDir root_;
  const std::string module_;
};

TEST_F(HostOnWindows, ServesTheModulesFolderOverLoopbackUnchanged) {
  std::filesystem::create_directories(root_ / "sub");
  WriteFile(root_ / "sub/x.pas", "begin\r\n");
  // Started elsewhere, as IIS's worker runs in its own folder: what lies
  // only there is not served.
  const TempDir start;
  WriteFile(start / "only-at-start.pas", "program Elsewhere;\r\n");
  HostProcess host("--module \"" + module_ + "\" --listen 127.0.0.1:0 --threads 2", start.path());
  const int port = host.WaitForPort();
  ASSERT_NE(port, 0) << host.Log();
  for (const std::string& script : {std::string("/scripts/vtxisapi.dll"), "/scripts/" + std::string(VTXISAPI_MODULE)}) {
    for (const std::string query :
         {"", "test.pas", "sub\\x.pas", "missing.pas", "..\\test.pas", "nul.pas", "only-at-start.pas"}) {
      const std::string target = query.empty() ? script : script + "?" + query;
      EXPECT_EQ(Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"), Expected(query))
          << target;
    }
  }
  EXPECT_TRUE(Exchange(port, "GET /elsewhere HTTP/1.1\r\n\r\n").starts_with("HTTP/1.0 404 Not Found\r\n"));
  ASSERT_NE(Expected("test.pas").find("<B>program</B> Test;"), std::string::npos);
  const std::string ioError = ExpectedIoBody("only-at-start.pas");
  ASSERT_EQ(Expected("only-at-start.pas"), ExpectedHeader(ioError.size()) + ioError);
  EXPECT_NE(
      host.Log().find("vtxisapi-host: loaded '" + module_ + "': \"MENVO Velltext ISAPI version 2.2 \" (ISAPI 1.0)"),
      std::string::npos)
      << host.Log();
}

// A page many times the connection's window goes through the spool file,
// which the system deletes with its handle: whole, byte for byte, with
// nothing left in the spool folder afterwards.
TEST_F(HostOnWindows, APageLargerThanTheWindowIsSpooledAndServedWhole) {
  std::string source = "program Big;\r\n";
  for (int i = 0; i < 40000; ++i) source += "  WriteLn('line', " + std::to_string(i) + "); { comment }\r\n";
  WriteFile(root_ / "big.pas", source);
  const TempDir spool;
  const TempDir start;
  HostProcess host("--module \"" + module_ + "\" --listen 127.0.0.1:0 --threads 2 --spool-dir \"" + spool.path() + "\"",
                   start.path());
  const int port = host.WaitForPort();
  ASSERT_NE(port, 0) << host.Log();
  const std::string expected = Expected("big.pas");
  ASSERT_GT(expected.size(), std::size_t{2} << 20);
  EXPECT_EQ(Exchange(port, "GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"), expected);
  EXPECT_EQ(host.Log().find("warning"), std::string::npos) << host.Log();
  EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
}

TEST_F(HostOnWindows, RootMayNameOnlyTheModulesFolder) {
  std::string sameFolder = root_.path() + "/";  // another spelling of the same folder
  std::replace(sameFolder.begin(), sameFolder.end(), '\\', '/');
  const TempDir other;
  const std::string missing = other / "absent";
  struct Case {
    std::string root;
    std::string refusal;  // the start of the one line the host ends with; empty: it serves
  };
  const Case cases[] = {
      {sameFolder, ""},
      {other.path(), "vtxisapi-host: --root '" + other.path() + "' is not the folder of module '" + module_ +
                         "': on Windows the module serves the folder that holds it, as under IIS; put the DLL in "
                         "the folder it is to serve and leave out --root"},
      {missing, "vtxisapi-host: cannot enter root directory '" + missing + "': "},
  };
  for (const Case& c : cases) {
    HostProcess host("--module \"" + module_ + "\" --listen 127.0.0.1:0 --root \"" + c.root + "\"");
    if (c.refusal.empty()) {
      const int port = host.WaitForPort();
      ASSERT_NE(port, 0) << c.root << "\n" << host.Log();
      EXPECT_EQ(Exchange(port, "GET /scripts/vtxisapi.dll?test.pas HTTP/1.1\r\n\r\n"), Expected("test.pas"))
          << c.root;
      continue;
    }
    EXPECT_EQ(host.Wait(), 1) << c.root;
    std::string log = host.Log();
    log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
    // The module was loaded first (its line), then the one line that says why
    // the host stops.
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    const std::string last = log.substr(log.find('\n') + 1);
    EXPECT_EQ(last.rfind(c.refusal, 0), 0u) << last;
  }
}

TEST_F(HostOnWindows, AModuleThatCannotBeLoadedEndsTheHostWithOneLine) {
  const std::string missing = root_ / "absent.dll";
  HostProcess host("--module \"" + missing + "\"");
  EXPECT_EQ(host.Wait(), 1);
  const std::string log = host.Log();
  EXPECT_EQ(log.rfind("vtxisapi-host: cannot load module '" + missing + "': ", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace vtx::isapi
