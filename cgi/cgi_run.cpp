#include "cgi/cgi_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>

#include "cgi/confined_open.h"
#include "cgi/html5_answer.h"
#include "cgi/process.h"
#include "cgi/response.h"
#include "engine/velltext.h"

namespace vtx::cgi {
namespace {

constexpr std::string_view kProgramName = "vtxcgi";
constexpr std::string_view kResponseName = "standard output";
// Both streams are bounded, so a run needs the same memory for any source
// size; lines go to the client as each buffer fills.
constexpr std::size_t kResponseBufferSize = 16384;
constexpr std::size_t kSourceBufferSize = 16384;

// Writes all of text to fd; false (errno set) when a write fails.
bool WriteRaw(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// The one line that tells the web server's error log why a run failed.
void ReportFailure(int errorFd, std::string_view reason) {
  std::string line(kProgramName);
  line += ": ";
  line += reason;
  line += '\n';
  WriteRaw(errorFd, line);  // nothing is left to tell if this fails too
}

// Writes the answer for parameters after the header. Throws IoError (or
// whatever the engine raises) on the first failed read, write or close.
void Answer(TextOutput& response, const std::vector<std::string>& parameters,
            const std::string& workingDirectory) {
  WriteResponseHeader(response);
  if (parameters.empty()) {
    WriteSyntaxErrorPage(response);
    return;
  }
  const std::string& name = parameters.front();
  std::error_code error;
  UniqueFd file = OpenServedFile(workingDirectory, name, error);
  if (!file) {
    WriteIoErrorPage(response, name);
    return;
  }
  TextInput source(kSourceBufferSize);
  source.AttachDescriptor(file.get(), name);
  bool stop = false;
  ConvertTextFile(response, source, nullptr, FileNamePart(name), stop);
  source.Close();
  if (const int code = file.Close(); code != 0) throw IoError("close", name, code);
}

}  // namespace

int RunCgi(const std::vector<std::string>& parameters, const std::string& workingDirectory,
           int responseFd, int errorFd, ServedFormat format) {
  if (!IsWritable(responseFd)) {
    // No response stream: tell whoever reads standard output as it is.
    if (WriteRaw(responseFd, "\r\nERROR: Unable to open output file!\r\n")) return 0;
    ReportFailure(errorFd, IoError("write", std::string(kResponseName), errno).what());
    return 1;
  }
  TextOutput response(kResponseBufferSize);
  response.AttachDescriptor(responseFd, std::string(kResponseName));
  try {
    if (format == ServedFormat::kHtml5) {
      AnswerHtml5(response, parameters, workingDirectory);
    } else {
      Answer(response, parameters, workingDirectory);
    }
    response.Close();
    return 0;
  } catch (const std::exception& failure) {
    // Drop what the buffer still holds: after a failure nothing more goes
    // out, so the client never gets a page that looks whole.
    response.Discard();
    ReportFailure(errorFd, failure.what());
    return 1;
  }
}

}  // namespace vtx::cgi
