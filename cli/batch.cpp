#include "cli/batch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "cli/converter.h"
#include "engine/os/interrupts.h"
#include "engine/paths.h"
#include "engine/text_file.h"

namespace vtx::cli {
namespace {

// The most entries a worker takes at once: enough that a tree of small
// files does not make the workers queue for the lock, few enough that the
// results keep coming in order.
constexpr std::size_t kMostTaken = 16;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The signals that interrupt a batch go to the workers while they run: a
// worker blocked in a read (a slow source) is woken by one and sees the
// interrupt before the next line, whereas a signal taken by the calling
// thread could come too late for it (os::InterruptsToWorkers).
using os::InterruptsToWorkers;

bool Interrupted(const BatchSettings& settings) {
  return settings.interrupt && settings.interrupt->load(std::memory_order_relaxed);
}

Outcome Convert(FileConverter& converter, const Job& job, PageBatch* batch = nullptr) {
  if (!job.error.empty()) return {false, job.error};
  return converter.ConvertToFile(job.source, job.page, job.title, batch);
}

// Records an outcome; false when the batch must end here.
bool Report(const Job& job, const Outcome& outcome, const BatchSettings& settings,
            Reporter& reporter, BatchSummary& summary) {
  if (!outcome.ok && Interrupted(settings)) {
    summary.interrupted = true;
    return false;
  }
  if (outcome.ok) {
    ++summary.written;
    reporter.PageWritten(job);
  } else {
    ++summary.failed;
    reporter.PageFailed(job, outcome.error);
  }
  return true;
}

// The page path with "." and ".." resolved. Paths from a walk have neither,
// and need no work.
std::string PageKeyAsWritten(const std::string& page) {
  bool plain = !page.empty() && page.find("//") == std::string::npos;
  for (std::size_t start = 0; plain && start <= page.size();) {
    std::size_t end = start;
    while (end < page.size() && !IsDirSeparator(page[end])) ++end;
    const std::string_view part = std::string_view(page).substr(start, end - start);
    plain = part != "." && part != "..";
    start = end + 1;
  }
  if (plain) return page;
  return std::filesystem::path(page).lexically_normal().generic_string();
}

// The key two pages are compared by: where the file system ignores letter
// case, two names that differ only in it are one page.
std::string PageKey(const std::string& page) {
  return kNamesIgnoreCase ? AsciiLower(PageKeyAsWritten(page)) : PageKeyAsWritten(page);
}

// Gives sources their jobs in order: the page under the output directory,
// and the refusal of a second source with the same page.
class Planner {
 public:
  explicit Planner(const std::string& outputDir) : outputDir_(outputDir) {}

  // Appends the job of source to jobs, unless it names a file planned already.
  void Add(const SourceFile& source, std::vector<Job>& jobs) {
    Job job;
    job.source = source.path;
    job.page = JoinDirectory(outputDir_, source.page);
    job.title = std::string(FileNamePart(source.path));
    const auto [it, inserted] = firstWithPage_.try_emplace(PageKey(source.page), source.path);
    if (!inserted) {
      const std::string& first = it->second;
      if (first == job.source) return;  // the same path named twice
      const std::optional<FileId> a = FileIdOf(first);
      const std::optional<FileId> b = FileIdOf(job.source);
      if (a && b && *a == *b) return;  // the same file named twice
      job.error = "not converting " + QuotedName(job.source) + ": its page " + QuotedName(job.page) +
                  " is already the page of " + QuotedName(first);
    }
    jobs.push_back(std::move(job));
  }

 private:
  const std::string& outputDir_;
  std::unordered_map<std::string, std::string> firstWithPage_;  // page key -> the source that has it
};

std::string OtherSourceRefusal(const std::string& other, const std::string& source) {
  return "refusing to overwrite the source " + QuotedName(other) + " with the page of " + QuotedName(source);
}

BatchSummary RunSerial(const std::vector<Job>& jobs, const BatchSettings& settings,
                       Reporter& reporter) {
  BatchSummary summary;
  summary.planned = jobs.size();
  FileConverter converter(settings.convert, settings.interrupt);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (Interrupted(settings)) {
      summary.interrupted = true;
      break;
    }
    reporter.Progress(i, jobs.size(), jobs[i]);
    if (!Report(jobs[i], Convert(converter, jobs[i]), settings, reporter, summary)) break;
  }
  return summary;
}

// Workers take entries in order, a few at a time, and convert them side by
// side while the calling thread may still be adding entries; the calling
// thread then reports the results in batch order as they become ready.
// Threads sleep only when there is nothing to do, and are woken only by
// what they wait for, so a tree of small files costs few futex calls.
class ParallelRun final : public PageBatch {
 public:
  // checkTaken: the converters ask this run about page names already taken
  // (and share the page folders made; without it each worker makes its own).
  // signals, when given, holds the interrupts back from the calling thread.
  ParallelRun(const BatchSettings& settings, bool checkTaken,
              const InterruptsToWorkers* signals = nullptr)
      : settings_(settings),
        workers_(std::max(1u, settings.jobs)),
        checkTaken_(checkTaken),
        signals_(signals) {}

  ~ParallelRun() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    workReady_.notify_all();
    threads_.clear();  // joins
  }

  // Appends jobs (moved from) to the batch and starts the workers they need.
  // The jobs of one call are a run (the sources of one folder, which share a
  // page folder): a worker takes its entries from one run at a time.
  void Add(std::vector<Job>& jobs) {
    if (jobs.empty()) return;
    std::size_t waiting;
    std::size_t wake;
    {
      std::lock_guard lock(mutex_);
      for (Job& job : jobs) entries_.push_back({std::move(job), std::nullopt, false});
      entries_[entries_.size() - jobs.size()].startsRun = true;
      waiting = entries_.size() - next_;
      // One sleeper is enough: each worker that takes entries wakes
      // another while some are left, so that no herd wakes for one run.
      wake = std::min<std::size_t>(idle_, 1);
    }
    jobs.clear();
    for (std::size_t i = 0; i < wake; ++i) workReady_.notify_one();
    while (threads_.size() < workers_ && threads_.size() < waiting) {
      {
        std::lock_guard lock(mutex_);
        ++running_;
      }
      threads_.emplace_back([this] { Work(); });
    }
  }

  // No entry follows: the workers end once the entries run out.
  void EndOfJobs() {
    {
      std::lock_guard lock(mutex_);
      allAdded_ = true;
    }
    workReady_.notify_all();
    allKnown_.notify_all();
  }

  // Reports every entry in order, once EndOfJobs was called.
  BatchSummary ReportAll(Reporter& reporter) {
    BatchSummary summary;
    std::unique_lock lock(mutex_);
    const std::size_t total = entries_.size();
    summary.planned = total;
    for (std::size_t i = 0; i < total; ++i) {
      Entry& entry = entries_[i];
      lock.unlock();
      reporter.Progress(i, total, entry.job);
      lock.lock();
      awaited_ = i;
      outcomeReady_.wait(lock, [&] {
        return entry.outcome.has_value() || running_ == 0 || (i >= next_ && Interrupted(settings_));
      });
      awaited_ = kNone;
      if (!entry.outcome) {
        summary.interrupted = true;
        break;
      }
      const Outcome outcome = std::move(*entry.outcome);
      lock.unlock();
      const bool goOn = Report(entry.job, outcome, settings_, reporter, summary);
      lock.lock();
      if (!goOn) break;
    }
    stopping_ = true;
    lock.unlock();
    workReady_.notify_all();
    return summary;
  }

  // The batch's sources by identity are gathered once, when the first page
  // name turns out to be taken, after all entries are known.
  std::optional<std::string> Refusal(const FileId& pageId, const std::string& source) override {
    if (!checkTaken_) return std::nullopt;
    std::unique_lock lock(mutex_);
    allKnown_.wait(lock, [&] { return allAdded_; });
    if (!idsGathered_) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (const std::optional<FileId> id = FileIdOf(entries_[i].job.source)) {
          firstWithId_.try_emplace(std::pair(id->device, id->inode), i);
        }
      }
      idsGathered_ = true;
    }
    const auto found = firstWithId_.find(std::pair(pageId.device, pageId.inode));
    if (found == firstWithId_.end()) return std::nullopt;
    return OtherSourceRefusal(entries_[found->second].job.source, source);
  }

  bool FolderMade(std::string_view folder) override {
    std::lock_guard lock(foldersMutex_);
    return madeFolders_.contains(std::string(folder));
  }

  void AddFolder(std::string_view folder) override {
    std::lock_guard lock(foldersMutex_);
    madeFolders_.emplace(folder);
  }

 private:
  struct Entry {
    Job job;
    std::optional<Outcome> outcome;
    bool startsRun;  // the first of the jobs added together
  };

  void Work() {
    if (signals_) signals_->TakeThem();
    FileConverter converter(settings_.convert, settings_.interrupt);
    PageBatch* const batch = checkTaken_ ? this : nullptr;
    std::vector<Entry*> taking;
    std::vector<Outcome> results;
    taking.reserve(kMostTaken);
    results.reserve(kMostTaken);
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!stopping_ && !Interrupted(settings_) && next_ == entries_.size() && !allAdded_) {
        ++idle_;
        workReady_.wait(lock);
        --idle_;
      }
      if (stopping_ || Interrupted(settings_) || next_ == entries_.size()) break;
      // Large shares while many entries wait, single ones near the end, so
      // that no worker is left with a long tail.
      const std::size_t waiting = entries_.size() - next_;
      std::size_t count = std::clamp<std::size_t>(waiting / (2 * workers_), 1, kMostTaken);
      // Within one run, so that two workers seldom make the same folder.
      for (std::size_t i = 1; i < count; ++i) {
        if (entries_[next_ + i].startsRun) count = i;
      }
      const std::size_t first = next_;
      taking.clear();
      for (std::size_t i = 0; i < count; ++i) taking.push_back(&entries_[next_++]);
      // Wake one more sleeper for what is left, who may wake the next.
      const bool wakeAnother = idle_ > 0 && next_ < entries_.size();
      lock.unlock();
      if (wakeAnother) workReady_.notify_one();

      results.clear();
      for (Entry* entry : taking) {
        // An entry taken but not started before an interrupt is reported
        // as not written, which ends the report there.
        results.push_back(Interrupted(settings_) ? Outcome{false, "interrupted"}
                                                 : Convert(converter, entry->job, batch));
      }

      lock.lock();
      for (std::size_t i = 0; i < count; ++i) taking[i]->outcome = std::move(results[i]);
      if (awaited_ != kNone && awaited_ >= first && awaited_ < first + count) outcomeReady_.notify_one();
    }
    --running_;
    if (running_ == 0 || awaited_ != kNone) outcomeReady_.notify_one();
  }

  const BatchSettings& settings_;
  const unsigned workers_;
  const bool checkTaken_;
  const InterruptsToWorkers* signals_;
  std::mutex mutex_;
  std::condition_variable workReady_;     // workers wait for entries
  std::condition_variable allKnown_;      // Refusal waits for the last entry
  std::condition_variable outcomeReady_;  // the reporter waits for the entry it reports next
  std::deque<Entry> entries_;             // never moved once added
  std::size_t next_ = 0;                  // the first entry no worker has taken
  std::size_t awaited_ = kNone;           // the entry the reporter sleeps on
  unsigned idle_ = 0;                     // workers asleep for want of entries
  unsigned running_ = 0;                  // workers not yet ended
  bool allAdded_ = false;
  bool stopping_ = false;
  bool idsGathered_ = false;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> firstWithId_;
  std::mutex foldersMutex_;  // apart, so that making folders never waits for the entries
  std::unordered_set<std::string> madeFolders_;
  std::vector<std::jthread> threads_;  // touched by the calling thread only
};

}  // namespace

std::vector<Job> PlanBatch(const std::vector<SourceFile>& sources, const std::string& outputDir) {
  std::vector<Job> jobs;
  jobs.reserve(sources.size());
  Planner planner(outputDir);
  for (const SourceFile& source : sources) planner.Add(source, jobs);

  // A page must not replace another source of the batch (one given by a
  // name that looks like a page). A page over its own source is refused by
  // the conversion itself, with its own message.
  std::vector<std::optional<FileId>> sourceIds;
  sourceIds.reserve(jobs.size());
  std::map<std::pair<std::uint64_t, std::uint64_t>, const Job*> sourceById;
  for (const Job& job : jobs) {
    sourceIds.push_back(FileIdOf(job.source));
    if (const std::optional<FileId>& id = sourceIds.back()) {
      sourceById.emplace(std::pair(id->device, id->inode), &job);
    }
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    if (!job.error.empty()) continue;
    const std::optional<FileId> pageId = FileIdOf(job.page);
    if (!pageId) continue;
    const auto found = sourceById.find(std::pair(pageId->device, pageId->inode));
    if (found == sourceById.end() || found->second == &job) continue;
    const std::optional<FileId>& ownId = sourceIds[i];
    if (ownId && *ownId == *pageId) continue;
    job.error = OtherSourceRefusal(found->second->source, job.source);
  }
  return jobs;
}

BatchSummary RunBatch(const std::vector<Job>& jobs, const BatchSettings& settings,
                      Reporter& reporter) {
  if (settings.jobs <= 1 || jobs.size() <= 1) return RunSerial(jobs, settings, reporter);
  ParallelRun run(settings, false);
  std::vector<Job> copy = jobs;
  run.Add(copy);
  run.EndOfJobs();
  return run.ReportAll(reporter);
}

BatchSummary RunTree(SourceWalk& walk, const std::string& outputDir, const BatchSettings& settings,
                     Reporter& reporter) {
  const InterruptsToWorkers signals;  // outlives the workers
  ParallelRun run(settings, true, &signals);
  Planner planner(outputDir);
  std::vector<SourceFile> found;
  std::vector<Job> jobs;
  while (!Interrupted(settings) && walk.Next(found)) {
    for (const SourceFile& source : found) planner.Add(source, jobs);
    found.clear();
    run.Add(jobs);
  }
  run.EndOfJobs();
  return run.ReportAll(reporter);
}

}  // namespace vtx::cli
