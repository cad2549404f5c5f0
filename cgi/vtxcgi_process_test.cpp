// The built program as a web server starts it: a child process with its own
// current directory, arguments and standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi/expected_pages.h"
#include "cgi/test_tree.h"

namespace vtx::cgi {
namespace {

using testing::ReadFd;
using testing::TestTree;

constexpr const char* kProgram = VTXCGI_PROGRAM;

struct Exit {
  bool exited = false;  // false when a signal ended it
  int code = -1;
  std::string errors;
  long maxRssKb = 0;
};

// Starts vtxcgi in directory with arguments; stdoutFd becomes its standard
// output (-1: closed). Before waiting, whileRunning gets the chance to read.
template <typename Reader>
Exit RunProgram(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                int stdoutFd, Reader whileRunning) {
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> args{"nph-vtxcgi"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // as a server starts it; the program must guard itself
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::dup2(errPipe[1], 2);
    if (stdoutFd < 0) {
      ::close(1);
    } else {
      ::dup2(stdoutFd, 1);
    }
    ::execv(kProgram, argv.data());
    ::_exit(127);
  }
  ::close(errPipe[1]);
  whileRunning();
  Exit result;
  result.errors = ReadFd(errPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  result.maxRssKb = usage.ru_maxrss;
  return result;
}

Exit RunProgram(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                int stdoutFd) {
  return RunProgram(directory, arguments, stdoutFd, [] {});
}

class VtxcgiProcess : public ::testing::Test {
 protected:
  // Runs the program with a file as standard output; returns what it wrote.
  std::string RunToFile(const std::vector<std::string>& arguments, Exit& exit) {
    const auto path = tree_.root() / "stdout";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    exit = RunProgram(tree_.serve(), arguments, fd);
    ::close(fd);
    return testing::ReadFile(path);
  }
  TestTree tree_;
};

TEST_F(VtxcgiProcess, ExitsWithZeroOnEveryPathItTakesItself) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expectedStart;  // after the header
  };
  const Case cases[] = {
      {{}, "<HTML>\r\n<TITLE>Velltext Syntax Error</TITLE>\r\n"},
      {{"", "test.pas"}, "<HTML>\r\n<TITLE>Velltext Syntax Error</TITLE>\r\n"},
      {{"test.pas"}, "<HTML>\r\n<HEAD>\r\n   <TITLE>Pascal source file: test.pas</TITLE>\r\n"},
      {{"missing.pas"}, "\r\n<HTML>\r\n<TITLE>Velltext I/O Error</TITLE>\r\n"},
      {{"../outside.pas"}, "\r\n<HTML>\r\n<TITLE>Velltext I/O Error</TITLE>\r\n"},
  };
  const std::string header =
      "HTTP/1.0 200 OK\r\nSERVER: MENVO Intranet Webserver 1.0\r\nCONTENT-TYPE: TEXT/HTML\r\n\r\n";
  for (const Case& c : cases) {
    Exit exit;
    const std::string response = RunToFile(c.arguments, exit);
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_TRUE(exit.exited) << label;
    EXPECT_EQ(exit.code, 0) << label;
    EXPECT_EQ(exit.errors, "") << label;
    EXPECT_EQ(response.substr(0, header.size() + c.expectedStart.size()), header + c.expectedStart)
        << label;
    EXPECT_EQ(response.substr(response.size() - 9), "</HTML>\r\n") << label;
  }
}

// The page the program serves is the one its environment's VELLTEXT_FORMAT
// names; a value that names none is told on standard error, and the
// classic page served.
TEST_F(VtxcgiProcess, TheEnvironmentChoosesThePage) {
  struct Case {
    const char* value;  // nullptr: not set
    bool html5;
    bool told;
  };
  const Case cases[] = {{nullptr, false, false}, {"", false, false},     {"classic", false, false},
                        {"html5", true, false},  {"HTML5", true, false}, {"pdf", false, true}};
  for (const Case& c : cases) {
    const std::string label = c.value ? c.value : "(not set)";
    if (c.value) {
      ::setenv("VELLTEXT_FORMAT", c.value, 1);
    } else {
      ::unsetenv("VELLTEXT_FORMAT");
    }
    Exit exit;
    const std::string out = RunToFile({"test.pas"}, exit);
    ::unsetenv("VELLTEXT_FORMAT");
    EXPECT_TRUE(exit.exited && exit.code == 0) << label;
    EXPECT_EQ(out.starts_with("HTTP/1.0 200 OK\r\nServer: MENVO Intranet Webserver 1.0\r\n"
                              "Content-Type: text/html; charset=utf-8\r\n\r\n<!DOCTYPE html>"),
              c.html5)
        << label;
    EXPECT_EQ(out.starts_with(testing::kHeader), !c.html5) << label;
    EXPECT_EQ(exit.errors, c.told ? "vtxcgi: VELLTEXT_FORMAT=pdf names no page (classic or html5); serving the "
                                    "classic page\n"
                                  : "")
        << label;
  }
}

TEST_F(VtxcgiProcess, FullDiskExitsWithOneAndTellsStandardError) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const Exit exit = RunProgram(tree_.serve(), {"test.pas"}, full);
  ::close(full);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 1);
  EXPECT_EQ(exit.errors, "vtxcgi: cannot write 'standard output': No space left on device\n");
}

TEST_F(VtxcgiProcess, ClosedPipeIsAWriteFailureNotADeathBySignal) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  ::close(pipeFds[0]);  // the client is gone before the first byte
  const Exit exit = RunProgram(tree_.serve(), {"test.pas"}, pipeFds[1]);
  ::close(pipeFds[1]);
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.code;
  EXPECT_EQ(exit.code, 1);
  EXPECT_EQ(exit.errors, "vtxcgi: cannot write 'standard output': Broken pipe\n");
}

TEST_F(VtxcgiProcess, ClientLeavingMidPageIsAWriteFailure) {
  std::string source;
  for (int i = 0; i < 40000; ++i) source += "begin { comment } x := 'string'; end;\r\n";
  tree_.Write("big.pas", source);
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  std::string received;
  const Exit exit = RunProgram(tree_.serve(), {"big.pas"}, pipeFds[1], [&] {
    ::close(pipeFds[1]);
    char buffer[4096];
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got > 0) received.assign(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
  });
  EXPECT_EQ(received.substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.code;
  EXPECT_EQ(exit.code, 1);
  EXPECT_EQ(exit.errors, "vtxcgi: cannot write 'standard output': Broken pipe\n");
}

TEST_F(VtxcgiProcess, ClosedStandardOutputExitsWithOne) {
  const Exit exit = RunProgram(tree_.serve(), {"test.pas"}, -1);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 1);
  EXPECT_EQ(exit.errors, "vtxcgi: cannot write 'standard output': Bad file descriptor\n");
}

TEST_F(VtxcgiProcess, MemoryDoesNotGrowWithTheSourceSize) {
  // The page is streamed through bounded buffers: a source 32 times larger
  // needs no more memory than a small one, beyond allocator noise.
  const std::string line = "procedure P; begin { comment } s := 'text'; end;\r\n";
  std::string small;
  for (int i = 0; i < 20000; ++i) small += line;  // about 1 MB
  tree_.Write("small.pas", small);
  std::string large;
  for (int i = 0; i < 32; ++i) large += small;  // about 32 MB
  tree_.Write("large.pas", large);
  large.clear();
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const Exit smallRun = RunProgram(tree_.serve(), {"small.pas"}, devNull);
  const Exit largeRun = RunProgram(tree_.serve(), {"large.pas"}, devNull);
  ::close(devNull);
  EXPECT_EQ(smallRun.code, 0);
  EXPECT_EQ(largeRun.code, 0);
  EXPECT_LT(largeRun.maxRssKb - smallRun.maxRssKb, 8 * 1024)
      << "small: " << smallRun.maxRssKb << " KB, large: " << largeRun.maxRssKb << " KB";
}

}  // namespace
}  // namespace vtx::cgi
