#include "isapi/host_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace vtx::isapi {
namespace {

void IgnoreSignal(int) {}

// Standard error replaced by a pipe for the life of the object.
class PipedStderr {
 public:
  PipedStderr() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
  }
  ~PipedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  PipedStderr(const PipedStderr&) = delete;
  PipedStderr& operator=(const PipedStderr&) = delete;

  // Fills the pipe, so that the next write to standard error blocks; returns
  // the number of bytes put in.
  std::size_t Fill() {
    const int flags = ::fcntl(fds_[1], F_GETFL);
    ::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(fds_[1], chunk.data(), chunk.size())) > 0;) {
      filled += static_cast<std::size_t>(n);
    }
    ::fcntl(fds_[1], F_SETFL, flags);
    return filled;
  }

  // What arrives until want bytes are in or nothing comes for timeout.
  std::string Drain(std::size_t want, std::chrono::milliseconds timeout) {
    std::string out;
    char buffer[65536];
    pollfd readable{fds_[0], POLLIN, 0};
    while (out.size() < want && ::poll(&readable, 1, static_cast<int>(timeout.count())) > 0) {
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(HostLog, LineIsNotLostWhenASignalInterruptsTheWrite) {
  // The host's stop signals interrupt system calls (no SA_RESTART); a log
  // write that is waiting for a slow reader must go on afterwards.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  const std::string line = "vtxisapi-host: after the signal\n";
  std::string out;
  std::size_t filled = 0;
  {
    PipedStderr pipe;
    filled = pipe.Fill();
    std::thread writer([] { LogMessage("after the signal"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // now blocked in write
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = pipe.Drain(filled + line.size(), std::chrono::milliseconds(2000));
    writer.join();
  }
  ::sigaction(SIGUSR1, &previous, nullptr);

  ASSERT_GE(out.size(), filled);
  EXPECT_EQ(out.substr(filled), line);
}

TEST(HostLog, AccessLineOfACutAnswerSaysHowMuchOfHowMuchWentAndWhy) {
  struct Case {
    std::optional<CutAnswer> cut;
    std::uint64_t sent;
    std::string ending;  // of the line, after the extension's log text
  };
  const Case cases[] = {
      {std::nullopt, 616, "\"Delphi DLL Log\" 616\n"},
      {CutAnswer{108000123, "send timeout"}, 22020096,
       "\"Delphi DLL Log\" 22020096 cut of 108000123 (send timeout)\n"},
      {CutAnswer{5000000000, "client gone"}, 0, "\"Delphi DLL Log\" 0 cut of 5000000000 (client gone)\n"},
      {CutAnswer{10, "a)\nb"}, 3, "\"Delphi DLL Log\" 3 cut of 10 (a)\\x0ab)\n"},
  };
  for (const Case& c : cases) {
    // After the time ("2026-12-20T19:53:14Z").
    const std::string expected = " 127.0.0.1:5 \"GET / HTTP/1.1\" 200 " + c.ending;
    std::string out;
    {
      PipedStderr pipe;
      LogAccess("127.0.0.1:5", "GET / HTTP/1.1", 200, "Delphi DLL Log", c.sent, c.cut);
      out = pipe.Drain(20 + expected.size(), std::chrono::milliseconds(2000));
    }
    ASSERT_GT(out.size(), 20u);
    EXPECT_EQ(out.substr(20), expected);
  }
}

TEST(HostLog, EscapesWhatCouldForgeOrBreakALine) {
  EXPECT_EQ(EscapeForLog("GET /a?b HTTP/1.1"), "GET /a?b HTTP/1.1");
  EXPECT_EQ(EscapeForLog(std::string("a\r\nb\"c\\d\x7f\xff\0", 11)),
            "a\\x0d\\x0ab\\x22c\\x5cd\\x7f\\xff\\x00");
}

}  // namespace
}  // namespace vtx::isapi
