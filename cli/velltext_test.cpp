// End-to-end tests of the classic pages: run the built velltext program with
// --classic in private temporary directories and check its exit status, its
// messages and the pages it leaves. The html5 pages have velltext_html5_test.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/test_support.h"
#include "tests/support/page_lines.h"
#include "engine/settings.h"

namespace vtx::cli {
namespace {

namespace fs = std::filesystem;
using testing::Exists;
using testing::InDir;
using testing::Lines;
using testing::ListDirectory;
using testing::ReadFile;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

// velltext as these tests run it: making classic pages.
std::vector<std::string> Classic(std::vector<std::string> args) {
  // The flag goes in front because its place matters: after {"a.pas", "-o"} an appended
  // "--classic" would become the argument of -o, and after "--" it would be read as a file name.
  args.insert(args.begin(), "--classic");
  return args;
}

// Adds --classic and runs the program with the given options. Tests that need a live process build
// their own Child from Classic() instead, and html5 runs call testing::RunVelltext directly.
RunResult RunClassic(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return testing::RunVelltext(Classic(args), options);
}

// Options for a run whose standard input is read from the file at path, for the cases that name
// "-" as their source.
RunOptions FromStdin(const std::string& path) {
  RunOptions options;
  options.stdinPath = path;
  return options;
}

// Second line of a usage error, after the message itself. Failures while converting, which exit
// with 1 and not 2, come without it.
constexpr const char* kHint = "Try 'velltext --help' for more information.\n";

using vtx::testing::PageLines;

// Matches a whole line exactly, never a part of one, so leading spaces and tags in the expected
// text count.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Velltext, PrintsVersionAndHelp) {
  const RunResult version = RunClassic({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "velltext " + std::string(kVersion) + "\n");
  EXPECT_EQ(version.err, "");

  const RunResult help = RunClassic({"-h"});
  EXPECT_EQ(help.exitCode, 0);
  // Only the first line of the help is pinned, so the option list can change without touching this
  // test.
  EXPECT_TRUE(help.out.starts_with("Usage: velltext [OPTION]... PATH...\n"));
  EXPECT_EQ(help.err, "");
}

// Exit status 2 is kept for a wrong command line; a run that was understood but failed on some
// file exits with 1.
TEST(Velltext, UsageErrorsExitTwoWithOneMessageAndTheHint) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The empty argument list still reaches the program as a lone --classic, so the first case also
  // shows that an option does not count as an operand.
  const Case cases[] = {
      {{}, "velltext: missing file operand\n"},
      {{"--bogus", "a.pas"}, "velltext: unrecognized option '--bogus'\n"},
      {{"-z", "a.pas"}, "velltext: invalid option -- 'z'\n"},
      {{"a.pas", "-o"}, "velltext: option requires an argument -- 'o'\n"},
      {{"--stdout", "a.pas", "b.pas"}, "velltext: --stdout takes exactly one input\n"},
      {{"-"}, "velltext: standard input ('-') is converted only with --stdout\n"},
  };
  // The runs work inside this directory, where pages go when no -o is given, so a page made in
  // spite of the error would show up in the listing at the end.
  TempDir dir;
  for (const Case& c : cases) {
    const RunResult result = RunClassic(c.args, InDir(dir.path()));
    EXPECT_EQ(result.exitCode, 2) << c.message;
    // Comparing the whole of standard error proves that there is one message and one hint, with
    // nothing before, between or after them.
    EXPECT_EQ(result.err, c.message + kHint);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_TRUE(ListDirectory(dir.path()).empty()) << "a usage error must write nothing";
}

TEST(Velltext, WritesOnePageWithCrLfLinesIntoTheCurrentDirectoryByDefault) {
  TempDir dir;
  // The source lies in src/ while the page is expected beside it, in the working directory: a file
  // named as an operand gives only its base name to the page.
  WriteFile(dir / "src/Unit1.pas", "begin\n");
  const RunResult result = RunClassic({"src/Unit1.pas"}, InDir(dir.path()));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  const std::vector<std::string> lines = PageLines(ReadFile(dir / "Unit1.htm"));
  // A one-line source gives 18 lines: 12 that are always there, 2 of the header and 4 of the
  // footer. Index 10 is then the first line of source text. ASSERT stops the test here, so the
  // indexing below stays in bounds.
  ASSERT_EQ(lines.size(), 18u);
  // The title shows the file name in lower case and the heading shows it in upper case, while the
  // page file keeps the spelling of the source, Unit1.htm.
  EXPECT_EQ(lines[2], "   <TITLE>Pascal source file: unit1.pas</TITLE>");
  EXPECT_EQ(lines[8], "<H1>Pascal source: UNIT1.PAS</H1>");
  EXPECT_EQ(lines[10], "<B>begin</B>");
  // Nothing but the page is left behind.
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"Unit1.htm", "src"}));
  // A page is readable as the umask allows, not private like a temporary file.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "Unit1.htm").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. The program
  // inherits the same mask from this process.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 the page must have mode 0644. A file from mkstemp, renamed into place as
  // it is, would have 0600 and fail here.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(Velltext, CreatesTheOutputDirectoryAndReportsWhenItCannot) {
  TempDir dir;
  WriteFile(dir / "A.pas", "x");
  // Neither new nor new/deeper exists yet, so -o has to make the missing parents too.
  const RunResult made = RunClassic({"-o", dir / "new/deeper", dir / "A.pas"});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_TRUE(Exists(dir / "new/deeper/A.htm"));

  // A regular file where the output directory should be makes the creation fail. Only the start of
  // the message is checked, as the system's reason follows it.
  WriteFile(dir / "plain", "a file, not a directory");
  const RunResult blocked = RunClassic({"-o", dir / "plain", dir / "A.pas"});
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_TRUE(blocked.err.starts_with("velltext: cannot create directory '" + (dir / "plain") + "': "))
      << blocked.err;
}

TEST(Velltext, AMissingFileIsNamedAndTheOthersAreStillConverted) {
  TempDir dir;
  WriteFile(dir / "A.pas", "unit A;");
  WriteFile(dir / "C.pas", "unit C;");
  // The missing file stands between two good ones, so the run must go on after the failure and
  // still end with exit status 1.
  const RunResult result =
      RunClassic({"-v", "-o", dir / "out", dir / "A.pas", dir / "B.pas", dir / "C.pas"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "velltext: cannot open '" + (dir / "B.pas") + "': No such file or directory\n");
  EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"A.htm", "C.htm"}));
  // With -v, standard output has one "source -> page" line for each page written, in operand
  // order. The missing file has no line there, only its message on standard error.
  EXPECT_EQ(Lines(result.out), (std::vector<std::string>{dir / "A.pas -> " + dir / "out/A.htm",
                                                         dir / "C.pas -> " + dir / "out/C.htm"}));
}

TEST(Velltext, AnUnreadableFileIsNamedAndTheOthersAreStillConverted) {
  TempDir dir;
  WriteFile(dir / "A.pas", "unit A;");
  WriteFile(dir / "Locked.pas", "unit Locked;");
  // Mode 0 does not stop root from reading, and tests often run as root in containers, hence the
  // unprivileged run below.
  ASSERT_EQ(::chmod((dir / "Locked.pas").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // writable for the unprivileged run
  RunOptions options;
  options.unprivileged = true;
  // The locked file comes first, so the page of A.pas can only exist if the run went on after the
  // error.
  const RunResult result = RunClassic({"-o", dir / "out", dir / "Locked.pas", dir / "A.pas"}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "velltext: cannot open '" + (dir / "Locked.pas") + "': Permission denied\n");
  EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"A.htm"}));
}

TEST(Velltext, NamedInputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  TempDir dir;
  testing::ExpectSpecialInputsRefused(dir.path(), {"--classic"}, {"A.htm", "Z.htm"});
}

TEST(Velltext, RefusesToOverwriteASourceWithItsOwnPage) {
  // The ways a page path can lead to its source: by being the same path, or by being another name
  // for the same file. The last two cannot be found by comparing path strings.
  enum class Link { kNone, kSymbolic, kHard };
  struct Case {
    const char* name;
    Link link;
  };
  const Case cases[] = {{"same path", Link::kNone}, {"symbolic link", Link::kSymbolic}, {"hard link", Link::kHard}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string content = "unit Own;\r\nbegin end.\r\n";
    std::string source;
    if (c.link == Link::kNone) {
      // A source named like a page, converted into its own directory.
      source = dir / "out/Own.htm";
      WriteFile(source, content);
    } else {
      source = dir / "src/Own.pas";
      WriteFile(source, content);
      // The links are made inside out, so the folder has to exist before the program runs;
      // otherwise the program would have made it.
      fs::create_directories(dir / "out");
      if (c.link == Link::kSymbolic) fs::create_symlink(source, dir / "out/Own.htm");
      if (c.link == Link::kHard) fs::create_hard_link(source, dir / "out/Own.htm");
    }
    // An ordinary source after the refused one shows that the refusal ends only that conversion
    // and not the batch.
    WriteFile(dir / "Other.pas", "unit Other;");
    const RunResult result = RunClassic({"-o", dir / "out", source, dir / "Other.pas"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "velltext: refusing to overwrite the source '" + source + "' with its own page '" +
                              (dir / "out/Own.htm") + "'\n");
    // The source must be unchanged byte for byte, CR LF line ends included.
    EXPECT_EQ(ReadFile(source), content);
    // Checks the name in out itself. Renaming a new page over the symbolic link would leave the
    // source intact, so the content check alone would not notice that the link was gone.
    EXPECT_EQ(fs::is_symlink(dir / "out/Own.htm"), c.link == Link::kSymbolic);
    EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"Other.htm", "Own.htm"}));
  }
}

TEST(Velltext, StdoutConvertsStandardInputWithTheGivenTitle) {
  TempDir dir;
  WriteFile(dir / "in.txt", "x := 'a<b';\n");
  struct Case {
    std::vector<std::string> args;
    std::string titleLine;
  };
  // Without --title the title is "stdin". A given title is put in lower case and escaped: "My
  // <Unit>.PAS" becomes "my &#60;unit&#62;.pas". In the last case "--" ends the options, and "-"
  // after it must still mean standard input.
  const Case cases[] = {
      {{"--stdout", "-"}, "   <TITLE>Pascal source file: stdin</TITLE>"},
      {{"--stdout", "--title", "My <Unit>.PAS", "-"}, "   <TITLE>Pascal source file: my &#60;unit&#62;.pas</TITLE>"},
      {{"--stdout", "--title=T.pas", "--", "-"}, "   <TITLE>Pascal source file: t.pas</TITLE>"},
  };
  for (const Case& c : cases) {
    const RunResult result = RunClassic(c.args, FromStdin(dir / "in.txt"));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = PageLines(result.out);
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[2], c.titleLine);
    // The escape is made inside the string literal, and the quotes belong to the coloured part
    // while the semicolon does not.
    EXPECT_EQ(lines[10], "x := <FONT COLOR=\"#0000FF\">'a&#60;b'</FONT>;");
  }
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"in.txt"}));
}

TEST(Velltext, StdoutOfAFileMatchesItsPageFile) {
  TempDir dir;
  WriteFile(dir / "U.pas", "unit U;\n{ comment }\nend.\n");
  const RunResult toStdout = RunClassic({"--stdout", dir / "U.pas"});
  EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
  const RunResult toFile = RunClassic({"-o", dir / "out", dir / "U.pas"});
  EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
  // The raw bytes are compared, not split lines, so a difference in line ends between the two ways
  // of writing would fail too.
  EXPECT_EQ(toStdout.out, ReadFile(dir / "out/U.htm"));
}

TEST(Velltext, StdoutRefusesToAppendToItsOwnSource) {
  TempDir dir;
  WriteFile(dir / "U.pas", "unit U;\n");
  RunOptions options;
  // Here the output is the very file being read. Were the run not refused, the page would be added
  // to its own input while that input was still being converted.
  options.stdoutPath = dir / "U.pas";  // the shell's `velltext --stdout U.pas >> U.pas`
  const RunResult result = RunClassic({"--stdout", dir / "U.pas"}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "velltext: refusing to write the page of '" + (dir / "U.pas") +
                            "' to standard output: that is the source file itself\n");
}

TEST(Velltext, HeaderAndFooterCanBeLeftOut) {
  struct Case {
    std::vector<std::string> flags;
    // The counts add up from 12 lines that are always there: the header adds 2 and the footer 4,
    // so 16 without the header, 14 without the footer and 18 with both.
    std::size_t lineCount;
    bool header, footer;
  };
  const Case cases[] = {
      {{}, 18, true, true},
      {{"--no-header"}, 16, false, true},
      {{"--no-footer"}, 14, true, false},
      {{"--no-header", "--no-footer"}, 12, false, false},
  };
  TempDir dir;
  WriteFile(dir / "Unit1.pas", "begin");
  // The runs share one output folder, so each later run replaces the page of the one before and
  // must leave none of its lines behind.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-o", dir / "out", dir / "Unit1.pas"});
    const RunResult result = RunClassic(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = PageLines(ReadFile(dir / "out/Unit1.htm"));
    EXPECT_EQ(lines.size(), c.lineCount);
    // The flag is compared with the finding, so the test fails both when a header is missing and
    // when one appears that was turned off.
    EXPECT_EQ(HasLine(lines, "<H1>Pascal source: UNIT1.PAS</H1>"), c.header);
    EXPECT_EQ(HasLine(lines, "<HR><I><FONT SIZE=\"-1\">"), c.footer);
    EXPECT_TRUE(HasLine(lines, "<B>begin</B>"));
    EXPECT_EQ(lines.back(), "</HTML>");
  }
}

TEST(Velltext, WalksDirectoriesAndKeepsTheirLayout) {
  TempDir dir;
  // Seven of the ten names are taken as sources, with their extensions matched in any case (.DPR,
  // .PaS, .INC). The .txt, .dfm and .pas~ files must be passed over without a message.
  for (const char* name : {"proj/Main.DPR", "proj/units/Shapes.pas", "proj/units/Low.PaS",
                           "proj/inc/Settings.INC", "proj/lib/Pkg.dpk", "proj/fpc/Tool.pp",
                           "proj/fpc/Tool2.lpr", "proj/readme.txt", "proj/units/Form.dfm",
                           "proj/units/Old.pas~"}) {
    WriteFile(dir / name, "begin end.");
  }
  // The walked folder's own name is not part of the page path: proj/units/Shapes.pas becomes
  // out/units/Shapes.htm, not out/proj/units/Shapes.htm.
  const RunResult result = RunClassic({"-o", "out", "proj"}, InDir(dir.path()));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::vector<std::string> pages;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
    if (entry.is_regular_file()) pages.push_back(fs::relative(entry.path(), dir / "out").generic_string());
  }
  // Directory iteration has no defined order, so the list is sorted before the comparison.
  // Capitals sort first, which puts Main.htm before the folders.
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<std::string>{"Main.htm", "fpc/Tool.htm", "fpc/Tool2.htm", "inc/Settings.htm",
                                             "lib/Pkg.htm", "units/Low.htm", "units/Shapes.htm"}));
  const std::vector<std::string> lines = PageLines(ReadFile(dir / "out/units/Shapes.htm"));
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[2], "   <TITLE>Pascal source file: shapes.pas</TITLE>");
}

TEST(Velltext, TwoSourcesWithOnePageAreACollisionThatKeepsTheFirst) {
  TempDir dir;
  WriteFile(dir / "proj/X.dpr", "program X;");
  WriteFile(dir / "proj/X.pas", "unit X;");
  WriteFile(dir / "proj/Y.pas", "unit Y;");
  const RunResult result = RunClassic({"-o", "out", "proj"}, InDir(dir.path()));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "velltext: not converting 'proj/X.pas': its page 'out/X.htm' is already the page of 'proj/X.dpr'\n");
  const std::vector<std::string> lines = PageLines(ReadFile(dir / "out/X.htm"));
  ASSERT_GT(lines.size(), 10u);
  // The title and the first source line both have to come from the .dpr, which shows that the
  // second source did not touch the page.
  EXPECT_EQ(lines[2], "   <TITLE>Pascal source file: x.dpr</TITLE>");
  EXPECT_EQ(lines[10], "<B>program</B> X;");
  EXPECT_TRUE(Exists(dir / "out/Y.htm"));
}

TEST(Velltext, AWriteFailureToStdoutIsAnError) {
  // Writes to /dev/full fail with "No space left on device". It is a Linux device, so the test is
  // skipped where there is none.
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  WriteFile(dir / "U.pas", "begin end.");
  RunOptions options;
  options.stdoutPath = "/dev/full";
  const RunResult result = RunClassic({"--stdout", dir / "U.pas"}, options);
  EXPECT_EQ(result.exitCode, 1);
  // A page this small may stay in a buffer until the output is flushed or closed, so a failure at
  // that last step has to be reported as well.
  EXPECT_EQ(result.err, "velltext: cannot write 'standard output': No space left on device\n");
}

TEST(Velltext, AFailedPageIsNotReportedAndLeavesTheEarlierPageAsItWas) {
  TempDir dir;
  std::string big;
  // 36 bytes repeated 20000 times make a source of 720000 bytes, far above the 64 KiB limit set
  // below, so its page cannot fit while that of Small.pas does.
  for (int i = 0; i < 20000; ++i) big += "begin { comment } x := 'text'; end;\n";
  WriteFile(dir / "src/Big.pas", big);
  WriteFile(dir / "src/Small.pas", "begin end.");
  WriteFile(dir / "out/Big.htm", "the page of an earlier run\n");
  RunOptions options;
  options.fileSizeLimit = 64 * 1024;  // a full disk for anything bigger
  const RunResult result = RunClassic({"-v", "-o", dir / "out", dir / "src"}, options);
  // Going over a file size limit also raises SIGXFSZ on POSIX systems, which ends a process by
  // default. Exit status 1 with a message shows that the program met an ordinary write error
  // instead.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "velltext: cannot write '" + (dir / "out/Big.htm") + "': File too large\n");
  // A page is reported only once it is complete, so Big.pas has no line here, and the failure does
  // not keep Small.pas from being converted.
  EXPECT_EQ(result.out, dir / "src/Small.pas -> " + dir / "out/Small.htm\n");
  EXPECT_EQ(ReadFile(dir / "out/Big.htm"), "the page of an earlier run\n");
  // The listing includes dot files, so a temporary file with a hidden name would be found here
  // too.
  EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"Big.htm", "Small.htm"}))
      << "no temporary file may be left behind";
}

// The same failure with no earlier page in place: the output folder is made, but it has to end up
// empty.
TEST(Velltext, AFailedNewPageLeavesNothingBehind) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "begin { comment } x := 'text'; end;\n";
  WriteFile(dir / "src/Big.pas", big);
  RunOptions options;
  options.fileSizeLimit = 64 * 1024;
  const RunResult result = RunClassic({"-o", dir / "out", dir / "src/Big.pas"}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "velltext: cannot write '" + (dir / "out/Big.htm") + "': File too large\n");
  EXPECT_EQ(ListDirectory(dir / "out"), std::vector<std::string>{}) << "a partial page was left";
}

// True once the process pid holds path open, by its descriptors in /proc;
// false when it has not within seconds.
bool WaitUntilOpen(int pid, const std::string& path, int seconds) {
  // Linux shows the open descriptors of a process as symbolic links in this folder. A link holds
  // the absolute, resolved path, so path must be given in that form or it never matches.
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  // One try per millisecond of sleep: 30 seconds give 30000 tries, and somewhat more time in all
  // because the scans take time as well.
  for (int tries = 0; tries < seconds * 1000; ++tries) {
    // With an error code, a folder that cannot be opened, as when the process is already gone,
    // gives an empty loop and another try instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
      std::error_code linkError;
      // A descriptor can be closed between the listing and this read. The result is then an empty
      // path, which equals no real one, and the scan goes on.
      if (fs::read_symlink(entry.path(), linkError) == path) return true;
    }
    ::usleep(1000);
  }
  return false;
}

TEST(Velltext, AnInterruptedBatchLeavesNoPartialPage) {
  TempDir dir;
  // A source so long (a hole of zeros, which costs no disk) that its page
  // is surely still being written when the signal comes.
  WriteFile(dir / "Slow.pas", "unit Slow;\n");
  // 512 << 20 is 536870912 bytes. The file grows past its first line without those bytes being
  // written, and they read back as zeros.
  fs::resize_file(dir / "Slow.pas", std::uintmax_t{512} << 20);
  WriteFile(dir / "out/Slow.htm", "the page of an earlier run\n");
  // Started without waiting for it, so that the test can send the signal while the page is being
  // made.
  testing::Child child(Classic({"-o", dir / "out", dir / "Slow.pas"}), {});
  // The source is opened once the signal handlers are in place.
  ASSERT_TRUE(WaitUntilOpen(child.pid(), dir / "Slow.pas", 30));
  ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
  const RunResult result = child.Wait();
  // The shell's convention for a process ended by a signal: SIGINT is 2, so the status is 130.
  EXPECT_EQ(result.exitCode, 128 + SIGINT);
  EXPECT_EQ(result.err, "velltext: interrupted; 0 of 1 pages written\n");
  EXPECT_EQ(ReadFile(dir / "out/Slow.htm"), "the page of an earlier run\n");
  // The listing has to show the earlier page alone; a temporary file left by the interrupted write
  // would appear beside it.
  EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"Slow.htm"}));
}

// A process id that is surely gone: a child that has exited and been reaped.
int GonePid() {
  const pid_t pid = ::fork();
  // _exit ends the child at once, without running the exit handlers or flushing the buffers it
  // copied from the test process.
  if (pid == 0) ::_exit(0);
  // The wait below is needed to free the id: an exited child that has not been waited for still
  // counts as an existing process.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<int>(pid);
}

TEST(Velltext, AKilledRunLeavesOnlyWholePagesAndANextRunRemovesItsLeftovers) {
  TempDir dir;
  // One source of about 12 MB keeps a job busy for long, while the forty small ones below finish
  // quickly, so a kill can find pages done, begun and not yet started.
  std::string big;
  while (big.size() < 12'000'000) big += "begin x := 'a<b'; { note } y := #13#10; end;\n";
  WriteFile(dir / "src/Big.pas", big);
  for (int i = 0; i < 40; ++i) {
    WriteFile(dir / ("src/U" + std::to_string(i) + ".pas"), std::string(20'000, ' ') + "unit U; end.\n");
  }
  // Checks the pages under their final names after a run. The folder may be missing, because an
  // early kill can come before the program has made it.
  const auto expectWholePages = [&](int round) {
    if (!fs::exists(dir / "out")) return;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      const std::string name = entry.path().filename().string();
      if (name[0] == '.') continue;  // a temporary name: never a page
      const std::string page = ReadFile(entry.path().string());
      // The last two lines of a page are its end tags, so a page cut anywhere lacks this ending.
      EXPECT_TRUE(page.ends_with("</BODY>\r\n</HTML>\r\n")) << name << " is cut, round " << round;
    }
  };
  for (int round = 0; round < 12; ++round) {
    // Fresh pages in even rounds, pages replacing those of the last run in odd ones.
    if (round % 2 == 0) fs::remove_all(dir / "out");
    // The wait before the kill is 2 ms times (round * 7 % 16), which spreads the kills unevenly: 0
    // ms in round 0, 14 in round 1, 28 in round 2, and 30 at most, in round 9.
    testing::Child child(Classic({"-j", "3", "-o", dir / "out", dir / "src"}), {});
    ::usleep(static_cast<useconds_t>(2000 * (round * 7 % 16)));
    ::kill(child.pid(), SIGKILL);
    // Waiting makes sure that the process is gone before its pages are checked. The result is not
    // looked at, since a quick run may have finished before the signal.
    child.Wait();
    expectWholePages(round);
  }
  // What killed runs of the program left (its own pattern, a process that
  // is gone) goes; a live run's temporary file and other dot files stay.
  const std::string gone = ".Big.htm." + std::to_string(GonePid()) + "-3";
  // The test's own id belongs to a process that lives through the run, so this file must be taken
  // for one still in use.
  const std::string live = ".U1.htm." + std::to_string(::getpid()) + "-0";
  // .notes.txt.1-1 ends like a temporary name but is not named after an .htm page, and .keep has
  // no such ending, so neither may be removed.
  for (const std::string& name : {gone, live, std::string(".notes.txt.1-1"), std::string(".keep")}) {
    WriteFile(dir / ("out/" + name), "x");
  }
  const RunResult done = RunClassic({"-o", dir / "out", dir / "src"});
  EXPECT_EQ(done.exitCode, 0) << done.err;
  // Round -1 in a failure message stands for this last, undisturbed run.
  expectWholePages(-1);
  EXPECT_FALSE(Exists(dir / ("out/" + gone)));
  EXPECT_TRUE(Exists(dir / ("out/" + live)));
  EXPECT_TRUE(Exists(dir / "out/.notes.txt.1-1"));
  EXPECT_TRUE(Exists(dir / "out/.keep"));
  // 41 pages, from Big and U0 to U39, and the three dot files that must stay. The exact count also
  // catches leftovers of the killed rounds, not just the one planted above.
  EXPECT_EQ(ListDirectory(dir / "out").size(), 41u + 3u);
}

TEST(Velltext, NamesWithLineEndsAndQuotesStayOneLineInTheListAndInMessages) {
  TempDir dir;
  WriteFile(dir / "src/a\nb.pas", "begin end.");
  // The length is given because the text has a NUL in the middle; without it the string would end
  // after "bin".
  WriteFile(dir / "src/it's.pas", std::string("bin\0ary", 7));
  const RunResult result = RunClassic({"-v", "-o", "out", "src"}, InDir(dir.path()));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The names are quoted as a shell would read them: a line end becomes $'\n' and a quote becomes
  // '\'', so one entry is one line and can be pasted back into a command.
  EXPECT_EQ(result.out, "'src/a'$'\\n''b.pas' -> 'out/a'$'\\n''b.htm'\n'src/it'\\''s.pas' -> 'out/it'\\''s.htm'\n");
  // The quoting is for display only; the page on disk keeps the real line end in its name.
  EXPECT_TRUE(Exists(dir / "out/a\nb.htm"));
  // The html5 reader refuses the binary file, naming it in one line.
  const RunResult html5 = testing::RunVelltext({"-o", "out5", "src/it's.pas"}, InDir(dir.path()));
  EXPECT_EQ(html5.err, "velltext: not converting 'src/it'\\''s.pas': it is a binary file (a NUL byte in its first 8 KiB)\n");
}

TEST(Velltext, ParallelJobsGiveTheSamePagesAndMessages) {
  TempDir dir;
  // The sources grow from 0 to 87000 leading spaces, so they take different times and parallel
  // jobs can finish in another order than they began.
  for (int i = 0; i < 30; ++i) {
    WriteFile(dir / ("proj/U" + std::to_string(i) + ".pas"),
              std::string(static_cast<std::size_t>(i) * 3000, ' ') + "begin end.\n");
  }
  WriteFile(dir / "proj/U7.dpr", "program U7;");  // sorts before U7.pas: U7.pas collides
  const RunResult serial = RunClassic({"-v", "-o", "one", "proj"}, InDir(dir.path()));
  // Writes to the same folder as the serial run, because the folder name is part of the -v lines
  // and would otherwise make the outputs differ.
  const RunResult parallel = RunClassic({"-v", "-j", "4", "-o", "one", "proj"}, InDir(dir.path()));
  EXPECT_EQ(serial.exitCode, 1);
  EXPECT_EQ(parallel.exitCode, 1);
  EXPECT_EQ(parallel.err, serial.err);
  EXPECT_EQ(parallel.out, serial.out);
  // There are 31 sources, but U7.pas loses its page to U7.dpr, so 30 are reported. That collision
  // is also why both runs exit with 1.
  EXPECT_EQ(Lines(serial.out).size(), 30u);
}

TEST(Velltext, ConvertsTheExampleProject) {
  TempDir dir;
  const RunResult result = RunClassic({"-o", dir / "out", VELLTEXT_EXAMPLES});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Exists(dir / "out/Demo.htm"));
  std::size_t pages = 0;
  // Whatever lies in the examples folder is expected to have a page, so adding a file there that
  // is not a Pascal source makes this test fail.
  for (const auto& entry : fs::directory_iterator(VELLTEXT_EXAMPLES)) {
    const std::string page = dir / "out/" + entry.path().stem().string() + ".htm";
    EXPECT_TRUE(Exists(page)) << page;
    ++pages;
  }
  // Without this the loop would pass for an empty folder, having checked nothing.
  EXPECT_GE(pages, 5u);

  // Between them the pages show every construct the highlighter knows.
  std::string all;
  for (const auto& entry : fs::directory_iterator(dir / "out")) all += ReadFile(entry.path());
  // A doubled quote is made as two string parts side by side, so the closing tag of one is
  // followed by the opening tag of the next. The neighbouring #13 and #10 are coloured apart in
  // the same way.
  const char* constructs[] = {
      "<FONT COLOR=\"#000080\"><I>{",                      // brace comment
      "<FONT COLOR=\"#000080\"><I>(*",                     // paren-star comment
      "<FONT COLOR=\"#000080\"><I>//",                     // line comment
      "'</FONT><FONT COLOR=\"#0000FF\">'",                 // doubled quote
      "<FONT COLOR=\"#0000FF\">#13</FONT><FONT COLOR=\"#0000FF\">#10",
      "<FONT COLOR=\"#0000FF\">#$0D",
      "<B>asm</B><FONT COLOR=\"#008000\">",
      "</FONT><B>end</B>",                                   // end of an asm block
      "<B>read</B>", "<B>write</B>", "<B>default</B>", "<B>stored</B>",
      "&#60;", "&#62;", "&#38;", "&#233;", "&#228;",
  };
  // A construct has to appear in at least one page. A change to the examples that drops the only
  // use of one fails here, even though the highlighter is unchanged.
  for (const char* construct : constructs) EXPECT_NE(all.find(construct), std::string::npos) << construct;
  // One source has CR LF line ends and the others LF; the pages are alike.
  EXPECT_EQ(ReadFile(std::string(VELLTEXT_EXAMPLES) + "/Shapes.pas").find("\r\n") != std::string::npos, true);
  // Guards the mixture of line ends in the examples: an editor or a checkout that converts them
  // would quietly take one of the two cases away.
  EXPECT_EQ(ReadFile(std::string(VELLTEXT_EXAMPLES) + "/Demo.dpr").find('\r'), std::string::npos);
}

TEST(Velltext, ShowsProgressOnlyOnATerminal) {
  TempDir dir;
  WriteFile(dir / "proj/A.pas", "begin end.");
  WriteFile(dir / "proj/B.pas", "begin end.");
  const RunResult onTerminal = testing::RunVelltextOnTerminal(Classic({"-o", "out", "proj"}), dir.path());
  EXPECT_EQ(onTerminal.exitCode, 0);
  // The count shown is of finished pages, so it begins at 0 while the first file is named.
  EXPECT_NE(onTerminal.err.find("\r[0/2] proj/A.pas"), std::string::npos) << onTerminal.err;
  // The line is blanked at the end, so the prompt starts on a clean line.
  const std::size_t lastLine = onTerminal.err.rfind("\r[");
  ASSERT_NE(lastLine, std::string::npos);
  // The length of the last progress text, between its carriage return and the next one. In
  // "\r[1/2] proj/B.pas\r" the returns are at 0 and 17, giving 17 - 0 - 1 = 16, so 16 spaces are
  // needed to blank it.
  const std::size_t shown = onTerminal.err.find('\r', lastLine + 1) - lastLine - 1;
  EXPECT_TRUE(onTerminal.err.ends_with("\r" + std::string(shown, ' ') + "\r")) << onTerminal.err;

  const RunResult piped = RunClassic({"-o", "out2", "proj"}, InDir(dir.path()));
  EXPECT_EQ(piped.exitCode, 0);
  // Standard error is not a terminal here, so no progress may be mixed into what a script or a log
  // would catch.
  EXPECT_EQ(piped.err, "");
}

TEST(Velltext, APageFolderThatCannotBeMadeIsNamedAndTheRestIsConverted) {
  struct Case {
    const char* source;     // below proj/
    const char* inTheWay;   // a file below out/ where a folder is wanted
    const char* message;
  };
  // The two ways a file can block a folder: in the first case it has the name of the wanted folder
  // itself, in the second it stands where a parent should be, and the system gives a different
  // reason for each.
  const Case cases[] = {
      {"sub/U.pas", "sub", "velltext: cannot create directory 'out/sub/': File exists\n"},
      {"deep/er/D.pas", "deep", "velltext: cannot create directory 'out/deep/er/': Not a directory\n"},
  };
  for (const Case& c : cases) {
    // Run with one job and with several, as the message has to be the same and appear once in
    // both.
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string(c.source) + " -j " + jobs);
      TempDir dir;
      WriteFile(dir / ("proj/" + std::string(c.source)), "unit U;");
      WriteFile(dir / "proj/Top.pas", "unit Top;");
      WriteFile(dir / "proj/new/er/est/N.pas", "unit N;");  // folders made with their parents
      WriteFile(dir / ("out/" + std::string(c.inTheWay)), "not a folder");
      const RunResult result = RunClassic({"-j", jobs, "-o", "out", "proj"}, InDir(dir.path()));
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err, c.message);
      // The file in the way belongs to the user and must not be removed or replaced to make room
      // for the folder.
      EXPECT_EQ(ReadFile(dir / ("out/" + std::string(c.inTheWay))), "not a folder");
      EXPECT_TRUE(Exists(dir / "out/Top.htm"));
      EXPECT_TRUE(Exists(dir / "out/new/er/est/N.htm"));
    }
  }
}

TEST(Velltext, TheWalksMessagesComeBeforeThoseOfThePagesWhateverTheJobs) {
  TempDir dir;
  // The first source fails when opened, the unreadable folder comes last
  // in the walk: still its message comes first, as when the walk ends
  // before the first page is made.
  WriteFile(dir / "proj/a/Locked.pas", "unit Locked;");
  for (int i = 0; i < 40; ++i) WriteFile(dir / ("proj/m/U" + std::to_string(i) + ".pas"), "unit U;");
  WriteFile(dir / "proj/z/hidden/H.pas", "unit H;");
  ASSERT_EQ(::chmod((dir / "proj/a/Locked.pas").c_str(), 0), 0);
  ASSERT_EQ(::chmod((dir / "proj/z/hidden").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // writable for the unprivileged run
  RunOptions options = InDir(dir.path());
  options.unprivileged = true;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    // Each job count gets its own folder, out1 or out4, so the second run does not find the pages
    // of the first.
    const RunResult result = RunClassic({"-v", "-j", jobs, "-o", "out" + std::string(jobs), "proj"}, options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "velltext: cannot read directory 'proj/z/hidden': Permission denied\n"
              "velltext: cannot open 'proj/a/Locked.pas': Permission denied\n");
    // Only the forty sources in proj/m give pages: Locked.pas cannot be opened, and H.pas is never
    // found because its folder cannot be read.
    EXPECT_EQ(Lines(result.out).size(), 40u);
  }
}

TEST(Velltext, AnUnreadableSourceThatIsItsOwnPageIsNamedAsUnreadable) {
  TempDir dir;
  // This source is at the path of its own page and cannot be read either, so two refusals would
  // fit. The test settles which one is reported.
  WriteFile(dir / "out/Own.htm", "unit Own;");
  WriteFile(dir / "Other.pas", "unit Other;");
  ASSERT_EQ(::chmod((dir / "out/Own.htm").c_str(), 0), 0);
  // In a folder open to writing, a file can be replaced by a rename whatever its own mode, so the
  // locked source is not protected by its permissions alone.
  ASSERT_EQ(::chmod((dir / "out").c_str(), 0777), 0);  // writable for the unprivileged run
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  RunOptions options;
  options.unprivileged = true;
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const RunResult result =
        RunClassic({"-j", jobs, "-o", dir / "out", dir / "out/Own.htm", dir / "Other.pas"}, options);
    EXPECT_EQ(result.exitCode, 1);
    // The failure to open wins over the refusal to overwrite, and only one message is given,
    // whatever the number of jobs.
    EXPECT_EQ(result.err, "velltext: cannot open '" + (dir / "out/Own.htm") + "': Permission denied\n");
    EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"Other.htm", "Own.htm"}));
  }
}

}  // namespace
}  // namespace vtx::cli
