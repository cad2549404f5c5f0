// The conversion run over fake windows and a mock host: what is listed,
// saved, written and shown, where the run stops, and that a run that fails
// on a full disk keeps the pages it found.
#include "addin/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "addin/expert.h"
#include "addin/fake_windows.h"
#include "addin/mock_tool_services.h"
#include "engine/velltext.h"
#include "tests/support/page_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/velltext_stdout.h"

namespace vtx::addin {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;

// An arbitrary value: SetUp stores it in OwnerWindow, and the caption test expects to find the
// same number among the owners the fake windows recorded.
constexpr TWindowHandle kOwner = 4242;

using vtx::testing::ReadFile;

// Replaces what path held and makes the folders above it first. The stream is a temporary, so it
// is closed and its bytes are in the file before the function returns. Binary mode keeps each CR
// LF exactly as the test wrote it.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A source of count lines "x := n;" ending in CR LF.
std::string NumberedLines(int count) {
  // The length matters to the tests about large pages: 20000 lines hold 88894 digits and 8 other
  // bytes per line, 248894 bytes in all.
  std::string text;
  for (int i = 1; i <= count; ++i) text += "x := " + std::to_string(i) + ";\r\n";
  return text;
}

using vtx::testing::PageLines;

// The names in dir, hidden ones too, sorted: what a failed page may not leave.
std::vector<std::string> AllEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // A directory iterator gives names in no fixed order, so they are sorted by byte value. Capitals
  // come before small letters: "MAIN.HTM" stands before "Main.HTM", and a name starting with a dot
  // before both.
  std::sort(names.begin(), names.end());
  return names;
}

// The iterator's own descriptor on /proc/self/fd is counted too. It is there on each call, so two
// results can be compared with each other, but one result alone is not the exact number of files
// the caller holds open.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Gives each test a fresh folder, a host with working defaults and a reset toolkit. The members
// are public because the arrange functions of the error test reach them through a RunTest&, which
// protected members would not allow from a derived test class.
class RunTest : public ::testing::Test {

 public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vtx-addin-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    web_ = dir_ / "web";
    fs::create_directories(web_);
    // The fake toolkit, ToolServices, OwnerWindow and the module tags outlive a single test, so
    // what an earlier test left in them is put back here before the next run reads it.
    kit().Reset();
    kit().outputDirectory = web_.string();
    ToolServices = &host_;
    OwnerWindow = kOwner;
    ModuleTags() = TagSet{};
    // These are defaults, not expectations: a test may override them with a later ON_CALL. Because
    // the mock is a NiceMock, a call without an expectation passes quietly, so a test that depends
    // on RaiseException has to expect it explicitly.
    ON_CALL(host_, GetProjectName()).WillByDefault(Return("/projects/Demo.dpr"));
    ON_CALL(host_, SaveFile(_)).WillByDefault(Return(true));
  }
  void TearDown() override {
    ToolServices = nullptr;
    // The tmpfs lies over web_, inside dir_. It has to go first, since a folder that is still a
    // mount point cannot be removed and remove_all would throw.
    mount_.reset();
    fs::remove_all(dir_);
  }

  // Mounts a tmpfs of sizeBytes over web_; false (with the reason in
  // skipReason_) when this process may not.
  bool MountOverWeb(std::size_t sizeBytes) {
    // From here on the mount covers whatever web_ held before. Earlier pages that a test wants the
    // run to find must therefore be written after this call, while the sources under dir_ stay on
    // the ordinary disk.
    mount_ = std::make_unique<vtx::test::ScratchMount>(web_.string(), sizeBytes);
    if (!mount_->mounted()) skipReason_ = mount_->reason();
    return mount_->mounted();
  }

  static FakeToolkit& kit() { return TheFakeToolkit(); }

  // Makes the host list these files, each under its stem as unit name.
  std::vector<std::string> ListUnits(const std::vector<std::pair<std::string, std::string>>& files) {
    // The entries carry full paths, and the unit name is the stem: "src/A.B.PAS" is listed as
    // "A.B". The returned paths keep the order of files, so files[i] is the unit at list index i.
    // Calling this again in a loop replaces the earlier list, as the newest ON_CALL wins.
    std::vector<ProjectEntry> entries;
    std::vector<std::string> paths;
    for (const auto& [name, text] : files) {
      const fs::path path = dir_ / name;
      WriteFile(path, text);
      entries.push_back({path.string(), path.stem().string(), ""});
      paths.push_back(path.string());
    }
    ON_CALL(host_, EnumProjectUnits(_, _)).WillByDefault(Invoke(DeliverEntries(entries)));
    return paths;
  }

  void SelectAll(int count) {
    // Adds the indexes 0 to count - 1 to what is already selected. It clears nothing, so a test
    // with several cases relies on Reset between them.
    for (int i = 0; i < count; ++i) kit().selection.insert(i);
  }

  fs::path dir_;
  fs::path web_;
  NiceMock<MockToolServices> host_;
  std::unique_ptr<vtx::test::ScratchMount> mount_;
  std::string skipReason_;
};

// The two lists are parallel: an entry with an empty unit name is dropped from both, so "A" has
// index 2 in each although the host delivered it fourth. The second "Unit1" stays, because units
// are told apart by their files and not by their names.
TEST_F(RunTest, EntriesWithoutUnitNameAreLeftOutAndOrderKept) {
  EXPECT_CALL(host_, EnumProjectUnits(_, nullptr))
      .WillOnce(Invoke(DeliverEntries({{"/p/Demo.dpr", "Demo", ""},
                                       {"/p/Unit1.pas", "Unit1", "Form1"},
                                       {"/p/Help.txt", "", ""},
                                       {"/p/A.pas", "A", ""},
                                       {"/q/Unit1.pas", "Unit1", ""}})));
  // A result of 2 ends the unit window without OK. The run stops there, and what was listed can be
  // examined without any conversion.
  kit().modalResult = 2;
  RunProjectConversion();
  EXPECT_THAT(kit().listEntries, ElementsAre("Demo", "Unit1", "A", "Unit1"));
  EXPECT_THAT(kit().unitFiles, ElementsAre("/p/Demo.dpr", "/p/Unit1.pas", "/p/A.pas", "/q/Unit1.pas"));
}

TEST(RunCaption, NamesTheProjectByItsFileNamePart) {
  struct Case {
    std::string project;
    std::string caption;
  };
  // Slash, backslash and colon each end the folder part, whatever the platform: "D:Proj.dpk" gives
  // "Proj.dpk". The last case shows the limit: of 300 letters 255 are kept, and the fixed text in
  // front does not count towards them.
  const Case cases[] = {
      {"C:\\WORK\\DEMO.DPR", "Velltext 2.2  for project DEMO.DPR"},
      {"/home/ann/src/Demo.dpr", "Velltext 2.2  for project Demo.dpr"},
      {"D:Proj.dpk", "Velltext 2.2  for project Proj.dpk"},
      {"", "Velltext 2.2  for project "},
      {"/x/" + std::string(300, 'n'), "Velltext 2.2  for project " + std::string(255, 'n')},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpertWindowCaption(c.project), c.caption) << c.project;
}

TEST_F(RunTest, CaptionIsSetBeforeTheWindowIsShown) {
  ON_CALL(host_, GetProjectName()).WillByDefault(Return("C:\\WORK\\DEMO.DPR"));
  std::string captionWhenShown;
  // Copies the caption at the moment the window is shown. Looking at kit().caption after the run
  // would also accept a caption that was set too late for the user to see.
  kit().onShowModal = [&] { captionWhenShown = kit().caption; };
  kit().modalResult = 2;
  RunProjectConversion();
  EXPECT_EQ(captionWhenShown, "Velltext 2.2  for project DEMO.DPR");
  EXPECT_THAT(kit().owners, ElementsAre(kOwner));
}

TEST_F(RunTest, UnitWindowEndedWithoutOkSavesAndShowsNothing) {
  ListUnits({{"src/Main.pas", "begin\r\n"}});
  SelectAll(1);
  kit().modalResult = 2;
  EXPECT_CALL(host_, SaveFile(_)).Times(0);
  RunProjectConversion();
  EXPECT_THAT(kit().log, ElementsAre("create units", "show units", "destroy units"));
  EXPECT_TRUE(fs::is_empty(web_));
}

TEST_F(RunTest, SavingStopsAtTheFirstRefusal) {
  const auto files = ListUnits({{"a/U0.pas", "x\r\n"}, {"a/U1.pas", "x\r\n"}, {"a/U2.pas", "x\r\n"},
                                {"a/U3.pas", "x\r\n"}, {"a/U4.pas", "x\r\n"}});
  // U1 is not selected and may not be saved. U0 is saved, U2 is refused, and so U3 and U4 are
  // never asked about. SaveFile now has expectations, so a call with any other file fails the test
  // by itself.
  kit().selection = {0, 2, 3, 4};
  {
    InSequence order;
    EXPECT_CALL(host_, SaveFile(files[0])).WillOnce(Return(true));
    EXPECT_CALL(host_, SaveFile(files[2])).WillOnce(Return(false));
  }
  RunProjectConversion();
  // Saving is a pass of its own before converting: after a refusal no progress window is created,
  // and the units window is destroyed without a message.
  EXPECT_THAT(kit().log, ElementsAre("create units", "show units", "destroy units"));
  EXPECT_TRUE(kit().errors.empty());
  EXPECT_TRUE(fs::is_empty(web_));
}

TEST(RunOutputName, KeepsTheNameCaseAndWritesHtmUpperCase) {
  struct Case {
    std::string directory;
    std::string unit;
    std::string output;
  };
  // Only a dot in the file-name part starts an extension, and the last one counts:
  // "/src.v2/README" has none and gets ".HTM" added, while "A.B.PAS" becomes "A.B.HTM". A folder
  // that already ends in a slash gets no second one, and an empty folder gives the bare page name.
  const Case cases[] = {
      {"/srv/WEB", "/src/MAIN.PAS", "/srv/WEB/MAIN.HTM"},
      {"/", "/src/MAIN.PAS", "/MAIN.HTM"},
      {"/srv/WEB", "/src/Main.pas", "/srv/WEB/Main.HTM"},
      {"/srv/WEB", "C:\\SRC\\Main.pas", "/srv/WEB/Main.HTM"},
      {"/srv/WEB", "/src.v2/README", "/srv/WEB/README.HTM"},
      {"/srv/WEB", "C:\\SRC.V2\\README", "/srv/WEB/README.HTM"},
      {"/srv/WEB", "/src/A.B.PAS", "/srv/WEB/A.B.HTM"},
      {"/srv/WEB/", "/src/Main.pas", "/srv/WEB/Main.HTM"},
      {"", "/src/Main.pas", "Main.HTM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputFileName(c.directory, c.unit), c.output) << c.directory << " + " << c.unit;
  }
}

TEST(RunOutputName, Html5PagesKeepTheWholeFileNameAndAddHtml) {
  struct Case {
    std::string directory;
    std::string unit;
    std::string output;
  };
  // The source extension stays in the name, so units that differ only in it get different pages in
  // this format, where the classic format would give both the same name.
  const Case cases[] = {
      {"/srv/WEB", "/src/MAIN.PAS", "/srv/WEB/MAIN.PAS.html"},
      {"/srv/WEB/", "C:\\SRC\\Main.pas", "/srv/WEB/Main.pas.html"},
      {"/srv/WEB", "/src.v2/README", "/srv/WEB/README.html"},
      {"", "/src/A.B.pp", "A.B.pp.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputFileName(c.directory, c.unit, PageFormat::kHtml5), c.output) << c.directory << " + " << c.unit;
    // The two-argument form must go on meaning the classic format.
    EXPECT_EQ(OutputFileName(c.directory, c.unit, PageFormat::kClassic), OutputFileName(c.directory, c.unit));
  }
}

TEST_F(RunTest, Html5PagesAreVelltextsPagesOfTheUnits) {
  // UTF-8 text, a Windows code page and a unit read in Free Pascal's mode.
  const auto files = ListUnits({{"src/Names.pas", "unit Names; { Vojt\xC4\x9B" "ch \xC4\x8Cih\xC3\xA1k }\r\ninterface\r\nend.\r\n"},
                                {"src/Old.pas", "{ caf\xE9 } begin end.\n"},
                                {"src/Nested.pp", "{ a { nested } comment } begin\nend."}});
  SelectAll(3);
  kit().format = PageFormat::kHtml5;
  RunProjectConversion();
  EXPECT_TRUE(kit().errors.empty());
  EXPECT_THAT(AllEntries(web_), ElementsAre("Names.pas.html", "Nested.pp.html", "Old.pas.html"));
  for (const char* name : {"Names.pas", "Old.pas", "Nested.pp"}) {
    SCOPED_TRACE(name);
    // The expected page is what the velltext program prints for the same file, so the two front
    // ends may not drift apart by a single byte.
    EXPECT_EQ(ReadFile(web_ / (std::string(name) + ".html")),
              vtx::testing::VelltextStdout(VELLTEXT_PROGRAM, (dir_ / "src").string(), name));
  }
  // The comparison above would also pass if both sides spoiled the name in the same way, so the
  // UTF-8 bytes are looked for directly. The literal is split after \x9B because a hex escape
  // takes in all hex digits that follow, and the "c" of "ch" is one.
  EXPECT_NE(ReadFile(web_ / "Names.pas.html").find("Vojt\xC4\x9B" "ch \xC4\x8Cih\xC3\xA1k"), std::string::npos);
}

TEST_F(RunTest, ConvertsEachChosenUnitAndWaitsForOk) {
  const auto files = ListUnits({{"src/MAIN.PAS", "begin\r\n"},
                                {"src/Main.pas", "end.\r\n"},
                                {"skip/Skip.pas", "x\r\n"},
                                {"SRC.V2/README", "x\r\n"},
                                {"src/A.B.PAS", "x\r\n"}});
  kit().selection = {0, 1, 3, 4};
  {
    // Expectations made while this object lives must be met in the order they were written. The
    // selected units therefore have to be saved in list order: 0, 1, 3, 4.
    InSequence order;
    for (int i : {0, 1, 3, 4}) EXPECT_CALL(host_, SaveFile(files[i])).WillOnce(Return(true));
  }
  RunProjectConversion();

  // The windows are nested: the progress window is created after the units window and destroyed
  // before it. A single "wait" stands for the final pause until the user presses OK.
  EXPECT_THAT(kit().log, ElementsAre("create units", "show units", "create progress",
                                     "show progress", "wait", "destroy progress", "destroy units"));
  EXPECT_EQ(kit().buttonCaption, "OK");
  EXPECT_THAT(kit().curFileName, ElementsAre(files[0], files[1], files[3], files[4]));
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(web_)) written.push_back(entry.path().filename());
  std::sort(written.begin(), written.end());
  // MAIN.PAS and Main.pas give two separate pages, which needs a file system that tells capitals
  // from small letters. Skip.pas was not selected and leaves nothing.
  EXPECT_THAT(written, ElementsAre("A.B.HTM", "MAIN.HTM", "Main.HTM", "README.HTM"));

  const auto page = PageLines(ReadFile(web_ / "A.B.HTM"));
  // A page is the source lines with 10 lines before and 7 after them. One source line makes 18,
  // and that line is at index 10; the other tests that look into pages use the same numbers.
  ASSERT_EQ(page.size(), 18u);
  EXPECT_EQ(page[2], "   <TITLE>Pascal source file: a.b.pas</TITLE>");
  EXPECT_EQ(page[8], "<H1>Pascal source: A.B.PAS</H1>");
  EXPECT_EQ(PageLines(ReadFile(web_ / "MAIN.HTM"))[10], "<B>begin</B>");
  EXPECT_EQ(PageLines(ReadFile(web_ / "Main.HTM"))[10], "<B>end.</B>");
  EXPECT_TRUE(kit().errors.empty());
}

// Units are converted in list order and both map to X.HTM, so the page of the last one stays, and
// it is whole rather than mixed with the first.
TEST_F(RunTest, LaterUnitWithTheSameNameOverwritesTheEarlierPage) {
  ListUnits({{"one/X.pas", "first\r\n"}, {"two/X.pas", "second\r\n"}});
  SelectAll(2);
  RunProjectConversion();
  const auto page = PageLines(ReadFile(web_ / "X.HTM"));
  ASSERT_EQ(page.size(), 18u);
  EXPECT_EQ(page[10], "second");
}

TEST_F(RunTest, ProgressLabelsFollowEverySeventhLineOverAllUnits) {
  ListUnits({{"src/First.pas", NumberedLines(15)}, {"src/Second.pas", NumberedLines(10)}});
  SelectAll(2);
  // A leftover total from an earlier run: the run must start again from 0, or the first label
  // would read 1001.
  TotalLines = 1000;
  RunProjectConversion();
  // Each unit ends with its last line shown: Second's index 9 and the
  // exact total, which no seventh line reached.
  EXPECT_THAT(kit().curLine, ElementsAre("0", "7", "14", "0", "7", "9"));
  EXPECT_THAT(kit().curTotal, ElementsAre("1", "8", "15", "16", "23", "25"));
  // Three calls for First and two for Second. The closing refresh at index 9 updates the labels
  // without processing events.
  EXPECT_EQ(kit().processEventsCalls, 5);
  EXPECT_EQ(TotalLines, 25);
}

// Index 0 is a refresh line and also the last line of the unit. The closing refresh must not show
// it a second time.
TEST_F(RunTest, OneLineUnitRefreshesTheLabelsOnce) {
  ListUnits({{"src/One.pas", "begin\r\n"}});
  SelectAll(1);
  RunProjectConversion();
  EXPECT_THAT(kit().curLine, ElementsAre("0"));
  EXPECT_THAT(kit().curTotal, ElementsAre("1"));
}

TEST_F(RunTest, CancelIsTakenUpAtTheNextSeventhLineAndWritesNoPartOfThePage) {
  ListUnits({{"src/Long.pas", NumberedLines(30)}, {"src/Later.pas", NumberedLines(3)}});
  SelectAll(2);
  // The press arrives while lines 1 to 7 are converted; the run sees it
  // only when it next processes events, after line index 7.
  kit().onProcessEvents = [](int call, ProgressWindow& window) {
    if (call == 1) window.Cancelled = true;
  };
  RunProjectConversion();

  EXPECT_TRUE(fs::is_empty(web_));
  EXPECT_THAT(kit().curLine, ElementsAre("0", "7"));
  EXPECT_EQ(TotalLines, 8);
  EXPECT_THAT(kit().information,
              ElementsAre("Cancelled before " + (web_ / "Long.HTM").string() +
                          " was finished: no page of that name was written."));
  // A cancelled run tells the user by a message and closes its windows. There is no "wait", as
  // there is no finished result to confirm.
  EXPECT_THAT(kit().log, ElementsAre("create units", "show units", "create progress", "show progress",
                                     "information", "destroy progress", "destroy units"));
}

TEST_F(RunTest, UnreadableUnitShowsOneMessageAndEndsTheRun) {
  auto files = ListUnits({{"src/Gone.pas", "x\r\n"}, {"src/Next.pas", "x\r\n"}});
  // Removed after it was listed. The mock host still reports it as saved, so the first step that
  // can notice is opening the input.
  fs::remove(files[0]);
  SelectAll(2);
  RunProjectConversion();
  // A file that cannot be opened is reported in a message while the progress window still exists,
  // not through RaiseException. The run then ends without trying Next.pas.
  EXPECT_THAT(kit().errors, ElementsAre("Unable to open input file: " + files[0]));
  EXPECT_TRUE(fs::is_empty(web_));
  EXPECT_THAT(kit().log, ElementsAre("create units", "show units", "create progress",
                                     "show progress", "error", "destroy progress", "destroy units"));
}

TEST_F(RunTest, UncreatableOutputShowsItsNameAndClosesTheInput) {
  ListUnits({{"src/MAIN.PAS", "x\r\n"}, {"src/Next.pas", "x\r\n"}});
  SelectAll(2);
  // The run does not create a missing output folder; opening the page fails instead.
  kit().outputDirectory = (dir_ / "missing").string();
  const int descriptorsBefore = OpenDescriptors();
  RunProjectConversion();
  EXPECT_THAT(kit().errors,
              ElementsAre("Unable to open ouput file: " + (dir_ / "missing" / "MAIN.HTM").string()));
  // At this point the unit had already been opened for reading. An equal count shows that the
  // failure path gives that descriptor back.
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  EXPECT_EQ(kit().curFileName.size(), 1u);
  EXPECT_THAT(kit().log, ::testing::Not(::testing::Contains("wait")));
}

TEST_F(RunTest, AUnitThatWouldBeItsOwnPageIsRefusedAndKept) {
  // A classic page changes the extension to ".HTM", so with the source folder as output folder,
  // Notes.HTM would be written over its own source. The run has to notice this before it touches
  // the file.
  const auto files = ListUnits({{"src/Notes.HTM", "unit Notes;\r\nbegin end.\r\n"}});
  SelectAll(1);
  kit().outputDirectory = (dir_ / "src").string();
  RunProjectConversion();
  EXPECT_THAT(kit().errors, ElementsAre("Unable to open ouput file: " + (dir_ / "src" / "Notes.HTM").string()));
  EXPECT_EQ(ReadFile(files[0]), "unit Notes;\r\nbegin end.\r\n");
}

TEST_F(RunTest, OkWithNothingSelectedSaysSoAndShowsTheUnitsAgain) {
  struct Case {
    const char* name;
    bool pickSecondTime;  // else the user gives up with Cancel
  };
  for (const Case c : {Case{"then picks", true}, Case{"then cancels", false}}) {
    SCOPED_TRACE(c.name);
    kit().Reset();
    kit().outputDirectory = web_.string();
    fs::remove_all(web_);
    fs::create_directories(web_);
    ListUnits({{"src/Main.pas", "x\r\n"}});
    int shown = 0;
    kit().onShowModal = [&] {
      // The first showing returns OK with an empty selection and brings up the message. Only at
      // the second showing does the user pick a unit or give up, so the same window is shown twice
      // and created once.
      if (++shown == 2) {
        if (c.pickSecondTime) kit().selection = {0};
        else kit().modalResult = 2;
      }
    };
    EXPECT_CALL(host_, SaveFile(_)).Times(c.pickSecondTime ? 1 : 0);
    RunProjectConversion();
    ::testing::Mock::VerifyAndClearExpectations(&host_);
    EXPECT_THAT(kit().errors, ElementsAre("You should select at least 1 input file!"));
    if (c.pickSecondTime) {
      EXPECT_THAT(kit().log, ElementsAre("create units", "show units", "error", "show units", "create progress",
                                         "show progress", "wait", "destroy progress", "destroy units"));
      EXPECT_TRUE(fs::exists(web_ / "Main.HTM"));
    } else {
      EXPECT_THAT(kit().log, ElementsAre("create units", "show units", "error", "show units", "destroy units"));
      EXPECT_TRUE(fs::is_empty(web_));
    }
  }
}

TEST_F(RunTest, OkStateProcessesEventsUntilTheUserEndsIt) {
  ListUnits({{"src/Main.pas", "x\r\n"}});
  SelectAll(1);
  // The fake user lets three rounds of waiting pass before pressing OK, and each round leaves one
  // "wait" in the log.
  kit().waitsBeforeOk = 3;
  RunProjectConversion();
  EXPECT_EQ(std::count(kit().log.begin(), kit().log.end(), "wait"), 3);
}

TEST_F(RunTest, EachUnitStartsFromClearedFlagsWithTheModuleTags) {
  // The comment in Open.pas is still open when the file ends. If that state carried over, "begin"
  // in Next.pas would be treated as comment text and not get the keyword tags.
  ListUnits({{"src/Open.pas", "{ never closed\r\n"}, {"src/Next.pas", "begin\r\n"}});
  SelectAll(2);
  ModuleTags().KWStart.Assign("<STRONG>");
  ModuleTags().KWEnd.Assign("</STRONG>");
  RunProjectConversion();
  EXPECT_EQ(PageLines(ReadFile(web_ / "Next.HTM"))[10], "<STRONG>begin</STRONG>");
}

TEST_F(RunTest, SecondRunWhileOneIsActiveIsTurnedAway) {
  ListUnits({{"src/First.pas", NumberedLines(15)}});
  SelectAll(1);
  kit().onProcessEvents = [](int call, ProgressWindow&) {
    // The nested call arrives from inside event processing, as a user's click would. It has to
    // return before it touches the module-wide state: had it cleared the total or replaced the
    // window pointers, the outer run would go on with wrong values.
    if (call == 1) RunProjectConversion();
  };
  RunProjectConversion();
  EXPECT_EQ(std::count(kit().log.begin(), kit().log.end(), "create units"), 1);
  EXPECT_THAT(kit().curTotal, ElementsAre("1", "8", "15"));
  EXPECT_EQ(TotalLines, 15);
  // The outer run still finishes its page: 15 source lines and the 17 that surround them.
  EXPECT_EQ(PageLines(ReadFile(web_ / "First.HTM")).size(), 15u + 17u);
}

TEST_F(RunTest, WithoutToolServicesNothingIsShown) {
  ToolServices = nullptr;
  TotalLines = 7;
  RunProjectConversion();
  EXPECT_TRUE(kit().log.empty());
  // The total is cleared even though no run takes place, so callers do not see the count of an
  // earlier one.
  EXPECT_EQ(TotalLines, 0);
}

TEST_F(RunTest, ErrorsReachRaiseExceptionAfterTheWindowsAreGone) {
  struct Case {
    const char* name;
    std::function<void(RunTest&)> arrange;
    std::string message;  // what RaiseException must contain
  };
  // The order matters for the last case: it mounts a disk over web_, and when that is not
  // permitted it sets skipReason_, which would make the loop pass over any case placed after it.
  const Case cases[] = {
      {"project list", [](RunTest& t) {
         ON_CALL(t.host_, EnumProjectUnits(_, _))
             .WillByDefault(::testing::Throw(std::runtime_error("cannot read the project")));
       }, "cannot read the project"},
      {"save", [](RunTest& t) {
         t.ListUnits({{"src/Main.pas", "x\r\n"}});
         t.SelectAll(1);
         ON_CALL(t.host_, SaveFile(_)).WillByDefault(::testing::Throw(std::runtime_error("disk locked")));
       }, "disk locked"},
      {"unknown", [](RunTest& t) {
         // An int is not a std::exception and has no message to pass on, so the run has to supply
         // the text itself.
         ON_CALL(t.host_, GetProjectName()).WillByDefault(::testing::Throw(42));
       }, "Unknown error"},
      {"write", [](RunTest& t) {
         t.ListUnits({{"src/Main.pas", NumberedLines(20)}});
         t.SelectAll(1);
         if (t.MountOverWeb(64 * 1024)) {
           ASSERT_TRUE(t.mount_->FillLeaving("filler", 0));  // no space
         }
       }, "Main.HTM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit().Reset();
    kit().outputDirectory = web_.string();
    ::testing::Mock::VerifyAndClearExpectations(&host_);
    // Clearing the expectations leaves ON_CALL defaults in place, so the throwing ones from the
    // previous case would still act. Newer defaults are set over them before arrange changes one
    // of them again.
    ON_CALL(host_, GetProjectName()).WillByDefault(Return("/projects/Demo.dpr"));
    ON_CALL(host_, SaveFile(_)).WillByDefault(Return(true));
    ON_CALL(host_, EnumProjectUnits(_, _)).WillByDefault(Return(true));
    c.arrange(*this);
    if (!skipReason_.empty()) continue;
    std::vector<std::string> logWhenRaised;
    bool windowsGone = false;
    EXPECT_CALL(host_, RaiseException(::testing::HasSubstr(c.message)))
        .WillOnce([&](const std::string&) {
          // The log is copied inside the call to RaiseException and compared with the final one
          // afterwards. They are equal only if the windows were already destroyed when the error
          // was handed over and nothing was done to them later.
          logWhenRaised = kit().log;
          windowsGone = VTXExpertForm == nullptr && ProgressForm == nullptr;
        });
    RunProjectConversion();
    ::testing::Mock::VerifyAndClearExpectations(&host_);
    EXPECT_TRUE(windowsGone);
    EXPECT_EQ(logWhenRaised, kit().log);
    ASSERT_FALSE(logWhenRaised.empty());
    EXPECT_EQ(logWhenRaised.back(), "destroy units");
  }
  if (!skipReason_.empty()) GTEST_SKIP() << "the write case: " << skipReason_;
}

TEST_F(RunTest, AFullDiskKeepsTheEarlierPagesAndLeavesNoPartOfTheNewOne) {
  struct Case {
    const char* name;
    std::size_t room;  // bytes left free on the disk
  };
  // The source of Big.pas alone is 248894 bytes, far more than 80 KiB (81920 bytes). The first
  // case fails with nothing written, the second after part of the page has gone out, and both must
  // end the same way.
  const Case cases[] = {{"no room at all", 0}, {"room for part of the page", 80 * 1024}};
  const std::string earlierBig = "<HTML>\r\n" + std::string(30000, 'b') + "\r\n</HTML>\r\n";
  const std::string earlierNext = "<HTML>\r\nthe page of Next from before\r\n</HTML>\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit().Reset();
    kit().outputDirectory = web_.string();
    if (!MountOverWeb(1024 * 1024)) GTEST_SKIP() << skipReason_;
    ListUnits({{"src/Big.pas", NumberedLines(20000)}, {"src/Next.pas", "begin\r\n"}});
    SelectAll(2);
    WriteFile(web_ / "Big.HTM", earlierBig);
    WriteFile(web_ / "Next.HTM", earlierNext);
    // The disk is filled only after the earlier pages are in place, since they need room
    // themselves. The sources lie outside the mount and are not affected.
    ASSERT_TRUE(mount_->FillLeaving("filler", c.room));
    ASSERT_LE(mount_->FreeBytes(), c.room);
    if (c.room > 0) {
      ASSERT_GT(mount_->FreeBytes(), 64u * 1024);  // the first buffer does go out
    }
    std::string raised;
    EXPECT_CALL(host_, RaiseException(_)).WillOnce([&](const std::string& message) { raised = message; });

    RunProjectConversion();

    ::testing::Mock::VerifyAndClearExpectations(&host_);
    // The message names the page the user asked for, not the unfinished file the bytes were going
    // to.
    EXPECT_EQ(raised, "cannot write '" + (web_ / "Big.HTM").string() + "': " + std::strerror(ENOSPC));
    EXPECT_EQ(ReadFile(web_ / "Big.HTM"), earlierBig);
    EXPECT_EQ(ReadFile(web_ / "Next.HTM"), earlierNext);
    EXPECT_THAT(AllEntries(web_), ElementsAre("Big.HTM", "Next.HTM", "filler"));
    EXPECT_GE(mount_->FreeBytes(), c.room);  // no unnamed part holds the space either
    EXPECT_THAT(kit().curFileName, ElementsAre(::testing::EndsWith("Big.pas")));  // the run ended there
    EXPECT_TRUE(kit().errors.empty());
    // Dropped before the next round: MountOverWeb builds the new mount first and only then lets go
    // of the old one, so the two would otherwise be stacked on the same folder.
    mount_.reset();
  }
}

TEST_F(RunTest, AReadErrorKeepsTheEarlierPageAndLeavesNoPart) {
  // Memory at address 0 is never mapped: reading it there fails for real.
  const std::string unit = "/proc/self/mem";
  if (!fs::exists(unit)) GTEST_SKIP() << "needs " << unit;
  // Opening this file succeeds and the first read fails, which reaches the error path after the
  // page has been started. The name has no extension, so the page is "mem.HTM".
  ON_CALL(host_, EnumProjectUnits(_, _)).WillByDefault(Invoke(DeliverEntries({{unit, "mem", ""}})));
  SelectAll(1);
  WriteFile(web_ / "mem.HTM", "the page from before");
  std::string raised;
  EXPECT_CALL(host_, RaiseException(_)).WillOnce([&](const std::string& message) { raised = message; });
  RunProjectConversion();
  ::testing::Mock::VerifyAndClearExpectations(&host_);
  EXPECT_EQ(raised, "cannot read '" + unit + "': " + std::strerror(EIO));
  EXPECT_EQ(ReadFile(web_ / "mem.HTM"), "the page from before");
  EXPECT_THAT(AllEntries(web_), ElementsAre("mem.HTM"));
}

TEST_F(RunTest, ASuccessfulRunReplacesTheEarlierPagesWhole) {
  ListUnits({{"src/Big.pas", NumberedLines(20000)}, {"src/Next.pas", "begin\r\n"}});
  SelectAll(2);
  // The earlier page is longer than the 248894 bytes of new source lines. Writing over it without
  // cutting it off would leave a tail of old text and a line count other than 20017.
  WriteFile(web_ / "Big.HTM", "<HTML>\r\n" + std::string(300000, 'b') + "\r\n</HTML>\r\n");
  WriteFile(web_ / "Next.HTM", "an old page");
  RunProjectConversion();
  EXPECT_TRUE(kit().errors.empty());
  const auto big = PageLines(ReadFile(web_ / "Big.HTM"));
  ASSERT_EQ(big.size(), 20000u + 17u);
  EXPECT_EQ(big[10 + 19999], "x := 20000;");
  EXPECT_EQ(PageLines(ReadFile(web_ / "Next.HTM"))[10], "<B>begin</B>");
  EXPECT_THAT(AllEntries(web_), ElementsAre("Big.HTM", "Next.HTM"));
}

TEST_F(RunTest, WhatAKilledRunLeftInTheOutputFolderIsRemoved) {
  // A process that is surely gone: a child that has ended and been reaped.
  const pid_t child = ::fork();
  // The child leaves through _exit so that it does not run the test program's exit handlers or
  // flush copies of its buffers. It is then waited for, because an ended process keeps its number
  // until it is reaped.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getpid());
  ListUnits({{"src/Main.pas", "begin\r\n"}});
  SelectAll(1);
  // An unfinished page is named with a dot, the page name, a process number and a counter. Only
  // the first of these three may go: the second belongs to a living process, this one, and the
  // third does not carry a page name.
  WriteFile(web_ / (".Main.HTM." + dead + "-0"), "half a page");
  WriteFile(web_ / (".Other.HTM." + alive + "-3"), "a page this run is writing");
  WriteFile(web_ / (".notes." + dead + "-0"), "not a page");
  RunProjectConversion();
  EXPECT_TRUE(kit().errors.empty());
  EXPECT_THAT(AllEntries(web_), ElementsAre(".Other.HTM." + alive + "-3", ".notes." + dead + "-0", "Main.HTM"));
}

TEST_F(RunTest, CancelKeepsTheEarlierPageOfTheCutOneAndSaysSo) {
  for (const PageFormat format : {PageFormat::kClassic, PageFormat::kHtml5}) {
    SCOPED_TRACE(format == PageFormat::kClassic ? "classic" : "html5");
    kit().Reset();
    kit().outputDirectory = web_.string();
    kit().format = format;
    fs::remove_all(web_);
    fs::create_directories(web_);
    ListUnits({{"src/Long.pas", NumberedLines(30)}, {"src/Later.pas", NumberedLines(3)}});
    SelectAll(2);
    // The cut page and the one after it must both survive in either format, so the names follow
    // the rule of the format under test.
    const std::string longPage = format == PageFormat::kClassic ? "Long.HTM" : "Long.pas.html";
    const std::string laterPage = format == PageFormat::kClassic ? "Later.HTM" : "Later.pas.html";
    WriteFile(web_ / longPage, "<HTML>\r\nthe whole page from before\r\n</HTML>\r\n");
    WriteFile(web_ / laterPage, "the page of Later from before");
    kit().onProcessEvents = [](int call, ProgressWindow& window) {
      if (call == 1) window.Cancelled = true;
    };
    RunProjectConversion();

    EXPECT_EQ(ReadFile(web_ / longPage), "<HTML>\r\nthe whole page from before\r\n</HTML>\r\n");
    EXPECT_EQ(ReadFile(web_ / laterPage), "the page of Later from before");
    EXPECT_THAT(AllEntries(web_), ElementsAre(laterPage, longPage));
    EXPECT_TRUE(kit().errors.empty());
    // The wording differs from the cancel test above because a page of that name existed. The user
    // learns that the old page is still there, not that none was written.
    EXPECT_THAT(kit().information, ElementsAre("Cancelled before " + (web_ / longPage).string() +
                                               " was finished: the page that was there before is kept."));
  }
}

TEST_F(RunTest, APageNameHeldByALinkOrSpecialFileIsReplacedAndADirectoryIsRefused) {
  enum class Holder { kReadOnlyPage, kLinkToAFile, kDanglingLink, kLinkToADirectory, kNamedPipe, kDirectory };
  struct Case {
    const char* name;
    Holder holder;
  };
  const Case cases[] = {
      {"read-only page", Holder::kReadOnlyPage},     {"link to another file", Holder::kLinkToAFile},
      {"dangling link", Holder::kDanglingLink},      {"link to a directory", Holder::kLinkToADirectory},
      {"named pipe", Holder::kNamedPipe},            {"directory", Holder::kDirectory},
  };
  const fs::path target = dir_ / "target";  // outside the output folder
  const std::string targetBytes = "what the link points to";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit().Reset();
    kit().outputDirectory = web_.string();
    fs::remove_all(web_);
    fs::remove_all(target);
    fs::create_directories(web_);
    ListUnits({{"src/Main.pas", "unit Main;\r\n"}});
    SelectAll(1);
    const fs::path page = web_ / "Main.HTM";
    switch (c.holder) {
      case Holder::kReadOnlyPage:
        WriteFile(page, "an old page");
        // Replacing a file needs write permission on its folder, not on the file itself, so a
        // read-only page does not stop the run.
        fs::permissions(page, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
      case Holder::kLinkToAFile:
        WriteFile(target, targetBytes);
        fs::create_symlink(target, page);
        break;
      case Holder::kDanglingLink:
        fs::create_symlink(target, page);
        break;
      case Holder::kLinkToADirectory:
        fs::create_directories(target);
        fs::create_symlink(target, page);
        break;
      case Holder::kNamedPipe:
        // Opening a pipe for writing waits until somebody reads from it. The run must put its page
        // in the pipe's place without opening it, or this test would hang.
        ASSERT_EQ(::mkfifo(page.c_str(), 0666), 0);
        break;
      case Holder::kDirectory:
        fs::create_directories(page);
        break;
    }

    RunProjectConversion();

    if (c.holder == Holder::kDirectory) {
      // A directory cannot be replaced by a file and might hold other files, so it is refused like
      // an output that cannot be opened, and the run ends without the final wait.
      EXPECT_THAT(kit().errors, ElementsAre("Unable to open ouput file: " + page.string()));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(page)));
      EXPECT_THAT(kit().log, ::testing::Not(::testing::Contains("wait")));
      continue;
    }
    EXPECT_TRUE(kit().errors.empty());
    // symlink_status looks at the name itself and does not follow a link. This shows that the link
    // was replaced by a real file, where is_regular_file(page) would also accept a link to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(page)));
    const auto lines = PageLines(ReadFile(page));
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[10], "<B>unit</B> Main;");
    EXPECT_THAT(AllEntries(web_), ElementsAre("Main.HTM"));
    // What a link pointed to is never written.
    if (c.holder == Holder::kLinkToAFile) {
      EXPECT_EQ(ReadFile(target), targetBytes);
    } else if (c.holder == Holder::kDanglingLink) {
      // Writing through the dangling link would have created its target.
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    } else if (c.holder == Holder::kLinkToADirectory) {
      EXPECT_TRUE(fs::is_empty(target));
    }
  }
}

TEST_F(RunTest, AReadOnlyOutputFolderShowsTheOpenErrorAndKeepsItsPages) {
  ListUnits({{"src/Main.pas", "begin\r\n"}, {"src/Next.pas", "begin\r\n"}});
  SelectAll(2);
  // Root writes through any mode: it gets a read-only file system instead.
  const bool root = ::geteuid() == 0;
  if (root && !MountOverWeb(64 * 1024)) GTEST_SKIP() << skipReason_;
  // The earlier page is written after the mount, which would cover it, and before the folder
  // becomes read-only, which would refuse it.
  WriteFile(web_ / "Main.HTM", "the page from before");
  if (root) {
    ASSERT_TRUE(mount_->RemountReadOnly());
  } else {
    fs::permissions(web_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  RunProjectConversion();
  std::error_code ec;  // the read-only file system refuses; it goes with its mount
  // Gives the owner write permission again, without which TearDown could not remove the page
  // inside. The error_code form is used because the call fails on a read-only file system and
  // would otherwise throw.
  fs::permissions(web_, fs::perms::owner_all, fs::perm_options::add, ec);
  // A single message for two selected units: the run ends at Main and does not try Next.
  EXPECT_THAT(kit().errors, ElementsAre("Unable to open ouput file: " + (web_ / "Main.HTM").string()));
  EXPECT_EQ(ReadFile(web_ / "Main.HTM"), "the page from before");
  EXPECT_THAT(AllEntries(web_), ElementsAre("Main.HTM"));
}

}  // namespace
}  // namespace vtx::addin
