// The html5 page writer: one modern page of a source, UTF-8 throughout, with
// Pygments' token classes, a line element and anchor per source line, light
// and dark themes, and a small script for line ranges.
//
// Reentrant: everything a page needs is passed in (each thread keeps its
// output buffer from page to page, nothing else). The writer catches
// nothing; errors of the source, the output or the observer unwind through
// it, and a page cut short by stop is left without its closing lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/page.h"
#include "pascal/pascal_lexer.h"

namespace vtx {

enum class Theme { kAuto, kLight, kDark };

struct Html5Options {
  bool header = true;    // the <h1> that names the file
  bool footer = true;    // the one-line footer that names the generator
  Theme theme = Theme::kAuto;
  std::string cssUrl;    // empty: the default sheet is embedded
  unsigned tabSize = 8;  // shown width of a tab
};

// The theme's name as a page's data-theme gives it: "auto", "light" or
// "dark".
std::string_view ThemeName(Theme theme);

// Lines longer than this are lexed and written in slices, so that a huge
// line is never held as tokens all at once; such a line carries no links.
inline constexpr std::size_t kLongLine = std::size_t{1} << 20;

// The default style sheet: both themes, every token class.
std::string_view DefaultStyleSheet();

// A link laid over bytes [begin, begin + length) of a line of code. The
// range lies inside one token; links of a line come in order and do not
// overlap.
struct CodeLink {
  enum class Kind : std::uint8_t {
    kReference,    // a name that refers to a declaration elsewhere
    kDeclaration,  // a declaration's own name (to its other half or its uses)
    kFile,         // a uses entry or an included file
  };
  std::size_t begin = 0;
  std::size_t length = 0;
  std::string_view href;  // as it goes in the attribute; escaped by the writer
  Kind kind = Kind::kReference;
};

// Gives the links of each line of a page; the page writer asks once per
// line, after lexing it.
class LineDecorator {
 public:
  // Appends the links of line number index (from 0) to links, which comes
  // empty. The hrefs must stay valid until the next call.
  virtual void LinksOf(std::int64_t index, std::string_view line, const std::vector<Token>& tokens,
                       std::vector<CodeLink>& links) = 0;

  // Called right after LinksOf with the same line's tokens: may change
  // their kinds and cut them in two (a site dims the text its target
  // leaves out), never the bytes they cover.
  virtual void Recolour(std::vector<Token>& tokens) { (void)tokens; }

  // Called with every line of the page, in order, the ones too long to
  // carry links too (a site indexes their words).
  virtual void LineText(std::int64_t index, std::string_view line) {
    (void)index;
    (void)line;
  }

 protected:
  ~LineDecorator() = default;
};

// What a page of a site has beside a plain page. Each text is markup put
// as it is, so it must be well-formed HTML.
struct Html5Extras {
  std::string_view heading;  // the inner markup of the <h1>, in place of the escaped path
  std::string_view bar;      // put first in <body>, before the heading
  std::string_view scripts;  // put before </body>, after the page's own script
  LineDecorator* decorator = nullptr;  // when set, lines may carry links
  // Where the lexer's mode changes between lines (an included file's
  // {$mode}), in line order.
  std::span<const ModeSwitch> modeSwitches;
};

// Writes one page of source to out: the head, each line of source (UTF-8,
// as DecodedInput gives it) lexed and marked up, then the footer. Resets the
// lexer first. title is the file name exactly as given; heading the path
// shown above the code; both, like every text, are escaped, with invalid
// UTF-8 written as U+FFFD. The text of the code ends in a line end only
// where source.LastLineEnded() says the source did. stop is read after each
// line. Returns true when the page was written whole, false when stop ended
// it, after the lines so far were handed on (without the closing lines).
//
// out gets the page in pieces of about 64 KiB, cut between lines; only a
// line whose markup may pass 64 KiB can be cut inside. observer is told of
// each line once its markup is complete and before stop is read: html is
// that markup, the whole line element from <span id="Ln"> to its
// </span> (for a line cut inside, only the part after the last cut). out
// may not have that line yet when the observer hears of it. extras adds a
// site's bar, heading, scripts and links; a line too long to lex whole gets
// no links.
bool WriteHtml5Page(PascalLexer& lexer, LineSource& source, PartSink& out,
                    std::string_view title, std::string_view heading, bool& stop,
                    const Html5Options& options, LineObserver* observer = nullptr,
                    const Html5Extras& extras = {});

}  // namespace vtx
