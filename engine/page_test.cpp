/*
 * Checks the page writer end to end in memory: a source hands out lines, WritePage runs them
 * through a Highlighter, and a sink collects the result for comparison. The expected sizes all
 * rest on one frame: ten lines of head, the source lines, then seven closing lines, four of them
 * the footer. Small sources, sinks and an observer stand in for files, so a test can end the input
 * early, throw from it, or raise the stop flag. Each test builds its own highlighter, and only the
 * one about cleared modes uses it for two pages that both have lines.
 */
#include "engine/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/highlighter.h"
#include "engine/settings.h"

namespace vtx {
namespace {

class VectorSource final : public LineSource {
 public:
  explicit VectorSource(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool ReadLine(std::string_view& line) override {
    // next_ stays at the end once reached, so further calls keep returning false. The view handed
    // out points into lines_, which does not change after construction, so it holds as long as the
    // source lives.
    if (next_ == lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

class VectorSink final : public LineSink {
 public:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// The caller passes the title in both casings, already escaped if need be, so the expectation does
// not lean on the casing code under test. These ten entries put the first source line at index 10
// of the page.
std::vector<std::string> Head(const std::string& lower, const std::string& upper) {
  return {"<HTML>",
          "<HEAD>",
          "   <TITLE>Pascal source file: " + lower + "</TITLE>",
          "   <META NAME=\"GENERATOR\" CONTENT=\"Velltext/2.2  [MENVO]\">",
          "</HEAD>",
          "",
          "<BODY BGCOLOR=\"#FFFFFF\">",
          "<BR>",
          "<H1>Pascal source: " + upper + "</H1>",
          "<PRE><TT>"};
}

std::vector<std::string> Convert(const std::vector<std::string>& lines, const std::string& title,
                                 const PageOptions& options = {}) {
  TagSet tags;
  Highlighter h(tags);
  VectorSource source(lines);
  VectorSink sink;
  bool stop = false;
  // With no observer to set stop, the page must run to its end, which WritePage reports as true.
  EXPECT_TRUE(WritePage(h, source, sink, title, stop, options));
  return sink.lines;
}

TEST(Page, OneLineSourceGivesEighteenLines) {
  const auto page = Convert({"begin"}, "Unit1.pas");
  ASSERT_EQ(page.size(), 18u);
  auto expected = Head("unit1.pas", "UNIT1.PAS");
  expected.push_back("<B>begin</B>");
  expected.push_back("</TT></PRE>");
  // Ten head lines, the source line and the closing of the PRE block make the first twelve;
  // indexes 12 to 15 are the footer and 16 and 17 close the document.
  EXPECT_EQ(std::vector<std::string>(page.begin(), page.begin() + 12), expected);
  EXPECT_EQ(page[12], "<HR><I><FONT SIZE=\"-1\">");
  EXPECT_NE(page[13].find("VELLTEXT"), std::string::npos);
  EXPECT_EQ(page[13].back(), ' ');
  EXPECT_EQ(page[14], "<A HREF=" + std::string(kMakerUrl) + ">MENVO</A>.");
  EXPECT_EQ(page[15], "</FONT></I><BR>");
  EXPECT_EQ(page[16], "</BODY>");
  EXPECT_EQ(page[17], "</HTML>");
}

TEST(Page, EmptySourceGivesTheFrameOnly) {
  const auto page = Convert({}, "x.pas");
  ASSERT_EQ(page.size(), 17u);
  EXPECT_EQ(page[9], "<PRE><TT>");
  EXPECT_EQ(page[10], "</TT></PRE>");
}

TEST(Page, TitleIsCasedThenEscaped) {
  // The byte 0xE9 must come through both casings unchanged, as only ASCII letters are cased. In
  // these literals a dot follows \xE9 and ends the escape; a digit or a letter from a to f there
  // would be read as part of it.
  const auto page = Convert({}, "a<B>&c\xE9.PAS");
  EXPECT_EQ(page[2], "   <TITLE>Pascal source file: a&#60;b&#62;&#38;c\xE9.pas</TITLE>");
  EXPECT_EQ(page[8], "<H1>Pascal source: A&#60;B&#62;&#38;C\xE9.PAS</H1>");
}

TEST(Page, SwitchesLeaveOutHeaderAndFooter) {
  struct Case {
    bool header;
    bool footer;
    std::size_t lines;
  };
  // The header is two lines (BR and H1) and the footer four, so the full 18 drop to 16, 14 and 12.
  for (const Case c : {Case{true, true, 18}, Case{false, true, 16}, Case{true, false, 14},
                       Case{false, false, 12}}) {
    const auto page = Convert({"x"}, "t", PageOptions{c.header, c.footer});
    ASSERT_EQ(page.size(), c.lines) << c.header << c.footer;
    // Without the header, index 7 already holds the PRE line and index 8 the source line, so both
    // tests fail as they should.
    const bool hasH1 = page[7] == "<BR>" && page[8].rfind("<H1>", 0) == 0;
    EXPECT_EQ(hasH1, c.header);
    const bool hasRule = std::find(page.begin(), page.end(), "<HR><I><FONT SIZE=\"-1\">") != page.end();
    EXPECT_EQ(hasRule, c.footer);
    // Counted from the end, the PRE block's closing line is followed by BODY and HTML, plus the
    // four footer lines when present: 3 or 7 back.
    EXPECT_EQ(page[page.size() - (c.footer ? 7 : 3)], "</TT></PRE>");
    EXPECT_EQ(page.back(), "</HTML>");
  }
}

class StopAt final : public LineObserver {
 public:
  explicit StopAt(std::int64_t index) : index_(index) {}
  void OnLine(std::int64_t index, std::string_view source, std::string_view html,
              bool& stop) override {
    // Recorded before the flag is raised, so the line that stops the page is among those seen. The
    // texts are copied because a string_view does not keep its characters alive.
    seen.push_back(index);
    sources.emplace_back(source);
    htmls.emplace_back(html);
    if (index == index_) stop = true;
  }
  std::vector<std::int64_t> seen;
  std::vector<std::string> sources;
  std::vector<std::string> htmls;

 private:
  std::int64_t index_;
};

TEST(Page, StopFlagEndsThePageAfterThatLine) {
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) lines.push_back("line" + std::to_string(i) + " begin");
  TagSet tags;
  Highlighter h(tags);
  VectorSource source(lines);
  VectorSink sink;
  StopAt observer(4);
  bool stop = false;
  EXPECT_FALSE(WritePage(h, source, sink, "t", stop, {}, &observer));
  ASSERT_EQ(sink.lines.size(), 15u);
  EXPECT_EQ(sink.lines.back(), "line4 <B>begin</B>");
  EXPECT_EQ(observer.seen, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(observer.sources[2], "line2 begin");
  EXPECT_EQ(observer.htmls[2], "line2 <B>begin</B>");
}

TEST(Page, StopAlreadySetStillWritesTheFirstLine) {
  TagSet tags;
  Highlighter h(tags);
  VectorSource source({"a", "b"});
  VectorSink sink;
  bool stop = true;
  EXPECT_FALSE(WritePage(h, source, sink, "t", stop));
  // The flag is tested after a line is written, not before, so one source line follows the ten of
  // the head.
  EXPECT_EQ(sink.lines.size(), 11u);
  EXPECT_EQ(sink.lines.back(), "a");

  VectorSource empty({});
  VectorSink whole;
  EXPECT_TRUE(WritePage(h, empty, whole, "t", stop));  // no line: the flag is never looked at
  EXPECT_EQ(whole.lines.size(), 17u);
}

TEST(Page, EveryConversionStartsFromClearedModes) {
  TagSet tags;
  Highlighter h(tags);
  bool stop = false;
  // The open brace would turn the next page's begin into comment text if the highlighter kept its
  // modes between calls.
  VectorSource first({"x { unclosed", "property asm 'open"});
  VectorSink ignored;
  WritePage(h, first, ignored, "a", stop);
  VectorSource second({"begin"});
  VectorSink sink;
  WritePage(h, second, sink, "b", stop);
  EXPECT_EQ(sink.lines[10], "<B>begin</B>");
}

class ThrowingSource final : public LineSource {
 public:
  bool ReadLine(std::string_view& line) override {
    // The third call throws, after two lines have been delivered.
    if (calls_++ == 2) throw std::runtime_error("disk gone");
    line = "x";
    return true;
  }

 private:
  int calls_ = 0;
};

TEST(Page, ErrorsOfTheSourceUnwindAndLeaveWhatWasWritten) {
  TagSet tags;
  Highlighter h(tags);
  ThrowingSource source;
  VectorSink sink;
  bool stop = false;
  EXPECT_THROW(WritePage(h, source, sink, "t", stop), std::runtime_error);
  EXPECT_EQ(sink.lines.size(), 12u);  // the head and two lines, no closing lines
  EXPECT_EQ(sink.lines.back(), "x");
}

// A sink that takes parts, writing everything into one text as a file would.
class TextSink final : public LineSink, public PartSink {
 public:
  explicit TextSink(bool takesParts) : takesParts_(takesParts) {}
  void WriteLine(std::string_view line) override {
    text.append(line);
    text += "\r\n";
  }
  // A null result makes the writer fall back to whole lines through WriteLine.
  PartSink* parts() override { return takesParts_ ? this : nullptr; }
  // Unlike WriteLine this adds no line end, so the two pages match only if the writer ends a line
  // sent in parts exactly once.
  void WritePart(std::string_view part) override {
    text.append(part);
    ++partCount;
  }
  std::string text;
  int partCount = 0;

 private:
  bool takesParts_;
};

TEST(Page, ALongLineWrittenInPartsGivesTheSameBytes) {
  std::string longLine;
  while (longLine.size() < 2 * kPartSize) longLine += "s := 'a<b' + #13; { x } ";
  const std::vector<std::string> lines = {"begin", longLine, "end."};
  std::string pages[2];
  for (int takesParts = 0; takesParts < 2; ++takesParts) {
    TagSet tags;
    Highlighter h(tags);
    VectorSource source(lines);
    TextSink sink(takesParts == 1);
    bool stop = false;
    EXPECT_TRUE(WritePage(h, source, sink, "t", stop));
    // Guards the comparison below: if no part were ever written, both runs would take the same
    // path and their equality would prove nothing.
    EXPECT_EQ(sink.partCount > 0, takesParts == 1);
    pages[takesParts] = sink.text;
  }
  EXPECT_EQ(pages[0], pages[1]);
}

}  // namespace
}  // namespace vtx
