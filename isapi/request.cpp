#include "isapi/request.h"

#include <memory>

#include "engine/highlighter.h"
#include "engine/html5_serve.h"
#include "engine/settings.h"
#include "engine/velltext.h"

namespace vtx::isapi {
namespace {

// Module-wide, as the reader and writer below take no context. constinit:
// nothing is constructed when the module is loaded; the compiler only
// registers their destructors, which free the text when a host unloads it.
constinit std::string gResponse;
constinit std::unique_ptr<SourceFile> gSource;

bool ReadSourceLine(std::string& line) { return gSource && gSource->ReadLine(line); }

void AppendResponseLine(std::string_view line) {
  gResponse += line;
  gResponse += "\r\n";
}

// Closes the module-wide source on every way out of a conversion.
class SourceCloser {
 public:
  SourceCloser() = default;
  ~SourceCloser() { gSource.reset(); }
  SourceCloser(const SourceCloser&) = delete;
  SourceCloser& operator=(const SourceCloser&) = delete;
};

// Fills gResponse with the body for fileName.
void BuildBody(std::string_view fileName, SourceOpener open) {
  if (fileName.empty()) {
    gResponse = SyntaxErrorBody();
    return;
  }
  const std::string name(fileName);
  SourceCloser closer;
  gSource = open(name);
  if (!gSource) {
    gResponse = IoErrorBody(fileName);
    return;
  }
  gResponse.clear();
  bool stop = false;
  try {
    ConvertToHtml(ReadSourceLine, AppendResponseLine, nullptr, FileNamePart(fileName), stop);
  } catch (const IoError&) {
    // Part of the page is already in the response text; a half page must
    // not reach the client as if it were the file.
    gResponse = IoErrorBody(fileName);
  }
}

// The page's parts go to the response text.
class ResponseParts final : public PartSink {
 public:
  void WritePart(std::string_view part) override { gResponse += part; }
};

struct Html5Answer {
  unsigned status;
  std::string_view reason;
};

// Fills gResponse with the html5 body for fileName.
Html5Answer BuildHtml5Body(std::string_view fileName, SourceOpener open) {
  auto notice = [](Html5Notice n) {
    gResponse = std::move(n.page);
    return Html5Answer{n.status, n.reason};
  };
  if (fileName.empty()) return notice(NoFileNamedNotice("/scripts/vtxisapi.dll?test.pas"));
  const std::string name(fileName);
  SourceCloser closer;
  gSource = open(name);
  if (!gSource || gSource->Descriptor() < 0) return notice(CannotOpenNotice(name));
  gResponse.clear();
  ResponseParts parts;
  try {
    switch (ServeHtml5Page(gSource->Descriptor(), name, parts)) {
      case Html5Served::kCannotOpen:
        return notice(CannotOpenNotice(name));
      case Html5Served::kBinary:
        return notice(BinaryFileNotice(name));
      case Html5Served::kPage:
        return {200, "OK"};
    }
  } catch (const IoError&) {
    // Part of the page is already in the response text: it goes, and the
    // notice takes its place.
  }
  return notice(CannotReadNotice(name));
}

}  // namespace

std::string SyntaxErrorBody() {
  std::string body =
      "<HTML><TITLE>Velltext Syntax Error</TITLE><BODY BGCOLOR=\"WHITE\"><H1>Velltext converter "
      "2.2 </H1>You must use the pascal source file as the first parameter!<BR>e.g. &lt;A "
      "HREF=\"/scripts/vtxisapi.dll?test.pas\"&gt;<BR>For more information look at the <A "
      "HREF=\"";
  body += kHomePageUrl;
  body += "\">Velltext homepage</A>.</BODY></HTML>";
  return body;
}

std::string IoErrorBody(std::string_view fileName) {
  std::string body =
      "<HTML><TITLE>Velltext I/O Error</TITLE><BODY BGCOLOR=\"WHITE\"><H1>Velltext "
      "converter</H1>The specified file cannot be opened! (";
  body += HtmlEscapeName(fileName);
  body += ")";
  body += "<BR><BR>";
  body += "For more information look at the ";
  body += "<A HREF=\"";
  body += kHomePageUrl;
  body += "\">Velltext ";
  body += "homepage</A>.";
  body += "</BODY>";
  body += "</HTML>";
  return body;
}

std::string HeaderBlock(std::size_t bodyLength) {
  std::string header = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
  header += std::to_string(bodyLength);
  header += "\r\nContent:\r\n\r\n";
  return header;
}

std::string Html5HeaderBlock(unsigned status, std::string_view reason, std::size_t bodyLength) {
  std::string header = "HTTP/1.0 " + std::to_string(status) + " ";
  header += reason;
  header += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  header += std::to_string(bodyLength);
  header += "\r\n\r\n";
  return header;
}

const std::string& AnswerQuery(std::string_view fileName, SourceOpener open, ServedFormat format,
                               unsigned* status) {
  if (format == ServedFormat::kHtml5) {
    const Html5Answer answer = BuildHtml5Body(fileName, open);
    if (status) *status = answer.status;
    gResponse.insert(0, Html5HeaderBlock(answer.status, answer.reason, gResponse.size()));
    return gResponse;
  }
  if (status) *status = 200;
  BuildBody(fileName, open);
  gResponse.insert(0, HeaderBlock(gResponse.size()));
  return gResponse;
}

void ReleaseAnswer() { std::string().swap(gResponse); }

}  // namespace vtx::isapi
