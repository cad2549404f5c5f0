#include "isapi/host_options.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <thread>

namespace vtx::isapi {
namespace {

// Reads a decimal number in [low, high]; false for anything else.
bool ParseNumber(const std::string& text, unsigned long low, unsigned long high,
                 unsigned long& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= low && value <= high;
}

// Splits "ADDR:PORT" ("[v6]:PORT" for IPv6) into options.
bool ParseListen(const std::string& text, HostOptions& options, std::string& error) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    error = "--listen needs ADDR:PORT, got '" + text + "'";
    return false;
  }
  std::string address = text.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  unsigned long port = 0;
  if (!ParseNumber(text.substr(colon + 1), 0, 65535, port)) {
    error = "--listen: bad port in '" + text + "'";
    return false;
  }
  boost::system::error_code ec;
  boost::asio::ip::make_address(address, ec);
  if (ec) {
    error = "--listen: bad address in '" + text + "'";
    return false;
  }
  options.address = address;
  options.port = static_cast<unsigned short>(port);
  return true;
}

}  // namespace

std::string DefaultSpoolDir(const char* tmpdir) {
  return tmpdir != nullptr && *tmpdir != '\0' ? std::string(tmpdir) : std::string("/tmp");
}

std::string HostUsage() {
  return "usage: vtxisapi-host --module PATH [--listen ADDR:PORT] [--root DIR] [--threads N]\n"
         "         [--read-timeout SECONDS] [--send-timeout SECONDS] [--timeout SECONDS]\n"
         "         [--max-connections N] [--spool-dir DIR] [--answer-memory MIB]\n"
         "         [--total-answer-memory MIB] [--drain-timeout SECONDS]\n"
         "Serves the ISAPI extension PATH at /scripts/vtxisapi.dll and /scripts/<its file name>.\n"
         "  --listen   address and port to listen on (default 127.0.0.1:8080; port 0 picks one)\n"
         "  --root     directory in which requested file names are resolved\n"
         "  --threads  worker threads (default: one per core)\n"
         "  --read-timeout  seconds a client may take to send its whole request (default 10)\n"
         "  --send-timeout  seconds the answer may wait for the client to take more of it; a\n"
         "             client that keeps reading gets all of it however long that takes (default 30)\n"
         "  --timeout  sets both of the above, unless they are given themselves\n"
         "  --max-connections  connections open at once; one more gets 503 (default: what the\n"
         "             limit of open files leaves, less room for files and the module)\n"
         "  --spool-dir  directory for the unnamed files that hold what slow clients have not\n"
         "             taken yet of answers over 128 KiB (default: $TMPDIR, else /tmp)\n"
         "  --answer-memory  MiB of one answer kept in memory when the spool cannot take it\n"
         "             (default 64)\n"
         "  --total-answer-memory  MiB of all answers so kept at once; a new answer that finds\n"
         "             no room in the spool or here gets 503 (default 256)\n"
         "  --drain-timeout  seconds a stop signal waits for the requests already received to\n"
         "             be answered (default 10)\n";
}

std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args,
                                            std::string& error) {
  HostOptions options;
  std::optional<unsigned> readTimeout;
  std::optional<unsigned> sendTimeout;
  std::optional<unsigned> bothTimeouts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    // Every other option takes a value, as the next argument or after "=".
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    if (name != "--module" && name != "--listen" && name != "--root" && name != "--threads" &&
        name != "--timeout" && name != "--read-timeout" && name != "--send-timeout" &&
        name != "--max-connections" && name != "--spool-dir" && name != "--answer-memory" &&
        name != "--total-answer-memory" && name != "--drain-timeout") {
      error = "unknown option '" + arg + "'";
      return std::nullopt;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return std::nullopt;
      }
      value = args[++i];
    }
    unsigned long number = 0;
    if (name == "--module") {
      if (value.empty()) {
        error = "--module needs a path";
        return std::nullopt;
      }
      options.module = value;
    } else if (name == "--listen") {
      if (!ParseListen(value, options, error)) return std::nullopt;
    } else if (name == "--root") {
      if (value.empty()) {
        error = "--root needs a directory";
        return std::nullopt;
      }
      options.root = value;
    } else if (name == "--spool-dir") {
      if (value.empty()) {
        error = "--spool-dir needs a directory";
        return std::nullopt;
      }
      options.spoolDir = value;
    } else if (name == "--threads") {
      if (!ParseNumber(value, 1, 1024, number)) {
        error = "--threads needs a number from 1 to 1024, got '" + value + "'";
        return std::nullopt;
      }
      options.threads = static_cast<unsigned>(number);
    } else if (name == "--max-connections") {
      if (!ParseNumber(value, 1, 1000000, number)) {
        error = "--max-connections needs a number from 1 to 1000000, got '" + value + "'";
        return std::nullopt;
      }
      options.maxConnections = static_cast<unsigned>(number);
    } else if (name == "--answer-memory" || name == "--total-answer-memory") {
      if (!ParseNumber(value, 0, 1048576, number)) {
        error = name + " needs a number of MiB from 0 to 1048576, got '" + value + "'";
        return std::nullopt;
      }
      (name == "--answer-memory" ? options.answerMemoryMiB : options.totalAnswerMemoryMiB) =
          static_cast<unsigned>(number);
    } else if (name == "--drain-timeout") {
      if (!ParseNumber(value, 1, 3600, number)) {
        error = "--drain-timeout needs a number of seconds from 1 to 3600, got '" + value + "'";
        return std::nullopt;
      }
      options.drainSeconds = static_cast<unsigned>(number);
    } else {
      if (!ParseNumber(value, 1, 3600, number)) {
        error = name + " needs a number of seconds from 1 to 3600, got '" + value + "'";
        return std::nullopt;
      }
      const auto seconds = static_cast<unsigned>(number);
      if (name == "--read-timeout") {
        readTimeout = seconds;
      } else if (name == "--send-timeout") {
        sendTimeout = seconds;
      } else {
        bothTimeouts = seconds;
      }
    }
  }
  // --timeout is the one setting of earlier versions, which covered both
  // directions; the specific options win over it in any order.
  options.readTimeoutSeconds = readTimeout.value_or(bothTimeouts.value_or(options.readTimeoutSeconds));
  options.sendTimeoutSeconds = sendTimeout.value_or(bothTimeouts.value_or(options.sendTimeoutSeconds));
  if (options.module.empty()) {
    error = "--module PATH is required";
    return std::nullopt;
  }
  if (options.threads == 0) options.threads = std::max(1u, std::thread::hardware_concurrency());
  return options;
}

}  // namespace vtx::isapi
