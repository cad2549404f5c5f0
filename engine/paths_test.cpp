/*
 * Checks the path and name helpers, mostly through tables of inputs and expected results that a
 * loop runs through, with the input printed when a row fails. Where the platforms differ, a row
 * carries both answers and the build's platform picks one, so the same table serves Windows and
 * POSIX.
 */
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
  // These answers hold on every platform, since the name part ends at a backslash or colon on
  // POSIX too. The last row goes over the limit: of 300 characters the first 255 stay.
  const Case cases[] = {
      {"..\\src\\test.pas", "test.pas"}, {"C:test.pas", "test.pas"}, {"src/test.pas", "test.pas"},
      {"/home/a/Unit1.pas", "Unit1.pas"}, {"test.pas", "test.pas"}, {"", ""}, {"dir/", ""},
      {"a\\b/c:d.pas", "d.pas"}, {std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNamePart(c.path), c.expected) << c.path;
}

TEST(Paths, SeparatorsAndAbsolutePathsOfThisPlatform) {
  struct Case {
    std::string path;
    std::size_t lastSeparator;  // on POSIX; Windows counts "\\" too
    std::size_t lastSeparatorOnWindows;
    bool absolute;
    bool absoluteOnWindows;
  };
  constexpr std::size_t kNone = std::string::npos;
  // The positions count from zero: in the UNC row the separators are at 0, 1, 8 and 14. The row
  // with only a drive and a name is relative even on Windows, and its colon is no directory
  // separator.
  const Case cases[] = {
      {"/src/a.pas", 4, 4, true, true},
      {"src\\a.pas", kNone, 3, false, false},
      {"a/b\\c", 1, 3, false, false},
      {"C:\\src\\a.pas", kNone, 6, false, true},
      {"C:/src", 2, 2, false, true},
      {"\\\\server\\share\\a.pas", kNone, 14, false, true},
      {"\\src", kNone, 0, false, true},
      {"C:a.pas", kNone, kNone, false, false},
      {"a.pas", kNone, kNone, false, false},
      {"", kNone, kNone, false, false},
  };
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  for (const auto& c : cases) {
    EXPECT_EQ(LastDirSeparator(c.path), kWindows ? c.lastSeparatorOnWindows : c.lastSeparator) << c.path;
    EXPECT_EQ(IsAbsolutePath(c.path), kWindows ? c.absoluteOnWindows : c.absolute) << c.path;
  }
  EXPECT_EQ(JoinDirectory("out", "a.htm"), std::string("out") + kDirSeparator + "a.htm");
  EXPECT_EQ(JoinDirectory("out/", "a.htm"), "out/a.htm");
  // On POSIX a backslash is an ordinary character of the name, so a slash still has to follow it.
  EXPECT_EQ(JoinDirectory("out\\", "a.htm"), kWindows ? "out\\a.htm" : "out\\/a.htm");
}

TEST(Paths, ChangeExtension) {
  struct Case {
    std::string path;
    std::string extension;
    std::string expected;
  };
  // The folder rows with a dot check that only a dot in the last part counts. In ".profile" the
  // only dot is the first character, so the whole name is replaced.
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
  // Joined with this platform's separator: "\\" on Windows.
  EXPECT_EQ(JoinDirectory("/web", "Unit1.htm"), std::string("/web") + kDirSeparator + "Unit1.htm");
  // The root already ends in a separator; a second one would give "//Unit1.htm".
  EXPECT_EQ(JoinDirectory("/", "Unit1.htm"), "/Unit1.htm");
  EXPECT_EQ(JoinDirectory("", "Unit1.htm"), "Unit1.htm");
  EXPECT_EQ(JoinDirectory("web/", "a"), "web/a");
}

TEST(Paths, HtmlEscapeName) {
  EXPECT_EQ(HtmlEscapeName("a<b>&c.pas"), "a&#60;b&#62;&#38;c.pas");
  // The byte 0x82 has a character reference, as the scan tests show, yet must come through
  // unchanged here, as must the double quotes.
  EXPECT_EQ(HtmlEscapeName("\"x\x82\""), "\"x\x82\"");  // only the three specials
}

TEST(Paths, CasingChangesOnlyAsciiLetters) {
  // The high bytes are letters in Latin-1, so a conversion that followed such a locale would
  // change them.
  EXPECT_EQ(AsciiLower("Unit1.PAS\xC4\xE9"), "unit1.pas\xC4\xE9");
  EXPECT_EQ(AsciiUpper("Unit1.pas\xE4\xE9"), "UNIT1.PAS\xE4\xE9");
}

TEST(Paths, NamesAreQuotedSoThatAMessageStaysOneLine) {
  struct Case {
    std::string name;
    std::string quoted;  // in a message
    std::string listed;  // in a list of names
  };
  // The two columns part only where every byte may stand bare, as in the first row and the one
  // with UTF-8 bytes. A leading quote gives no empty '' before it, because no run is open yet, and
  // a control byte between letters closes one run and starts another.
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
