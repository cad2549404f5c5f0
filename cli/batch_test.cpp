/*
 * Checks how a list of sources becomes jobs with page paths, titles and refusals, and how running
 * those jobs reports back in a fixed order. PlanBatch gives the jobs, where an error text marks
 * one that must not be converted; RunBatch converts them and tells a Reporter, here one that keeps
 * its calls as strings. RunTree takes its sources from a SourceWalk instead of a finished plan, so
 * its events are held against those of PlanBatch and RunBatch on the same tree. The tests that run
 * a batch do so with one worker and with several.
 */
#include "cli/batch.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/test_support.h"

namespace vtx::cli {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(PlanBatch, JoinsPagesToTheOutputDirectoryAndTitlesByFileName) {
  const std::vector<Job> jobs =
      PlanBatch({{"src/Unit1.pas", "Unit1.htm"}, {"proj/sub/U.pp", "sub/U.htm"}}, "out");
  // The checks below index jobs, so a wrong size has to end the test here instead of being noted
  // and passed over.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].page, "out/Unit1.htm");
  EXPECT_EQ(jobs[0].title, "Unit1.pas");
  EXPECT_EQ(jobs[1].page, "out/sub/U.htm");
  EXPECT_EQ(jobs[1].title, "U.pp");
  EXPECT_TRUE(jobs[0].error.empty() && jobs[1].error.empty());
  // Without an output directory the pages go to the current directory.
  EXPECT_EQ(PlanBatch({{"a/X.pas", "X.htm"}}, "")[0].page, "X.htm");
}

TEST(PlanBatch, KeepsTheFirstOfTwoSourcesWithOnePageAndNamesBoth) {
  TempDir dir;
  WriteFile(dir / "X.dpr", "program X;");
  WriteFile(dir / "X.pas", "unit X;");
  const std::vector<Job> jobs = PlanBatch({{dir / "X.dpr", "X.htm"}, {dir / "X.pas", "X.htm"}}, "out");
  // The order of the list decides: X.dpr comes first and keeps out/X.htm. X.pas is not dropped but
  // stays in the plan as a job with an error, so that it can be reported.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(jobs[0].error.empty());
  EXPECT_EQ(jobs[1].error, "not converting '" + (dir / "X.pas") +
                               "': its page 'out/X.htm' is already the page of '" + (dir / "X.dpr") + "'");
}

TEST(PlanBatch, ConvertsTheSameFileNamedTwiceOnce) {
  TempDir dir;
  WriteFile(dir / "src/A.pas", "unit A;");
  // The second entry spells the same file through "..", so comparing the path strings as given
  // would take it for another source and report a collision. A repeated file leaves no job and no
  // error, unlike two different files with one page.
  const std::vector<Job> jobs = PlanBatch(
      {{dir / "src/A.pas", "A.htm"}, {dir / "src/../src/A.pas", "A.htm"}, {dir / "src/A.pas", "A.htm"}},
      "");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].error.empty());
}

TEST(PlanBatch, RefusesAPageThatWouldReplaceAnotherSource) {
  TempDir dir;
  WriteFile(dir / "src/A.pas", "unit A;");
  WriteFile(dir / "out/A.htm", "a source named like a page");
  WriteFile(dir / "src/B.pas", "unit B;");
  // With dir/out as output directory, the page of src/A.pas and the page of out/A.htm both come
  // out as out/A.htm, which is itself the second source.
  const std::vector<Job> jobs =
      PlanBatch({{dir / "src/A.pas", "A.htm"}, {dir / "out/A.htm", "A.htm"}, {dir / "src/B.pas", "B.htm"}},
                dir / "out");
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].error, "refusing to overwrite the source '" + (dir / "out/A.htm") + "' with the page of '" +
                               (dir / "src/A.pas") + "'");
  // The first job is refused, yet it still holds its page name: the second one fails as a
  // collision with it and does not move up to take the page.
  EXPECT_NE(jobs[1].error.find("is already the page of"), std::string::npos) << jobs[1].error;
  EXPECT_TRUE(jobs[2].error.empty());
}

// Turns each call into one string, so that two runs can be compared as whole vectors, order
// included. The strings name the source and leave out the page, which lets runs into different
// output directories match. The vector has no lock, so calls must not overlap, whatever the number
// of workers.
class RecordingReporter final : public Reporter {
 public:
  void PageWritten(const Job& job) override { events.push_back("ok " + job.source); }
  void PageFailed(const Job& job, const std::string& message) override {
    events.push_back("failed " + job.source + ": " + message);
  }
  void Progress(std::size_t done, std::size_t total, const Job& next) override {
    events.push_back("progress " + std::to_string(done) + "/" + std::to_string(total) + " " + next.source);
  }
  std::vector<std::string> events;
};

TEST(RunBatch, ReportsInBatchOrderWhateverTheNumberOfWorkers) {
  TempDir dir;
  std::vector<SourceFile> sources;
  for (int i = 0; i < 40; ++i) {
    // For example U6.pas starts with 47514 filler bytes and U7.pas with only 5433, so a second
    // worker can be done with U7 before U6 is finished.
    const std::string name = "U" + std::to_string(i) + ".pas";
    // Every seventh source is missing; sizes vary so workers finish out of order.
    if (i % 7 != 3) WriteFile(dir / name, std::string((i * 7919) % 50000, 'x') + "\nbegin end.\n");
    sources.push_back({dir / name, "U" + std::to_string(i) + ".htm"});
  }
  std::vector<std::string> serialEvents;
  // The single worker has to come first: its events and its out1 pages are what the run with four
  // workers is compared to.
  for (unsigned workers : {1u, 4u}) {
    const std::string out = dir / ("out" + std::to_string(workers));
    BatchSettings settings;
    settings.jobs = workers;
    RecordingReporter reporter;
    const BatchSummary summary = RunBatch(PlanBatch(sources, out), settings, reporter);
    // The missing sources are U3, U10, U17, U24, U31 and U38, which makes 6 failures and 34 pages
    // out of 40.
    EXPECT_EQ(summary.written, 34u);
    EXPECT_EQ(summary.failed, 6u);
    EXPECT_FALSE(summary.interrupted);
    std::vector<std::string> events = reporter.events;
    // Page paths differ between the runs; the sources and messages must not.
    if (workers == 1) {
      serialEvents = events;
    } else {
      EXPECT_EQ(events, serialEvents);
    }
    EXPECT_EQ(ReadFile(out + "/U5.htm"), ReadFile(dir / "out1/U5.htm"));
  }
  ASSERT_FALSE(serialEvents.empty());
  EXPECT_EQ(serialEvents[0], "progress 0/40 " + (dir / "U0.pas"));
  // Index 7 follows from two events per source, a progress line and then its result: U0 to U2 take
  // events 0 to 5, U3's progress is 6 and its failure 7.
  EXPECT_EQ(serialEvents[7], "failed " + (dir / "U3.pas") + ": cannot open '" + (dir / "U3.pas") +
                                 "': No such file or directory");
}

TEST(RunBatch, StartsNothingOnceInterrupted) {
  TempDir dir;
  WriteFile(dir / "A.pas", "begin end.");
  WriteFile(dir / "B.pas", "begin end.");
  // Set before either run starts, and declared outside the loop because the settings hold only a
  // pointer to it.
  const std::atomic<bool> interrupt{true};
  for (unsigned workers : {1u, 2u}) {
    BatchSettings settings;
    settings.jobs = workers;
    settings.interrupt = &interrupt;
    RecordingReporter reporter;
    const BatchSummary summary =
        RunBatch(PlanBatch({{dir / "A.pas", "A.htm"}, {dir / "B.pas", "B.htm"}}, dir / "out"), settings,
                 reporter);
    EXPECT_TRUE(summary.interrupted);
    EXPECT_EQ(summary.written, 0u);
    EXPECT_FALSE(testing::Exists(dir / "out/A.htm"));
  }
}

// A tree with each kind of entry a plan refuses or a conversion fails on,
// and output made afresh (or kept from the run before) for each run.
class RunTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 30; ++i) {
      // Sizes vary so that workers finish out of order.
      WriteFile(dir_ / ("src/u/U" + std::to_string(i) + ".pas"),
                std::string((i * 7919) % 40000, 'x') + "\nbegin end.\n");
    }
    WriteFile(dir_ / "src/A.pas", "unit A;");
    WriteFile(dir_ / "src/X.dpr", "program X;");
    WriteFile(dir_ / "src/X.pas", "unit X;");  // the same page as X.dpr
    WriteFile(dir_ / "src/deep/er/est/D.pas", "unit D;");  // folders with no source of their own
    // The target is never created, so the link is found under src/u but opening it fails.
    std::filesystem::create_symlink(dir_ / "nowhere.pas", dir_ / "src/u/Broken.pas");
  }

  // The output folder as a run finds it: out/A.htm and out/M.htm are
  // sources of the batch that the pages of src/A.pas and src/M.pas would replace.
  void MakeOutput(bool fresh) {
    // This also removes the two sources kept in the output folder, so they are written after it,
    // not before.
    if (fresh) std::filesystem::remove_all(out_);
    WriteFile(out_ + "/A.htm", "a source named like a page");
    WriteFile(out_ + "/M.htm", "another");
  }

  std::vector<std::string> Operands() const {
    // src/M.pas is named here but never created, while out/M.htm, the name its page would get, is
    // a source of the batch. That makes a job with two reasons to fail, and the refusal has to win
    // over the failed open.
    return {dir_ / "src", dir_ / "src/M.pas", out_ + "/A.htm", out_ + "/M.htm"};
  }

  TempDir dir_;
  // Initialized from dir_, so it must stay declared after it.
  const std::string out_ = dir_ / "out";
};

TEST_F(RunTreeTest, ReportsWhatAWholePlanReportsWhileWalking) {
  MakeOutput(true);
  std::vector<std::string> errors;
  const auto onError = [&](const std::string& m) { errors.push_back(m); };
  BatchSettings serial;
  RecordingReporter expected;
  // The reference plans everything before the first page is made, and uses the default settings.
  const BatchSummary reference =
      RunBatch(PlanBatch(DiscoverSources(Operands(), onError), out_), serial, expected);
  ASSERT_GE(expected.events.size(), 4u);
  const std::string page = ReadFile(out_ + "/u/U5.htm");
  ASSERT_FALSE(page.empty());

  struct Case {
    unsigned workers;
    bool fresh;  // false: the pages of the run before are there to be replaced
  };
  // The order matters: the two cases that keep old pages rely on the earlier ones having filled
  // the output folder.
  for (const Case c : {Case{1, true}, Case{4, true}, Case{1, false}, Case{4, false}}) {
    SCOPED_TRACE(std::to_string(c.workers) + (c.fresh ? " workers, new pages" : " workers, pages replaced"));
    MakeOutput(c.fresh);
    BatchSettings settings;
    settings.jobs = c.workers;
    RecordingReporter reporter;
    // Each case needs a new walk, since a run consumes the sources while they are still being
    // found.
    SourceWalk walk(Operands(), onError);
    const BatchSummary summary = RunTree(walk, out_, settings, reporter);
    EXPECT_EQ(reporter.events, expected.events);
    EXPECT_EQ(summary.planned, reference.planned);
    EXPECT_EQ(summary.written, reference.written);
    EXPECT_EQ(summary.failed, reference.failed);
    EXPECT_FALSE(summary.interrupted);
    EXPECT_EQ(ReadFile(out_ + "/u/U5.htm"), page);
    EXPECT_EQ(ReadFile(out_ + "/A.htm"), "a source named like a page");
    // Neither deep nor deep/er gets a page of its own, so making est has to make the parents it
    // lacks as well.
    EXPECT_TRUE(testing::Exists(out_ + "/deep/er/est/D.htm"));
  }
  // Covers the reference and all four cases. The missing src/M.pas and the broken link must show
  // up as failed jobs, not as errors of the walk.
  EXPECT_TRUE(errors.empty());
  // What the runs must agree on: both refusals of a page over another
  // source (one of a source that cannot even be opened), the collision and
  // the broken link.
  const auto has = [&](const std::string& event) {
    return std::find(expected.events.begin(), expected.events.end(), event) != expected.events.end();
  };
  EXPECT_TRUE(has("failed " + (dir_ / "src/A.pas") + ": refusing to overwrite the source '" + out_ +
                  "/A.htm' with the page of '" + (dir_ / "src/A.pas") + "'"));
  EXPECT_TRUE(has("failed " + (dir_ / "src/M.pas") + ": refusing to overwrite the source '" + out_ +
                  "/M.htm' with the page of '" + (dir_ / "src/M.pas") + "'"));
  EXPECT_TRUE(has("failed " + (dir_ / "src/X.pas") + ": not converting '" + (dir_ / "src/X.pas") +
                  "': its page '" + out_ + "/X.htm' is already the page of '" + (dir_ / "src/X.dpr") + "'"));
  EXPECT_TRUE(has("failed " + (dir_ / "src/u/Broken.pas") + ": cannot open '" + (dir_ / "src/u/Broken.pas") +
                  "': No such file or directory"));
}

TEST_F(RunTreeTest, StartsNothingOnceInterrupted) {
  MakeOutput(true);
  const std::atomic<bool> interrupt{true};
  for (unsigned workers : {1u, 3u}) {
    BatchSettings settings;
    settings.jobs = workers;
    settings.interrupt = &interrupt;
    RecordingReporter reporter;
    SourceWalk walk(Operands(), [](const std::string&) {});
    const BatchSummary summary = RunTree(walk, out_, settings, reporter);
    // The walk may not have handed over a single source when the interrupt is seen, so a run that
    // planned nothing is accepted without the interrupted mark.
    EXPECT_TRUE(summary.interrupted || summary.planned == 0);
    EXPECT_EQ(summary.written, 0u);
    EXPECT_FALSE(testing::Exists(out_ + "/X.htm"));
    // Not even the folder for the pages of src/u may be made, which shows that no job under it was
    // begun.
    EXPECT_FALSE(testing::Exists(out_ + "/u"));
  }
}

}  // namespace
}  // namespace vtx::cli
