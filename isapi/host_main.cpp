// vtxisapi-host: loads an ISAPI extension and serves it over HTTP.
// Exit codes: 0 after a stop signal, 1 when the module, the root directory
// or the listening address cannot be used, 2 for a usage error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/served_format.h"
#include "isapi/host_log.h"
#include "isapi/host_module.h"
#include "isapi/host_options.h"
#include "isapi/host_server.h"
#include "isapi/host_spool.h"
#include "isapi/host_system.h"

namespace {

// The spool folder as an absolute path, so that a relative one means what it
// meant where the host was started, not in --root. Checked once here, so that
// a folder that cannot take the spool is reported at start, not only at the
// first large answer; the host serves on without it (such answers then wait
// in memory, within its bounds).
std::string SpoolDirOf(const vtx::isapi::HostOptions& options) {
  std::string dir = options.spoolDir;
  if (dir.empty()) dir = vtx::isapi::DefaultSpoolDir(std::getenv(vtx::isapi::TemporaryFolderVariable()));
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  if (!ec) dir = absolute.string();
  std::string error;
  if (!vtx::isapi::SpoolFile::Create(dir, error)) {
    vtx::isapi::LogMessage("warning: spool directory '" + vtx::isapi::EscapeForLog(dir) + "' cannot be used (" +
                           error + "): answers over the window will wait in memory");
  }
  return dir;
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
  // The page the module serves comes from the environment it shares with
  // the host: a value that names none stops the host here, said plainly,
  // rather than serving classic pages the administrator did not ask for.
  if (const char* format = std::getenv("VELLTEXT_FORMAT"); !vtx::ServedFormatNamed(format)) {
    LogMessage(std::string("VELLTEXT_FORMAT=") + format + " names no page: classic or html5");
    return 2;
  }
  const std::size_t connectionRoom = RaiseConnectionRoom();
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

  // Where the extension resolves requested names: the current directory,
  // or on Windows the module's own folder.
  if (std::string message; !PrepareRoot(options->root, options->module, message)) {
    LogMessage(message);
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
  config.answerMemory = std::uint64_t{options->answerMemoryMiB} * 1024 * 1024;
  config.totalAnswerMemory = std::uint64_t{options->totalAnswerMemoryMiB} * 1024 * 1024;
  config.drainTimeout = std::chrono::seconds(options->drainSeconds);
  return RunServer(*module, config);
}
