#include "cli/batch.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/converter.h"
#include "engine/paths.h"
#include "engine/text_file.h"

namespace vtx::cli {
namespace {

bool Interrupted(const BatchSettings& settings) {
  return settings.interrupt && settings.interrupt->load(std::memory_order_relaxed);
}

Outcome Convert(FileConverter& converter, const Job& job) {
  if (!job.error.empty()) return {false, job.error};
  return converter.ConvertToFile(job.source, job.page, job.title);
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

BatchSummary RunSerial(const std::vector<Job>& jobs, const BatchSettings& settings,
                       Reporter& reporter) {
  BatchSummary summary;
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

// Workers take entries in order and convert them side by side; the calling
// thread reports the results in batch order as they become ready.
BatchSummary RunParallel(const std::vector<Job>& jobs, const BatchSettings& settings,
                         Reporter& reporter) {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::optional<Outcome>> outcomes(jobs.size());
  std::size_t next = 0;
  bool stopping = false;

  auto work = [&] {
    FileConverter converter(settings.convert, settings.interrupt);
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        if (stopping || next == jobs.size() || Interrupted(settings)) break;
        index = next++;
      }
      Outcome outcome = Convert(converter, jobs[index]);
      std::lock_guard lock(mutex);
      outcomes[index] = std::move(outcome);
      ready.notify_all();
    }
    // Wake the reporter: an entry it waits for may never start now.
    std::lock_guard lock(mutex);
    ready.notify_all();
  };

  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(settings.jobs, jobs.size()));
  std::vector<std::jthread> workers;
  workers.reserve(count);
  for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);

  BatchSummary summary;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    reporter.Progress(i, jobs.size(), jobs[i]);
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return outcomes[i].has_value() || (i >= next && Interrupted(settings)); });
    if (!outcomes[i]) {
      summary.interrupted = true;
      stopping = true;
      break;
    }
    Outcome outcome = std::move(*outcomes[i]);
    lock.unlock();
    if (!Report(jobs[i], outcome, settings, reporter, summary)) {
      std::lock_guard relock(mutex);
      stopping = true;
      break;
    }
  }
  return summary;  // the workers join here
}

}  // namespace

std::vector<Job> PlanBatch(const std::vector<SourceFile>& sources, const std::string& outputDir) {
  std::vector<Job> jobs;
  jobs.reserve(sources.size());
  std::map<std::string, std::size_t> firstWithPage;  // normalized page path -> job index
  for (const SourceFile& source : sources) {
    Job job;
    job.source = source.path;
    job.page = JoinDirectory(outputDir, source.page);
    job.title = std::string(FileNamePart(source.path));
    const std::string key = std::filesystem::path(source.page).lexically_normal().generic_string();
    const auto [it, inserted] = firstWithPage.emplace(key, jobs.size());
    if (!inserted) {
      const Job& first = jobs[it->second];
      if (first.source == job.source) continue;  // the same path named twice
      const std::optional<FileId> a = FileIdOf(first.source);
      const std::optional<FileId> b = FileIdOf(job.source);
      if (a && b && *a == *b) continue;  // the same file named twice
      job.error = "not converting '" + job.source + "': its page '" + job.page +
                  "' is already the page of '" + first.source + "'";
    }
    jobs.push_back(std::move(job));
  }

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
    job.error = "refusing to overwrite the source '" + found->second->source + "' with the page of '" +
                job.source + "'";
  }
  return jobs;
}

BatchSummary RunBatch(const std::vector<Job>& jobs, const BatchSettings& settings,
                      Reporter& reporter) {
  if (settings.jobs <= 1 || jobs.size() <= 1) return RunSerial(jobs, settings, reporter);
  return RunParallel(jobs, settings, reporter);
}

}  // namespace vtx::cli
