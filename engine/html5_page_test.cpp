/*
 * Runs the html5 page writer over sources held in memory and checks the bytes it hands on, then
 * reads the default style sheet to check its themes, contrast and layout. In the page tests
 * VectorSource feeds the lines, WriteHtml5Page writes to a StringSink, and the text is compared
 * with ExpectedPage or taken apart by CodeOf, LineElements and BodyOf, in that order, as each
 * works on what the one before returns. Expected markup is built without calling the writer; where
 * token classes matter, a second PascalLexer reads the same lines in the same order. The sheet
 * tests go from CssReader through FindRule and Value to the contrast arithmetic.
 */
#include "engine/html5_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/settings.h"
#include "tests/support/temp_dir.h"

namespace vtx {
namespace embedded {
// Declared by hand so that the tests can compare the script byte for byte. The extern matters: a
// const at namespace scope has internal linkage without it, and would then need a definition of
// its own here.
extern const std::string_view kLineScript;
}  // namespace embedded

namespace {

using vtx::testing::ReadFile;

// Lines from memory; the last one is followed by a line end when lastEnded.
class VectorSource final : public LineSource {
 public:
  explicit VectorSource(std::vector<std::string> lines, bool lastEnded = true)
      : lines_(std::move(lines)), lastEnded_(lastEnded) {}
  // Hands out a view into the source's own string, not a copy, so a line stays valid as long as
  // the source lives; lines_ is never changed after construction. At the end it returns false and
  // leaves line as it was.
  bool ReadLine(std::string_view& line) override {
    if (next_ == lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }
  // While lines are left, the one just read must have been followed by a line end, so the answer
  // is true whatever lastEnded_ says. With three lines and lastEnded false it gives true after the
  // first and second, and false once next_ reaches 3. For a source without lines it is lastEnded_
  // from the start.
  bool LastLineEnded() const override { return next_ < lines_.size() || lastEnded_; }

 private:
  std::vector<std::string> lines_;
  bool lastEnded_;
  std::size_t next_ = 0;
};

// Keeps the page twice over: joined in text for comparing, and as the size of each piece in parts,
// from which a test can see how the writer cut its output. Each part is copied at once, so nothing
// here depends on the writer's buffer after the call.
class StringSink final : public PartSink {
 public:
  void WritePart(std::string_view part) override {
    text.append(part);
    parts.emplace_back(part.size());
  }
  std::string text;
  std::vector<std::size_t> parts;
};

// Writes a whole page with a fresh lexer, source and sink, so no state passes from one call to the
// next. Nothing sets stop here, since there is no observer, so a false return is a failure. Tests
// that need an observer, extras, stop or the sizes of the pieces call WriteHtml5Page themselves.
std::string Convert(const std::vector<std::string>& lines, const Html5Options& options = {},
                    std::string_view title = "Unit1.pas", std::string_view heading = "src/Unit1.pas",
                    bool lastEnded = true) {
  PascalLexer lexer;
  VectorSource source(lines, lastEnded);
  StringSink sink;
  bool stop = false;
  EXPECT_TRUE(WriteHtml5Page(lexer, source, sink, title, heading, stop, options));
  return sink.text;
}

// Declared ahead because WithBlocks and CodeOf use it before its definition.
std::vector<std::string> LineElements(std::string_view code);

// The lines' markup in blocks of 64 lines, as pages hold them.
std::string WithBlocks(std::string_view code) {
  const std::vector<std::string> lines = LineElements(code);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The first line only opens a block; every 64th after it closes one and opens the next. With
    // 65 lines, i = 0 opens, i = 64 closes and reopens, and the last line stands alone in the
    // second block. Code without lines gets no block at all, not an empty one.
    if (i % 64 == 0) out += i == 0 ? "<span class=\"vt-blk\">" : "</span><span class=\"vt-blk\">";
    out += lines[i];
  }
  if (!lines.empty()) out += "</span>";
  return out;
}

// The whole html5 page as it must be, around code (the markup of the lines).
std::string ExpectedPage(const Html5Options& options, std::string_view titleHtml,
                         std::string_view headingHtml, std::string_view code) {
  // titleHtml and headingHtml go in as they are, so the caller passes them already escaped. The
  // style sheet and the script are taken from the same constants the program embeds; that these
  // hold the right text is checked by a test of their own.
  const std::string version(kVersion);
  std::string theme = "auto";
  if (options.theme == Theme::kLight) theme = "light";
  if (options.theme == Theme::kDark) theme = "dark";
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"" + theme +
                     "\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                     "<meta name=\"generator\" content=\"Velltext " +
                     version + "\">\n<title>" + std::string(titleHtml) + "</title>\n";
  if (options.cssUrl.empty()) {
    page += "<style>\n" + std::string(DefaultStyleSheet()) + "</style>\n";
  } else {
    // The URL is not escaped here, so options given to this function must hold a cssUrl without
    // characters that need it. Escaping in the attribute has its own test, which looks for the
    // literal tag.
    page += "<link rel=\"stylesheet\" href=\"" + options.cssUrl + "\">\n";
  }
  page += "</head>\n<body>\n";
  if (options.header) page += "<h1 class=\"vt-path\">" + std::string(headingHtml) + "</h1>\n";
  page += "<main id=\"vt-main\"><div class=\"highlight\" style=\"--vt-tab-size:" + std::to_string(options.tabSize) +
          "\"><pre><code>" + WithBlocks(code) + "</code></pre></div></main>\n";
  if (options.footer) {
    page += "<footer class=\"vt-footer\">Converted to HTML by <a href=\"" + std::string(kMakerUrl) +
            "\">Velltext</a> " + version + ", the Pascal source highlighter.</footer>\n";
  }
  page += "<script>\n" + std::string(embedded::kLineScript) + "</script>\n</body>\n</html>\n";
  return page;
}

// The line element of line n holding body.
std::string LineElement(int n, std::string_view body, bool ended = true) {
  // The line end stands inside the element, just before its closing tag, so the text of an element
  // is the whole source line with its end. Pass ended as false only for the last line of a source
  // that does not end in one. The body must already be markup.
  const std::string k = std::to_string(n);
  return "<span id=\"L" + k + "\"><a href=\"#L" + k + "\" tabindex=\"-1\" aria-hidden=\"true\" data-n=\"" + k + "\"></a>" +
         std::string(body) +
         (ended ? "\n</span>" : "</span>");
}

// What is between <code> and </code>, without the blocks the lines stand
// in, once they are checked to be blocks of 64 lines.
std::string CodeOf(std::string_view page) {
  const std::size_t open = page.find("<pre><code>");
  const std::size_t close = page.find("</code></pre>");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    ADD_FAILURE() << "no <pre><code> ... </code></pre> in the page";
    return {};
  }
  // 11 is the length of "<pre><code>", so the cut starts right after it and ends before
  // "</code></pre>".
  std::string code(page.substr(open + 11, close - open - 11));
  const std::string open_ = "<span class=\"vt-blk\">";
  const std::string between = "</span><span class=\"vt-blk\">";
  if (code.empty()) return code;
  if (!code.starts_with(open_) || !code.ends_with("</span>")) {
    ADD_FAILURE() << "the lines are not in blocks";
    return code;
  }
  // Takes off the opening tag of the first block and the closing tag of the last, 7 being the
  // length of "</span>". What is left is blocks parted by the text in between, which the loop can
  // split without special cases at either end.
  std::string lines = code.substr(open_.size(), code.size() - open_.size() - 7);
  std::string joined;
  std::size_t count = 0;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t next = lines.find(between, at);
    const std::string block = lines.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const std::size_t inBlock = LineElements(block).size();
    // Only a block with another after it must hold exactly 64 lines; the last may hold fewer. A
    // last block of more than 64 gets past this check and is caught below, when the lines are
    // grouped again and compared.
    if (next != std::string::npos && inBlock != 64) ADD_FAILURE() << "a block of " << inBlock << " lines";
    count += inBlock;
    joined += block;
    if (next == std::string::npos) break;
    at = next + between.size();
  }
  // Rebuilding the blocks from the joined lines and comparing with the page also catches what the
  // loop cannot see: a last block of 65 lines, which WithBlocks would split, or a single empty
  // block, for which WithBlocks gives nothing.
  if (WithBlocks(joined) != code) ADD_FAILURE() << "the blocks are not of 64 lines each (" << count << " lines)";
  return joined;
}

// The line elements of code, each whole.
std::vector<std::string> LineElements(std::string_view code) {
  // Splitting on this marker works because a "<" of the source is written as a reference, so the
  // marker cannot come from the text of a line. Each element runs up to the next marker and the
  // last one to the end of the code, so blocks must be taken out first or their tags would end up
  // in an element.
  constexpr std::string_view kStart = "<span id=\"L";
  std::vector<std::string> lines;
  std::size_t at = code.find(kStart);
  // Code that is not empty but has no marker gives npos, which is not 0 either, so it fails here
  // too and the result is empty.
  if (!code.empty() && at != 0) ADD_FAILURE() << "code does not start with a line element";
  while (at != std::string_view::npos) {
    const std::size_t next = code.find(kStart, at + 1);
    lines.emplace_back(code.substr(at, next == std::string_view::npos ? next : next - at));
    at = next;
  }
  return lines;
}

// The tokens of a line element: after the line-number link, before the line
// end and the closing tag.
std::string BodyOf(std::string_view element) {
  // The first "></a>" is the end of the line-number link, as that link comes before the tokens;
  // links laid over the code come later. The 5 steps over it.
  const std::size_t link = element.find("></a>");
  if (link == std::string_view::npos) {
    ADD_FAILURE() << "no line-number link in " << element;
    return {};
  }
  std::string_view body = element.substr(link + 5);
  // The order matters: the line end lies inside the element, so the closing tag must go first.
  // Just one closing tag is removed, which leaves that of a token at the end of the line:
  // "...</span></span>" keeps the first. A line without an end simply skips the second step.
  if (body.ends_with("</span>")) body.remove_suffix(7);
  if (body.ends_with("\n")) body.remove_suffix(1);
  return std::string(body);
}

// Leaves references as they were written, so "a &lt; b" stays that way and a test can check the
// escaping itself. Use VisibleText where the decoded text is wanted. find lands on the ">" and the
// loop's own step goes past it; a tag that is never closed drops the rest.
std::string WithoutTags(std::string_view html) {
  std::string text;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      i = html.find('>', i);
      if (i == std::string_view::npos) break;
    } else {
      text += html[i];
    }
  }
  return text;
}

// The text of markup as textContent has it, leaving out every element marked
// aria-hidden: tags removed, character references decoded. A reference it
// does not know fails the test.
std::string VisibleText(std::string_view html) {
  std::string text;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      const std::size_t close = html.find('>', i);
      if (close == std::string_view::npos) {
        ADD_FAILURE() << "unclosed tag at " << i;
        break;
      }
      const std::string_view tag = html.substr(i, close + 1 - i);
      i = close + 1;
      // Skips a hidden element with its content by looking for the first closing tag of the same
      // name. For the line-number link the name is "a", so it goes on after "</a>". A hidden
      // element holding another of its own name would end too early, so this suits flat elements
      // like that link.
      if (tag.find("aria-hidden=\"true\"") != std::string_view::npos) {
        const std::size_t nameEnd = tag.find_first_of(" >", 1);
        const std::string endTag = "</" + std::string(tag.substr(1, nameEnd - 1)) + ">";
        const std::size_t end = html.find(endTag, i);
        if (end == std::string_view::npos) {
          ADD_FAILURE() << "no " << endTag << " for " << tag;
          break;
        }
        i = end + endTag.size();
      }
      continue;
    }
    if (html[i] == '&') {
      const std::size_t semi = html.find(';', i);
      // Without a semicolon the reference has no end, so up to 8 characters are taken, for the
      // failure message only, and the scan then stops at the end of the text.
      const std::string_view ref = html.substr(i, semi == std::string_view::npos ? 8 : semi + 1 - i);
      if (ref == "&lt;") {
        text += '<';
      } else if (ref == "&gt;") {
        text += '>';
      } else if (ref == "&amp;") {
        text += '&';
      } else if (ref == "&quot;") {
        text += '"';
      } else {
        ADD_FAILURE() << "unknown reference " << ref;
      }
      i = semi == std::string_view::npos ? html.size() : semi + 1;
      continue;
    }
    text += html[i++];
  }
  return text;
}

// The text alone does not always tell two sources apart: {"A", ""} without a last line end and
// {"A"} with one both give "A" and a line end. A test that must tell them apart compares the line
// elements as well.
std::string Joined(const std::vector<std::string>& lines, bool lastEnded) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || lastEnded) text += '\n';
  }
  return text;
}

// < > & as references; the rest as it is.
std::string EscapeSpecials(std::string_view text) {
  // Works one character at a time, so the "&" of a reference just added is not escaped again.
  // Quotes, control bytes and invalid UTF-8 pass unchanged, so it gives the writer's text only for
  // lines without such bytes, or with quotes, which the writer leaves alone in text too.
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

// Moves on by one character after each hit, so overlapping matches would be counted as well: "aa"
// is found twice in "aaa". The tags counted in these tests cannot overlap themselves.
std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Html5Page, EmbeddedSheetAndScriptAreTheirFiles) {
  const std::string sheet = ReadFile(VTX_STYLE_SHEET);
  ASSERT_FALSE(sheet.empty()) << VTX_STYLE_SHEET;
  EXPECT_EQ(DefaultStyleSheet(), sheet);
  std::string scriptPath = VTX_STYLE_SHEET;
  // Swaps the last three characters of the path, so "x.css" becomes "x.js". The script must
  // therefore lie beside the sheet under the same name.
  scriptPath.replace(scriptPath.size() - 3, 3, "js");
  const std::string script = ReadFile(scriptPath);
  ASSERT_FALSE(script.empty()) << scriptPath;
  EXPECT_EQ(embedded::kLineScript, script);
  // Either would end its element early inside the page.
  EXPECT_EQ(sheet.find("</style"), std::string::npos);
  EXPECT_EQ(script.find("</script"), std::string::npos);
  // This one does not end the element but can keep it open: after "<!--" an HTML parser treats a
  // later "<script" in the text as nested, and the next closing tag no longer ends the script.
  EXPECT_EQ(script.find("<!--"), std::string::npos);
}

// The comparison with ExpectedPage depends on the helpers above, so the searches after it spell
// out parts of the frame as literals. A mistake made alike in the writer and in LineElement or
// WithBlocks would show there.
TEST(Html5Page, PageOfTwoLinesIsExactlyThePageFormat) {
  const std::string page = Convert({"Foo", "Bar"});
  const std::string code = LineElement(1, "Foo") + LineElement(2, "Bar");
  EXPECT_EQ(page, ExpectedPage({}, "Unit1.pas", "src/Unit1.pas", code));
  // The frame the test builds is the page format, line by line.
  EXPECT_NE(page.find("\n<main id=\"vt-main\"><div class=\"highlight\" style=\"--vt-tab-size:8\"><pre><code>"
                      "<span class=\"vt-blk\"><span id=\"L1\"><a href=\"#L1\" tabindex=\"-1\" aria-hidden=\"true\" "
                      "data-n=\"1\"></a>Foo\n</span><span id=\"L2\">"),
            std::string::npos);
  // The first closing tag ends the line element of the last line and the second ends its block.
  EXPECT_NE(page.find("Bar\n</span></span></code></pre></div></main>\n<footer class=\"vt-footer\">"),
            std::string::npos);
  // A page without lines has no block.
  EXPECT_NE(Convert({}).find("<pre><code></code></pre>"), std::string::npos);
}

TEST(Html5Page, OptionsShapeTheFrame) {
  struct Case {
    bool header;
    bool footer;
    Theme theme;
    std::string cssUrl;
    unsigned tabSize;
  };
  // An empty cssUrl means the embedded sheet, any other a link, and never both. The widths include
  // 0, which must come out as given and not be replaced by the default. The page's one line starts
  // with a tab to show that tabSize changes the style property alone and leaves the tab in the
  // text.
  const Case cases[] = {
      {true, true, Theme::kAuto, "", 8},
      {false, true, Theme::kAuto, "", 8},
      {true, false, Theme::kLight, "", 4},
      {false, false, Theme::kDark, "", 2},
      {true, true, Theme::kDark, "https://example.org/monokai.css", 8},
      {true, true, Theme::kLight, "styles/pygments.css", 0},
      {false, false, Theme::kAuto, "x.css", 12},
  };
  for (const Case& c : cases) {
    Html5Options options;
    options.header = c.header;
    options.footer = c.footer;
    options.theme = c.theme;
    options.cssUrl = c.cssUrl;
    options.tabSize = c.tabSize;
    SCOPED_TRACE(::testing::Message() << c.header << c.footer << static_cast<int>(c.theme) << " '"
                                      << c.cssUrl << "' " << c.tabSize);
    const std::string page = Convert({"\tA"}, options);
    EXPECT_EQ(page, ExpectedPage(options, "Unit1.pas", "src/Unit1.pas", LineElement(1, "\tA")));
    EXPECT_EQ(page.find("<style>") != std::string::npos, c.cssUrl.empty());
  }
}

TEST(Html5Page, TitleAndHeadingAreEscapedButNotRecased) {
  struct Case {
    std::string name;
    std::string html;
  };
  // One html text serves for the title and the heading, as both follow the rules for text: quotes
  // stay. A name that already looks escaped is still a plain name, so "x&amp;y" has its "&"
  // escaped once more. A line end or control byte in a name becomes a visible picture, and the
  // lone byte E9 becomes U+FFFD.
  const Case cases[] = {
      {"Unit1.PAS", "Unit1.PAS"},
      {"a<b>&c.pas", "a&lt;b&gt;&amp;c.pas"},
      {"say \"hi\".pas", "say \"hi\".pas"},
      {"dir/x&amp;y.dpr", "dir/x&amp;amp;y.dpr"},
      {"\xC3\xA9t\xC3\xA9.pas", "\xC3\xA9t\xC3\xA9.pas"},
      {"tab\there.pas", "tab\there.pas"},
      {"new\nline\x01.pas", "new\xE2\x90\x8Aline\xE2\x90\x81.pas"},
      {"latin1\xE9.pas", "latin1\xEF\xBF\xBD.pas"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Convert({}, {}, c.name, "src/" + c.name);
    EXPECT_EQ(page, ExpectedPage({}, c.html, "src/" + c.html, ""));
  }
}

// Inside the attribute a double quote would end the value, so here it becomes "&quot;", while in a
// title or heading it is left as it is.
TEST(Html5Page, CssUrlIsEscapedForItsAttribute) {
  Html5Options options;
  options.cssUrl = "a.css?x=1&y=\"2\"<>";
  const std::string page = Convert({"A"}, options);
  EXPECT_NE(page.find("\n<link rel=\"stylesheet\" href=\"a.css?x=1&amp;y=&quot;2&quot;&lt;&gt;\">\n"
                      "</head>\n"),
            std::string::npos);
  EXPECT_EQ(page.find("<style>"), std::string::npos);
}

TEST(Html5Page, LastLineEndsInALineEndOnlyWhenTheSourceDid) {
  struct Case {
    std::vector<std::string> lines;
    bool lastEnded;
    std::string code;
  };
  // The pair {"A", ""} without a last end differs from {"A"} with one by a second, empty line
  // element, though the visible text is the same; that is why both the page and the text are
  // compared.
  const Case cases[] = {
      {{}, true, ""},
      {{}, false, ""},
      {{"A"}, true, LineElement(1, "A")},
      {{"A"}, false, LineElement(1, "A", false)},
      {{""}, true, LineElement(1, "")},
      {{"A", ""}, false, LineElement(1, "A") + LineElement(2, "", false)},
      {{"A", "B", "C"}, false, LineElement(1, "A") + LineElement(2, "B") + LineElement(3, "C", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lines.size() << " lines, ended " << c.lastEnded);
    const std::string page = Convert(c.lines, {}, "Unit1.pas", "src/Unit1.pas", c.lastEnded);
    EXPECT_EQ(page, ExpectedPage({}, "Unit1.pas", "src/Unit1.pas", c.code));
    EXPECT_EQ(VisibleText(CodeOf(page)), Joined(c.lines, c.lastEnded));
  }
}

TEST(Html5Page, SourceWithoutLinesGivesAnEmptyCodeElement) {
  const std::string page = Convert({});
  EXPECT_NE(page.find("<pre><code></code></pre>"), std::string::npos);
}

TEST(Html5Page, TextIsEscapedAndMadeValidHtml) {
  struct Case {
    std::string line;
    std::string text;  // the line's markup without its token spans
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // A control byte other than tab is shown as the picture at U+2400 plus its value, so 1B gives
  // U+241B, bytes E2 90 9B; DEL has U+2421 instead. For malformed bytes the count matters: E2 82
  // is the start of a valid sequence and gives one U+FFFD, while in E0 80 80 no 80 may follow E0,
  // so each byte gives its own. The literal with a NUL needs its length, and some literals are
  // split so that a following letter is not read as part of the hex escape.
  const Case cases[] = {
      {"a < b", "a &lt; b"},
      {"a > b", "a &gt; b"},
      {"a & b", "a &amp; b"},
      {"<>&&<", "&lt;&gt;&amp;&amp;&lt;"},
      {"say \"x\"", "say \"x\""},
      {"\tx\t:=\t1;\t", "\tx\t:=\t1;\t"},
      {std::string("nul\0x", 5), "nul\xE2\x90\x80x"},
      {"\x01\x02\x1B\x1F", "\xE2\x90\x81\xE2\x90\x82\xE2\x90\x9B\xE2\x90\x9F"},
      {"cr\rlf\nff\x0C", "cr\xE2\x90\x8Dlf\xE2\x90\x8A" "ff\xE2\x90\x8C"},
      {"del\x7F", "del\xE2\x90\xA1"},
      {"ctrlz\x1A", "ctrlz\xE2\x90\x9A"},
      // Well-formed and allowed: copied as they are.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0 \xEF\xBB\xBF",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0 \xEF\xBB\xBF"},
      {"\xEF\xB7\x8F \xEF\xB7\xB0 \xEF\xBF\xBD \xF4\x8F\xBF\xBD", "\xEF\xB7\x8F \xEF\xB7\xB0 \xEF\xBF\xBD \xF4\x8F\xBF\xBD"},
      // C1 controls.
      {"c1\xC2\x80\xC2\x85\xC2\x9F.", "c1" + fffd + fffd + fffd + "."},
      // Noncharacters: U+FDD0, U+FDEF, U+FFFE, U+FFFF, U+1FFFE, U+10FFFF.
      {"\xEF\xB7\x90.\xEF\xB7\xAF.\xEF\xBF\xBE.\xEF\xBF\xBF.\xF0\x9F\xBF\xBE.\xF4\x8F\xBF\xBF",
       fffd + "." + fffd + "." + fffd + "." + fffd + "." + fffd + "." + fffd},
      // Not well-formed: one U+FFFD for each maximal part.
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\x80\xBF", fffd + fffd},
      {"\xC0\xAF", fffd + fffd},
      {"\xE0\x80\x80", fffd + fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xF5\x80", fffd + fffd},
      {"x\xE2\x82", "x" + fffd},
      {"\xE2\x82x", fffd + "x"},
      {"\xF0\x9F\x98", fffd},
      {"\xF0\x9F\x98\xC3\xA9", fffd + "\xC3\xA9"},
      {"\xC3", fffd},
      {"\xC3<", fffd + "&lt;"},
      // A byte to escape only in the last, partial block of 16 after clean ones.
      {"abcdefghijklmnop<", "abcdefghijklmnop&lt;"},
      {"abcdefghijklmnopqrstuvwxyz0123>x", "abcdefghijklmnopqrstuvwxyz0123&gt;x"},
      {"abcdefghijklmnopqrs\x7F", "abcdefghijklmnopqrs\xE2\x90\xA1"},
      {"abcdefghijklmnopqrs\xC3\xA9\xC2\x85", "abcdefghijklmnopqrs\xC3\xA9" + fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    // Each case gets a page of its own, so a line that left a comment or string open could not
    // change how the next is lexed.
    const std::vector<std::string> elements = LineElements(CodeOf(Convert({c.line})));
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(WithoutTags(BodyOf(elements[0])), c.text);
  }
}

// Lines made of pieces whose escaped text is known, long enough to cross
// the writer's pieces and buffer, and with every kind of piece at every
// offset of a 16-byte block.
TEST(Html5Page, EscapingHoldsAcrossLongLinesAndBufferEnds) {
  struct Piece {
    std::string_view text;
    std::string_view html;
  };
  // No piece begins with a UTF-8 continuation byte, and a new one must not either: the cut
  // sequence E2 82 would be completed by it, and the html of two pieces set side by side would no
  // longer be what the writer gives for their joined text.
  const Piece pieces[] = {
      {"abc", "abc"},
      {"x", "x"},
      {"0123456789abcdefghijklmnopqrstuvwxyz", "0123456789abcdefghijklmnopqrstuvwxyz"},
      {" ", " "},
      {"\t", "\t"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"&", "&amp;"},
      {"\x01", "\xE2\x90\x81"},
      {"\x7F", "\xE2\x90\xA1"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC2\x85", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
  };
  constexpr std::size_t kPieces = sizeof pieces / sizeof pieces[0];
  std::uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so every run builds the same lines. The
  // unsigned state wraps at 32 bits, and the result is taken from its upper half because the low
  // bits of such a generator repeat after a short cycle.
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  std::vector<std::string> lines;
  std::vector<std::string> expected;
  // Long and short lines alternate, so that short ones are also written right after a line that
  // filled the buffer. 70000 is just over 64 KiB and 300000 more than four times that. Each length
  // is a minimum: the loop ends with the piece that reaches it, so a line may run over by part of
  // a piece.
  for (const std::size_t length : {std::size_t{10}, std::size_t{70000}, std::size_t{300000},
                                   std::size_t{5}, std::size_t{140000}, std::size_t{1}}) {
    std::string line;
    std::string html;
    while (line.size() < length) {
      const Piece& piece = pieces[next() % kPieces];
      line += piece.text;
      html += piece.html;
    }
    lines.push_back(line);
    expected.push_back(html);
  }
  PascalLexer lexer;
  VectorSource source(lines);
  StringSink sink;
  bool stop = false;
  ASSERT_TRUE(WriteHtml5Page(lexer, source, sink, "t", "t", stop, {}));
  EXPECT_GT(sink.parts.size(), 3u);
  const std::vector<std::string> elements = LineElements(CodeOf(sink.text));
  ASSERT_EQ(elements.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string body = WithoutTags(BodyOf(elements[i]));
    EXPECT_EQ(body.size(), expected[i].size());
    // Compared through EXPECT_TRUE because EXPECT_EQ would print both texts on failure, here up to
    // some 300000 bytes each.
    EXPECT_TRUE(body == expected[i]);
  }
}

// The class of every byte of a line element's text: "" outside token spans.
std::vector<std::string> ByteClasses(std::string_view element) {
  // Counts bytes of the markup, so "&lt;" would give four entries where the source has one byte.
  // It can be compared with the token version only for lines without characters that are escaped.
  std::vector<std::string> classes;
  std::string current;
  for (std::size_t i = 0; i < element.size();) {
    if (element[i] != '<') {
      if (element[i] != '\n') classes.push_back(current);
      ++i;
      continue;
    }
    const std::size_t close = element.find('>', i);
    const std::string_view tag = element.substr(i, close + 1 - i);
    constexpr std::string_view kOpen = "<span class=\"";
    if (tag.starts_with(kOpen)) {
      // Takes the name between the opening text and the closing quote and bracket, which are the
      // 2. The line element's own tag carries an id and not a class, so it does not match and the
      // class stays empty until a token span opens. Token spans are not nested, so any "</span>"
      // can simply clear it.
      current = std::string(tag.substr(kOpen.size(), tag.size() - kOpen.size() - 2));
    } else if (tag == "</span>") {
      current.clear();
    }
    i = close + 1;
  }
  return classes;
}

// The same from the lexer's tokens.
std::vector<std::string> ByteClasses(std::string_view line, const std::vector<Token>& tokens) {
  std::vector<std::string> classes;
  for (const Token& token : tokens) {
    for (std::size_t k = 0; k < token.length; ++k) classes.emplace_back(TokenClass(token.kind));
  }
  // The tokens must cover the line, with no byte left out or counted twice, or the classes would
  // be shifted against those read from the markup.
  EXPECT_EQ(classes.size(), line.size());
  return classes;
}

TEST(Html5Page, AHugeLineIsWrittenInSlicesWithTheSameClasses) {
  // Dense markup, far over the length from which a line's tokens are taken
  // a slice at a time; it ends inside a comment that the next line closes.
  std::string huge;
  // 3 MiB is three times kLongLine, so the line goes through several slices. The repeated text
  // holds no "<", ">" or "&", which the byte by byte comparison of classes needs.
  while (huge.size() < (std::size_t{3} << 20)) {
    huge += "begin x := 'str'#13#10; { c } y := $FF + 1.5e3; asm mov eax, 1 end; property P: T read F; ";
  }
  huge += "(* open";
  const std::vector<std::string> lines = {"unit U;", huge, "still *) end."};
  const std::string page = Convert(lines);
  const std::vector<std::string> elements = LineElements(CodeOf(page));
  ASSERT_EQ(elements.size(), lines.size());
  PascalLexer lexer;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<Token> tokens;
    // This lexer gets each line whole, and in order, as the comment opened at the end of the huge
    // line must carry over to the next. Slicing may cut a token into two spans, so the class of
    // each byte is compared and not the spans.
    lexer.Lex(lines[i], tokens);
    EXPECT_EQ(VisibleText(elements[i]), lines[i] + "\n");
    EXPECT_TRUE(ByteClasses(elements[i]) == ByteClasses(lines[i], tokens));
  }
}

TEST(Html5Page, CodeTextIsTheSourceJoinedWithLineEnds) {
  const std::vector<std::string> lines = {
      "unit Demo; {$mode objfpc}{$H+}",
      "",
      "interface",
      "",
      "// a < b && c > d, \"quoted\"",
      "const",
      "\tCrLf = #13#10; Hex = $FF; Bin = %1010; Oct = &17; F = 1.5e-3;",
      "\tS = 'it''s <b>&amp;</b> caf\xC3\xA9';",
      "  Multi = '''",
      "    first <line>",
      "    ''';",
      "{ a comment",
      "  over <three> & lines }",
      "(* another",
      "   one *) procedure Go;",
      "implementation",
      "procedure Go; assembler;",
      "asm",
      "  mov eax, [ebx+4] // x < y",
      "end;",
      "begin if a<>b then x := y & z; end.",
  };
  for (const bool lastEnded : {true, false}) {
    SCOPED_TRACE(lastEnded);
    const std::string page = Convert(lines, {}, "Demo.pas", "Demo.pas", lastEnded);
    const std::string code = CodeOf(page);
    EXPECT_EQ(VisibleText(code), Joined(lines, lastEnded));
    // Every line element is whole: its spans are balanced, so none crosses
    // into the next line.
    const std::vector<std::string> elements = LineElements(code);
    ASSERT_EQ(elements.size(), lines.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      SCOPED_TRACE(elements[i]);
      EXPECT_EQ(Count(elements[i], "<span"), Count(elements[i], "</span>"));
      EXPECT_TRUE(elements[i].ends_with("</span>"));
      // The only line end of an element is the one before its closing tag: a line end and
      // "</span>" make 8 characters, hence size minus 8. In the last element of a source that does
      // not end in one there must be none.
      EXPECT_EQ(elements[i].find('\n'), i + 1 < elements.size() || lastEnded
                                            ? elements[i].size() - 8
                                            : std::string::npos);
    }
  }
}

TEST(Html5Page, EachTokenKindGetsItsPygmentsClass) {
  struct Case {
    std::vector<std::string> lines;
    std::string fragment;  // in the last line's markup
  };
  const Case cases[] = {
      {{"begin end."}, "<span class=\"k\">begin</span>"},
      {{"x := 1; // note"}, "<span class=\"c1\">// note</span>"},
      {{"x := 1; { note }"}, "<span class=\"cm\">{ note }</span>"},
      {{"x := 1; (* note *)"}, "<span class=\"cm\">(* note *)</span>"},
      {{"{$mode objfpc}"}, "<span class=\"cp\">{$mode objfpc}</span>"},
      {{"s := 'a<b';"}, "<span class=\"s1\">'a&lt;b'</span>"},
      {{"c := #13;"}, "<span class=\"sc\">#13</span>"},
      {{"c := #$0D;"}, "<span class=\"sc\">#$0D</span>"},
      {{"n := 12;"}, "<span class=\"mi\">12</span>"},
      {{"n := 1.5;"}, "<span class=\"mf\">1.5</span>"},
      {{"n := $FF;"}, "<span class=\"mh\">$FF</span>"},
      {{"n := %101;"}, "<span class=\"mb\">%101</span>"},
      {{"n := &17;"}, "<span class=\"mo\">&amp;17</span>"},
      {{"asm", "  mov eax, 1"}, "<span class=\"x\">"},
  };
  // Only the last line is searched; the lines before it bring the lexer into the right state, as
  // with "asm", which makes the next line assembler text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    const std::vector<std::string> elements = LineElements(CodeOf(Convert(c.lines)));
    ASSERT_EQ(elements.size(), c.lines.size());
    EXPECT_NE(elements.back().find(c.fragment), std::string::npos) << elements.back();
  }
}

// The writer's class names against the lexer's own: each token of every
// line comes out as exactly that token's text in a span of its class.
TEST(Html5Page, LinesAreTheLexersTokensInTheirClasses) {
  const std::vector<std::string> lines = {
      "program P; {$apptype console} // all kinds",
      "const A = 1; B = 1.5; C = $1F; D = %11; E = &7; F = #9#$0A; G = 'g';",
      "{ open",
      "  close } (* star *)",
      "procedure X; assembler;",
      "asm",
      "  nop",
      "end;",
      "begin end.",
  };
  PascalLexer reference;
  reference.Reset();
  const std::vector<std::string> elements = LineElements(CodeOf(Convert(lines)));
  ASSERT_EQ(elements.size(), lines.size());
  std::set<TokenKind> seen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<Token> tokens;
    // The lines must be lexed in order and none left out, since an open comment or an asm block
    // changes how the next line is read.
    reference.Lex(lines[i], tokens);
    std::string expected;
    for (const Token& t : tokens) {
      seen.insert(t.kind);
      const std::string text = EscapeSpecials(lines[i].substr(t.begin, t.length));
      const std::string_view klass = TokenClass(t.kind);
      // A kind without a class, such as that of plain names, is written bare, with no span around
      // it. Comparing the whole body therefore also catches a span where none belongs, or
      // neighbouring tokens merged into one.
      expected += klass.empty() ? text : "<span class=\"" + std::string(klass) + "\">" + text + "</span>";
    }
    EXPECT_EQ(BodyOf(elements[i]), expected);
  }
  // Counts kinds and not classes, so the kind written without a span is one of the 13. A kind
  // added to the lexer needs a line above that produces it and a higher count.
  EXPECT_EQ(seen.size(), 13u) << "the source should hold every kind of token";
}

TEST(Html5Page, SpansAreClosedAndReopenedAtLineEnds) {
  const std::vector<std::string> lines = {
      "x := 1; { open",  // 1
      "  still <in> it",  // 2
      "close } y := 2;",  // 3
      "s := '''",         // 4
      "  multi & line",   // 5
      "  ''';",           // 6
      "(* star",          // 7
      "",                 // 8
      "*)",               // 9
  };
  const std::vector<std::string> elements = LineElements(CodeOf(Convert(lines)));
  ASSERT_EQ(elements.size(), lines.size());
  EXPECT_TRUE(BodyOf(elements[0]).ends_with("<span class=\"cm\">{ open</span>")) << elements[0];
  EXPECT_EQ(BodyOf(elements[1]), "<span class=\"cm\">  still &lt;in&gt; it</span>");
  EXPECT_TRUE(BodyOf(elements[2]).starts_with("<span class=\"cm\">close }</span>")) << elements[2];
  EXPECT_TRUE(BodyOf(elements[3]).ends_with("<span class=\"s1\">'''</span>")) << elements[3];
  EXPECT_EQ(BodyOf(elements[4]), "<span class=\"s1\">  multi &amp; line</span>");
  EXPECT_TRUE(BodyOf(elements[5]).starts_with("<span class=\"s1\">  '''</span>")) << elements[5];
  EXPECT_EQ(BodyOf(elements[6]), "<span class=\"cm\">(* star</span>");
  EXPECT_EQ(BodyOf(elements[7]), "");  // an empty line holds no empty span
  EXPECT_EQ(BodyOf(elements[8]), "<span class=\"cm\">*)</span>");
}

// Both rounds share one lexer, and the page leaves a comment open. If that state reached the
// second page, its first line would begin with a comment span and not with the bare "x := ".
TEST(Html5Page, EachPageStartsFromAResetLexer) {
  PascalLexer lexer;
  for (int page = 0; page < 2; ++page) {
    VectorSource source({"x := 1; { never closed", "still open"});
    StringSink sink;
    bool stop = false;
    ASSERT_TRUE(WriteHtml5Page(lexer, source, sink, "t", "t", stop, {}));
    const std::vector<std::string> elements = LineElements(CodeOf(sink.text));
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_TRUE(BodyOf(elements[0]).starts_with("x := ")) << page << ": " << elements[0];
  }
}

class Recorder final : public LineObserver {
 public:
  // Lines are numbered from 0, so the default of -1 never matches and the page runs to its end.
  explicit Recorder(std::int64_t stopAt = -1) : stopAt_(stopAt) {}
  void OnLine(std::int64_t index, std::string_view source, std::string_view html,
              bool& stop) override {
    // Copies both texts, because they are read after the page is done and the views need not last
    // beyond the call. stop is set only after the line is recorded, so the line that stops the
    // page is the last one in the lists.
    indexes.push_back(index);
    sources.emplace_back(source);
    htmls.emplace_back(html);
    if (index == stopAt_) stop = true;
  }
  std::vector<std::int64_t> indexes;
  std::vector<std::string> sources;
  std::vector<std::string> htmls;

 private:
  std::int64_t stopAt_;
};

TEST(Html5Page, ObserverGetsEachLinesSourceAndMarkup) {
  const std::vector<std::string> lines = {"A", "", "B < C", "D"};
  PascalLexer lexer;
  VectorSource source(lines, false);
  StringSink sink;
  Recorder recorder;
  bool stop = false;
  ASSERT_TRUE(WriteHtml5Page(lexer, source, sink, "t", "t", stop, {}, &recorder));
  EXPECT_EQ(recorder.indexes, (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(recorder.sources, lines);
  // The observer's markup must be the line elements alone: CodeOf has taken out the block tags, so
  // one slipping into html would show as a difference. These lines are far too short to be cut
  // inside, so each html is a whole element.
  EXPECT_EQ(recorder.htmls, LineElements(CodeOf(sink.text)));
  EXPECT_EQ(recorder.htmls[3], LineElement(4, "D", false));
}

TEST(Html5Page, StopEndsThePageAfterThatLine) {
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) lines.push_back("src" + std::to_string(i));
  PascalLexer lexer;
  VectorSource source(lines);
  StringSink sink;
  Recorder recorder(4);
  bool stop = false;
  EXPECT_FALSE(WriteHtml5Page(lexer, source, sink, "t", "t", stop, {}, &recorder));
  EXPECT_EQ(recorder.indexes, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  // Everything up to the stopped line was handed on, and nothing after it.
  EXPECT_TRUE(sink.text.ends_with(LineElement(5, "src4"))) << sink.text.substr(sink.text.size() - 200);
  EXPECT_EQ(sink.text.find("</code>"), std::string::npos);
  EXPECT_EQ(sink.text.find("src5"), std::string::npos);
  EXPECT_EQ(Count(sink.text, "<span id=\"L"), 5u);
}

// stop is read after a line and not before the first, so a page stopped from the start still holds
// one line. Its block is left open, like the rest of the frame.
TEST(Html5Page, StopSetBeforehandEndsThePageAfterTheFirstLine) {
  PascalLexer lexer;
  VectorSource source({"A", "B"});
  StringSink sink;
  bool stop = true;
  EXPECT_FALSE(WriteHtml5Page(lexer, source, sink, "t", "t", stop, {}));
  EXPECT_TRUE(sink.text.ends_with("<pre><code><span class=\"vt-blk\">" + LineElement(1, "A"))) << sink.text;
}

TEST(Html5Page, LinesAreNumberedFromOneWithoutGaps) {
  // Past every count of digits up to five, where the numbers grow longer.
  std::vector<std::string> lines(10010, "x");
  const std::vector<std::string> elements = LineElements(CodeOf(Convert(lines)));
  ASSERT_EQ(elements.size(), lines.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i] != LineElement(static_cast<int>(i + 1), "x")) {
      ADD_FAILURE() << "line " << i + 1 << ": " << elements[i];
      // Stops at the first wrong line, as one gap would shift the numbers of all the lines after
      // it.
      break;
    }
  }
}

TEST(Html5Page, OutputGoesOutInLargePieces) {
  // The text is 48 bytes a line, so the code alone comes to over 900 KB and must leave in several
  // pieces.
  std::vector<std::string> lines(20000, "  Result := Items[Index] + Offset; // short line");
  const std::string page = Convert(lines);
  PascalLexer lexer;
  VectorSource source(lines);
  StringSink sink;
  bool stop = false;
  ASSERT_TRUE(WriteHtml5Page(lexer, source, sink, "Unit1.pas", "src/Unit1.pas", stop, {}));
  EXPECT_EQ(sink.text, page);
  ASSERT_GT(sink.parts.size(), 1u);
  // The last piece is left out because it holds whatever remains and may be of any size. The
  // others need only reach 32 KiB, half the usual piece, as cuts between lines do not fall at a
  // fixed size.
  for (std::size_t i = 0; i + 1 < sink.parts.size(); ++i) {
    EXPECT_GE(sink.parts[i], std::size_t{32} << 10) << "part " << i;
  }
}

// --- The style sheet --------------------------------------------------------

struct CssRule {
  std::string selector;  // blanks collapsed
  // A list in the order of the sheet, repeated names included, so comparing two rules compares
  // their order too.
  std::vector<std::pair<std::string, std::string>> declarations;
  std::vector<CssRule> children;  // the rules inside an @media block
};

// Blanks at the start are dropped because nothing has been written yet, a run becomes one space,
// and the one left at the end is taken off after the loop. Selectors and values can then be
// compared as plain strings however the sheet breaks its lines.
std::string Collapse(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A small reader for the sheet's own shape: comments, rules, and @media
// blocks of rules. Anything else fails the test.
class CssReader {
 public:
  explicit CssReader(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.substr(i, 2) == "/*") {
        const std::size_t end = text.find("*/", i + 2);
        if (end == std::string_view::npos) {
          ADD_FAILURE() << "unclosed comment";
          return;
        }
        // end + 1 is the "/" of the closing mark, and the loop's step goes past it. The blank put
        // in its place keeps the words on both sides of a comment apart.
        i = end + 1;
        text_ += ' ';
      } else {
        text_ += text[i];
      }
    }
  }

  std::vector<CssRule> Rules() {
    std::vector<CssRule> rules = Block();
    // Block stops at a "}" without using it up. Inside @media that is the end of the block, but at
    // the top level it has no partner, so any text left over is an error.
    if (pos_ < text_.size()) ADD_FAILURE() << "unexpected '" << text_.substr(pos_, 20) << "'";
    return rules;
  }

 private:
  std::vector<CssRule> Block() {
    std::vector<CssRule> rules;
    for (;;) {
      // The next brace decides: an opening one starts a rule whose selector is the text before it,
      // a closing one or the end of the text ends this block. Text before such an end belongs to
      // no rule and fails the test.
      const std::size_t open = text_.find_first_of("{}", pos_);
      if (open == std::string::npos || text_[open] == '}') {
        if (!Collapse(text_.substr(pos_, open == std::string::npos ? open : open - pos_)).empty()) {
          ADD_FAILURE() << "text outside a rule: " << text_.substr(pos_, 40);
        }
        pos_ = open == std::string::npos ? text_.size() : open;
        return rules;
      }
      CssRule rule;
      rule.selector = Collapse(text_.substr(pos_, open - pos_));
      pos_ = open + 1;
      // Only @media may hold rules. Any other block is read as declarations, so an opening brace
      // inside it is reported as a rule that is not closed.
      if (rule.selector.starts_with("@media")) {
        rule.children = Block();
      } else {
        const std::size_t close = text_.find_first_of("{}", pos_);
        if (close == std::string::npos || text_[close] == '{') {
          ADD_FAILURE() << "rule " << rule.selector << " is not closed";
          pos_ = text_.size();
          return rules;
        }
        Declarations(text_.substr(pos_, close - pos_), rule);
        pos_ = close;
      }
      // Both branches must leave pos_ on the closing brace, which is stepped over here. For
      // "a{b:c}" the body begins at 2, the brace is found at 5, and reading goes on from 6.
      if (pos_ >= text_.size() || text_[pos_] != '}') {
        ADD_FAILURE() << "block of " << rule.selector << " is not closed";
        return rules;
      }
      ++pos_;
      rules.push_back(std::move(rule));
    }
  }

  static void Declarations(std::string_view body, CssRule& rule) {
    std::size_t at = 0;
    while (at < body.size()) {
      std::size_t end = body.find(';', at);
      // The last declaration may lack its semicolon. The split knows nothing of quotes or
      // brackets, so a value holding a semicolon would be cut in two; a colon inside a value is
      // fine, as only the first one parts name from value.
      if (end == std::string_view::npos) end = body.size();
      const std::string declaration = Collapse(body.substr(at, end - at));
      at = end + 1;
      if (declaration.empty()) continue;
      const std::size_t colon = declaration.find(':');
      if (colon == std::string::npos) {
        ADD_FAILURE() << "declaration without a colon in " << rule.selector << ": " << declaration;
        continue;
      }
      rule.declarations.emplace_back(Collapse(declaration.substr(0, colon)),
                                     Collapse(declaration.substr(colon + 1)));
    }
  }

  std::string text_;
  std::size_t pos_ = 0;
};

// Looks only at the rules it is given, not at those inside @media, and returns null when there is
// none. The pointer goes into the caller's vector, so that vector must stay alive and unchanged
// while it is used. The selector must be written as Collapse leaves it, and a list with commas
// counts as one selector.
const CssRule* FindRule(const std::vector<CssRule>& rules, std::string_view selector) {
  const CssRule* found = nullptr;
  for (const CssRule& rule : rules) {
    if (rule.selector != selector) continue;
    if (found) ADD_FAILURE() << "two rules for " << selector;
    found = &rule;
  }
  return found;
}

std::optional<std::string> Value(const CssRule& rule, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [n, v] : rule.declarations) {
    // The last declaration of a name wins, as in CSS. A missing one gives no value, which compares
    // unequal to any text, so a test fails and does not read something that is not there.
    if (n == name) value = v;
  }
  return value;
}

struct Rgb {
  double r, g, b;
};

// #rgb or #rrggbb; anything else fails the test, so that a colour in a form
// this reader does not know is never passed over.
std::optional<Rgb> ParseColour(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Gives back nothing for a form it does not know; it is the caller, ThemeColours, that turns
  // this into a failure. Only lengths 4 and 7 pass, so at most six digits are stored.
  if (text.empty() || text[0] != '#' || (text.size() != 4 && text.size() != 7)) return std::nullopt;
  int digits[6];
  for (std::size_t i = 1; i < text.size(); ++i) {
    digits[i - 1] = hex(text[i]);
    if (digits[i - 1] < 0) return std::nullopt;
  }
  if (text.size() == 4) {
    // The short form stands for each digit doubled, and d * 16 + d is d * 17, so f becomes 255 and
    // 8 becomes 136.
    return Rgb{digits[0] * 17.0, digits[1] * 17.0, digits[2] * 17.0};
  }
  return Rgb{digits[0] * 16.0 + digits[1], digits[2] * 16.0 + digits[3], digits[4] * 16.0 + digits[5]};
}

// The relative luminance of the WCAG contrast rules: each sRGB channel is brought to 0..1 and made
// linear, then weighted by how bright the eye sees it. The weights add up to 1, so black gives 0
// and white 1.
double Luminance(const Rgb& c) {
  auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double Contrast(const Rgb& a, const Rgb& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter and the result
  // runs from 1 for equal colours to 21 for black on white, which is 1.05 / 0.05.
  return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

// The --vt- colours of a theme block; every one must be a colour this
// reader knows.
std::map<std::string, Rgb> ThemeColours(const CssRule& rule) {
  std::map<std::string, Rgb> colours;
  for (const auto& [name, value] : rule.declarations) {
    // Other declarations of the block, color-scheme among them, are passed over. Whatever has the
    // prefix must be a colour, so a size or a reference to another property placed in a theme
    // block under such a name fails the test.
    if (!name.starts_with("--vt-")) continue;
    const std::optional<Rgb> colour = ParseColour(value);
    if (!colour) {
      ADD_FAILURE() << rule.selector << " " << name << ": '" << value << "' is not #rgb or #rrggbb";
      continue;
    }
    if (!colours.emplace(name, *colour).second) ADD_FAILURE() << rule.selector << " sets " << name << " twice";
  }
  return colours;
}

// Each name is used twice, as the class in a ".highlight" rule and as the property "--vt-" plus
// the name in both themes. A class added here needs all three in the sheet.
constexpr std::string_view kTokenClasses[] = {"k", "cm", "c1", "cp", "s1", "sc",
                                              "mi", "mf", "mh", "mb", "mo", "x", "off"};

TEST(Html5Sheet, DarkThemeIsRepeatedExactlyForTheSystemsDarkMode) {
  const std::vector<CssRule> rules = CssReader(ReadFile(VTX_STYLE_SHEET)).Rules();
  const CssRule* dark = FindRule(rules, "[data-theme=\"dark\"]");
  const CssRule* media = FindRule(rules, "@media (prefers-color-scheme: dark)");
  ASSERT_TRUE(dark && media);
  // Must be an ASSERT, as the next lines read the first child.
  ASSERT_EQ(media->children.size(), 1u);
  // The exception keeps a page set to light from turning dark on a dark system, while one set to
  // auto follows the system. The comparison below includes the order, so the two copies of the
  // dark theme must be edited together.
  EXPECT_EQ(media->children[0].selector, ":root:not([data-theme=\"light\"])");
  EXPECT_EQ(media->children[0].declarations, dark->declarations);
}

TEST(Html5Sheet, EveryTokenColourAndTheLineNumbersMeetContrastInBothThemes) {
  const std::vector<CssRule> rules = CssReader(ReadFile(VTX_STYLE_SHEET)).Rules();
  const CssRule* light = FindRule(rules, ":root");
  const CssRule* dark = FindRule(rules, "[data-theme=\"dark\"]");
  ASSERT_TRUE(light && dark);

  // Each token class is coloured through its own property, so the themes
  // decide every colour.
  for (std::string_view klass : kTokenClasses) {
    const CssRule* rule = FindRule(rules, ".highlight ." + std::string(klass));
    ASSERT_TRUE(rule) << "no rule for ." << klass;
    EXPECT_EQ(Value(*rule, "color"), "var(--vt-" + std::string(klass) + ")");
  }
  EXPECT_EQ(Value(*light, "color-scheme"), "light");
  EXPECT_EQ(Value(*dark, "color-scheme"), "dark");
  const CssRule* ln = FindRule(rules, ".highlight code > span > span > a:first-child");
  ASSERT_TRUE(ln);
  EXPECT_EQ(Value(*ln, "color"), "var(--vt-ln)");

  // Two general colours and the 13 classes make 15 names; each is tried on two backgrounds in two
  // themes, 60 contrasts in all.
  std::vector<std::string> foregrounds = {"--vt-fg", "--vt-ln"};
  for (std::string_view klass : kTokenClasses) foregrounds.push_back("--vt-" + std::string(klass));

  const std::map<std::string, Rgb> lightColours = ThemeColours(*light);
  const std::map<std::string, Rgb> darkColours = ThemeColours(*dark);
  std::set<std::string> lightNames, darkNames;
  for (const auto& entry : lightColours) lightNames.insert(entry.first);
  for (const auto& entry : darkColours) darkNames.insert(entry.first);
  EXPECT_EQ(lightNames, darkNames) << "a colour left out of one theme would come from the other";

  for (const auto* theme : {&lightColours, &darkColours}) {
    const char* themeName = theme == &lightColours ? "light" : "dark";
    // Checked first because at() below throws for a name that is missing.
    ASSERT_TRUE(theme->count("--vt-bg") && theme->count("--vt-hl")) << themeName;
    for (const std::string& name : foregrounds) {
      const auto colour = theme->find(name);
      if (colour == theme->end()) {
        ADD_FAILURE() << themeName << " has no " << name;
        continue;
      }
      // "--vt-hl" is the background of a line that is linked to or lies in a range, so text has to
      // stay readable on it as well as on the page's own.
      for (const char* background : {"--vt-bg", "--vt-hl"}) {
        const double contrast = Contrast(colour->second, theme->at(background));
        // 4.5 to 1 is what WCAG asks at level AA for text of normal size.
        EXPECT_GE(contrast, 4.5) << themeName << ": " << name << " on " << background;
      }
    }
  }
}

TEST(Html5Sheet, CarriesTheLayoutThePageNeeds) {
  const std::vector<CssRule> rules = CssReader(ReadFile(VTX_STYLE_SHEET)).Rules();
  struct Case {
    const char* selector;
    const char* property;
    const char* value;
  };
  // The 64 in the reserved height is the number of lines in a block, and the 1.5em the line height
  // asked for two cases further on. A change to either must be made in the sheet, the writer and
  // these tests together, or the scroll bar would jump as blocks come into view.
  const Case cases[] = {
      {".highlight", "overflow-x", "auto"},
      {".vt-path", "overflow-wrap", "anywhere"},
      {".highlight pre", "tab-size", "var(--vt-tab-size, 8)"},
      // Blocks of lines out of view are left unlaid, at their lines' height.
      {".highlight code > span", "content-visibility", "auto"},
      {".highlight code > span", "contain-intrinsic-block-size", "auto calc(64 * 1.5em)"},
      {".highlight pre", "line-height", "1.5"},
      // The number is drawn from the link's data-n: containment would
      // scope a counter to its block.
      {".highlight code > span > span > a:first-child::before", "content", "attr(data-n)"},
      // A line linked to and a line of a range look the same.
      {".highlight code > span > span:target, .highlight code > span > span.hl", "background", "var(--vt-hl)"},
  };
  for (const Case& c : cases) {
    const CssRule* rule = FindRule(rules, c.selector);
    ASSERT_TRUE(rule) << "no rule " << c.selector;
    EXPECT_EQ(Value(*rule, c.property), c.value) << c.selector;
  }
}

}  // namespace
}  // namespace vtx

namespace vtx {
namespace {

// Lays fixed links over the lines it is asked about.
class FixedLinks final : public LineDecorator {
 public:
  explicit FixedLinks(std::vector<std::vector<CodeLink>> perLine) : perLine_(std::move(perLine)) {}
  void LinksOf(std::int64_t index, std::string_view, const std::vector<Token>&,
               std::vector<CodeLink>& links) override {
    // Replaces the list by the links of that line; a line past the end of perLine_ keeps the empty
    // list it came with. The hrefs in these tests are views of string literals, so they outlive
    // every call.
    if (index < static_cast<std::int64_t>(perLine_.size())) links = perLine_[static_cast<std::size_t>(index)];
  }

 private:
  std::vector<std::vector<CodeLink>> perLine_;
};

TEST(Html5Page, LinksAreLaidOverTheirBytesInsideTheirTokens) {
  using K = CodeLink::Kind;
  struct Case {
    const char* name;
    std::string line;
    std::vector<CodeLink> links;
    std::string body;  // the line element's body
  };
  // A link is cut, not moved, where it leaves its token: bytes 0 to 3 of a'b' begin in the name a,
  // which is one byte long, so only that is linked. A link that begins before the one before it
  // has ended is dropped whole: 0 to 5 is laid, the one from 4 is not, and "ef" stays plain.
  // Inside a token with a class the link goes within the span, so the tags stay properly nested.
  const std::vector<Case> cases = {
      {"a name in plain text", "x := Foo;", {{5, 3, "a.pas.html#L3", K::kReference}},
       "x := <a class=\"vt-ref\" href=\"a.pas.html#L3\">Foo</a>;"},
      {"two links and a declaration", "A, B: T;",
       {{0, 1, "#L1", K::kDeclaration}, {6, 1, "t.pas.html#L9", K::kReference}},
       "<a class=\"vt-def\" href=\"#L1\">A</a>, B: <a class=\"vt-ref\" href=\"t.pas.html#L9\">T</a>;"},
      {"inside a string token", "uses U in 'u.pas';", {{10, 7, "u.pas.html", K::kFile}},
       "<span class=\"k\">uses</span> U <span class=\"k\">in</span> <span class=\"s1\">"
       "<a class=\"vt-file\" href=\"u.pas.html\">'u.pas'</a></span>;"},
      {"cut at the end of its token", "a'b'", {{0, 3, "#L2", K::kReference}},
       "<a class=\"vt-ref\" href=\"#L2\">a</a><span class=\"s1\">'b'</span>"},
      {"an overlapping link is left out", "abc def",
       {{0, 5, "#L1", K::kReference}, {4, 3, "#L2", K::kReference}},
       "<a class=\"vt-ref\" href=\"#L1\">abc d</a>ef"},
      {"href and text are escaped", "a<b", {{0, 3, "x.html?a=1&b=\"2\"", K::kReference}},
       "<a class=\"vt-ref\" href=\"x.html?a=1&amp;b=&quot;2&quot;\">a&lt;b</a>"},
      {"a link past the line end is cut there", "ab", {{1, 9, "#L1", K::kReference}},
       "a<a class=\"vt-ref\" href=\"#L1\">b</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PascalLexer lexer;
    VectorSource source({c.line});
    StringSink sink;
    bool stop = false;
    FixedLinks links({c.links});
    Html5Extras extras;
    extras.decorator = &links;
    ASSERT_TRUE(WriteHtml5Page(lexer, source, sink, "t", "t", stop, {}, nullptr, extras));
    EXPECT_EQ(CodeOf(sink.text), LineElement(1, c.body));
  }
}

// The three texts are put in as they are, with no escaping, so the link in the heading must come
// out as a tag. The heading replaces the path given as an argument, and the site's scripts follow
// the page's own.
TEST(Html5Page, ExtrasPutTheBarHeadingAndScriptsInTheirPlaces) {
  PascalLexer lexer;
  VectorSource source({"begin end."});
  StringSink sink;
  bool stop = false;
  Html5Extras extras;
  extras.bar = "<nav>bar</nav>";
  extras.heading = "<a href=\"index.html\">top</a> / x.pas";
  extras.scripts = "<script src=\"s.js\"></script>";
  ASSERT_TRUE(WriteHtml5Page(lexer, source, sink, "x.pas", "x.pas", stop, {}, nullptr, extras));
  const std::string& page = sink.text;
  EXPECT_NE(page.find("<body>\n<nav>bar</nav>\n<h1 class=\"vt-path\"><a href=\"index.html\">top</a> / x.pas</h1>\n"),
            std::string::npos);
  EXPECT_NE(page.find("</script>\n<script src=\"s.js\"></script>\n</body>\n</html>\n"), std::string::npos);
  // Without a header the bar stays and the heading goes.
  Html5Options noHeader;
  noHeader.header = false;
  // A source can be read only once, so the second page needs a new one. The lexer and stop can be
  // used again: the writer resets the one, and nothing has set the other.
  VectorSource again({"begin end."});
  StringSink second;
  ASSERT_TRUE(WriteHtml5Page(lexer, again, second, "x.pas", "x.pas", stop, noHeader, nullptr, extras));
  EXPECT_NE(second.text.find("<nav>bar</nav>"), std::string::npos);
  EXPECT_EQ(second.text.find("<h1"), std::string::npos);
}

// Gives every line one link of no length, which covers nothing: each line
// is then written by the writer's plain path for linked lines, byte for
// byte what a line without links must be.
class EmptyLinks final : public LineDecorator {
 public:
  void LinksOf(std::int64_t, std::string_view, const std::vector<Token>&, std::vector<CodeLink>& links) override {
    links.push_back({0, 0, "x", CodeLink::Kind::kReference});
  }
};

// Short lines with a byte to escape, a UTF-8 sequence (whole, cut short by
// the line's end, not allowed) or a token boundary at every offset from a
// 16-byte block, up to the line's end: the padded fast path must write each
// as the escaping rules say and exactly as the plain path does.
TEST(Html5Page, ShortLinesAreEscapedAlikeAtEveryBlockOffset) {
  struct Piece {
    std::string_view text;
    std::string_view html;
  };
  const Piece pieces[] = {
      {"<", "&lt;"},
      {">", "&gt;"},
      {"&", "&amp;"},
      {"\t", "\t"},
      {"\x01", "\xE2\x90\x81"},
      {"\x7F", "\xE2\x90\xA1"},
      {"=", "="},
      {"?", "?"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},
      {"\xC2\x85", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"{<}", "{&lt;}"},
      {"'a&b'", "'a&amp;b'"},
      {"begin", "begin"},
      {"$FF", "$FF"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123456789"},
  };
  std::vector<std::string> lines;
  std::vector<std::string> expected;
  for (const Piece& piece : pieces) {
    // 41 offsets cover more than two blocks of 16 bytes, so a piece starts at each place of a
    // block, also with whole blocks before it. With 19 pieces and three endings this makes 2337
    // lines.
    for (std::size_t offset = 0; offset <= 40; ++offset) {
      // The empty ending puts the piece at the very end of the line, where a cut UTF-8 sequence
      // has nothing after it; "<" puts a byte to escape directly behind it.
      for (const std::string_view after : {std::string_view(), std::string_view(" x;"), std::string_view("<")}) {
        // The two kinds of lead change where tokens begin: after letters "begin" is only the tail
        // of a longer name, after blanks it is a keyword with a span of its own.
        const std::string lead = offset % 2 == 0 ? std::string(offset, 'w') : std::string(offset, ' ');
        lines.push_back(lead + std::string(piece.text) + std::string(after));
        expected.push_back(lead + std::string(piece.html) + EscapeSpecials(after));
      }
    }
  }
  lines.push_back("");
  expected.push_back("");

  const std::string page = Convert(lines);
  const std::vector<std::string> elements = LineElements(CodeOf(page));
  ASSERT_EQ(elements.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(WithoutTags(BodyOf(elements[i])), expected[i]) << "line " << i;
  }

  PascalLexer lexer;
  VectorSource source(lines);
  StringSink sink;
  bool stop = false;
  EmptyLinks links;
  Html5Extras extras;
  extras.decorator = &links;
  // Title, path and options must equal the defaults of Convert, since the two pages are compared
  // whole.
  ASSERT_TRUE(WriteHtml5Page(lexer, source, sink, "Unit1.pas", "src/Unit1.pas", stop, {}, nullptr, extras));
  EXPECT_TRUE(sink.text == page) << "the plain path writes another page";
}

}  // namespace
}  // namespace vtx
