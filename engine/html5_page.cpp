#include "engine/html5_page.h"

namespace vtx {
namespace embedded {
extern const std::string_view kStyleSheet;
extern const std::string_view kLineScript;
}  // namespace embedded

std::string_view DefaultStyleSheet() { return embedded::kStyleSheet; }

bool WriteHtml5Page(PascalLexer& lexer, LineSource& source, PartSink& out, std::string_view title,
                    std::string_view heading, bool& stop, const Html5Options& options,
                    LineObserver* observer) {
  (void)heading;
  (void)options;
  lexer.Reset();
  out.WritePart("<!DOCTYPE html>\n<title>");
  out.WritePart(title);
  out.WritePart("</title>\n<pre><code>");
  std::string_view line;
  std::vector<Token> tokens;
  for (std::int64_t index = 0; source.ReadLine(line); ++index) {
    tokens.clear();
    lexer.Lex(line, tokens);
    out.WritePart(line);
    out.WritePart("\n");
    if (observer) observer->OnLine(index, line, line, stop);
    if (stop) return false;
  }
  out.WritePart("</code></pre>\n");
  return true;
}

}  // namespace vtx
