/*
 * Checks the HTML text and the leftover mode flags that a Highlighter gives for small pieces of
 * Pascal source. Table cases run their lines in order through one object, since comments, strings,
 * character constants, assembler blocks and property declarations may stay open from one line to
 * the next. Further tests compare the fast line path with the token-by-token path, step the
 * scanner by hand, and send a line of several megabytes through a PartSink to see that the parts
 * join up to the unsplit result.
 */
#include "engine/highlighter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtx {
namespace {

// These constants repeat the texts a default-constructed TagSet carries, so changing a default
// there means changing it here too, or the expected strings stop matching.
const std::string kKw = "<B>";
const std::string kKwEnd = "</B>";
const std::string kStr = "<FONT COLOR=\"#0000FF\">";
const std::string kCom = "<FONT COLOR=\"#000080\"><I>";
const std::string kComEnd = "</I></FONT>";
const std::string kAsm = "<FONT COLOR=\"#008000\">";
// Closes strings, character constants and assembler blocks alike, so an expected text with kEnd
// does not tell by itself which of the three modes ended.
const std::string kEnd = "</FONT>";

std::string Kw(const std::string& w) { return kKw + w + kKwEnd; }

// One table row: expected[i] is the HTML for lines[i]. The vectors are compared whole, so both
// need the same length.
struct LinesCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> expected;
};

// Uses the caller's object for all lines without a Reset between them, so modes carry over and the
// caller can look at h.state() afterwards.
std::vector<std::string> HighlightAll(Highlighter& h, const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(h.HighlightLine(line));
  return out;
}

TEST(Highlighter, MarksUpLinesAsTheyAreWritten) {
  // Two rows worth tracing. For "c := #13#10" the second "#" is a separator, so it first ends the
  // constant "#13" and then opens its own; "#10" is still open at the line end, and kEnd comes out
  // before the first space of the next line. In "end." the dot is part of the word, which
  // therefore matches a different reserved entry than "end": it is marked, but no AsmEnd is
  // written.
  const std::vector<LinesCase> cases = {
      {"string comment and line comment",
       {"x := 'a<b'; { c } // d"},
       {"x := " + kStr + "'a&#60;b'" + kEnd + "; " + kCom + "{ c }" + kComEnd + " " + kCom + "// d" +
        kComEnd}},
      {"assembler block over three lines",
       {"asm", "mov eax, 1 { x }", "end;"},
       {Kw("asm") + kAsm, "mov eax, 1 " + kCom + "{ x }" + kComEnd, kEnd + Kw("end") + ";"}},
      {"reserved words inside assembler", {"asm", "xor eax, eax"}, {Kw("asm") + kAsm, Kw("xor") + " eax, eax"}},
      {"property directives",
       {"property Foo: Integer read FFoo write SetFoo default 0;"},
       {Kw("property") + " Foo: Integer " + Kw("read") + " FFoo " + Kw("write") + " SetFoo " +
        Kw("default") + " 0;"}},
      {"semicolon in brackets ends the property",
       {"property P[A: Integer; B: Integer]: Integer read GetP;"},
       {Kw("property") + " P[A: Integer; B: Integer]: Integer read GetP;"}},
      {"commented semicolon keeps the property open",
       {"property Q: Integer // c;", "read FQ;"},
       {Kw("property") + " Q: Integer " + kCom + "// c;" + kComEnd, Kw("read") + " FQ;"}},
      {"character constants carry over a line",
       {"c := #13#10", "  y := 1;"},
       {"c := " + kStr + "#13" + kEnd + kStr + "#10", kEnd + "  y := 1;"}},
      {"character constant after operators",
       {"if x<>#0 then"},
       {Kw("if") + " x&#60;&#62;" + kStr + "#0" + kEnd + " " + Kw("then")}},
      {"character constant then string", {"#65'x'"}, {kStr + "#65" + kEnd + kStr + "'x'" + kEnd}},
      {"doubled quote reopens the string",
       {"s := 'it''s';"},
       {"s := " + kStr + "'it'" + kEnd + kStr + "'s'" + kEnd + ";"}},
      {"word right after a string", {"'abc'begin"}, {kStr + "'abc'" + kEnd + Kw("begin")}},
      {"paren comment over two lines",
       {"(* multi", "line *) begin"},
       {kCom + "(* multi", "line *)" + kComEnd + " " + Kw("begin")}},
      {"paren-star-paren opens and closes", {"(*) x"}, {kCom + "(*)" + kComEnd + " x"}},
      {"line comment inside brace comment", {"{ see // here } x"}, {kCom + "{ see // here }" + kComEnd + " x"}},
      {"entities in code and comment",
       {"a:=b<c & d; // a<b & c"},
       {"a:=b&#60;c &#38; d; " + kCom + "// a&#60;b &#38; c" + kComEnd}},
      {"paren comment opener inside line comment", {"x:=1;// (* no"}, {"x:=1;" + kCom + "// (* no" + kComEnd}},
      {"slashes inside a string", {"t := 'a//b';"}, {"t := " + kStr + "'a//b'" + kEnd + ";"}},
      {"quote inside a comment opens no string", {"{ don't }", "x"}, {kCom + "{ don't }" + kComEnd, "x"}},
      {"asm twice, then two ends",
       {"ASM ASM", "END END"},
       {Kw("ASM") + kAsm + " " + Kw("ASM") + kAsm, kEnd + Kw("END") + " " + Kw("END")}},
      {"dotted name is one word",
       {"procedure TForm1.Button1Click(Sender: TObject);"},
       {Kw("procedure") + " TForm1.Button1Click(Sender: TObject);"}},
      {"tab belongs to the word", {"\tbegin"}, {"\tbegin"}},
      {"empty line", {""}, {""}},
      {"stray closers are plain", {"} *) x"}, {"} *) x"}},
      {"END. never closes assembler", {"asm", "end."}, {Kw("asm") + kAsm, Kw("end.")}},
      {"reserved words are not marked in strings", {"'begin end'"}, {kStr + "'begin end'" + kEnd}},
      {"nothing is marked in comments", {"{ begin }", "(* end *)"},
       {kCom + "{ begin }" + kComEnd, kCom + "(* end *)" + kComEnd}},
      {"comments do not nest", {"{ a { b } c }"}, {kCom + "{ a { b }" + kComEnd + " c }"}},
      {"brace comment over lines", {"{ open", "still", "done } end"},
       {kCom + "{ open", "still", "done }" + kComEnd + " " + Kw("end")}},
      {"hex character constant", {"#$0D;"}, {kStr + "#$0D" + kEnd + ";"}},
      {"high bytes are translated in words and comments",
       {"caf\x82 { \x84 }"},
       {"caf&#233; " + kCom + "{ &#228; }" + kComEnd}},
      {"star-paren right after the opening needs its own star", {"(*)"}, {kCom + "(*)" + kComEnd}},
  };
  for (const auto& c : cases) {
    TagSet tags;
    // A new object per row keeps a mode left open by one row, such as the asm of the "end." row,
    // from changing the next.
    Highlighter h(tags);
    EXPECT_EQ(HighlightAll(h, c.lines), c.expected) << c.name;
  }
}

struct FlagsCase {
  const char* name;
  std::vector<std::string> lines;
  HighlightState expected;
};

TEST(Highlighter, LeavesTheModeThatTheLinesOpened) {
  // The values are positional and must follow the member order of HighlightState; swapping two of
  // them would still compile and would test the wrong flag.
  const auto flags = [](bool brace, bool paren, bool str, bool chr, bool asmb, bool prop) {
    return HighlightState{brace, paren, str, chr, asmb, prop};
  };
  // Assembler mode is a flag and not a depth, so "ASM ASM" leaves the same state as one "asm". In
  // "property Q: Integer // c;" the semicolon is copied as comment text and never reaches the code
  // that clears InProperty.
  const std::vector<FlagsCase> cases = {
      {"closed constructs", {"x := 'a<b'; { c } // d"}, flags(0, 0, 0, 0, 0, 0)},
      {"asm open", {"asm"}, flags(0, 0, 0, 0, 1, 0)},
      {"asm closed", {"asm", "end;"}, flags(0, 0, 0, 0, 0, 0)},
      {"asm asm", {"ASM ASM"}, flags(0, 0, 0, 0, 1, 0)},
      {"property closed", {"property Foo: Integer read FFoo;"}, flags(0, 0, 0, 0, 0, 0)},
      {"property open behind comment", {"property Q: Integer // c;"}, flags(0, 0, 0, 0, 0, 1)},
      {"char const open", {"c := #13#10"}, flags(0, 0, 0, 1, 0, 0)},
      {"line comment does not carry", {"x:=1;// (* no"}, flags(0, 0, 0, 0, 0, 0)},
      {"brace open", {"{ open"}, flags(1, 0, 0, 0, 0, 0)},
      {"paren open", {"(* open"}, flags(0, 1, 0, 0, 0, 0)},
      {"string open", {"s := 'open"}, flags(0, 0, 1, 0, 0, 0)},
      {"empty line keeps the mode", {"{ open", ""}, flags(1, 0, 0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    TagSet tags;
    Highlighter h(tags);
    HighlightAll(h, c.lines);
    EXPECT_EQ(h.state(), c.expected) << c.name;
  }
}

TEST(Highlighter, OpenStringKeepsWordsUnmarkedOnTheNextLine) {
  TagSet tags;
  Highlighter h(tags);
  h.HighlightLine("s := 'open");
  // The text up to the quote is copied as string content, so "begin" stays bare; the quote closes
  // the string and "end" is read as code again.
  EXPECT_EQ(h.HighlightLine("begin ' end"), "begin '" + kEnd + " " + Kw("end"));
}

TEST(Highlighter, ResetClearsEveryFlag) {
  TagSet tags;
  Highlighter h(tags);
  // Opens three modes at once: property, assembler and brace comment.
  h.HighlightLine("property asm { x");
  // Without this check the test would also pass if the line had set no flag at all.
  ASSERT_NE(h.state(), HighlightState{});
  h.Reset();
  EXPECT_EQ(h.state(), HighlightState{});
  EXPECT_EQ(h.HighlightLine("begin"), Kw("begin"));
}

TEST(Highlighter, ReadsTheCurrentTagTextsAtEachWrite) {
  TagSet tags;
  Highlighter h(tags);
  // The Highlighter holds a pointer to tags, so edits made after its construction show up in the
  // next line.
  tags.KWStart = "";
  tags.KWEnd = "";
  EXPECT_EQ(h.HighlightLine("begin end"), "begin end");
  tags.CommentStart = "[";
  tags.CommentEnd = "]";
  tags.StrStart = "<s>";
  tags.StrEnd = "</s>";
  // The constant "#1" is left open here on purpose: its "</s>" appears at the start of the next
  // expected text, before the space.
  EXPECT_EQ(h.HighlightLine("x {c} 'y' #1"), "x [{c}] <s>'y'</s> <s>#1");
  tags.AsmStart = "(";
  tags.AsmEnd = ")";
  EXPECT_EQ(h.HighlightLine(" asm end"), "</s> asm( )end");
}

TEST(Highlighter, ObjectsKeepSeparateModes) {
  TagSet tags;
  Highlighter a(tags);
  Highlighter b(tags);
  a.HighlightLine("{ open");
  EXPECT_EQ(b.HighlightLine("begin"), Kw("begin"));
  EXPECT_EQ(a.HighlightLine("begin }"), "begin }" + kComEnd);
}

TEST(Highlighter, StepwiseScannerGivesTheSameLine) {
  const std::vector<std::string> lines = {
      "x := 'a<b'; { c } // d", "asm xor eax, eax end;", "property P: Integer read F default 0;",
      "c := #13#10'x'", "(* a *) b { c } 'it''s'", "a.b\tc&d \x82\xFF"};
  for (const auto& line : lines) {
    TagSet tags;
    Highlighter whole(tags);
    Highlighter stepper(tags);
    EXPECT_EQ(stepper.HighlightLineByTokens(line), whole.HighlightLine(line)) << line;
    // Equal text is not enough: a wrongly kept InProperty, for example, would show only on a later
    // line.
    EXPECT_EQ(stepper.state(), whole.state()) << line;
  }
}

TEST(Highlighter, NextTokenSplitsSeparatorRunAndWord) {
  TagSet tags;
  Highlighter h(tags);
  const std::string line = "  a<b := c";
  std::size_t position = 0;
  std::string separators;
  std::string word;
  h.NextToken(line, position, separators, word);
  EXPECT_EQ(separators, "  ");
  EXPECT_EQ(word, "a");
  h.NextToken(line, position, separators, word);
  // Separators come back translated, so their length says nothing about how far position moved:
  // here five characters stand for one input byte.
  EXPECT_EQ(separators, "&#60;");
  EXPECT_EQ(word, "b");
  h.NextToken(line, position, separators, word);
  EXPECT_EQ(separators, " := ");
  EXPECT_EQ(word, "c");
  // Position is already 10, the line's size, so the call only clears both strings. This empty pair
  // is what ends the loop in HighlightLineByTokens.
  h.NextToken(line, position, separators, word);
  EXPECT_TRUE(separators.empty());
  EXPECT_TRUE(word.empty());
  EXPECT_EQ(position, line.size());
}

TEST(Highlighter, ClassifyWordTakesTranslatedWords) {
  TagSet tags;
  Highlighter h(tags);
  EXPECT_EQ(h.ClassifyWord("Begin"), Kw("Begin"));
  EXPECT_EQ(h.ClassifyWord("a&#38;b"), "a&#38;b");
  EXPECT_EQ(h.ClassifyWord(""), "");
  EXPECT_EQ(h.ClassifyWord("read"), "read");
  // Called for its side effect: it sets InProperty, and from then on directives such as "Stored"
  // are marked, while "read" just above was not.
  h.ClassifyWord("property");
  EXPECT_EQ(h.ClassifyWord("Stored"), Kw("Stored"));
}

}  // namespace
}  // namespace vtx

namespace vtx {
namespace {

class CollectParts final : public PartSink {
 public:
  void WritePart(std::string_view part) override {
    // Copies the text, because the view points into the output buffer, which is overwritten from
    // its start once WritePart returns.
    parts.emplace_back(part);
  }
  std::vector<std::string> parts;
};

TEST(Highlighter, LongLinesGoOutInPartsThatJoinToTheWholeLine) {
  std::string line;
  while (line.size() < 3 * kPartSize) line += "x := 'a<b'; { c&d } asm end; #13 ";
  line += "// tail <>";
  TagSet tags;
  Highlighter whole(tags);
  const std::string expected = whole.HighlightLine(line);

  Highlighter parted(tags);
  CollectParts parts;
  std::string rest;
  parted.AppendLine(line, rest, &parts);
  // The output is longer than three times kPartSize, so a run that never split would stop here
  // instead of passing the join check below.
  ASSERT_GE(parts.parts.size(), 2u);
  std::string joined;
  for (const auto& part : parts.parts) {
    EXPECT_LE(part.size(), kPartSize + 64);
    joined += part;
  }
  // After the call, rest holds just the text written since the last part, so it has to be joined
  // last.
  EXPECT_LE(rest.size(), kPartSize + 64);
  EXPECT_EQ(joined + rest, expected);
  EXPECT_EQ(parted.state(), whole.state());
}

TEST(Highlighter, ShortLinesNeverGoToTheParts) {
  TagSet tags;
  Highlighter h(tags);
  CollectParts parts;
  std::string out;
  // The 15 input bytes give a buffer of 47, but the HTML needs 58. The buffer therefore does grow,
  // to 94, and is cut back at the end; since 58 is far below kPartSize, growing does not call
  // WritePart.
  h.AppendLine("begin { short }", out, &parts);
  EXPECT_TRUE(parts.parts.empty());
  EXPECT_EQ(out, Kw("begin") + " " + kCom + "{ short }" + kComEnd);
}

}  // namespace
}  // namespace vtx
