// velltext: the command-line batch converter. Parses the command line, finds
// the sources, runs the batch and turns the results into messages on stderr
// and an exit status (0 every page written, 1 a file failed, 2 bad usage).
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/converter.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/sources.h"
#include "engine/decode.h"
#include "engine/html5_page.h"
#include "engine/os/files.h"
#include "engine/os/interrupts.h"
#include "engine/os/memory.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/text_file.h"
#include "site/site_build.h"

namespace vtx::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

std::atomic<bool> gInterrupted{false};
std::atomic<int> gSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Lets a batch finish the line it is on and remove its temporary page when
// the user interrupts it. A second signal ends the program at once.
void CatchInterrupts() { os::CatchInterrupts(&gInterrupted, &gSignal); }

void Error(const std::string& message) {
  std::fprintf(stderr, "velltext: %s\n", message.c_str());
}

// A bad command line: its message and the hint; returns the exit status.
int UsageError(const std::string& message) {
  Error(message);
  std::fprintf(stderr, "%s\n", kUsageHint);
  return kExitUsage;
}

// Prints results on the program's streams, keeping the progress line out of
// their way.
class ConsoleReporter final : public Reporter {
 public:
  ConsoleReporter(ProgressDisplay& progress, bool verbose) : progress_(progress), verbose_(verbose) {}

  void PageWritten(const Job& job) override {
    if (!verbose_) return;
    progress_.Clear();  // standard output may be the same terminal
    std::printf("%s -> %s\n", ShellEscapedName(job.source).c_str(), ShellEscapedName(job.page).c_str());
    std::fflush(stdout);
  }
  void PageFailed(const Job&, const std::string& message) override {
    progress_.Clear();
    Error(message);
  }
  void Progress(std::size_t done, std::size_t total, const Job& next) override {
    progress_.Show(done, total, next.source);
  }

 private:
  ProgressDisplay& progress_;
  bool verbose_;
};

// Standard output holds the pages or the list of them: losing it is a failure.
bool FlushStdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  Error(FailureText("write", "standard output", errno));
  return false;
}

ConvertSettings SettingsOf(const CliOptions& options) {
  ConvertSettings settings;
  settings.format = options.format;
  settings.classic = PageOptions{options.header, options.footer};
  settings.html5.header = options.header;
  settings.html5.footer = options.footer;
  settings.html5.theme = options.theme;
  settings.html5.cssUrl = options.cssUrl;
  settings.html5.tabSize = options.tabSize;
  settings.encoding.forced = options.encoding;
  settings.mode = options.mode;
  return settings;
}

// Writes the default style sheet where --write-css asks; false after saying
// why it could not.
bool WriteStyleSheet(const std::string& path) {
  TextOutput output;
  if (const std::error_code ec = output.Open(path)) {
    Error(FailureText("create", path, ec.value()));
    return false;
  }
  try {
    output.Write(DefaultStyleSheet());
    output.Close();
  } catch (const IoError& error) {
    output.Discard();
    os::RemoveFile(path);
    Error(error.what());
    return false;
  }
  return true;
}

int ConvertToStdout(const CliOptions& options) {
  const std::string& input = options.inputs.front();
  std::string title = options.hasTitle ? options.title
                      : input == "-"   ? std::string("stdin")
                                       : std::string(FileNamePart(input));
  FileConverter converter(SettingsOf(options));
  const Outcome outcome = converter.ConvertToStream(input, kStandardInput, kStandardOutput, title);
  if (!outcome.ok) {
    Error(outcome.error);
    return kExitFailed;
  }
  return kExitOk;
}

// Makes the output directory (none: the current one) and its parents;
// false after saying why it cannot.
bool MakeOutputDirectory(const std::string& directory) {
  if (directory.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(os::PathOf(directory), ec);
  if (!ec) return true;
  Error("cannot create directory " + QuotedName(directory) + ": " + ec.message());
  return false;
}

// The sources the operands name; each operand or directory that cannot be
// examined is reported and sets status to failed.
std::vector<SourceFile> FindSources(const CliOptions& options, PageFormat format, int& status) {
  return DiscoverSources(
      options.inputs,
      [&](const std::string& m) {
        Error(m);
        status = kExitFailed;
      },
      format);
}

int ConvertBatch(const CliOptions& options) {
  CatchInterrupts();

  int status = kExitOk;
  if (!MakeOutputDirectory(options.outputDir)) return kExitFailed;
  // The walk goes on while the first pages are made; its messages still
  // come before any page's.
  SourceWalk walk(
      options.inputs,
      [&](const std::string& m) {
        Error(m);
        status = kExitFailed;
      },
      options.format);

  BatchSettings settings;
  settings.convert = SettingsOf(options);
  // A tree with Free Pascal's own sources is read as that compiler reads it.
  if (options.format == PageFormat::kHtml5 && !options.mode && HoldsFreePascalSources(options.inputs)) {
    settings.convert.tree = SourceTree::kFreePascal;
  }
  settings.jobs = options.jobs;
  settings.interrupt = &gInterrupted;

  BatchSummary summary;
  {
    ProgressDisplay progress(kStandardError, true, std::chrono::milliseconds(50));
    ConsoleReporter reporter(progress, options.verbose);
    summary = RunTree(walk, options.outputDir, settings, reporter);
  }  // the progress line is cleared here
  if (summary.planned == 0 && status == kExitOk && !summary.interrupted) {
    Error("no Pascal source files found");
  }
  if (!FlushStdout()) status = kExitFailed;
  if (summary.interrupted) {
    Error("interrupted; " + std::to_string(summary.written) + " of " + std::to_string(summary.planned) +
          " pages written");
    return 128 + gSignal.load();
  }
  if (summary.failed > 0) status = kExitFailed;
  return status;
}

// Tells what a site run does, keeping the progress line out of the way.
class SiteConsole final : public site::SiteReporter {
 public:
  SiteConsole(ProgressDisplay& progress, bool verbose) : progress_(progress), verbose_(verbose) {}
  void PageMade(const std::string& source, const std::string& page) override {
    if (!verbose_) return;
    progress_.Clear();
    std::printf("%s -> %s\n", ShellEscapedName(source).c_str(), ShellEscapedName(page).c_str());
  }
  void Failed(const std::string& message) override {
    progress_.Clear();
    Error(message);
  }
  void Warned(const std::string& message) override {
    progress_.Clear();
    Error(message);
  }
  void Progress(std::size_t done, std::size_t total, std::string_view what) override {
    progress_.Show(done, total, what);
  }

 private:
  ProgressDisplay& progress_;
  bool verbose_;
};

// What the top index of a site is called: the folder converted, when one is.
std::string SiteName(const CliOptions& options) {
  if (options.inputs.size() != 1) return "sources";
  std::filesystem::path path = os::PathOf(options.inputs.front()).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  std::string name = os::NameOf(path.filename());
  if (name.empty() || name == "." || name == "..") {
    std::error_code ec;
    name = os::NameOf(std::filesystem::weakly_canonical(path, ec).filename());
  }
  return name.empty() ? std::string("sources") : name;
}

// The folder of the tree that unitPath is, as the site names its files: the
// tree path of a source found below it, less the part below it. Empty when
// no source is below it.
std::string TreeFolderOf(const std::string& unitPath, const std::vector<SourceFile>& sources) {
  std::error_code ec;
  const std::string folder = os::NameOf(std::filesystem::weakly_canonical(os::PathOf(unitPath), ec));
  if (ec || folder.empty()) return {};
  for (const SourceFile& source : sources) {
    const std::string path = os::NameOf(std::filesystem::weakly_canonical(os::PathOf(source.path), ec));
    if (ec || path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/') continue;
    const std::string_view below = std::string_view(path).substr(folder.size() + 1);
    std::string_view tree = source.page;
    if (tree.ends_with(".html")) tree.remove_suffix(5);
    if (tree.size() <= below.size() || !tree.ends_with(below) || tree[tree.size() - below.size() - 1] != '/') {
      continue;
    }
    return std::string(tree.substr(0, tree.size() - below.size() - 1));
  }
  return {};
}

int ConvertSite(const CliOptions& options) {
  CatchInterrupts();
  os::ReturnLargeBlocksToTheSystem();
  int status = kExitOk;
  if (!MakeOutputDirectory(options.outputDir)) return kExitFailed;
  const std::vector<SourceFile> sources = FindSources(options, PageFormat::kHtml5, status);
  if (sources.empty()) {
    if (status == kExitOk) Error("no Pascal source files found");
    return status;
  }
  site::SiteSettings settings;
  const ConvertSettings convert = SettingsOf(options);
  settings.html5 = convert.html5;
  settings.encoding = convert.encoding;
  settings.outputDir = options.outputDir;
  settings.name = SiteName(options);
  settings.jobs = options.jobs;
  settings.interrupt = &gInterrupted;
  settings.target.target = options.target;
  settings.mode = options.mode;
  settings.target.defines = options.defines;
  settings.search = options.search;
  settings.endsProcess = true;  // the process ends when this returns: main returns its status
  for (const std::string& unitPath : options.unitPaths) {
    std::string folder = TreeFolderOf(unitPath, sources);
    if (folder.empty()) return UsageError("--unit-path " + QuotedName(unitPath) + " holds none of the sources");
    settings.target.unitPaths.push_back(std::move(folder));
  }
  std::vector<site::SiteInput> inputs;
  inputs.reserve(sources.size());
  for (const SourceFile& source : sources) inputs.push_back({source.path, source.page});
  site::SiteSummary summary;
  {
    ProgressDisplay progress(kStandardError, true, std::chrono::milliseconds(50));
    SiteConsole console(progress, options.verbose);
    summary = site::BuildSite(inputs, settings, console);
  }
  if (options.verbose && summary.skipped) {
    std::printf("site: %zu pages; nothing changed since the last run\n", summary.pages);
  } else if (options.verbose && !summary.interrupted) {
    const std::string kept =
        summary.reused > 0 ? ", " + std::to_string(summary.reused) + " kept from the last run" : std::string();
    std::printf(
        "site: %zu pages%s; %zu files written, %zu unchanged, %zu removed; %zu of %zu uses entries linked; "
        "%zu includes linked; %zu identifier links; search: %zu declarations, %zu files of %.1f MB\n",
        summary.pages, kept.c_str(), summary.written, summary.unchanged, summary.removed, summary.usesLinked,
        summary.usesEntries, summary.includesLinked, summary.identifierLinks, summary.searchEntries,
        summary.searchFiles, static_cast<double>(summary.searchBytes) / 1e6);
  }
  if (!FlushStdout()) status = kExitFailed;
  if (summary.interrupted) {
    Error("interrupted; the site in " + QuotedName(options.outputDir) + " is not complete");
    return 128 + gSignal.load();
  }
  if (summary.failed > 0) status = kExitFailed;
  return status;
}

int RunVelltext(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParseResult parsed = ParseCommandLine(args);
  switch (parsed.action) {
    case CliAction::kUsageError:
      return UsageError(parsed.error);
    case CliAction::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return FlushStdout() ? kExitOk : kExitFailed;
    case CliAction::kVersion:
      std::printf("velltext %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
      return FlushStdout() ? kExitOk : kExitFailed;
    case CliAction::kConvert:
      break;
  }
  const CliOptions& options = parsed.options;
  if (!options.encoding.empty() && !IsKnownEncoding(options.encoding)) {
    return UsageError("unknown encoding '" + options.encoding +
                      "' (try cp1252, cp437, cp866, iso-8859-2, utf-8)");
  }
  if (!options.writeCss.empty() && !WriteStyleSheet(options.writeCss)) return kExitFailed;
  if (options.inputs.empty()) return kExitOk;  // only the style sheet was asked for
  if (options.site) return ConvertSite(options);
  return options.toStdout ? ConvertToStdout(options) : ConvertBatch(options);
}

}  // namespace
}  // namespace vtx::cli

int main(int argc, char** argv) {
  // Pages and lists go out byte for byte, also where the system's default
  // would turn each LF into CR LF.
  vtx::os::UseBinaryStandardStreams();
  return vtx::cli::RunVelltext(argc, argv);
}
