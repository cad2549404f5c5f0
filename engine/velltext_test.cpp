// The module-wide facade: one TagSet, one highlighter, the two current files.
#include "engine/velltext.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vtx {
namespace {

namespace fs = std::filesystem;

class Facade : public ::testing::Test {
 protected:
  void SetUp() override { ModuleTags() = TagSet{}; }
  void TearDown() override { ModuleTags() = TagSet{}; }
  std::string Write(const std::string& name, const std::string& bytes) { return dir_.Write(name, bytes); }
  // Converts source bytes to a page file and returns the page bytes.
  std::string ConvertBytes(const std::string& bytes, LineProgress progress = nullptr) {
    TextInput in(kSmallBufferSize);
    TextOutput out(kSmallBufferSize);
    EXPECT_FALSE(in.Open(Write("in.pas", bytes)));
    EXPECT_FALSE(out.Open(dir_ / "out.htm"));
    bool stop = false;
    ConvertTextFile(out, in, progress, "in.pas", stop);
    EXPECT_EQ(CurrentInputFile, &in);
    EXPECT_EQ(CurrentOutputFile, &out);
    in.Close();
    out.Close();
    return testing::ReadFile(dir_ / "out.htm");
  }
  testing::TempDir dir_;
};

TEST_F(Facade, EveryPageLineEndsInCrLf) {
  const std::string page = ConvertBytes("begin\nend.\n");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = page.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines.push_back(page.substr(start, at - start));
  }
  EXPECT_EQ(start, page.size()) << "bytes after the last CR LF";
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[10], "<B>begin</B>");
  EXPECT_EQ(lines[11], "<B>end.</B>");
  for (const auto& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
}

// Without a progress function the page comes from the block scanner; with
// one, line by line. Both must be the same bytes.
void IgnoreLine(int, std::string_view, std::string_view, bool&) {}

TEST_F(Facade, ThePageIsTheSameWithAndWithoutProgress) {
  std::string source = "unit U;\r\ninterface\nconst S = 'a<b>'#13#10; { c\r more }\rimplementation\n";
  for (int i = 0; i < 500; ++i) source += "procedure P; begin (* x *) Q := R // end\r\nend;\n";
  source += "asm mov eax, 1 end; property X: Integer read F write G; end.";
  EXPECT_EQ(ConvertBytes(source), ConvertBytes(source, IgnoreLine));
}

TEST_F(Facade, LinuxLineEndsMakeSeparateLines) {
  // Read by the old CR-only rule, the comment would swallow the second line.
  const std::string page = ConvertBytes("x := 1; // note\nbegin\n");
  EXPECT_NE(page.find("\r\n<B>begin</B>\r\n"), std::string::npos);
}

TEST_F(Facade, ConversionsStartFromClearedModes) {
  ConvertBytes("{ never closed\n");
  EXPECT_TRUE(ModuleHighlighter().state().InBraceComment);
  const std::string page = ConvertBytes("begin\n");
  EXPECT_NE(page.find("\r\n<B>begin</B>\r\n"), std::string::npos);
}

TEST_F(Facade, TagTextsAreTheModuleTags) {
  ModuleTags().KWStart = "<STRONG>";
  ModuleTags().KWEnd = "</STRONG>";
  EXPECT_EQ(HighlightLine("end"), "<STRONG>end</STRONG>");
  EXPECT_NE(ConvertBytes("begin").find("<STRONG>begin</STRONG>"), std::string::npos);
}

std::vector<int> gIndexes;
void RecordIndex(int index, std::string_view, std::string_view, bool&) { gIndexes.push_back(index); }

TEST_F(Facade, ProgressSeesEveryLineIndex) {
  gIndexes.clear();
  ConvertBytes("a\nb\nc", RecordIndex);
  EXPECT_EQ(gIndexes, (std::vector<int>{0, 1, 2}));
}

std::vector<std::string> gLines;
std::size_t gNext = 0;
std::vector<std::string> gWritten;
bool ReadFromVector(std::string& line) {
  if (gNext == gLines.size()) return false;
  line = gLines[gNext++];
  return true;
}
void WriteToVector(std::string_view line) {
  if (line == "<B>end</B>") throw IoError("write", "client", EPIPE);
  gWritten.emplace_back(line);
}

TEST_F(Facade, WriterErrorUnwindsThroughConvertToHtml) {
  gLines = {"a", "end", "b"};
  gNext = 0;
  gWritten.clear();
  bool stop = false;
  EXPECT_THROW(ConvertToHtml(ReadFromVector, WriteToVector, nullptr, "t", stop), IoError);
  EXPECT_EQ(gWritten.size(), 11u);
  EXPECT_EQ(gNext, 2u);  // nothing read after the failing line
}

TEST_F(Facade, FullDiskInTheMiddleOfAPageIsAnIoError) {
  std::string source;
  for (int i = 0; i < 2000; ++i) source += "begin x := 'text'; end;\n";
  TextInput in(kSmallBufferSize);
  ASSERT_FALSE(in.Open(Write("big.pas", source)));
  TextOutput out(kSmallBufferSize);
  ASSERT_FALSE(out.Open("/dev/full"));
  bool stop = false;
  try {
    ConvertTextFile(out, in, nullptr, "big.pas", stop);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.path(), "/dev/full");
    EXPECT_EQ(e.code(), ENOSPC);
  }
  EXPECT_FALSE(in.AtEnd());  // stopped part-way through the source
}

TEST_F(Facade, ReadTextLineWithoutAFileIsAnIoError) {
  CurrentInputFile = nullptr;
  std::string line;
  EXPECT_THROW(ReadTextLine(line), IoError);
}

}  // namespace
}  // namespace vtx
