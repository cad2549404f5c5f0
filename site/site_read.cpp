#include "site/site_read.h"

#include <exception>

#include "engine/html5_page.h"
#include "engine/paths.h"
#include "engine/source_input.h"
#include "engine/text_file.h"

namespace vtx::site {

std::optional<std::string> ReadOutline(Worker& worker, const SiteEntry& entry, const EncodingOptions& encoding,
                                       Outline& outline) {
  if (std::optional<std::string> error = OpenDecoded(worker.input, entry.source, -1, encoding)) return error;
  try {
    worker.lexer.SetStartMode(entry.mode);
    worker.lexer.Reset();
    worker.scanner.Reset();
    std::string_view line;
    std::size_t nextSwitch = 0;
    for (std::uint32_t index = 0; worker.input.ReadLine(line); ++index) {
      worker.tokens.clear();
      if (line.size() > kLongLine) {
        // Lexed only to carry the lexer's state on, as the page does.
        while (!worker.lexer.LexSlice(line, worker.tokens, 1 << 14)) worker.tokens.clear();
        worker.scanner.Line({}, {}, nullptr);
      } else {
        worker.lexer.Lex(line, worker.tokens);
        worker.scanner.Line(line, worker.tokens, nullptr);
      }
      // As the page's reading does, between the same lines.
      while (nextSwitch < entry.modeSwitches.size() && entry.modeSwitches[nextSwitch].line <= index) {
        worker.lexer.SwitchMode(entry.modeSwitches[nextSwitch++].mode);
      }
    }
  } catch (const IoError& error) {
    worker.input.Close();
    return error.what();
  } catch (const std::exception& error) {
    worker.input.Close();
    return "cannot convert " + QuotedName(entry.source) + ": " + error.what();
  }
  worker.input.Close();
  outline = worker.scanner.Take();
  if (outline.scopes.empty()) outline.scopes.emplace_back();
  return std::nullopt;
}


}  // namespace vtx::site
