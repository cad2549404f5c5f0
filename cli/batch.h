// The batch runner: plans which page each source gets, converts the
// sources (on one or several worker threads, already while a tree is still
// being walked) and reports each result, in source order, to the caller.
//
// The runner owns its workers for the length of RunBatch or RunTree and
// joins them before it returns. The Reporter is called on the calling
// thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "cli/converter.h"
#include "cli/sources.h"
#include "engine/page.h"

namespace vtx::cli {

// One entry of a planned batch.
struct Job {
  std::string source;  // path of the source file
  std::string page;    // path of the page file
  std::string title;   // the page's title
  std::string error;   // set when planning already refused the entry
};

// Gives each source its page under outputDir (empty: the current directory).
// Two different sources with the same page keep the first: the second gets
// an error that names both. The same file listed twice is converted once. A
// page that is (by device and inode) another source of the batch is refused.
std::vector<Job> PlanBatch(const std::vector<SourceFile>& sources, const std::string& outputDir);

// Hears about each entry once it is done, in batch order.
class Reporter {
 public:
  virtual void PageWritten(const Job& job) = 0;
  virtual void PageFailed(const Job& job, const std::string& message) = 0;
  // Called before the next entry is waited for; done entries of total.
  virtual void Progress(std::size_t done, std::size_t total, const Job& next) = 0;

 protected:
  ~Reporter() = default;
};

struct BatchSettings {
  ConvertSettings convert;
  unsigned jobs = 1;                             // worker threads; RunBatch runs 1 on the calling thread
  const std::atomic<bool>* interrupt = nullptr;  // once set, no further entry starts
};

struct BatchSummary {
  std::size_t planned = 0;  // entries of the batch, refused ones included
  std::size_t written = 0;
  std::size_t failed = 0;
  bool interrupted = false;  // entries after the interrupt were neither written nor reported
};

// Converts every job and reports each one; never throws for a failed file.
BatchSummary RunBatch(const std::vector<Job>& jobs, const BatchSettings& settings,
                      Reporter& reporter);

// Walks the tree, plans each source as PlanBatch would, and converts what
// the walk has found while it goes on, on settings.jobs workers (a single
// worker too runs beside the walk). The walk reports its own errors as it
// goes; the results follow once it has ended, in batch order, so that its
// messages still come first. A page whose name is taken is checked against
// the batch's other sources only then. Stops walking at an interrupt.
BatchSummary RunTree(SourceWalk& walk, const std::string& outputDir, const BatchSettings& settings,
                     Reporter& reporter);

}  // namespace vtx::cli
