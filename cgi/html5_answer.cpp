#include "cgi/html5_answer.h"

#include <string_view>
#include <system_error>

#include "cgi/confined_open.h"
#include "engine/html5_serve.h"
#include "engine/output_parts.h"
#include "engine/text_file.h"

namespace vtx::cgi {
namespace {

void WriteHeader(TextOutput& response, unsigned status, std::string_view reason) {
  std::string line = "HTTP/1.0 " + std::to_string(status) + " ";
  line += reason;
  response.WriteLine(line);
  response.WriteLine("Server: MENVO Intranet Webserver 1.0");
  response.WriteLine("Content-Type: text/html; charset=utf-8");
  response.WriteLine("");
}

void WriteNotice(TextOutput& response, const Html5Notice& notice) {
  WriteHeader(response, notice.status, notice.reason);
  response.Write(notice.page);
}

}  // namespace

void AnswerHtml5(TextOutput& response, const std::vector<std::string>& parameters,
                 const std::string& workingDirectory) {
  if (parameters.empty()) {
    WriteNotice(response, NoFileNamedNotice("/scripts/nph-vtxcgi?test.pas"));
    return;
  }
  const std::string& name = parameters.front();
  std::error_code error;
  UniqueFd file = OpenServedFile(workingDirectory, name, error);
  if (!file) {
    WriteNotice(response, CannotOpenNotice(name));
    return;
  }
  OutputParts parts(response);  // the page's parts go to the response as they come
  switch (ServeHtml5Page(file.get(), name, parts, [&] { WriteHeader(response, 200, "OK"); })) {
    case Html5Served::kCannotOpen:
      WriteNotice(response, CannotOpenNotice(name));
      return;
    case Html5Served::kBinary:
      WriteNotice(response, BinaryFileNotice(name));
      return;
    case Html5Served::kPage:
      break;
  }
  if (const int code = file.Close(); code != 0) throw IoError("close", name, code);
}

}  // namespace vtx::cgi
