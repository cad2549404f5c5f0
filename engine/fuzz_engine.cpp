// libFuzzer target: arbitrary bytes through HighlightLine and through a whole
// classic page, through the html5 lexer and a whole html5 page, and through
// the declaration scanner and the site's index, checking the invariants that
// must hold for any input. The fast forms of the html5 path (padded lines,
// the word lookup, the page writer's unchecked lines) are checked against
// their plain forms.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode.h"
#include "engine/highlighter.h"
#include "engine/html5_page.h"
#include "engine/page.h"
#include "pascal/pascal_lexer.h"
#include "pascal/pascal_outline.h"
#include "pascal/pascal_words.h"
#include "site/site_index.h"

namespace {

class BytesSource final : public vtx::LineSource {
 public:
  explicit BytesSource(std::string_view bytes) : rest_(bytes) {}
  bool ReadLine(std::string_view& line) override {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find_first_of("\r\n");
    line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    return true;
  }

 private:
  std::string_view rest_;
};

class CountingSink final : public vtx::LineSink {
 public:
  void WriteLine(std::string_view line) override {
    ++lines;
    bytes += line.size();
  }
  std::size_t lines = 0;
  std::size_t bytes = 0;
};

class StringParts final : public vtx::PartSink {
 public:
  void WritePart(std::string_view part) override { text.append(part); }
  std::string text;
};

// One link of no length per line: the page writer then takes its plain path
// for linked lines, which must write what its fast path writes.
class EmptyLinks final : public vtx::LineDecorator {
 public:
  void LinksOf(std::int64_t, std::string_view, const std::vector<vtx::Token>&,
               std::vector<vtx::CodeLink>& links) override {
    links.push_back({0, 0, "x", vtx::CodeLink::Kind::kReference});
  }
};

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const vtx::TagSet tags{};

  // One line: the output holds every input byte (translated or not), so it
  // is never shorter than the input, and the four exclusive modes stay so.
  vtx::Highlighter highlighter(tags);
  const std::string html = highlighter.HighlightLine(bytes);
  if (html.size() < bytes.size()) std::abort();
  const vtx::HighlightState& s = highlighter.state();
  if (s.InBraceComment + s.InParenComment + s.InString + s.InCharConst > 1) std::abort();

  // Same bytes through the scanner step by step: the same text.
  vtx::Highlighter stepper(tags);
  if (stepper.HighlightLineByTokens(bytes) != html || !(stepper.state() == highlighter.state())) std::abort();

  // A whole page: the frame adds 17 lines around one line per source line.
  BytesSource source(bytes);
  CountingSink sink;
  bool stop = false;
  vtx::Highlighter pager(tags);
  vtx::WritePage(pager, source, sink, bytes.substr(0, 40), stop);
  if (sink.lines < 17) std::abort();

  // The html5 lexer: the tokens of each line cover it exactly, none empty,
  // no two neighbours of one kind; and the padded forms (Lex's own copy, a
  // buffer with exactly the padding asked for) give the plain form's tokens.
  vtx::PascalLexer lexer;
  vtx::PascalLexer padLexer;
  vtx::PascalLexer plainLexer;
  std::vector<vtx::Token> tokens;
  std::vector<vtx::Token> padTokens;
  std::vector<vtx::Token> plainTokens;
  BytesSource lines(bytes);
  std::string_view line;
  while (lines.ReadLine(line)) {
    tokens.clear();
    lexer.Lex(line, tokens);
    std::size_t at = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].begin != at || tokens[i].length == 0) std::abort();
      if (i > 0 && tokens[i].kind == tokens[i - 1].kind) std::abort();
      at += tokens[i].length;
    }
    if (at != line.size()) std::abort();
    std::vector<char> padded(line.begin(), line.end());
    padded.resize(line.size() + vtx::kLexPadding, '\0');
    padTokens.clear();
    padLexer.LexPadded(std::string_view(padded.data(), line.size()), padTokens);
    plainTokens.clear();
    plainLexer.LexPlain(line, plainTokens);
    if (padTokens != plainTokens || tokens != plainTokens) std::abort();
    // The word lookup of padded lines against the table's own, for the
    // line's first bytes taken as words of every length.
    for (std::size_t n = 1; n <= 16 && n <= line.size(); ++n) {
      if (vtx::pascal::FindWordPadded(padded.data(), n) != vtx::pascal::kWords.Find(line.substr(0, n))) {
        std::abort();
      }
    }
  }

  // The declaration scanner: every index it gives points into what it
  // found, every reference lies on its line, and a second scan (without
  // collecting references) finds the same. The site's index over it, as two
  // files of a tree, resolves every reference to a declaration that exists.
  {
    std::vector<std::string> kept;
    BytesSource scanLines(bytes);
    while (scanLines.ReadLine(line)) kept.emplace_back(line);
    auto scan = [&](std::vector<vtx::Reference>* refs, std::vector<std::size_t>* refsPerLine) {
      vtx::PascalLexer scanLexer;
      vtx::OutlineScanner scanner;
      for (const std::string& text : kept) {
        tokens.clear();
        scanLexer.Lex(text, tokens);
        const std::size_t before = refs ? refs->size() : 0;
        scanner.Line(text, tokens, refs);
        if (refs) {
          for (std::size_t i = before; i < refs->size(); ++i) {
            const vtx::Reference& ref = (*refs)[i];
            if (ref.length == 0 || ref.at.column + ref.length > text.size()) std::abort();
          }
          refsPerLine->push_back(refs->size() - before);
        }
      }
      return scanner.Take();
    };
    std::vector<vtx::Reference> refs;
    std::vector<std::size_t> refsPerLine;
    vtx::Outline outline = scan(&refs, &refsPerLine);
    const vtx::Outline again = scan(nullptr, nullptr);
    if (outline.declarations.size() != again.declarations.size() || outline.scopes.size() != again.scopes.size() ||
        outline.uses.size() != again.uses.size() || outline.includes.size() != again.includes.size()) {
      std::abort();
    }
    const std::size_t scopes = outline.scopes.size();
    if (scopes == 0) std::abort();
    for (const vtx::Scope& scope : outline.scopes) {
      if (scope.parent != vtx::kNoIndex && scope.parent >= scopes) std::abort();
      if (scope.owner != vtx::kNoIndex && scope.owner >= outline.declarations.size()) std::abort();
    }
    for (const vtx::Declaration& decl : outline.declarations) {
      if (decl.scope >= scopes || (decl.members != vtx::kNoIndex && decl.members >= scopes)) std::abort();
      if (decl.at.line >= kept.size()) std::abort();
    }
    for (const vtx::Reference& ref : refs) {
      if (ref.scope >= scopes) std::abort();
      if (ref.role == vtx::RefRole::kDeclaration && ref.decl >= outline.declarations.size()) std::abort();
    }
    std::vector<vtx::site::SiteSource> tree = {{"a/Unit1.pas", outline}, {"b/Unit2.pas", std::move(outline)}};
    const vtx::site::SiteIndex index(tree);
    vtx::site::ReferenceResolver resolver(index, 0);
    std::size_t next = 0;
    for (std::size_t l = 0; l < kept.size(); ++l) {
      for (std::size_t k = 0; k < refsPerLine[l]; ++k, ++next) {
        const vtx::Reference& ref = refs[next];
        const vtx::site::DeclRef target =
            resolver.Resolve(ref, std::string_view(kept[l]).substr(ref.at.column, ref.length));
        if (target.valid() && (target.file >= tree.size() ||
                               target.decl >= tree[target.file].outline.declarations.size())) {
          std::abort();
        }
      }
    }
    for (std::size_t k = 0; k < tree[0].outline.uses.size(); ++k) {
      if (const std::uint32_t f = index.UsesTarget(0, k); f != vtx::kNoIndex && f >= tree.size()) std::abort();
    }
  }

  // A whole html5 page is valid UTF-8 whatever bytes it was given.
  BytesSource pageLines(bytes);
  StringParts page;
  bool stopHtml5 = false;
  vtx::WriteHtml5Page(lexer, pageLines, page, bytes.substr(0, 40), bytes.substr(0, 40), stopHtml5, {});
  if (!IsUtf8(page.text)) std::abort();

  // The same page through the writer's plain path: the same bytes.
  BytesSource plainPageLines(bytes);
  StringParts plainPage;
  EmptyLinks emptyLinks;
  vtx::Html5Extras plainExtras;
  plainExtras.decorator = &emptyLinks;
  vtx::WriteHtml5Page(lexer, plainPageLines, plainPage, bytes.substr(0, 40), bytes.substr(0, 40), stopHtml5, {},
                      nullptr, plainExtras);
  if (plainPage.text != page.text) std::abort();

  // Decoding, through a small buffer so that sequences split across reads:
  // every line is valid UTF-8 and holds no line end, under every choice.
  const int fd = ::memfd_create("fuzz", 0);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  for (const char* forced : {"", "cp437", "UTF-16LE"}) {
    if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    vtx::DecodedInput input(64);
    vtx::EncodingOptions options;
    options.forced = forced;
    input.Attach(fd, "fuzz", options);
    while (!input.detection().binary && input.ReadLine(line)) {
      if (!IsUtf8(line) || line.find_first_of("\r\n") != std::string_view::npos) std::abort();
    }
  }
  ::close(fd);
  return 0;
}
