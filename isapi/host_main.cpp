// vtxisapi-host: loads an ISAPI extension and serves it over HTTP.
// Exit codes: 0 after a stop signal, 1 when the module, the root directory
// or the listening address cannot be used, 2 for a usage error.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "isapi/host_log.h"
#include "isapi/host_module.h"
#include "isapi/host_options.h"
#include "isapi/host_server.h"
#include "isapi/host_spool.h"

namespace {

// Every connection takes a descriptor: a host that many clients reach at
// once may use as many as the system lets this process have.
// Returns how many connections that leaves room for: the limit less what
// the module, the log, the sources being read and the 503 answers take.
std::size_t RaiseDescriptorLimit() {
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

// A page of many megabytes is built whole in memory and freed when its
// request ends. By default the C library, having once given such a block
// back, serves the next ones of up to 32 MB from its heaps and keeps them
// there when they are freed, so that one large page leaves the host large
// for its life. A fixed threshold sends every block of a megabyte or more
// straight to the system and back.
void ReturnLargeBlocksToTheSystem() {
  constexpr int kLargeBlock = 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
}

// The spool folder as an absolute path, so that a relative one means what it
// meant where the host was started, not in --root. Checked once here, so that
// a folder that cannot take the spool is reported at start, not only at the
// first large answer; the host serves on without it (such answers then wait
// for their clients).
std::string SpoolDirOf(const vtx::isapi::HostOptions& options) {
  std::string dir = options.spoolDir;
  if (dir.empty()) dir = vtx::isapi::DefaultSpoolDir(std::getenv("TMPDIR"));
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  if (!ec) dir = absolute.string();
  std::string error;
  if (!vtx::isapi::SpoolFile::Create(dir, error)) {
    vtx::isapi::LogMessage("warning: spool directory '" + vtx::isapi::EscapeForLog(dir) + "' cannot be used (" +
                           error + "): answers over the window will wait for their clients");
  }
  return dir;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vtx::isapi;
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = ParseHostOptions(args, error);
  if (!options) {
    LogMessage(error + " (see --help)");
    return 2;
  }
  if (options->help) {
    std::fputs(HostUsage().c_str(), stdout);
    return 0;
  }
  const std::size_t connectionRoom = RaiseDescriptorLimit();
  ReturnLargeBlocksToTheSystem();

  // Loaded before --root is entered, so a relative module path means what
  // it meant where the host was started.
  const auto module = ExtensionModule::Load(options->module, error);
  if (!module) {
    LogMessage(error);
    return 1;
  }
  HSE_VERSION_INFO version{};
  if (!module->GetExtensionVersion(version)) {
    LogMessage("module '" + options->module + "' refused to start (GetExtensionVersion failed)");
    return 1;
  }
  const std::string description(version.lpszExtensionDesc,
                                ::strnlen(version.lpszExtensionDesc, sizeof version.lpszExtensionDesc));
  LogMessage("loaded '" + options->module + "': \"" + EscapeForLog(description) + "\" (ISAPI " +
             std::to_string(version.dwExtensionVersion >> 16) + "." +
             std::to_string(version.dwExtensionVersion & 0xffff) + ")");

  const std::string spoolDir = SpoolDirOf(*options);

  // The extension resolves requested names against the current directory.
  if (!options->root.empty() && ::chdir(options->root.c_str()) != 0) {
    LogMessage("cannot enter root directory '" + options->root + "': " + std::strerror(errno));
    return 1;
  }

  ServerConfig config;
  config.address = options->address;
  config.port = options->port;
  config.workerThreads = options->threads;
  // The network side does little per request; a large pool of threads
  // sharing one queue only slows it down.
  config.ioThreads = std::min(options->threads, 2u);
  config.readTimeout = std::chrono::seconds(options->readTimeoutSeconds);
  config.sendTimeout = std::chrono::seconds(options->sendTimeoutSeconds);
  config.scriptPaths = {"/scripts/vtxisapi.dll", "/scripts/" + FileNameOf(options->module)};
  config.maxConnections = options->maxConnections != 0 ? options->maxConnections : connectionRoom;
  config.spoolDir = spoolDir;
  return RunServer(*module, config);
}
