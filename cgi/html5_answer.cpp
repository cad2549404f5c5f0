#include "cgi/html5_answer.h"

#include <string_view>
#include <system_error>

#include "cgi/confined_open.h"
#include "engine/decode.h"
#include "engine/highlighter.h"
#include "engine/html5_page.h"
#include "engine/paths.h"
#include "engine/text_file.h"
#include "pascal/pascal_lexer.h"

namespace vtx::cgi {
namespace {

// Reads of the source; a regular file is read in place, never held whole.
constexpr std::size_t kSourceBufferSize = 65536;

void WriteHeader(TextOutput& response, std::string_view status) {
  std::string line = "HTTP/1.0 ";
  line += status;
  response.WriteLine(line);
  response.WriteLine("Server: MENVO Intranet Webserver 1.0");
  response.WriteLine("Content-Type: text/html; charset=utf-8");
  response.WriteLine("");
}

// A short page in the html5 page's manner: what went wrong, in a sentence.
void WriteErrorPage(TextOutput& response, std::string_view status, std::string_view title,
                    std::string_view message) {
  WriteHeader(response, status);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  page += title;
  page += "</title>\n</head>\n<body>\n<h1>";
  page += title;
  page += "</h1>\n<p>";
  page += message;
  page += "</p>\n</body>\n</html>\n";
  response.Write(page);
}

// The page's parts go to the response as they come.
class ResponseParts final : public PartSink {
 public:
  explicit ResponseParts(TextOutput& response) : response_(response) {}
  void WritePart(std::string_view part) override { response_.WriteThrough(part); }

 private:
  TextOutput& response_;
};

}  // namespace

void AnswerHtml5(TextOutput& response, const std::vector<std::string>& parameters,
                 const std::string& workingDirectory) {
  if (parameters.empty()) {
    WriteErrorPage(response, "400 Bad Request", "No file named",
                   "Name a Pascal source of this folder after the question mark: "
                   "<code>/scripts/nph-vtxcgi?test.pas</code>.");
    return;
  }
  const std::string& name = parameters.front();
  const std::string shown = HtmlEscapeName(name);
  std::error_code error;
  UniqueFd directory = OpenServingDirectory(workingDirectory, error);
  UniqueFd file;
  if (directory) file = OpenConfined(directory.get(), name, error);
  directory = UniqueFd();
  DecodedInput source(kSourceBufferSize);
  bool opened = false;
  if (file) {
    try {
      source.Attach(file.get(), name, EncodingOptions{});
      opened = true;
    } catch (const IoError&) {
      source.Close();
    }
  }
  if (!opened) {
    WriteErrorPage(response, "404 Not Found", "Cannot open " + shown,
                   "This folder has no file of that name that can be read.");
    return;
  }
  if (source.detection().binary) {
    source.Close();
    WriteErrorPage(response, "415 Unsupported Media Type", "Not a Pascal source: " + shown,
                   "It is a binary file (a NUL byte near its start).");
    return;
  }
  WriteHeader(response, "200 OK");
  PascalLexer lexer;
  lexer.SetStartMode(DefaultMode(name));
  ResponseParts parts(response);
  bool stop = false;
  WriteHtml5Page(lexer, source, parts, FileNamePart(name), name, stop, Html5Options{});
  source.Close();
  if (const int code = file.Close(); code != 0) throw IoError("close", name, code);
}

}  // namespace vtx::cgi
