#include "engine/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtx {
namespace {

TEST(Paths, FileNamePart) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"..\\src\\test.pas", "test.pas"}, {"C:test.pas", "test.pas"}, {"src/test.pas", "test.pas"},
      {"/home/a/Unit1.pas", "Unit1.pas"}, {"test.pas", "test.pas"}, {"", ""}, {"dir/", ""},
      {"a\\b/c:d.pas", "d.pas"}, {std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNamePart(c.path), c.expected) << c.path;
}

TEST(Paths, ChangeExtension) {
  struct Case {
    std::string path;
    std::string extension;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\SRC\\Unit1.PAS", ".htm", "C:\\SRC\\Unit1.htm"},
      {"C:\\SRC\\README", ".htm", "C:\\SRC\\README.htm"},
      {"C:\\SRC\\a.b.pas", ".htm", "C:\\SRC\\a.b.htm"},
      {"C:\\SRC.V2\\README", ".HTM", "C:\\SRC.V2\\README.HTM"},
      {"/src.v2/README", ".htm", "/src.v2/README.htm"},
      {"/src/Main.pas", ".HTM", "/src/Main.HTM"},
      {"C:x", ".htm", "C:x.htm"},
      {".profile", ".htm", ".htm"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeExtension(c.path, c.extension), c.expected) << c.path;
}

TEST(Paths, JoinDirectory) {
  EXPECT_EQ(JoinDirectory("/web", "Unit1.htm"), "/web/Unit1.htm");
  EXPECT_EQ(JoinDirectory("/", "Unit1.htm"), "/Unit1.htm");
  EXPECT_EQ(JoinDirectory("", "Unit1.htm"), "Unit1.htm");
  EXPECT_EQ(JoinDirectory("web/", "a"), "web/a");
}

TEST(Paths, HtmlEscapeName) {
  EXPECT_EQ(HtmlEscapeName("a<b>&c.pas"), "a&#60;b&#62;&#38;c.pas");
  EXPECT_EQ(HtmlEscapeName("\"x\x82\""), "\"x\x82\"");  // only the three specials
}

TEST(Paths, CasingChangesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("Unit1.PAS\xC4\xE9"), "unit1.pas\xC4\xE9");
  EXPECT_EQ(AsciiUpper("Unit1.pas\xE4\xE9"), "UNIT1.PAS\xE4\xE9");
}

TEST(Paths, NamesAreQuotedSoThatAMessageStaysOneLine) {
  struct Case {
    std::string name;
    std::string quoted;  // in a message
    std::string listed;  // in a list of names
  };
  const std::vector<Case> cases = {
      {"src/Unit1.pas", "'src/Unit1.pas'", "src/Unit1.pas"},
      {"My Unit.pas", "'My Unit.pas'", "'My Unit.pas'"},
      {"it's.pas", "'it'\\''s.pas'", "'it'\\''s.pas'"},
      {"'a", "\\''a'", "\\''a'"},
      {"a\nb.pas", "'a'$'\\n''b.pas'", "'a'$'\\n''b.pas'"},
      {"tab\there", "'tab'$'\\t''here'", "'tab'$'\\t''here'"},
      {std::string("x\x01y\x7F", 4), "'x'$'\\001''y'$'\\177'", "'x'$'\\001''y'$'\\177'"},
      {"$HOME*.pas", "'$HOME*.pas'", "'$HOME*.pas'"},
      {"caf\xC3\xA9.pas", "'caf\xC3\xA9.pas'", "caf\xC3\xA9.pas"},
      {"", "''", "''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuotedName(c.name), c.quoted) << c.name;
    EXPECT_EQ(ShellEscapedName(c.name), c.listed) << c.name;
    EXPECT_EQ(QuotedName(c.name).find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace vtx
