#include "cli/converter.h"

#include "engine/os/files.h"
#include "engine/output_parts.h"
#include "engine/page_file.h"
#include "engine/paths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

namespace vtx::cli {
namespace {

Outcome Failed(std::string message) { return {false, std::move(message)}; }

std::string_view DirectoryOf(std::string_view path) {
  const std::size_t slash = LastDirSeparator(path);
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// Writes page lines, each ending in CR LF, to a TextOutput; a long line goes
// out in parts, so that it is never held whole.
class OutputLines final : public LineSink, public OutputParts {
 public:
  explicit OutputLines(TextOutput& output) : OutputParts(output) {}
  void WriteLine(std::string_view line) override { output().WriteLine(line); }
  PartSink* parts() override { return this; }
};

std::optional<FileId> IdOfDescriptor(int fd, bool regularOnly) {
  os::FileStatus status;
  if (os::StatusOf(fd, status) != 0 || !status.hasIdentity) return std::nullopt;
  if (regularOnly && status.kind != os::FileKind::kRegular) return std::nullopt;
  return FileId{status.device, status.inode};
}

// Makes directory (which may end in a separator) and the parents it lacks, as
// std::filesystem::create_directories does, but without a stat of every
// component: a mkdir that succeeds is all a new folder costs, and only one
// that finds the name taken looks at what is there.
std::error_code MakeDirectories(std::string_view directory, bool* existed = nullptr) {
  if (existed) *existed = false;
  std::string path(directory);
  while (path.size() > 1 && IsDirSeparator(path.back())) path.pop_back();
  if (path.empty()) return {};
  int code = os::MakeDirectory(path);
  if (code == 0) return {};
  if (code == ENOENT) {
    const std::size_t slash = LastDirSeparator(path);
    // Nothing to make above a root ("/", or on Windows a drive's "C:\").
    if (slash == std::string::npos || slash == 0 || (slash == 2 && path[1] == ':' && IsAbsolutePath(path))) {
      return {code, std::generic_category()};
    }
    if (const std::error_code ec = MakeDirectories(std::string_view(path).substr(0, slash))) return ec;
    code = os::MakeDirectory(path);
    if (code == 0) return {};
  }
  if (code != EEXIST && code != EACCES) return {code, std::generic_category()};
  // Windows says "access denied" for a drive's root: what is there decides.
  os::FileStatus status;
  if (const int examined = os::StatusOf(path, true, status); examined != 0) {
    return {code == EACCES ? code : examined, std::generic_category()};
  }
  if (status.kind != os::FileKind::kDirectory) return {code == EACCES ? code : EEXIST, std::generic_category()};
  if (existed) *existed = true;
  return {};
}

}  // namespace

FileConverter::FileConverter(const ConvertSettings& settings, const std::atomic<bool>* interrupt)
    : settings_(settings),
      highlighter_(tags_),
      interrupt_(interrupt),
      classicStream_(settings.format == PageFormat::kClassic ? kFileBufferSize : 64),
      input_(1),  // read in blocks by classicStream_, never by lines
      decoded_(settings.format == PageFormat::kHtml5 ? kFileBufferSize : 1),
      output_(kFileBufferSize) {}

FileConverter::FileConverter(const PageOptions& options, const std::atomic<bool>* interrupt)
    : FileConverter(ConvertSettings{PageFormat::kClassic, options, {}, {}, {}, SourceTree::kUnknown}, interrupt) {}

std::optional<std::string> FileConverter::OpenSource(const std::string& source, int inputFd) {
  const bool standardInput = source == "-";
  const std::string name = standardInput ? "standard input" : source;
  sourceName_ = standardInput ? std::string() : source;
  if (settings_.format == PageFormat::kClassic) {
    if (standardInput) {
      input_.AttachDescriptor(inputFd, name);
    } else if (const std::error_code ec = input_.Open(source)) {
      return FailureText("open", source, ec.value());
    }
    return std::nullopt;
  }
  return OpenDecoded(decoded_, source, inputFd, settings_.encoding);
}

std::optional<FileId> FileConverter::SourceId() const {
  return settings_.format == PageFormat::kClassic ? input_.id() : decoded_.id();
}

void FileConverter::CloseSource() {
  if (settings_.format == PageFormat::kHtml5) return decoded_.Close();
  try {
    input_.Close();
  } catch (const IoError&) {
    // A file only read from has nothing left to lose at close.
  }
}

bool FileConverter::WriteWholePage(std::string_view title, std::string_view heading) {
  OutputLines sink(output_);
  bool stop = false;
  std::optional<InterruptWatch> watch;
  if (interrupt_) watch.emplace(*interrupt_);
  LineObserver* const observer = watch ? &*watch : nullptr;
  if (settings_.format == PageFormat::kHtml5) {
    lexer_.SetStartMode(settings_.mode ? *settings_.mode : DefaultMode(sourceName_, settings_.tree));
    return WriteHtml5Page(lexer_, decoded_, sink, title, heading, stop, settings_.html5, observer);
  }
  // The classic page goes straight from the source's bytes into the output
  // buffer; the interrupt is read after each block.
  TextInputBytes bytes(input_);
  TextOutputWindow window(output_);
  const bool whole = classicStream_.Write(highlighter_, bytes, window, title, settings_.classic, interrupt_);
  window.Done();
  return whole;
}

Outcome FileConverter::ConvertToFile(const std::string& source, const std::string& pagePath,
                                     std::string_view title, PageBatch* batch) {
  if (std::optional<std::string> error = OpenSource(source, -1)) {
    // A source that cannot be read is still not allowed to name a page that
    // is another source: that refusal says more than the failed open. A
    // page that is this very source is left to the failed open.
    if (batch) {
      if (const std::optional<FileId> pageId = FileIdOf(pagePath)) {
        const std::optional<FileId> sourceId = FileIdOf(source);
        if (!sourceId || *sourceId != *pageId) {
          if (std::optional<std::string> refusal = batch->Refusal(*pageId, source)) {
            return Failed(std::move(*refusal));
          }
        }
      }
    }
    return Failed(std::move(*error));
  }
  struct SourceCloser {
    FileConverter& converter;
    ~SourceCloser() { converter.CloseSource(); }
  } closer{*this};

  const std::string_view directory = DirectoryOf(pagePath);
  if (!directory.empty() && directory != madeDirectory_) {
    // Pages of one source directory come one after another: make each
    // directory once, not once per page, nor once per worker.
    if (!batch || !batch->FolderMade(directory)) {
      bool existed = false;
      if (const std::error_code ec = MakeDirectories(directory, &existed)) {
        return Failed(FailureText("create directory", directory, ec.value()));
      }
      // A folder of earlier pages may hold what a killed run left.
      if (existed) RemoveLeftoverPages(std::string(directory));
      if (batch) batch->AddFolder(directory);
    }
    madeDirectory_ = directory;
  }

  // The page is written as a file without a name and named only when it is
  // complete, so that no partial page is ever seen under its name, even
  // after a kill.
  PageFile page;
  if (const std::error_code ec = page.Open(pagePath)) {
    return Failed(FailureText("create", pagePath, ec.value()));
  }
  try {
    output_.AttachDescriptor(page.fd(), pagePath);
    const bool whole = WriteWholePage(title, source);
    output_.Flush();
    output_.Close();
    if (!whole) return Failed("interrupted while writing " + QuotedName(pagePath));
  } catch (const IoError& error) {
    output_.Discard();  // drop whatever the failed page left buffered
    return Failed(error.what());
  } catch (const std::exception& error) {  // a line too long for memory
    output_.Discard();
    return Failed("cannot convert " + QuotedName(source) + ": " + error.what());
  }
  std::error_code ec = page.Publish();
  if (ec == std::errc::file_exists) {
    // Only a name that was already taken can be the source or another file
    // the batch must keep. Links lead here too: stat follows them, and a
    // hard link has the same inode.
    const std::optional<FileId> sourceId = SourceId();
    const std::optional<FileId> pageId = FileIdOf(pagePath);
    if (sourceId && pageId && *sourceId == *pageId) {
      return Failed("refusing to overwrite the source " + QuotedName(source) + " with its own page " +
                    QuotedName(pagePath));
    }
    if (batch && pageId) {
      if (std::optional<std::string> refusal = batch->Refusal(*pageId, source)) {
        return Failed(std::move(*refusal));
      }
    }
    ec = page.Replace();
  }
  if (ec) return Failed(FailureText("write", pagePath, ec.value()));
  return {true, {}};
}

Outcome FileConverter::ConvertToStream(const std::string& source, int inputFd, int outputFd,
                                       std::string_view title) {
  if (std::optional<std::string> error = OpenSource(source, inputFd)) return Failed(std::move(*error));
  // Only a regular file can be both: a terminal or pipe on both ends is fine.
  const std::optional<FileId> sourceId = SourceId();
  const std::optional<FileId> outputId = IdOfDescriptor(outputFd, true);
  if (sourceId && outputId && *sourceId == *outputId) {
    CloseSource();
    return Failed("refusing to write the page of '" + source +
                  "' to standard output: that is the source file itself");
  }
  Outcome outcome{true, {}};
  try {
    output_.AttachDescriptor(outputFd, "standard output");
    if (!WriteWholePage(title, source == "-" ? std::string_view(title) : source)) {
      outcome = Failed("interrupted");
    }
    output_.Flush();
    output_.Close();
  } catch (const IoError& error) {
    output_.Discard();
    outcome = Failed(error.what());
  } catch (const std::exception& error) {
    output_.Discard();
    outcome = Failed("cannot convert " + QuotedName(source) + ": " + error.what());
  }
  CloseSource();
  return outcome;
}

}  // namespace vtx::cli
