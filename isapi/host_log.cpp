/*
 * Builds log lines as strings and puts them on standard error. LogMessage and LogAccess assemble
 * the line before WriteLine takes gLogLock, so the lock covers only the output. LogAccess runs the
 * request line, log text and cut reason through EscapeForLog; LogMessage adds its message
 * unchanged, which leaves escaping to its caller.
 */
#include "isapi/host_log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace vtx::isapi {
namespace {

std::mutex gLogLock;

void WriteLine(std::string line) {
  line += '\n';
  std::lock_guard<std::mutex> lock(gLogLock);
  const char* data = line.data();
  std::size_t left = line.size();
  // One write may take only part of the line; the rest follows under the same lock, so no other
  // thread's line gets in between.
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    // The stop signals interrupt a write that waits for a slow reader.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to report a failing log
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

std::string EscapeForLog(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too: a literal \x0a in the text becomes \x5cx0a and cannot be taken
    // for an escaped newline.
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

void LogMessage(std::string_view message) {
  std::string line = "vtxisapi-host: ";
  line += message;
  WriteLine(std::move(line));
}

void LogAccess(std::string_view client, std::string_view requestLine, unsigned status,
               std::string_view logText, std::uint64_t bytesSent, std::optional<CutAnswer> cut) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line = stamp;
  line += ' ';
  line += client;
  line += " \"";
  line += EscapeForLog(requestLine);
  line += "\" ";
  line += std::to_string(status);
  line += " \"";
  line += EscapeForLog(logText);
  line += "\" ";
  line += std::to_string(bytesSent);
  if (cut) {
    line += " cut of ";
    line += std::to_string(cut->total);
    line += " (";
    line += EscapeForLog(cut->reason);
    line += ')';
  }
  WriteLine(std::move(line));
}

}  // namespace vtx::isapi
