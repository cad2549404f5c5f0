#include "cli/batch.h"

#include <unistd.h>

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
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(jobs[0].error.empty());
  EXPECT_EQ(jobs[1].error, "not converting '" + (dir / "X.pas") +
                               "': its page 'out/X.htm' is already the page of '" + (dir / "X.dpr") + "'");
}

TEST(PlanBatch, ConvertsTheSameFileNamedTwiceOnce) {
  TempDir dir;
  WriteFile(dir / "src/A.pas", "unit A;");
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
  const std::vector<Job> jobs =
      PlanBatch({{dir / "src/A.pas", "A.htm"}, {dir / "out/A.htm", "A.htm"}, {dir / "src/B.pas", "B.htm"}},
                dir / "out");
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].error, "refusing to overwrite the source '" + (dir / "out/A.htm") + "' with the page of '" +
                               (dir / "src/A.pas") + "'");
  EXPECT_NE(jobs[1].error.find("is already the page of"), std::string::npos) << jobs[1].error;
  EXPECT_TRUE(jobs[2].error.empty());
}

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
    const std::string name = "U" + std::to_string(i) + ".pas";
    // Every seventh source is missing; sizes vary so workers finish out of order.
    if (i % 7 != 3) WriteFile(dir / name, std::string((i * 7919) % 50000, 'x') + "\nbegin end.\n");
    sources.push_back({dir / name, "U" + std::to_string(i) + ".htm"});
  }
  std::vector<std::string> serialEvents;
  for (unsigned workers : {1u, 4u}) {
    const std::string out = dir / ("out" + std::to_string(workers));
    BatchSettings settings;
    settings.jobs = workers;
    RecordingReporter reporter;
    const BatchSummary summary = RunBatch(PlanBatch(sources, out), settings, reporter);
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
  EXPECT_EQ(serialEvents[7], "failed " + (dir / "U3.pas") + ": cannot open '" + (dir / "U3.pas") +
                                 "': No such file or directory");
}

TEST(RunBatch, StartsNothingOnceInterrupted) {
  TempDir dir;
  WriteFile(dir / "A.pas", "begin end.");
  WriteFile(dir / "B.pas", "begin end.");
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

}  // namespace
}  // namespace vtx::cli
