#include "isapi/host_system.h"

#include <linux/sockios.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace vtx::isapi {

std::size_t RaiseConnectionRoom() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1000;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;  // not being able to is no reason to stop
  }
  constexpr rlim_t kReserved = 64;
  if (limit.rlim_cur == RLIM_INFINITY) return 1000000;
  return limit.rlim_cur > 2 * kReserved ? static_cast<std::size_t>(limit.rlim_cur - kReserved) : 16;
}

bool PrepareRoot(const std::string& root, const std::string&, std::string& message) {
  if (root.empty() || ::chdir(root.c_str()) == 0) return true;
  message = "cannot enter root directory '" + root + "': " + std::strerror(errno);
  return false;
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<int> StopSignals() { return {SIGINT, SIGTERM}; }

// A hangup (a closed terminal, a reload asked by habit) must not end the
// requests under way: the host has no configuration to read again.
std::vector<int> IgnoredSignals() { return {SIGHUP}; }

bool ReuseListeningAddress() { return true; }

const char* TemporaryFolderVariable() { return "TMPDIR"; }

void ReturnLargeBlocksToTheSystem() {
  // By default the C library, having once given such a block back, serves
  // the next ones of up to 32 MB from its heaps and keeps them there.
  constexpr int kLargeBlock = 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
}

std::int64_t UnsentBytes(std::uintptr_t socket) {
  int queued = 0;
  if (::ioctl(static_cast<int>(socket), SIOCOUTQ, &queued) != 0 || queued < 0) return -1;
  return queued;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vtx::isapi
