#include "engine/html5_serve.h"

#include "engine/decode.h"
#include "engine/highlighter.h"
#include "engine/html5_page.h"
#include "engine/paths.h"
#include "engine/source_input.h"
#include "engine/text_file.h"
#include "pascal/pascal_lexer.h"

namespace vtx {
namespace {

// Reads of the source as velltext makes them (a {$codepage} directive is
// looked for as far into the file); a regular file is never held whole.
constexpr std::size_t kSourceBufferSize = kFileBufferSize;

Html5Notice Notice(unsigned status, std::string_view reason, std::string_view title, std::string_view message) {
  Html5Notice notice{status, reason, {}};
  std::string& page = notice.page;
  page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  page += title;
  page += "</title>\n</head>\n<body>\n<h1>";
  page += title;
  page += "</h1>\n<p>";
  page += message;
  page += "</p>\n</body>\n</html>\n";
  return notice;
}

}  // namespace

Html5Notice NoFileNamedNotice(std::string_view example) {
  return Notice(400, "Bad Request", "No file named",
                "Name a Pascal source of this folder after the question mark: <code>" + HtmlEscapeName(example) +
                    "</code>.");
}

Html5Notice CannotOpenNotice(std::string_view name) {
  return Notice(404, "Not Found", "Cannot open " + HtmlEscapeName(name),
                "This folder has no file of that name that can be read.");
}

Html5Notice BinaryFileNotice(std::string_view name) {
  return Notice(415, "Unsupported Media Type", "Not a Pascal source: " + HtmlEscapeName(name),
                "It is a binary file (a NUL byte near its start).");
}

Html5Notice CannotReadNotice(std::string_view name) {
  return Notice(500, "Internal Server Error", "Cannot read " + HtmlEscapeName(name),
                "Reading the file failed part-way.");
}

Html5Served ServeHtml5Page(int fd, const std::string& name, PartSink& out, const std::function<void()>& beforePage) {
  DecodedInput source(kSourceBufferSize);
  try {
    source.Attach(fd, name, EncodingOptions{});
  } catch (const IoError&) {
    source.Close();
    return Html5Served::kCannotOpen;
  }
  if (source.detection().binary) {
    source.Close();
    return Html5Served::kBinary;
  }
  if (beforePage) beforePage();
  PascalLexer lexer;
  lexer.SetStartMode(DefaultMode(name));
  bool stop = false;
  WriteHtml5Page(lexer, source, out, FileNamePart(name), name, stop, Html5Options{});
  source.Close();
  return Html5Served::kPage;
}

}  // namespace vtx
