/*
 * Checks the parser only through ParseCommandLine and HelpText, comparing returned values. Two
 * tables drive most of the work: one lists command lines that must parse, with the options
 * expected, the other lists faulty ones with their exact message. Single tests cover what the
 * tables have no column for, such as titles, targets, modes and page formats. Rows are independent
 * of one another, since a call takes its arguments and returns a fresh result.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

namespace vtx::cli {
namespace {

using Args = std::vector<std::string>;

// One command line that must parse. Rows are filled by position, so the members from toStdout on
// carry the parser's defaults and a row can stop after its last unusual value. To set jobs, a row
// must also write out toStdout, header and footer. A new member belongs at the end, or existing
// rows shift.
struct GoodCase {
  const char* name;
  Args args;
  std::string outputDir;
  Args inputs;
  bool toStdout = false;
  bool header = true;
  bool footer = true;
  unsigned jobs = 1;
  bool verbose = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoodCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class ParseGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ParseGood, FillsTheOptions) {
  const GoodCase& c = GetParam();
  const ParseResult result = ParseCommandLine(c.args);
  // ASSERT rather than EXPECT: after a failed parse the option values mean little, and the
  // parser's message explains the failure.
  ASSERT_EQ(result.action, CliAction::kConvert) << result.error;
  EXPECT_EQ(result.options.outputDir, c.outputDir);
  EXPECT_EQ(result.options.inputs, c.inputs);
  EXPECT_EQ(result.options.toStdout, c.toStdout);
  EXPECT_EQ(result.options.header, c.header);
  EXPECT_EQ(result.options.footer, c.footer);
  EXPECT_EQ(result.options.jobs, c.jobs);
  EXPECT_EQ(result.options.verbose, c.verbose);
}

// The rows pair spellings that must come out alike, such as "-o out", "-oout" and "--output=out",
// and add the edge cases of taking values. In "-vo d" the 'o' ends its group, so the next argument
// is its value. In "-o -x a" the value is "-x", although it looks like an option. After "--" even
// "--stdout" is an input. The lambda at the end names the tests, so row names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseGood,
    ::testing::Values(
        GoodCase{"OneFile", {"a.pas"}, "", {"a.pas"}},
        GoodCase{"ShortOutputSeparate", {"-o", "out", "a.pas"}, "out", {"a.pas"}},
        GoodCase{"ShortOutputJoined", {"-oout", "a.pas"}, "out", {"a.pas"}},
        GoodCase{"LongOutputEquals", {"--output=out", "a.pas"}, "out", {"a.pas"}},
        GoodCase{"LongOutputSeparate", {"--output", "out", "a.pas"}, "out", {"a.pas"}},
        GoodCase{"LongOptionPrefix", {"--out=d", "--no-h", "a"}, "d", {"a"}, false, false},
        GoodCase{"CombinedShorts", {"-vj4", "a", "b"}, "", {"a", "b"}, false, true, true, 4, true},
        GoodCase{"CombinedShortsEndingInArgument", {"-vo", "d", "a"}, "d", {"a"}, false, true, true, 1, true},
        GoodCase{"OptionsAfterOperands", {"a", "-o", "d", "b", "--no-footer"}, "d", {"a", "b"}, false, true, false},
        GoodCase{"DoubleDashEndsOptions", {"--", "-o", "--stdout"}, "", {"-o", "--stdout"}},
        GoodCase{"StdoutWithDash", {"--stdout", "-"}, "", {"-"}, true},
        GoodCase{"OutputNamedLikeAnOption", {"-o", "-x", "a"}, "-x", {"a"}},
        GoodCase{"JobsLong", {"--jobs=16", "a"}, "", {"a"}, false, true, true, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseCommandLine, TitleGoesWithStdout) {
  // The title goes through unchanged, with '<' and '>' intact: the parser does no HTML escaping.
  // The title is accepted because --stdout is present.
  const ParseResult result = ParseCommandLine({"--stdout", "--title", "My <Unit>.pas", "-"});
  ASSERT_EQ(result.action, CliAction::kConvert) << result.error;
  EXPECT_TRUE(result.options.hasTitle);
  EXPECT_EQ(result.options.title, "My <Unit>.pas");
}

TEST(ParseCommandLine, HelpAndVersionWinOverMissingOperands) {
  EXPECT_EQ(ParseCommandLine({"--help"}).action, CliAction::kHelp);
  EXPECT_EQ(ParseCommandLine({"-h"}).action, CliAction::kHelp);
  // No operand is given here, yet no error results, because the rules on combinations are skipped
  // once --version is seen.
  EXPECT_EQ(ParseCommandLine({"-o", "x", "--version"}).action, CliAction::kVersion);
  // "--vers" is long enough to be unique; "--ver" would also fit --verbose.
  EXPECT_EQ(ParseCommandLine({"--vers"}).action, CliAction::kVersion);
}

// One command line that must fail. The error is the whole message, so rewording one in the parser
// means changing its row here.
struct BadCase {
  const char* name;
  Args args;
  std::string error;
};

// Needed as well as the overload for GoodCase, since the two structs are unrelated types.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ParseBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ParseBad, IsAUsageErrorWithItsMessage) {
  const BadCase& c = GetParam();
  const ParseResult result = ParseCommandLine(c.args);
  // EXPECT is enough here: if the parse wrongly succeeds, the comparison below still runs and
  // shows which message was wanted.
  EXPECT_EQ(result.action, CliAction::kUsageError);
  EXPECT_EQ(result.error, c.error);
}

// A row must get past the checks that run before the one it aims at. "DefineWithoutTarget"
// therefore gives --site and -o, or an earlier rule would answer. Bad values are found while
// arguments are read, so "TargetWithoutCpu" needs no --site. "ThemeBeforeClassicFormat" puts the
// format last, which proves that the conflict is judged after the whole line is read. The
// "AmbiguousPrefix" and "AmbiguousC" messages also fix the order of the option table.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseBad,
    ::testing::Values(
        BadCase{"NoOperand", {}, "missing file operand"},
        BadCase{"OnlyOptions", {"-o", "out"}, "missing file operand"},
        BadCase{"UnknownLong", {"--colour", "a"}, "unrecognized option '--colour'"},
        BadCase{"UnknownShort", {"-x", "a"}, "invalid option -- 'x'"},
        BadCase{"UnknownInCombination", {"-vq", "a"}, "invalid option -- 'q'"},
        BadCase{"AmbiguousPrefix", {"--no", "a"},
                "option '--no' is ambiguous; possibilities: '--no-header' '--no-footer'"},
        BadCase{"ShortMissingArgument", {"a", "-o"}, "option requires an argument -- 'o'"},
        BadCase{"LongMissingArgument", {"a", "--output"}, "option '--output' requires an argument"},
        BadCase{"FlagWithArgument", {"--stdout=yes", "a"}, "option '--stdout' doesn't allow an argument"},
        BadCase{"EmptyOutput", {"--output=", "a"}, "the output directory must not be empty"},
        BadCase{"StdoutTwoInputs", {"--stdout", "a", "b"}, "--stdout takes exactly one input"},
        BadCase{"StdoutWithOutput", {"--stdout", "-o", "d", "a"},
                "--output and --stdout cannot be used together"},
        BadCase{"TitleWithoutStdout", {"--title", "T", "a"}, "--title needs --stdout"},
        BadCase{"DashWithoutStdout", {"a", "-"}, "standard input ('-') is converted only with --stdout"},
        BadCase{"JobsZero", {"-j", "0", "a"}, "invalid number of jobs '0' (1 to 256)"},
        BadCase{"JobsNotANumber", {"-j4x", "a"}, "invalid number of jobs '4x' (1 to 256)"},
        BadCase{"JobsTooMany", {"--jobs=257", "a"}, "invalid number of jobs '257' (1 to 256)"},
        BadCase{"UnknownFormat", {"--format=html4", "a"}, "invalid format 'html4' (html5 or classic)"},
        BadCase{"UnknownTheme", {"--theme", "blue", "a"}, "invalid theme 'blue' (auto, light or dark)"},
        BadCase{"TabSizeZero", {"--tab-size=0", "a"}, "invalid tab size '0' (1 to 32)"},
        BadCase{"TabSizeTooWide", {"--tab-size=33", "a"}, "invalid tab size '33' (1 to 32)"},
        BadCase{"EmptyEncoding", {"--encoding=", "a"}, "the encoding must not be empty"},
        BadCase{"EncodingWithClassic", {"--classic", "--encoding", "cp437", "a"},
                "--encoding applies only to html5 pages, not to --format classic"},
        BadCase{"ThemeBeforeClassicFormat", {"--theme=dark", "a", "--format", "classic"},
                "--theme applies only to html5 pages, not to --format classic"},
        BadCase{"CssWithClassic", {"--css=x.css", "--classic", "a"},
                "--css applies only to html5 pages, not to --format classic"},
        BadCase{"SiteWithClassic", {"--site", "-o", "d", "--classic", "a"},
                "--site applies only to html5 pages, not to --format classic"},
        BadCase{"SiteWithStdout", {"--site", "--stdout", "a"}, "--site and --stdout cannot be used together"},
        BadCase{"SiteWithoutOutput", {"--site", "a"}, "--site needs an output directory (-o DIR)"},
        BadCase{"SiteWithArgument", {"--site=x", "-o", "d", "a"}, "option '--site' doesn't allow an argument"},
        BadCase{"AmbiguousC", {"--c", "a"}, "option '--c' is ambiguous; possibilities: '--classic' '--css'"},
        BadCase{"TargetWithoutSite", {"--target", "linux-x86_64", "a"}, "--target applies only to --site"},
        BadCase{"UnitPathWithoutSite", {"--unit-path", "rtl", "a"}, "--unit-path applies only to --site"},
        BadCase{"DefineWithoutTarget", {"--site", "-o", "d", "-d", "LCLgtk2", "a"},
                "--define needs --target: the symbols are defined beside a platform's own"},
        BadCase{"TargetWithoutCpu", {"--target", "linux", "a"},
                "target 'linux' is not OS-CPU (as linux-x86_64) or delphi-PLATFORM"},
        BadCase{"UnknownSystem", {"--target=plan9-x86_64", "a"},
                "unknown system 'plan9' (try linux, android, win32, win64, wince, darwin, ios, iphonesim, ...)"},
        BadCase{"UnknownProcessor", {"--target=linux-z80", "a"},
                "unknown processor 'z80' (try x86_64, i386, arm, aarch64, powerpc, powerpc64, m68k, sparc, ...)"},
        BadCase{"BadMode", {"--mode", "objpas", "a"}, "invalid mode 'objpas' (auto, fpc, objfpc, delphi, tp or macpas)"},
        BadCase{"ModeWithClassic", {"--classic", "--mode", "fpc", "a"},
                "--mode applies only to html5 pages, not to --format classic"},
        BadCase{"BadSymbol", {"--site", "-o", "d", "--target", "linux-x86_64", "-d", "A B", "a"},
                "invalid symbol 'A B' for --define (letters, digits and _)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the fields that GoodCase lacks. The rows run in a loop inside one test, so the ASSERT on
// a failed parse also ends the rows after it.
TEST(ParseCommandLine, PageFormatAndTheOptionsOfHtml5Pages) {
  struct Case {
    Args args;
    PageFormat format;
    std::string encoding;
    Theme theme;
    std::string css;
    std::string writeCss;
    unsigned tabSize;
  };
  // A row states each field in full, so it also proves that options not given keep their defaults.
  // The fourth row gives --classic and then --format=html5 and expects html5: the later one wins.
  // The last row has both a style sheet to write and an input.
  const Case cases[] = {
      {{"a"}, PageFormat::kHtml5, "", Theme::kAuto, "", "", 8},
      {{"--classic", "a"}, PageFormat::kClassic, "", Theme::kAuto, "", "", 8},
      {{"--format", "classic", "a"}, PageFormat::kClassic, "", Theme::kAuto, "", "", 8},
      {{"--classic", "--format=html5", "a"}, PageFormat::kHtml5, "", Theme::kAuto, "", "", 8},
      {{"--encoding=cp437", "--theme", "dark", "a"}, PageFormat::kHtml5, "cp437", Theme::kDark, "", "", 8},
      {{"--theme=light", "--css", "../s.css", "--tab-size=4", "a"}, PageFormat::kHtml5, "", Theme::kLight,
       "../s.css", "", 4},
      {{"--write-css", "site.css", "a"}, PageFormat::kHtml5, "", Theme::kAuto, "", "site.css", 8},
  };
  for (const Case& c : cases) {
    const ParseResult result = ParseCommandLine(c.args);
    ASSERT_EQ(result.action, CliAction::kConvert) << result.error;
    // The first argument is printed to tell which row failed.
    EXPECT_EQ(result.options.format, c.format) << c.args[0];
    EXPECT_EQ(result.options.encoding, c.encoding);
    EXPECT_EQ(result.options.theme, c.theme);
    EXPECT_EQ(result.options.cssUrl, c.css);
    EXPECT_EQ(result.options.writeCss, c.writeCss);
    EXPECT_EQ(result.options.tabSize, c.tabSize);
  }
}

TEST(ParseCommandLine, TheTargetOfASite) {
  // Gives --define in its short joined form and its long form, and --unit-path with a separate
  // value and with '=', so both spellings must feed the same list.
  const ParseResult result = ParseCommandLine(
      {"--site", "-o", "d", "--target", "Win64-x86_64", "-dLCLqt5", "--define=DEBUG", "--unit-path", "rtl/win",
       "--unit-path=rtl/inc", "a"});
  ASSERT_EQ(result.action, CliAction::kConvert) << result.error;
  // Must be an ASSERT, since the lines below dereference the optional.
  ASSERT_TRUE(result.options.target);
  // The command line says "Win64", so this also checks that the system's name comes back in lower
  // case.
  EXPECT_EQ(result.options.target->os, "win64");
  EXPECT_EQ(result.options.target->cpu, "x86_64");
  EXPECT_FALSE(result.options.target->delphi);
  // Order counts in both lists. For unit paths the help text promises that the first directory
  // wins.
  EXPECT_EQ(result.options.defines, (std::vector<std::string>{"LCLqt5", "DEBUG"}));
  EXPECT_EQ(result.options.unitPaths, (std::vector<std::string>{"rtl/win", "rtl/inc"}));
  EXPECT_FALSE(ParseCommandLine({"--site", "-o", "d", "a"}).options.target);
  // An optional compared with a plain value is unequal when unset, so this checks both that a mode
  // was stored and which one. The mixed case "ObjFPC" has to be accepted.
  EXPECT_EQ(ParseCommandLine({"--mode", "ObjFPC", "a"}).options.mode, PascalMode::kObjfpc);
  // The later "auto" has to clear the mode that "fpc" set.
  EXPECT_FALSE(ParseCommandLine({"--mode=fpc", "--mode=auto", "a"}).options.mode);
}

TEST(ParseCommandLine, WritingTheStyleSheetNeedsNoSource) {
  const ParseResult result = ParseCommandLine({"--write-css=velltext.css"});
  ASSERT_EQ(result.action, CliAction::kConvert) << result.error;
  EXPECT_TRUE(result.options.inputs.empty());
  // The counterpart: another option of html5 pages, without --write-css, does not lift the need
  // for an operand.
  EXPECT_EQ(ParseCommandLine({"--theme=dark"}).error, "missing file operand");
}

TEST(HelpText, NamesEveryOption) {
  const std::string help = HelpText();
  // The names are written out because the parser's table is private to its source file. A new
  // option needs its own entry here to be checked.
  for (const char* option : {"--output", "--stdout", "--title", "--no-header", "--no-footer",
                             "--jobs", "--verbose", "--help", "--version", "--format", "--classic",
                             "--encoding", "--theme", "--css", "--write-css", "--tab-size", "--site",
                             "--target", "--define", "--unit-path", "--mode"}) {
    // find looks for a substring anywhere in the text, and the option is printed to show which one
    // is absent.
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // Fixes the first line exactly, with its line end.
  EXPECT_TRUE(help.starts_with("Usage: velltext [OPTION]... PATH...\n"));
}

}  // namespace
}  // namespace vtx::cli
