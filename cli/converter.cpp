#include "cli/converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vtx::cli {
namespace {

Outcome Failed(std::string message) { return {false, std::move(message)}; }

std::string_view DirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// Reads lines from a TextInput for the page writer.
class InputLines final : public LineSource {
 public:
  explicit InputLines(TextInput& input) : input_(input) {}
  bool ReadLine(std::string_view& line) override { return input_.ReadLine(line); }

 private:
  TextInput& input_;
};

// Writes page lines, each ending in CR LF, to a TextOutput; a long line goes
// out in parts, so that it is never held whole.
class OutputLines final : public LineSink, public PartSink {
 public:
  explicit OutputLines(TextOutput& output) : output_(output) {}
  void WriteLine(std::string_view line) override { output_.WriteLine(line); }
  PartSink* parts() override { return this; }
  void WritePart(std::string_view part) override { output_.Write(part); }

 private:
  TextOutput& output_;
};

// Ends the page after the current line once the interrupt is set.
class InterruptWatch final : public LineObserver {
 public:
  explicit InterruptWatch(const std::atomic<bool>& interrupt) : interrupt_(interrupt) {}
  void OnLine(std::int64_t, std::string_view, std::string_view, bool& stop) override {
    if (interrupt_.load(std::memory_order_relaxed)) stop = true;
  }

 private:
  const std::atomic<bool>& interrupt_;
};

std::optional<FileId> IdOfDescriptor(int fd, bool regularOnly) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (regularOnly && !S_ISREG(st.st_mode))) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A temporary file beside a page; removed unless Commit() renamed it.
class TemporaryPage {
 public:
  ~TemporaryPage() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  std::error_code Create(const std::string& pagePath, unsigned mode) {
    std::string name(pagePath.substr(DirectoryOf(pagePath).size()));
    path_ = std::string(DirectoryOf(pagePath)) + "." + name + ".XXXXXX";
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      const int code = errno;
      path_.clear();
      return {code, std::generic_category()};
    }
    if (::fchmod(fd_, mode) != 0) return {errno, std::generic_category()};
    return {};
  }

  int fd() const { return fd_; }

  // Closes the file and puts it in place of pagePath.
  std::error_code Commit(const std::string& pagePath) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return {errno, std::generic_category()};
    if (::rename(path_.c_str(), pagePath.c_str()) != 0) return {errno, std::generic_category()};
    path_.clear();
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

unsigned CreationModeMask() {
  static const unsigned mask = [] {
    const mode_t old = ::umask(0);
    ::umask(old);
    return static_cast<unsigned>(old);
  }();
  return mask;
}

FileConverter::FileConverter(const PageOptions& options, const std::atomic<bool>* interrupt)
    : highlighter_(tags_),
      options_(options),
      interrupt_(interrupt),
      input_(kFileBufferSize),
      output_(kFileBufferSize),
      fileMode_(0666u & ~CreationModeMask()) {}

bool FileConverter::WriteWholePage(std::string_view title) {
  InputLines source(input_);
  OutputLines sink(output_);
  bool stop = false;
  if (!interrupt_) return WritePage(highlighter_, source, sink, title, stop, options_);
  InterruptWatch watch(*interrupt_);
  return WritePage(highlighter_, source, sink, title, stop, options_, &watch);
}

Outcome FileConverter::ConvertToFile(const std::string& source, const std::string& pagePath,
                                     std::string_view title) {
  if (const std::error_code ec = input_.Open(source)) return Failed(FailureText("open", source, ec.value()));
  struct InputCloser {
    TextInput& input;
    ~InputCloser() {
      try {
        input.Close();
      } catch (const IoError&) {
        // A file only read from has nothing left to lose at close.
      }
    }
  } closer{input_};

  const std::string directory(DirectoryOf(pagePath));
  if (!directory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return Failed(FailureText("create directory", directory, ec.value()));
  }

  // Links lead here too: stat follows them, and a hard link has the same inode.
  const std::optional<FileId> sourceId = input_.id();
  const std::optional<FileId> pageId = FileIdOf(pagePath);
  if (sourceId && pageId && *sourceId == *pageId) {
    return Failed("refusing to overwrite the source '" + source + "' with its own page '" +
                  pagePath + "'");
  }

  TemporaryPage temporary;
  if (const std::error_code ec = temporary.Create(pagePath, fileMode_)) {
    return Failed(FailureText("create", pagePath, ec.value()));
  }
  try {
    output_.AttachDescriptor(temporary.fd(), pagePath);
    const bool whole = WriteWholePage(title);
    output_.Flush();
    output_.Close();
    if (!whole) return Failed("interrupted while writing '" + pagePath + "'");
  } catch (const IoError& error) {
    output_.AttachDescriptor(-1, {});  // drop whatever the failed page left buffered
    return Failed(error.what());
  } catch (const std::exception& error) {  // a line too long for memory
    output_.AttachDescriptor(-1, {});
    return Failed("cannot convert '" + source + "': " + error.what());
  }
  if (const std::error_code ec = temporary.Commit(pagePath)) {
    return Failed(FailureText("write", pagePath, ec.value()));
  }
  return {true, {}};
}

Outcome FileConverter::ConvertToStream(const std::string& source, int inputFd, int outputFd,
                                       std::string_view title) {
  if (source == "-") {
    input_.AttachDescriptor(inputFd, "standard input");
  } else if (const std::error_code ec = input_.Open(source)) {
    return Failed(FailureText("open", source, ec.value()));
  }
  // Only a regular file can be both: a terminal or pipe on both ends is fine.
  const std::optional<FileId> sourceId = input_.id();
  const std::optional<FileId> outputId = IdOfDescriptor(outputFd, true);
  if (sourceId && outputId && *sourceId == *outputId) {
    input_.Close();
    return Failed("refusing to write the page of '" + source +
                  "' to standard output: that is the source file itself");
  }
  Outcome outcome{true, {}};
  try {
    output_.AttachDescriptor(outputFd, "standard output");
    if (!WriteWholePage(title)) outcome = Failed("interrupted");
    output_.Flush();
    output_.Close();
  } catch (const IoError& error) {
    output_.AttachDescriptor(-1, {});
    outcome = Failed(error.what());
  } catch (const std::exception& error) {
    output_.AttachDescriptor(-1, {});
    outcome = Failed("cannot convert '" + source + "': " + error.what());
  }
  try {
    input_.Close();
  } catch (const IoError&) {
  }
  return outcome;
}

}  // namespace vtx::cli
