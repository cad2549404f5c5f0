#include "engine/paths.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vtx
