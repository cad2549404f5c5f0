// vtxisapi-host as a running process, over real loopback sockets.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "isapi/request.h"
#include "isapi/test_support.h"
#include "tests/support/scratch_mount.h"

extern char** environ;

namespace vtx::isapi {
namespace {

using namespace std::chrono_literals;
using testing::SampleSource;
using testing::ScopedChdir;
using testing::TempDir;
using testing::WriteFile;

// Starts the host with args; collects its standard error.
class HostProcess {
 public:
  explicit HostProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<std::string> argv = {VTXISAPI_HOST};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, VTXISAPI_HOST, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (error != 0) {
      ::close(fds[0]);
      throw std::runtime_error("posix_spawn failed");
    }
    reader_ = std::thread([this, fd = fds[0]] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
      }
      ::close(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    });
  }

  ~HostProcess() {
    if (!exitStatus_) Stop(SIGTERM);
    reader_.join();
  }

  // The port from the "listening on" line; 0 when the host never got there.
  int WaitForPort() {
    int port = 0;
    WaitForLog([&](const std::string& log) {
      const std::size_t at = log.find("listening on ");
      const std::size_t end = at == std::string::npos ? at : log.find('\n', at);
      if (end == std::string::npos) return false;
      const std::size_t colon = log.rfind(':', end);
      port = std::atoi(log.substr(colon + 1, end - colon - 1).c_str());
      return true;
    });
    return port;
  }

  // Waits (up to 20 s) until predicate holds for the log so far.
  template <typename Predicate>
  bool WaitForLog(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return predicate(log_) || closed_; }) &&
           predicate(log_);
  }

  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

  // Sends signal and goes on.
  void Signal(int signal) { ::kill(pid_, signal); }
  int pid() const { return pid_; }

  // Sends signal (0: none) and waits up to 20 s for the exit; returns the
  // exit code, or 128 + signal for a kill. Kills a host that hangs.
  int Stop(int signal) {
    if (exitStatus_) return *exitStatus_;
    if (signal) ::kill(pid_, signal);
    int status = 0;
    for (int i = 0; i < 400; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *exitStatus_;
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    exitStatus_ = -1;
    return -1;
  }

  // Waits for the host to exit by itself.
  int Wait() { return Stop(0); }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
  bool closed_ = false;
  std::optional<int> exitStatus_;
};

// A receive buffer small enough that the host's side, not this one, holds
// what a client has not read yet.
constexpr int kSmallReceiveBuffer = 16 * 1024;

// A connected loopback socket, closed on destruction. receiveBuffer, when
// not 0, is set before connecting, so that the window offered is that small.
class Client {
 public:
  explicit Client(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval timeout{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (receiveBuffer != 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until the server closes (or up to limit bytes); false on a reset
  // or time-out before that.
  bool ReceiveAll(std::string& out, std::size_t limit = std::string::npos) {
    char buffer[65536];
    while (out.size() < limit) {
      const std::size_t want = std::min(sizeof buffer, limit - out.size());
      const ssize_t n = ::recv(fd_, buffer, want, 0);
      if (n == 0) return true;
      if (n < 0) return false;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // As ReceiveAll, but never faster than bytesPerSecond on average: after
  // each read it sleeps until the time that many bytes are due. progress,
  // when given, follows out's size for other threads.
  bool ReceivePaced(std::string& out, double bytesPerSecond, std::atomic<std::size_t>* progress = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return false;
      out.append(buffer, static_cast<std::size_t>(n));
      if (progress) progress->store(out.size());
      std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(out.size()) / bytesPerSecond));
    }
  }

  // Closes with a reset instead of an orderly close.
  void Abort() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Sends request and returns everything the server sent before closing;
// "" when the exchange failed.
std::string Exchange(int port, std::string_view request) {
  Client client(port);
  std::string response;
  if (!client.connected() || !client.Send(request) || !client.ReceiveAll(response)) return {};
  return response;
}

std::string Get(int port, const std::string& target) {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

// Checks that response is a whole ISAPI response: its Content-Length
// matches the bytes after the header block.
::testing::AssertionResult IsComplete(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  if (end == std::string::npos) return ::testing::AssertionFailure() << "no header block";
  const std::string header = response.substr(0, end) + "\r\n";
  const std::string name = "\r\nContent-Length: ";
  const std::size_t at = header.find(name);
  if (at == std::string::npos) return ::testing::AssertionFailure() << "no Content-Length";
  const std::string digits = header.substr(at + name.size(), header.find("\r\n", at + 2) - at - name.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return ::testing::AssertionFailure() << "bad Content-Length '" << digits << "'";
  }
  const std::size_t expected = std::stoul(digits);
  const std::size_t actual = response.size() - end - 4;
  if (expected != actual) {
    return ::testing::AssertionFailure() << "Content-Length " << expected << ", body " << actual;
  }
  return ::testing::AssertionSuccess();
}

// True when log holds a line "<UTC time> 127.0.0.1:<port> " + rest.
bool HasAccessLine(const std::string& log, const std::string& rest) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string client = " 127.0.0.1:";
    if (line.size() < 20 + client.size() + rest.size() || !line.ends_with(" " + rest)) continue;
    bool stamp = true;
    for (std::size_t i = 0; i < 20; ++i) {
      const char want = "dddd-dd-ddTdd:dd:ddZ"[i];
      stamp = stamp && (want == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == want);
    }
    if (!stamp || line.compare(20, client.size(), client) != 0) continue;
    const std::string port = line.substr(20 + client.size(), line.size() - rest.size() - 21 - client.size());
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) return true;
  }
  return false;
}

// What follows the quoted request line in the log's line for it ("200
// \"Delphi DLL Log\" 616"); "" while there is no such line, or not all of it.
std::string AccessLineAfter(const std::string& log, const std::string& requestLine) {
  const std::string quoted = "\"" + requestLine + "\" ";
  const std::size_t at = log.find(quoted);
  if (at == std::string::npos) return {};
  const std::size_t from = at + quoted.size();
  const std::size_t end = log.find('\n', from);
  return end == std::string::npos ? std::string() : log.substr(from, end - from);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// A memory figure of process pid from /proc ("VmRSS", "VmHWM"), in bytes;
// 0 when it cannot be read.
std::size_t MemoryOf(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoul(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// The names in directory; empty also when it cannot be listed.
std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// How many files in directory process pid has open that have no name
// there: an unnamed file shows in /proc as "DIR/#INODE (deleted)".
std::size_t UnnamedFilesOpen(int pid, const std::string& directory) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
    if (!linkError && target.starts_with(directory + "/#") && target.ends_with(" (deleted)")) ++n;
  }
  return n;
}

// Polls predicate until it holds, for up to 20 s; returns whether it did.
template <typename Predicate>
bool Eventually(Predicate predicate) {
  for (int i = 0; i < 2000; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return predicate();
}

// Lines of a source whose page is about 12 MB: more than the kernel buffers
// of both ends of a loopback connection hold, so that a client that does not
// read really leaves the rest with the host.
constexpr int kBigPageLines = 75000;

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root_ / "test.pas", "program Test;\r\nbegin\r\n  WriteLn('hi'); { done }\r\nend.\r\n");
    WriteFile(root_ / "a%20b.pas", "begin\r\n");
    WriteFile(root_ / "x.pas+y", "end\r\n");
    for (int i = 0; i < 8; ++i) {
      WriteFile(root_ / ("f" + std::to_string(i) + ".pas"), SampleSource(i, 50 + 120 * i));
    }
  }

  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--module", VTXISAPI_MODULE, "--listen", "127.0.0.1:0",
                                     "--root", root_.path(), "--threads", "4"};
    args.insert(args.end(), extra.begin(), extra.end());
    host_.emplace(args);
    port_ = host_->WaitForPort();
    ASSERT_NE(port_, 0) << host_->Log();
  }

  // What the extension's request logic makes of query in the root.
  std::string Expected(const std::string& query) {
    ScopedChdir cd(root_.path());
    return AnswerQuery(query);
  }

  // A normal request still gets its answer.
  void ExpectStillServing() {
    EXPECT_EQ(Get(port_, "/scripts/vtxisapi.dll?test.pas"), Expected("test.pas")) << host_->Log();
  }

  TempDir root_;
  std::optional<HostProcess> host_;
  int port_ = 0;
};

TEST_F(Host, ServesTheExtensionAtBothScriptPathsUnchanged) {
  Start();
  const std::string moduleName = std::filesystem::path(VTXISAPI_MODULE).filename().string();
  for (const std::string& script : {std::string("/scripts/vtxisapi.dll"), "/scripts/" + moduleName}) {
    for (const std::string query : {"", "test.pas", "missing.pas", "a%20b.pas", "x.pas+y"}) {
      const std::string target = query.empty() ? script : script + "?" + query;
      const std::string response = Get(port_, target);
      EXPECT_EQ(response, Expected(query)) << target;
      EXPECT_TRUE(IsComplete(response)) << target;
    }
  }
  // Method and protocol version do not change the answer.
  EXPECT_EQ(Exchange(port_, "GET /scripts/vtxisapi.dll?test.pas HTTP/1.0\r\n\r\n"),
            Expected("test.pas"));
  EXPECT_EQ(Exchange(port_, "POST /scripts/vtxisapi.dll?test.pas HTTP/1.1\r\nHost: h\r\n"
                            "Content-Length: 5\r\n\r\nhello"),
            Expected("test.pas"));
  // "?" with nothing after it is the empty query.
  EXPECT_EQ(Get(port_, "/scripts/vtxisapi.dll?"), Expected(""));
}

// VELLTEXT_FORMAT in the host's environment reaches the module: html5
// answers with their statuses through real HTTP; a value that names no page
// stops the host at its start, said in its log.
TEST_F(Host, TheEnvironmentChoosesThePageAndAWrongValueStopsTheHost) {
  ::setenv("VELLTEXT_FORMAT", "html5", 1);
  Start();
  ::unsetenv("VELLTEXT_FORMAT");
  struct Case {
    std::string query;
    std::string status;
  };
  for (const Case& c : {Case{"test.pas", "HTTP/1.0 200 OK"}, Case{"", "HTTP/1.0 400 Bad Request"},
                        Case{"missing.pas", "HTTP/1.0 404 Not Found"}}) {
    const std::string response = Get(port_, "/scripts/vtxisapi.dll" + (c.query.empty() ? "" : "?" + c.query));
    EXPECT_TRUE(response.starts_with(c.status + "\r\nContent-Type: text/html; charset=utf-8\r\n")) << response;
    ScopedChdir cd(root_.path());
    unsigned status = 0;
    EXPECT_EQ(response, AnswerQuery(c.query, OpenConfinedSource, ServedFormat::kHtml5, &status)) << c.query;
  }
  host_.reset();
  ::setenv("VELLTEXT_FORMAT", "pdf", 1);
  HostProcess wrong({"--module", VTXISAPI_MODULE, "--listen", "127.0.0.1:0", "--root", root_.path()});
  ::unsetenv("VELLTEXT_FORMAT");
  EXPECT_EQ(wrong.Wait(), 2);
  // (The log's reader may take the line a moment after the exit.)
  EXPECT_TRUE(wrong.WaitForLog([](const std::string& log) {
    return log.find("VELLTEXT_FORMAT=pdf names no page: classic or html5") != std::string::npos;
  })) << wrong.Log();
}

// HEAD never reaches the extension: no one reads the page it would make.
// On a script path the host says what every answer of it is; elsewhere the
// host's own answer goes without its body.
TEST_F(Host, HeadIsAnsweredByTheHostWithoutCallingTheExtension) {
  WriteFile(root_ / "big.pas", SampleSource(3, kBigPageLines));
  Start();
  const std::string script = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
  for (const std::string target : {"/scripts/vtxisapi.dll?test.pas", "/scripts/vtxisapi.dll",
                                   "/scripts/vtxisapi.dll?big.pas", "/scripts/vtxisapi.dll?missing.pas"}) {
    const std::string head = Exchange(port_, "HEAD " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(head, script) << target;
    const std::string request = "HEAD " + target + " HTTP/1.1";
    ASSERT_TRUE(host_->WaitForLog([&](const std::string& log) { return !AccessLineAfter(log, request).empty(); }));
    // The extension's answers log its own text; the host's log "-".
    EXPECT_EQ(AccessLineAfter(host_->Log(), request), "200 \"-\" " + std::to_string(script.size())) << target;
  }
  const std::string get = Get(port_, "/elsewhere");
  EXPECT_EQ(Exchange(port_, "HEAD /elsewhere HTTP/1.1\r\nHost: localhost\r\n\r\n"),
            get.substr(0, get.find("\r\n\r\n") + 4));
  ExpectStillServing();
}

// Methods other than GET and POST get the host's answer, saying which
// methods there are: 501 for one HTTP does not know, 405 for one it knows.
TEST_F(Host, OtherMethodsGet501Or405WithAllowFromTheHost) {
  Start();
  struct Case {
    std::string method;
    std::string target;
    std::string status;  // the status line
  };
  const Case cases[] = {
      {"FOO", "/scripts/vtxisapi.dll?test.pas", "HTTP/1.0 501 Not Implemented"},
      {"FOO", "/elsewhere", "HTTP/1.0 501 Not Implemented"},
      {"PUT", "/scripts/vtxisapi.dll?test.pas", "HTTP/1.0 405 Method Not Allowed"},
      {"DELETE", "/scripts/vtxisapi.dll", "HTTP/1.0 405 Method Not Allowed"},
      {"OPTIONS", "/scripts/vtxisapi.dll?test.pas", "HTTP/1.0 405 Method Not Allowed"},
      {"PUT", "/elsewhere", "HTTP/1.0 404 Not Found"},
  };
  for (const Case& c : cases) {
    const std::string response =
        Exchange(port_, c.method + " " + c.target + " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(response.starts_with(c.status + "\r\n")) << c.method << " " << c.target << ": " << response;
    const bool allow = !c.status.ends_with("Not Found");
    EXPECT_EQ(response.find("\r\nAllow: GET, HEAD, POST\r\n") != std::string::npos, allow) << response;
    EXPECT_TRUE(IsComplete(response)) << response;
  }
  EXPECT_EQ(host_->Log().find("Delphi DLL Log"), std::string::npos) << host_->Log();
  ExpectStillServing();
}

TEST_F(Host, OtherPathsGet404FromTheHost) {
  Start();
  for (const char* target : {"/", "/scripts/", "/scripts/vtxisapi.dl", "/scripts/vtxisapi.dllx",
                             "/scripts/vtxisapi.dll/more?test.pas", "/other/vtxisapi.dll",
                             "/scripts/%76txisapi.dll"}) {
    const std::string response = Get(port_, target);
    EXPECT_EQ(response.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << target << ": " << response;
  }
  ExpectStillServing();
}

TEST_F(Host, SixtyFourClientsAtOnceGetWholeAndRightResponses) {
  Start();
  std::vector<std::string> queries;
  std::vector<std::string> solo;
  for (int i = 0; i < 8; ++i) {
    queries.push_back("f" + std::to_string(i) + ".pas");
    solo.push_back(Get(port_, "/scripts/vtxisapi.dll?" + queries.back()));
    ASSERT_TRUE(IsComplete(solo.back()));
    ASSERT_EQ(solo.back(), Expected(queries.back()));
  }
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::atomic<int> incomplete{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&, c] {
      ready.fetch_add(1);
      while (ready.load() < 64) std::this_thread::yield();
      for (int r = 0; r < 12; ++r) {
        const std::size_t which = static_cast<std::size_t>(c + r) % queries.size();
        const std::string response = Get(port_, "/scripts/vtxisapi.dll?" + queries[which]);
        if (!IsComplete(response)) incomplete.fetch_add(1);
        if (response != solo[which]) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(incomplete.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Host, BadRequestsGet400WithoutReachingTheExtension) {
  Start();
  const std::string script = "/scripts/vtxisapi.dll?test.pas";
  const std::vector<std::string> requests = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET  " + script + " HTTP/1.1\r\n\r\n",
      "GET " + script + " HTTPS/1.1\r\n\r\n",
      "GET " + script + " HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET " + script + " HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
      "GET /scripts/vtxisapi.dll?" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
      "POST " + script + " HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + std::string(30000, 'b'),
      "POST " + script + " HTTP/1.1\r\nContent-Length: nine\r\n\r\n",
      "GET " + script + std::string(" HTTP/1.1\r\nHost: a\0b\r\n\r\n", 24),
  };
  for (const std::string& request : requests) {
    const std::string response = Exchange(port_, request);
    EXPECT_EQ(response.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u)
        << request.substr(0, 60) << " -> " << response;
    ExpectStillServing();
  }
  // None of them reached the extension: its log text is only on the good
  // ones. The host logs each request before it closes the connection, but
  // the lines reach this process through a pipe, so wait until every one of
  // them (the bad and the good) has arrived before counting.
  const auto count = [](const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  };
  host_->WaitForLog([&](const std::string& log) {
    return count(log, "\" 400 \"-\" ") + count(log, "\"Delphi DLL Log\"") >= 2 * requests.size();
  });
  const std::string log = host_->Log();
  EXPECT_EQ(count(log, "\" 400 \"-\" "), requests.size()) << log;
  EXPECT_EQ(count(log, "\"Delphi DLL Log\""), requests.size()) << log;
}

TEST_F(Host, SilentAndSlowClientsAreTimedOutWhileOthersAreServed) {
  Start({"--timeout", "1"});
  Client silent(port_);
  Client slow(port_);
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.Send("GET /scripts/vtxisapi.dll?test.pas HTTP/1.1\r\nHost: x\r\n"));
  ExpectStillServing();
  std::string rest;
  EXPECT_TRUE(silent.ReceiveAll(rest));  // the host closes it
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(slow.ReceiveAll(rest));
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(host_->WaitForLog([](const std::string& log) {
    std::size_t timedOut = 0;
    for (std::size_t at = 0; (at = log.find("\"-\" 408 \"-\" 0\n", at)) != std::string::npos; ++at) {
      ++timedOut;
    }
    return timedOut == 2;
  })) << host_->Log();
  ExpectStillServing();
}

TEST_F(Host, ClientsThatLeaveMidResponseDoNotHurtTheHost) {
  WriteFile(root_ / "big.pas", SampleSource(9, 60000));
  Start();
  for (int i = 0; i < 5; ++i) {
    Client client(port_);
    ASSERT_TRUE(client.Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
    std::string start;
    ASSERT_TRUE(client.ReceiveAll(start, 4096));
    EXPECT_EQ(start.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    client.Abort();
    ExpectStillServing();
  }
  // A client that sends its request and leaves at once.
  for (int i = 0; i < 5; ++i) {
    Client client(port_);
    ASSERT_TRUE(client.Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
    client.Abort();
  }
  ExpectStillServing();
  const std::string whole = Get(port_, "/scripts/vtxisapi.dll?big.pas");
  EXPECT_TRUE(IsComplete(whole));
  EXPECT_GT(whole.size(), 5000000u);
}

TEST_F(Host, LogsTheModuleAndOneLinePerRequest) {
  Start();
  const std::string page = Get(port_, "/scripts/vtxisapi.dll?test.pas");
  const std::string notFound = Get(port_, "/nothing");
  const std::string bad = Exchange(port_, "GARBAGE\r\n\r\n");
  ASSERT_TRUE(host_->WaitForLog([](const std::string& log) {
    return std::count(log.begin(), log.end(), '\n') >= 5;
  }));
  const std::string log = host_->Log();
  EXPECT_NE(log.find("loaded '" + std::string(VTXISAPI_MODULE) +
                     "': \"MENVO Velltext ISAPI version 2.2 \" (ISAPI 1.0)"),
            std::string::npos)
      << log;
  EXPECT_TRUE(HasAccessLine(log, "\"GET /scripts/vtxisapi.dll?test.pas HTTP/1.1\" 200 \"Delphi DLL Log\" " +
                                       std::to_string(page.size())))
      << log;
  EXPECT_TRUE(HasAccessLine(log, "\"GET /nothing HTTP/1.1\" 404 \"-\" " + std::to_string(notFound.size()))) << log;
  EXPECT_TRUE(HasAccessLine(log, "\"-\" 400 \"-\" " + std::to_string(bad.size()))) << log;
}

TEST_F(Host, StopsCleanlyAfterTheRequestUnderWay) {
  WriteFile(root_ / "big.pas", SampleSource(9, 120000));
  Start();
  Client client(port_);
  ASSERT_TRUE(client.Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
  Client idle(port_);
  ASSERT_TRUE(idle.connected());
  std::string response;
  ASSERT_TRUE(client.ReceiveAll(response, 1));  // the answer is on its way
  bool whole = false;
  std::thread reader([&] { whole = client.ReceiveAll(response); });
  EXPECT_EQ(host_->Stop(SIGTERM), 0) << host_->Log();
  reader.join();
  EXPECT_TRUE(whole);
  EXPECT_TRUE(IsComplete(response));
  EXPECT_GT(response.size(), 10000000u);
  std::string nothing;
  EXPECT_TRUE(idle.ReceiveAll(nothing));
  EXPECT_EQ(nothing, "");
  EXPECT_NE(host_->Log().find("vtxisapi-host: stopped\n"), std::string::npos);
  EXPECT_FALSE(Client(port_).connected());
}

TEST_F(Host, SighupDuringRequestsIsLoggedAndChangesNothing) {
  WriteFile(root_ / "big.pas", SampleSource(9, 20000));
  Start();
  Client client(port_);
  ASSERT_TRUE(client.Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
  std::string response;
  ASSERT_TRUE(client.ReceiveAll(response, 1));  // the answer is on its way
  host_->Signal(SIGHUP);
  ASSERT_TRUE(host_->WaitForLog([](const std::string& log) { return log.find("SIGHUP") != std::string::npos; }))
      << host_->Log();
  EXPECT_TRUE(client.ReceiveAll(response));
  EXPECT_TRUE(IsComplete(response));
  ExpectStillServing();
  EXPECT_EQ(host_->Stop(SIGTERM), 0) << host_->Log();
}

TEST_F(Host, RaisesItsDescriptorLimitToTheHardOne) {
  // Started with a low soft limit (the child inherits it), the host takes
  // what the hard limit allows.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 256) GTEST_SKIP() << "the hard limit is too low to tell";
  struct rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Start();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  std::ifstream limits("/proc/" + std::to_string(host_->pid()) + "/limits");
  std::string line;
  std::string found;
  while (std::getline(limits, line)) {
    if (line.starts_with("Max open files")) found = line;
  }
  std::istringstream fields(found.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << found;
  EXPECT_NE(soft, "256") << found;
  EXPECT_EQ(host_->Stop(SIGTERM), 0) << host_->Log();
}

TEST_F(Host, PastMaxConnectionsANewConnectionGets503AndTheOthersAreServed) {
  Start({"--max-connections", "3"});
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(idle.back()->Send("GET /scripts/vtx"));  // half a request line
  }
  std::this_thread::sleep_for(200ms);  // let the host take all three in
  const std::string busy = Exchange(port_, "GET /scripts/vtxisapi.dll?test.pas HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(busy.starts_with("HTTP/1.0 503 Service Unavailable\r\n")) << busy;
  // One of the three finishes its request and is answered whole.
  ASSERT_TRUE(idle[0]->Send("isapi.dll?test.pas HTTP/1.1\r\n\r\n"));
  std::string answer;
  EXPECT_TRUE(idle[0]->ReceiveAll(answer));
  EXPECT_EQ(answer, Expected("test.pas"));
  idle.clear();
  std::this_thread::sleep_for(200ms);
  ExpectStillServing();
}

TEST_F(Host, SigintStopsAnIdleHost) {
  Start();
  ExpectStillServing();
  EXPECT_EQ(host_->Stop(SIGINT), 0) << host_->Log();
}

TEST_F(Host, RealHttpClientGetsThePage) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  Start();
  const std::string out = root_ / "curl.out";
  const std::string command = "curl -s -S --max-time 20 -o '" + out + "' 'http://127.0.0.1:" +
                              std::to_string(port_) + "/scripts/vtxisapi.dll?test.pas'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string expected = Expected("test.pas");
  EXPECT_EQ(testing::ReadFile(out), expected.substr(expected.find("\r\n\r\n") + 4));
}

TEST_F(Host, ASlowReaderGetsTheWholePageHoweverLongItTakesInAll) {
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  Start({"--send-timeout", "1"});
  const std::string expected = Expected("big.pas");
  ASSERT_GT(expected.size(), 10000000u);
  Client client(port_, kSmallReceiveBuffer);
  ASSERT_TRUE(client.Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
  // About four times the send timeout in all, never pausing anywhere near it.
  const auto start = std::chrono::steady_clock::now();
  std::string response;
  EXPECT_TRUE(client.ReceivePaced(response, static_cast<double>(expected.size()) / 4.0));
  EXPECT_EQ(response.size(), expected.size());
  EXPECT_TRUE(response == expected);
  EXPECT_GT(std::chrono::steady_clock::now() - start, 3s) << "the reader was not slow";
  const std::string request = "GET /scripts/vtxisapi.dll?big.pas HTTP/1.1";
  ASSERT_TRUE(host_->WaitForLog([&](const std::string& log) { return !AccessLineAfter(log, request).empty(); }));
  EXPECT_EQ(AccessLineAfter(host_->Log(), request), "200 \"Delphi DLL Log\" " + std::to_string(expected.size()));
}

TEST_F(Host, AReaderThatStopsIsCutAfterTheSendTimeoutAndLoggedAsCut) {
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  Start({"--send-timeout", "1"});
  const std::string expected = Expected("big.pas");
  Client client(port_, kSmallReceiveBuffer);
  ASSERT_TRUE(client.Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
  std::string response;
  ASSERT_TRUE(client.ReceiveAll(response, 65536));
  // Now it reads nothing more, until the host has given up on it.
  const std::string request = "GET /scripts/vtxisapi.dll?big.pas HTTP/1.1";
  ASSERT_TRUE(host_->WaitForLog([&](const std::string& log) { return !AccessLineAfter(log, request).empty(); }))
      << host_->Log();
  const std::string line = AccessLineAfter(host_->Log(), request);
  const std::string prefix = "200 \"Delphi DLL Log\" ";
  const std::string suffix = " cut of " + std::to_string(expected.size()) + " (send timeout)";
  ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << line;
  const std::string sent = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sent.find_first_not_of("0123456789"), std::string::npos) << line;
  EXPECT_LT(std::stoull(sent), expected.size());
  // What had gone out still arrives, then the connection ends short.
  client.ReceiveAll(response);
  EXPECT_LT(response.size(), expected.size());
  EXPECT_LE(response.size(), std::stoull(sent));
  EXPECT_EQ(expected.compare(0, response.size(), response), 0);
  ExpectStillServing();
}

TEST_F(Host, SixteenClientsThatDoNotReadABigPageKeepTheHostSmall) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized host keeps shadow memory and freed blocks: its size says nothing here";
#endif
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  Start({"--send-timeout", "1"});
  const std::size_t page = Expected("big.pas").size();
  ExpectStillServing();
  const std::size_t before = MemoryOf(host_->pid(), "VmRSS");
  ASSERT_GT(before, 0u);
  // A copy of the page for each would be 16 x 12 MB.
  constexpr std::size_t kBound = 100u * 1024 * 1024;
  ASSERT_GT(16 * page, kBound + kBound / 2);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<Client>(port_, kSmallReceiveBuffer));
    ASSERT_TRUE(clients.back()->Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
  }
  // By the third cut the host has read every request and built the page at
  // least three times.
  ASSERT_TRUE(host_->WaitForLog([](const std::string& log) { return Count(log, "?big.pas HTTP/1.1\" 200 ") >= 3; }))
      << host_->Log();
  EXPECT_LT(MemoryOf(host_->pid(), "VmHWM"), kBound);
  // The rest go away; their answers end at once.
  for (auto& client : clients) client->Abort();
  ASSERT_TRUE(host_->WaitForLog([](const std::string& log) { return Count(log, "?big.pas HTTP/1.1\" 200 ") == 16; }))
      << host_->Log();
  EXPECT_LT(MemoryOf(host_->pid(), "VmHWM"), kBound);
  ExpectStillServing();
  // And the page's memory is given back, not kept for the next request.
  EXPECT_LT(MemoryOf(host_->pid(), "VmRSS"), before + page / 2);
}

TEST_F(Host, ANormalRequestIsAnsweredWhileASlowReaderTakesABigPage) {
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  const std::string spool = root_ / "spool";
  std::filesystem::create_directory(spool);
  Start({"--spool-dir", spool});
  const std::string expected = Expected("big.pas");
  Client slow(port_, kSmallReceiveBuffer);
  ASSERT_TRUE(slow.Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
  // About eight seconds for the page. Had the extension to wait for this
  // client, a normal request would wait until the page had all but the
  // host's buffers left to go.
  std::atomic<std::size_t> got{0};
  std::string response;
  bool whole = false;
  std::thread reader([&] { whole = slow.ReceivePaced(response, static_cast<double>(expected.size()) / 8.0, &got); });
  ASSERT_TRUE(Eventually([&] { return got.load() > 0; })) << "the slow answer never began";
  const auto start = std::chrono::steady_clock::now();
  ExpectStillServing();
  const auto took = std::chrono::steady_clock::now() - start;
  const std::size_t gotMeanwhile = got.load();
  reader.join();
  EXPECT_LT(took, 3s);
  EXPECT_LT(gotMeanwhile, expected.size() / 2) << "answered only once the slow reader had most of its page";
  EXPECT_TRUE(whole);
  EXPECT_EQ(response.size(), expected.size());
  EXPECT_TRUE(response == expected);
  const std::string request = "GET /scripts/vtxisapi.dll?big.pas HTTP/1.1";
  ASSERT_TRUE(host_->WaitForLog([&](const std::string& log) { return !AccessLineAfter(log, request).empty(); }));
  EXPECT_EQ(AccessLineAfter(host_->Log(), request), "200 \"Delphi DLL Log\" " + std::to_string(expected.size()));
  EXPECT_TRUE(NamesIn(spool).empty());
}

TEST_F(Host, SixteenClientsThatStopReadingABigPageHoldUpNoOtherRequest) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized host keeps shadow memory and freed blocks: its size says nothing here";
#endif
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  const std::string spool = root_ / "spool";
  std::filesystem::create_directory(spool);
  Start({"--send-timeout", "60", "--spool-dir", spool});
  const std::size_t page = Expected("big.pas").size();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<Client>(port_, kSmallReceiveBuffer));
    ASSERT_TRUE(clients.back()->Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
  }
  // Each answer begins, so the extension has had every request: had it to
  // wait for these clients, the second would begin only when the first had
  // been cut a minute later.
  for (auto& client : clients) {
    std::string start;
    ASSERT_TRUE(client->ReceiveAll(start, 1)) << host_->Log();
  }
  const auto start = std::chrono::steady_clock::now();
  ExpectStillServing();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The rest of each page waits on disk, in files that have no name.
  constexpr std::size_t kBound = 100u * 1024 * 1024;
  ASSERT_GT(16 * page, kBound + kBound / 2);
  EXPECT_LT(MemoryOf(host_->pid(), "VmHWM"), kBound);
  EXPECT_EQ(UnnamedFilesOpen(host_->pid(), spool), 16u);
  EXPECT_EQ(NamesIn(spool), std::vector<std::string>());
  // They go away: each answer is logged as cut, and its spool is closed.
  for (auto& client : clients) client->Abort();
  ASSERT_TRUE(host_->WaitForLog([](const std::string& log) { return Count(log, "?big.pas HTTP/1.1\" 200 ") == 16; }))
      << host_->Log();
  EXPECT_EQ(Count(host_->Log(), " cut of " + std::to_string(page) + " (client gone)\n"), 16u) << host_->Log();
  EXPECT_EQ(UnnamedFilesOpen(host_->pid(), spool), 0u);
  EXPECT_EQ(NamesIn(spool), std::vector<std::string>());
  ExpectStillServing();
}

TEST_F(Host, SixteenClientsThatStopReadingAreCutAfterTheSendTimeoutAllAtOnce) {
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  const std::string spool = root_ / "spool";
  std::filesystem::create_directory(spool);
  Start({"--send-timeout", "2", "--spool-dir", spool});
  const std::size_t page = Expected("big.pas").size();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<Client>(port_, kSmallReceiveBuffer));
    ASSERT_TRUE(clients.back()->Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
  }
  // Each is cut two seconds after it stopped, not two seconds after the one
  // before it: the log's 20 s are less than 16 timeouts one after another.
  const std::string cut = " cut of " + std::to_string(page) + " (send timeout)\n";
  ASSERT_TRUE(host_->WaitForLog([&](const std::string& log) { return Count(log, cut) == 16; })) << host_->Log();
  EXPECT_EQ(Count(host_->Log(), "?big.pas HTTP/1.1\" 200 "), 16u);
  EXPECT_EQ(UnnamedFilesOpen(host_->pid(), spool), 0u);
  ExpectStillServing();
}

TEST_F(Host, SpoolFilesHaveNoNameSoNothingIsLeftAfterAKill) {
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  const std::string spool = root_ / "spool";
  std::filesystem::create_directory(spool);
  Start({"--spool-dir", spool});
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<Client>(port_, kSmallReceiveBuffer));
    ASSERT_TRUE(clients.back()->Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
    std::string start;
    ASSERT_TRUE(clients.back()->ReceiveAll(start, 1));
  }
  // The window goes out while the extension is still writing the rest.
  EXPECT_TRUE(Eventually([&] { return UnnamedFilesOpen(host_->pid(), spool) == 4; }))
      << UnnamedFilesOpen(host_->pid(), spool);
  EXPECT_EQ(NamesIn(spool), std::vector<std::string>());
  EXPECT_EQ(host_->Stop(SIGKILL), 128 + SIGKILL);
  EXPECT_EQ(NamesIn(spool), std::vector<std::string>());
}

// Reads the big page at full speed and checks that it comes whole, with
// one warning that names the spool folder and why it could not be used.
void ExpectWholePageAndOneSpoolWarning(HostProcess& host, int port, const std::string& expected,
                                       const std::string& spool, const std::string& reason) {
  Client client(port, kSmallReceiveBuffer);
  ASSERT_TRUE(client.Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
  std::string response;
  EXPECT_TRUE(client.ReceiveAll(response));
  EXPECT_EQ(response.size(), expected.size()) << reason;
  EXPECT_TRUE(response == expected) << reason;
  const std::string request = "GET /scripts/vtxisapi.dll?big.pas HTTP/1.1";
  ASSERT_TRUE(host.WaitForLog([&](const std::string& log) { return !AccessLineAfter(log, request).empty(); }));
  const std::string log = host.Log();
  EXPECT_EQ(AccessLineAfter(log, request), "200 \"Delphi DLL Log\" " + std::to_string(expected.size())) << log;
  // The warning names the client as the request's line does.
  const std::size_t line = log.find("\"" + request + "\" ");
  const std::size_t at = log.rfind(" 127.0.0.1:", line);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string address = log.substr(at + 1, log.find(' ', at + 1) - at - 1);
  const std::string warning = "vtxisapi-host: warning: cannot spool the answer to " + address + " in '" + spool +
                              "' (" + reason + "): the rest of it waits in memory\n";
  EXPECT_EQ(Count(log, "vtxisapi-host: warning: cannot spool the answer to "), 1u) << log;
  EXPECT_EQ(Count(log, warning), 1u) << log;
}

TEST_F(Host, WithoutItsSpoolFolderAnAnswerWaitsInMemoryAndAWarningSaysWhy) {
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  const std::string spool = root_ / "absent";
  Start({"--spool-dir", spool});
  // Said at start too, for whoever reads the log of a host that was just set up.
  EXPECT_NE(host_->Log().find("warning: spool directory '" + spool + "' cannot be used (No such file or directory)"),
            std::string::npos)
      << host_->Log();
  ExpectWholePageAndOneSpoolWarning(*host_, port_, Expected("big.pas"), spool, "No such file or directory");
  ExpectStillServing();
}

TEST_F(Host, ASpoolFolderThatIsFullOrReadOnlyLosesNoAnswer) {
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  const std::string expected = Expected("big.pas");
  struct Case {
    const char* what;
    std::size_t room;  // left free on the 64 KiB file system; SIZE_MAX: not filled
    bool readOnly;
    const char* reason;
  };
  const Case cases[] = {
      // The file system has not the room the answer asks for.
      {"a tiny file system", SIZE_MAX, false, "No space left on device"},
      {"a full file system", 0, false, "No space left on device"},
      {"a read-only file system", SIZE_MAX, true, "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string spool = root_ / (std::string("spool-") + std::to_string(&c - cases));
    std::filesystem::create_directory(spool);
    vtx::test::ScratchMount mount(spool, 64 * 1024);
    if (!mount.mounted()) GTEST_SKIP() << mount.reason();
    if (c.room != SIZE_MAX) {
      ASSERT_TRUE(mount.FillLeaving("filler", c.room));
    }
    if (c.readOnly) {
      ASSERT_TRUE(mount.RemountReadOnly());
    }
    Start({"--spool-dir", spool});
    ExpectWholePageAndOneSpoolWarning(*host_, port_, expected, spool, c.reason);
    ExpectStillServing();
    EXPECT_EQ(host_->Stop(SIGTERM), 0) << host_->Log();
  }
}

// Without a spool, clients that do not read hold their pages in memory, up
// to the host's bound; past it a new large answer is refused with 503 and
// logged, while a normal request is answered at once and a slow reader
// goes on getting its page. Once the memory is given back, large answers
// are served again.
TEST_F(Host, WithoutASpoolNonReadersHoldNoOneUpAndPastTheMemoryBoundAnswersGet503) {
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  const std::string expected = Expected("big.pas");
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Room for two big pages, less what the system's buffers take of each.
  const std::uint64_t total = (expected.size() * 2 + kMiB - 1) / kMiB;
  Start({"--spool-dir", root_ / "absent", "--send-timeout", "60", "--total-answer-memory", std::to_string(total)});
  const std::string request = "GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n";

  // A slow reader: 2 KB at a time, a little apart, never stopping.
  Client slow(port_, kSmallReceiveBuffer);
  ASSERT_TRUE(slow.Send(request));
  std::atomic<std::size_t> got{0};
  std::atomic<bool> stopReading{false};
  std::string slowPart;
  std::thread reader([&] {
    while (!stopReading.load() && slow.ReceiveAll(slowPart, slowPart.size() + 2048) &&
           slowPart.size() < expected.size()) {
      got.store(slowPart.size());
      std::this_thread::sleep_for(200ms);
    }
  });
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop = true;
      thread.join();
    }
  } joiner{stopReading, reader};
  ASSERT_TRUE(Eventually([&] { return got.load() > 0; })) << host_->Log();

  // Clients that read nothing, until one finds no room.
  std::vector<std::unique_ptr<Client>> idle;
  std::string refused;
  while (refused.empty() && idle.size() < 8) {
    idle.push_back(std::make_unique<Client>(port_, kSmallReceiveBuffer));
    ASSERT_TRUE(idle.back()->Send(request));
    std::string start;
    ASSERT_TRUE(idle.back()->ReceiveAll(start, 12)) << host_->Log();
    if (start.starts_with("HTTP/1.0 503")) {
      ASSERT_TRUE(idle.back()->ReceiveAll(start));
      refused = start;
      idle.pop_back();
    }
  }
  EXPECT_FALSE(idle.empty());
  ASSERT_FALSE(refused.empty()) << "every answer found room";
  EXPECT_NE(refused.find("\r\nRetry-After: 5\r\n"), std::string::npos) << refused;
  EXPECT_TRUE(IsComplete(refused)) << refused;
  // The log line may come a moment after the answer it tells of.
  EXPECT_TRUE(host_->WaitForLog(
      [](const std::string& log) { return Count(log, "warning: refused the answer to 127.0.0.1:") > 0; }));
  const std::string log = host_->Log();
  EXPECT_EQ(Count(log, "warning: refused the answer to 127.0.0.1:"), 1u) << log;
  EXPECT_NE(log.find("with 503: its " + std::to_string(expected.size()) +
                     " bytes fit neither in the spool (No such file or directory) nor in memory ("),
            std::string::npos)
      << log;

  const auto start = std::chrono::steady_clock::now();
  ExpectStillServing();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  const std::size_t slowBefore = got.load();
  EXPECT_TRUE(Eventually([&] { return got.load() > slowBefore; })) << "the slow reader stopped getting its page";

  // The readers that went away give their memory back.
  for (auto& client : idle) client->Abort();
  ASSERT_TRUE(host_->WaitForLog([&](const std::string& log) { return Count(log, " (client gone)\n") == idle.size(); }))
      << host_->Log();
  EXPECT_TRUE(Get(port_, "/scripts/vtxisapi.dll?big.pas") == expected);
}

// On SIGTERM every request already received is answered: those being read,
// and those whose connections the system accepted while the host was not
// running; only connections that sent nothing are closed unanswered.
TEST_F(Host, SigtermAnswersEveryRequestAlreadyReceived) {
  Start({"--threads", "1"});
  Client silent(port_);
  ASSERT_TRUE(silent.connected());
  ExpectStillServing();  // accepted after the silent one, which the host has then taken
  // Stopped, the host accepts nothing: the connections wait in the
  // system's queue with their requests, and the signal comes first.
  host_->Signal(SIGSTOP);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 24; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(clients.back()->Send("GET /scripts/vtxisapi.dll?f" + std::to_string(i % 8) +
                                     ".pas HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  host_->Signal(SIGTERM);
  host_->Signal(SIGCONT);
  for (int i = 0; i < 24; ++i) {
    std::string response;
    EXPECT_TRUE(clients[i]->ReceiveAll(response)) << i;
    EXPECT_EQ(response, Expected("f" + std::to_string(i % 8) + ".pas")) << i << "\n" << host_->Log();
  }
  std::string nothing;
  EXPECT_TRUE(silent.ReceiveAll(nothing));
  EXPECT_EQ(nothing, "");
  EXPECT_EQ(host_->Wait(), 0) << host_->Log();
  EXPECT_NE(host_->Log().find("vtxisapi-host: stopped\n"), std::string::npos);
}

// The drain has a bound: a client that reads nothing of its answer keeps
// the host no longer than --drain-timeout after a stop, and its answer is
// logged as cut.
TEST_F(Host, ADrainEndsWhatIsLeftAfterItsTimeout) {
  WriteFile(root_ / "big.pas", SampleSource(9, kBigPageLines));
  Start({"--send-timeout", "60", "--drain-timeout", "1"});
  Client idle(port_, kSmallReceiveBuffer);
  ASSERT_TRUE(idle.Send("GET /scripts/vtxisapi.dll?big.pas HTTP/1.1\r\n\r\n"));
  std::string start;
  ASSERT_TRUE(idle.ReceiveAll(start, 1));
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(host_->Stop(SIGTERM), 0) << host_->Log();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
  const std::string log = host_->Log();
  EXPECT_NE(log.find("drain timeout: ending 1 connection(s) still open"), std::string::npos) << log;
  EXPECT_NE(log.find(" cut of " + std::to_string(Expected("big.pas").size()) + " (host stopping)\n"),
            std::string::npos)
      << log;
}

TEST_F(Host, ANormalRequestIsAnsweredWithFiveThousandIdleConnectionsOpen) {
  constexpr std::size_t kIdle = 5000;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kIdle + 200) {
    GTEST_SKIP() << "the limit of open files is too low for " << kIdle << " connections";
  }
  struct rlimit raised = saved;
  raised.rlim_cur = std::max<rlim_t>(saved.rlim_cur, kIdle + 200);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  Start();
  {
    std::vector<std::unique_ptr<Client>> idle;
    for (std::size_t i = 0; i < kIdle; ++i) {
      idle.push_back(std::make_unique<Client>(port_));
      ASSERT_TRUE(idle.back()->Send("GET /scripts/vtx")) << i;  // half a request line
    }
    // The client's own 30 s receive limit is the generous deadline.
    ExpectStillServing();
    ExpectStillServing();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ExpectStillServing();
}

TEST_F(Host, PipelinedRequestsGetTheFirstAnswerThenACleanClose) {
  Start();
  const std::string script = "/scripts/vtxisapi.dll?";
  struct Case {
    std::vector<std::string> targets;  // sent in one write
    std::string answer;                // the whole of what comes back
  };
  const std::vector<Case> cases = {
      {{script + "test.pas", script + "f1.pas"}, Expected("test.pas")},
      {{script + "f2.pas", script + "test.pas", script + "f3.pas"}, Expected("f2.pas")},
      {{"/nothing", script + "f4.pas"}, ""},
  };
  for (const Case& c : cases) {
    std::string requests;
    for (const std::string& target : c.targets) requests += "GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n";
    Client client(port_);
    ASSERT_TRUE(client.Send(requests));
    std::string response;
    EXPECT_TRUE(client.ReceiveAll(response)) << "not a clean close after " << c.targets[0];
    if (c.answer.empty()) {
      EXPECT_TRUE(response.starts_with("HTTP/1.0 404 Not Found\r\n")) << response;
    } else {
      EXPECT_TRUE(response == c.answer) << c.targets[0] << ": " << response.size() << " bytes";
    }
    // The answer itself says that the connection ends with it: an HTTP/1.0
    // status line without keep-alive, or "Connection: close".
    const std::string header = response.substr(0, response.find("\r\n\r\n") + 2);
    EXPECT_TRUE(header.starts_with("HTTP/1.0 ")) << header;
    EXPECT_EQ(header.find("eep-Alive"), std::string::npos) << header;
    if (c.answer.empty()) {
      EXPECT_NE(header.find("\r\nConnection: close\r\n"), std::string::npos) << header;
    }
  }
  // Only the first of each was served.
  ExpectStillServing();
  host_->WaitForLog([](const std::string& log) { return Count(log, "?test.pas HTTP/1.1\" 200 ") >= 2; });
  const std::string log = host_->Log();
  for (const char* unserved : {"f1.pas", "f3.pas", "f4.pas"}) {
    EXPECT_EQ(log.find(unserved), std::string::npos) << log;
  }
  EXPECT_EQ(Count(log, "?test.pas HTTP/1.1\" 200 "), 2u) << log;
}

TEST_F(Host, SighupDuringSixtyFourRequestsChangesNothing) {
  WriteFile(root_ / "big.pas", SampleSource(4, 8000));
  Start();
  std::vector<std::string> queries = {"big.pas"};
  for (int i = 0; i < 8; ++i) queries.push_back("f" + std::to_string(i) + ".pas");
  std::vector<std::string> solo;
  for (const std::string& query : queries) solo.push_back(Expected(query));
  std::atomic<int> started{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&, c] {
      const std::size_t which = static_cast<std::size_t>(c) % queries.size();
      Client client(port_);
      const bool sent = client.Send("GET /scripts/vtxisapi.dll?" + queries[which] + " HTTP/1.1\r\n\r\n");
      started.fetch_add(1);
      std::string response;
      if (!sent || !client.ReceiveAll(response) || response != solo[which]) wrong.fetch_add(1);
    });
  }
  while (started.load() < 32) std::this_thread::yield();
  host_->Signal(SIGHUP);
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_TRUE(host_->WaitForLog([](const std::string& log) { return log.find("SIGHUP") != std::string::npos; }));
  ExpectStillServing();
  EXPECT_EQ(host_->Stop(SIGTERM), 0) << host_->Log();
}

// Where libc lives: a loadable library without the extension's entry points.
std::string LibcPath() {
  Dl_info info{};
  ::dladdr(reinterpret_cast<void*>(&::getpid), &info);
  return info.dli_fname ? info.dli_fname : "";
}

TEST(HostStartup, FailuresExitWithOneClearLine) {
  TempDir dir;
  WriteFile(dir / "text.so", "not a library\n");
  HostProcess busy({"--module", VTXISAPI_MODULE, "--listen", "127.0.0.1:0"});
  const int busyPort = busy.WaitForPort();
  ASSERT_NE(busyPort, 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {{}, 2, "--module PATH is required"},
      {{"--module", VTXISAPI_MODULE, "--frobnicate"}, 2, "unknown option '--frobnicate'"},
      {{"--module", VTXISAPI_MODULE, "--threads", "many"}, 2, "--threads"},
      {{"--module", dir / "absent.so"}, 1, "cannot load module '" + (dir / "absent.so") + "'"},
      {{"--module", dir / "text.so"}, 1, "cannot load module"},
      {{"--module", LibcPath()}, 1, "lacks GetExtensionVersion"},
      {{"--module", VTXISAPI_MODULE, "--root", dir / "absent"}, 1, "cannot enter root directory"},
      {{"--module", VTXISAPI_MODULE, "--listen", "127.0.0.1:" + std::to_string(busyPort)}, 1,
       "cannot listen on 127.0.0.1:" + std::to_string(busyPort)},
  };
  for (const Case& c : cases) {
    HostProcess host(c.args);
    EXPECT_EQ(host.Wait(), c.exitCode) << c.mentions;
    ASSERT_TRUE(host.WaitForLog([](const std::string& log) { return !log.empty() && log.back() == '\n'; }));
    const std::string log = host.Log();
    EXPECT_NE(log.find(c.mentions), std::string::npos) << log;
    if (c.exitCode == 2) {
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    EXPECT_EQ(log.rfind("vtxisapi-host: ", 0), 0u) << log;
  }
}

}  // namespace
}  // namespace vtx::isapi
