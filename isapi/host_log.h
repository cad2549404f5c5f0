// The host's log on standard error: start-up and error lines, and one
// access-log line per request.
//
// Thread-safe: each line goes out whole in one write, so lines from several
// threads never mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtx::isapi {

// Writes "vtxisapi-host: " and message as one line to standard error.
void LogMessage(std::string_view message);

// An answer that did not reach the client whole: how many bytes it had and
// why the rest was not sent (a fixed phrase such as "send timeout").
struct CutAnswer {
  std::uint64_t total = 0;
  std::string_view reason;
};

// Writes one access-log line: UTC time, client, request line, status, the
// extension's log text and the bytes sent. A cut answer ends the line with
// "cut of TOTAL (REASON)", so that it never reads as a whole answer.
void LogAccess(std::string_view client, std::string_view requestLine, unsigned status,
               std::string_view logText, std::uint64_t bytesSent,
               std::optional<CutAnswer> cut = std::nullopt);

// text with bytes outside printable ASCII, '"' and '\' written as \xHH, so
// that a request cannot forge or break log lines.
std::string EscapeForLog(std::string_view text);

}  // namespace vtx::isapi
