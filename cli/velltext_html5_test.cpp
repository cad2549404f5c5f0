// End-to-end tests of the html5 pages, velltext's default: run the built
// program in private temporary directories and check its exit status, its
// messages and the pages it leaves. The page's markup itself is the engine's
// (html5_page_test); here it is what the command line changes in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/test_support.h"
#include "engine/html5_page.h"

namespace vtx::cli {
namespace {

using testing::Exists;
using testing::InDir;
using testing::Lines;
using testing::ListDirectory;
using testing::ReadFile;
using testing::RunOptions;
using testing::RunResult;
using testing::RunVelltext;
using testing::SearchDeclarationsJson;
using testing::TempDir;
using testing::WriteFile;

// A case-sensitive search for the exact bytes of part. An empty part would count as found, so the
// fragments in the tables below are never empty.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(VelltextHtml5, IsTheDefaultAndKeepsEverySourceOfAFolder) {
  // Two units that a classic run maps to one page: both get their own.
  TempDir dir;
  // systems.pas and systems.inc differ only in extension, so a page name that drops the extension
  // puts both on systems.htm. The third source lies a folder deeper, to show that the output
  // repeats the folders below rtl but not rtl itself.
  WriteFile(dir / "rtl/systems.pas", "unit systems;\n");
  WriteFile(dir / "rtl/systems.inc", "{ included }\n");
  WriteFile(dir / "rtl/sub/Other.pp", "program Other;\n");
  // The paths are relative to the child's working directory, so the messages hold no temporary
  // folder name and can be compared whole.
  const RunResult result = RunVelltext({"-v", "-o", "out", "rtl"}, InDir(dir.path()));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // ListDirectory does not go into folders, so sub appears here only as a name and its page needs
  // the check that follows.
  EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"sub", "systems.inc.html", "systems.pas.html"}));
  EXPECT_TRUE(Exists(dir / "out/sub/Other.pp.html"));
  // The lines are expected in path order, whatever order the files were written in: sub comes
  // before systems, and .inc before .pas.
  EXPECT_EQ(Lines(result.out), (std::vector<std::string>{"rtl/sub/Other.pp -> out/sub/Other.pp.html",
                                                         "rtl/systems.inc -> out/systems.inc.html",
                                                         "rtl/systems.pas -> out/systems.pas.html"}));
  const std::string page = ReadFile(dir / "out/systems.pas.html");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n")) << page.substr(0, 80);
  EXPECT_TRUE(Contains(page, "<title>systems.pas</title>"));
  EXPECT_TRUE(Contains(page, ">rtl/systems.pas</h1>"));
  EXPECT_FALSE(Contains(page, "\r"));

  // The classic format keeps its names and its refusal of the second unit.
  const RunResult classic = RunVelltext({"--classic", "-o", "classic", "rtl"}, InDir(dir.path()));
  // In path order systems.inc comes first and takes systems.htm, so systems.pas is the one
  // refused. A refused source makes the status 1 although other pages were written.
  EXPECT_EQ(classic.exitCode, 1);
  EXPECT_EQ(classic.err, "velltext: not converting 'rtl/systems.pas': its page 'classic/systems.htm' is "
                         "already the page of 'rtl/systems.inc'\n");
  EXPECT_TRUE(Exists(dir / "classic/systems.htm"));
}

TEST(VelltextHtml5, NamesABinaryFileMakesNoPageForItAndGoesOn) {
  TempDir dir;
  // The explicit length 6 keeps the two NUL bytes; built from the bare literal, the string would
  // end after "MZ" and the file would pass for text.
  WriteFile(dir / "src/Blob.pas", std::string("MZ\0\0\x90\x01", 6) + "not text");
  WriteFile(dir / "src/Good.pas", "begin end.\n");
  const RunResult result = RunVelltext({"-o", "out", "src"}, InDir(dir.path()));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "velltext: not converting 'src/Blob.pas': it is a binary file (a NUL byte in its first 8 KiB)\n");
  // Blob comes before Good, so the page of Good shows that the batch went on after the refusal.
  EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"Good.pas.html"}));
}

TEST(VelltextHtml5, CommandLineOptionsReachThePage) {
  // One run per row: each string of present must occur in the page on stdout, and none of absent
  // may.
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The first row passes no option and pins the defaults that the later rows change. The "&" in
  // the --css row must reach href as "&amp;", and the link takes the place of the inline style
  // element instead of joining it.
  const Case cases[] = {
      {{}, {"<html lang=\"en\" data-theme=\"auto\">", "<style>", "--vt-tab-size:8", "<h1", "<footer"},
       {"<link rel=\"stylesheet\""}},
      {{"--theme=dark"}, {"data-theme=\"dark\""}, {}},
      {{"--theme", "light"}, {"data-theme=\"light\""}, {}},
      {{"--css", "../a&b.css"}, {"<link rel=\"stylesheet\" href=\"../a&amp;b.css\">"}, {"<style>"}},
      {{"--tab-size=3"}, {"--vt-tab-size:3"}, {"--vt-tab-size:8"}},
      {{"--no-header", "--no-footer"}, {"<main id=\"vt-main\">"}, {"<h1", "<footer"}},
  };
  TempDir dir;
  WriteFile(dir / "U.pas", "unit U;\n\tbegin\n");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--stdout", "U.pas"});
    const RunResult result = RunVelltext(args, InDir(dir.path()));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const std::string& part : c.present) EXPECT_TRUE(Contains(result.out, part)) << part;
    for (const std::string& part : c.absent) EXPECT_FALSE(Contains(result.out, part)) << part;
  }
}

TEST(VelltextHtml5, StdoutGivesTheSamePageAsTheFile) {
  TempDir dir;
  // The CRLF line ends and the two-byte character make the comparison sensitive: if one way of
  // output treated line ends or encoding differently, the bytes would differ.
  WriteFile(dir / "src/U.pas", "unit U;\r\n{ caf\xc3\xa9 }\r\n");
  ASSERT_EQ(RunVelltext({"-o", "out", "src/U.pas"}, InDir(dir.path())).exitCode, 0);
  const RunResult toStdout = RunVelltext({"--stdout", "src/U.pas"}, InDir(dir.path()));
  EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
  EXPECT_EQ(toStdout.out, ReadFile(dir / "out/U.pas.html"));
}

// Whether { a { b } c } is one comment: as the mode the file starts in
// says, which --mode names, else its name (and a site, its tree).
TEST(VelltextHtml5, TheModeASourceStartsInDecidesWhetherCommentsNest) {
  // Where comments nest, the inner pair is counted and the whole line is one comment. Where they
  // do not, the comment ends at the first "}", after b, and " c }" is code, so the single span in
  // nested cannot appear.
  const std::string text = "{ a { b } c }\n";
  const std::string nested = "<span class=\"cm\">{ a { b } c }</span>";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* file;
    bool nests;
  };
  const Case cases[] = {
      {"a .pas file alone: Delphi's rules", {}, "a.pas", false},
      {"a .pp file: Free Pascal's default mode", {}, "a.pp", true},
      {"an .inc file alone too", {}, "a.inc", true},
      {"a .dpr file: Delphi's", {}, "a.dpr", false},
      {"--mode fpc", {"--mode", "fpc"}, "a.pas", true},
      {"--mode=objfpc", {"--mode=objfpc"}, "a.dpr", true},
      {"--mode delphi", {"--mode", "delphi"}, "a.pp", false},
      {"--mode auto", {"--mode", "auto"}, "a.pp", true},
  };
  for (const Case& c : cases) {
    // A new folder for each row, so a .pp file of an earlier row cannot influence how a later one
    // starts.
    TempDir dir;
    WriteFile(dir / c.file, text);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--stdout", c.file});
    const RunResult run = RunVelltext(args, InDir(dir.path()));
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    EXPECT_EQ(run.out.find(nested) != std::string::npos, c.nests) << c.what;
  }
  // In a site, and in pages of a folder, every file of a tree that holds a
  // .pp file (however deep) starts in fpc.
  for (const bool site : {true, false}) {
    // Only the second file's extension changes between the two runs, and it lies in a subfolder.
    // The page examined is that of a.pas, whose own name would say Delphi.
    for (const bool freePascal : {true, false}) {
      TempDir dir;
      WriteFile(dir / "tree/a.pas", "unit A;\ninterface\n" + text + "implementation\nend.\n");
      WriteFile(dir / (freePascal ? "tree/sub/b.pp" : "tree/sub/b.pas"), "unit B;\ninterface\nimplementation\nend.\n");
      std::vector<std::string> args = {"-o", "out", "tree"};
      if (site) args.insert(args.begin(), "--site");
      const RunResult run = RunVelltext(args, InDir(dir.path()));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(ReadFile(dir / "out/a.pas.html").find(nested) != std::string::npos, freePascal)
          << (site ? "site" : "pages");
    }
  }
  // An include file is read in its includer's mode at the directive, and a
  // {$mode} in an include file holds for the rest of the unit: the pages,
  // and what the site finds declared.
  struct IncludeCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* page;
    bool nests;
  };
  const std::string unitEnd = "implementation\nend.\n";
  // The first tree has no .pp file and so starts in Delphi's rules, which the unit's {$mode
  // objfpc} overrides before the directive. The second has b.pp and starts in fpc, which {$mode
  // delphi} overrides the same way.
  const IncludeCase includes[] = {
      {"a Delphi tree's include file in an objfpc unit",
       {{"a.pas", "unit A;\n{$mode objfpc}\ninterface\n{$I x.inc}\n" + unitEnd}, {"x.inc", text}}, "x.inc", true},
      {"a Free Pascal tree's include file in a delphi unit",
       {{"a.pas", "unit A;\n{$mode delphi}\ninterface\n{$I y.inc}\n" + unitEnd}, {"y.inc", text},
        {"b.pp", "unit B;\ninterface\n" + unitEnd}},
       "y.inc", false},
      {"an include file's {$mode} for the rest of its unit",
       {{"c.pas", "unit C;\n{$I modes.inc}\ninterface\n" + text + unitEnd}, {"modes.inc", "{$mode objfpc}\n"}},
       "c.pas", true},
  };
  for (const IncludeCase& c : includes) {
    TempDir dir;
    for (const auto& [name, body] : c.files) WriteFile(dir / ("tree/" + name), body);
    // A constant hidden in the comment's nested part is declared only where comments do not nest.
    const RunResult run = RunVelltext({"--site", "-o", "out", "tree"}, InDir(dir.path()));
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    EXPECT_EQ(ReadFile(dir / ("out/" + std::string(c.page) + ".html")).find(nested) != std::string::npos, c.nests)
        << c.what;
  }
  {
    TempDir dir;
    // With nesting, Hidden lies inside the outer comment. Without it, the comment ends after b and
    // "Hidden = 1;" is a constant. The mode that decides comes only from modes.inc.
    WriteFile(dir / "tree/c.pas", "unit C;\n{$I modes.inc}\ninterface\nconst\n{ a { b } Hidden = 1; }\n  Seen = 2;\n" +
                                      unitEnd);
    WriteFile(dir / "tree/modes.inc", "{$mode objfpc}\n");
    ASSERT_EQ(RunVelltext({"--site", "-o", "out", "tree"}, InDir(dir.path())).exitCode, 0);
    const std::string search = SearchDeclarationsJson(dir / "out");
    EXPECT_EQ(search.find("\"Hidden\""), std::string::npos) << "read as the unit's mode says, Hidden is in a comment";
    // Finding Seen proves that the index was read and that the const section went on after the
    // comment; the absence of Hidden alone would also hold for an empty index.
    EXPECT_NE(search.find("\"Seen\""), std::string::npos);
  }
  // No a.pas was made for this run. The message expected is the one about the mode, with status 2
  // for a wrong command line.
  const RunResult bad = RunVelltext({"--mode", "objpas", "a.pas"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("invalid mode 'objpas' (auto, fpc, objfpc, delphi, tp or macpas)"), std::string::npos)
      << bad.err;
}

TEST(VelltextHtml5, NamedInputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  TempDir dir;
  // The empty format arguments select the default format; the two names are what it calls the
  // pages of A.pas and Z.pas.
  testing::ExpectSpecialInputsRefused(dir.path(), {}, {"A.pas.html", "Z.pas.html"});
}

TEST(VelltextHtml5, WritesTheDefaultStyleSheetAlone) {
  TempDir dir;
  const RunResult result = RunVelltext({"--write-css", "site/velltext.css"}, InDir(dir.path()));
  EXPECT_EQ(result.exitCode, 1);  // the folder does not exist: nothing is made up
  EXPECT_EQ(result.err, "velltext: cannot create 'site/velltext.css': No such file or directory\n");

  const RunResult written = RunVelltext({"--write-css=velltext.css"}, InDir(dir.path()));
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(ReadFile(dir / "velltext.css"), std::string(DefaultStyleSheet()));
  // ReadFile gives an empty string for a file it cannot read, so without this check an empty sheet
  // and a missing file would compare as equal.
  EXPECT_FALSE(DefaultStyleSheet().empty());
}

TEST(VelltextHtml5, RefusesAnEncodingIconvDoesNotKnowAndOptionsClassicLacks) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Both rows are mistakes of the command line, so the status is 2, not the 1 of a refused source,
  // and the message ends with the pointer to --help.
  const Case cases[] = {
      {{"--encoding=klingon", "a.pas"},
       "velltext: unknown encoding 'klingon' (try cp1252, cp437, cp866, iso-8859-2, utf-8)\n"},
      {{"--classic", "--tab-size=4", "a.pas"},
       "velltext: --tab-size applies only to html5 pages, not to --format classic\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const RunResult result = RunVelltext(c.args, InDir(dir.path()));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, c.err + "Try 'velltext --help' for more information.\n");
    // The folder must stay empty: the options are refused before an output file is made.
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vtx::cli
