#include "engine/velltext.h"

#include <cerrno>

#include "engine/classic_stream.h"

namespace vtx {
namespace {

constinit TagSet gTags{};
constinit Highlighter gHighlighter{gTags};

class ReaderSource final : public LineSource {
 public:
  explicit ReaderSource(LineReader reader) : reader_(reader) {}
  bool ReadLine(std::string_view& line) override {
    if (!reader_(line_)) return false;
    line = line_;
    return true;
  }

 private:
  LineReader reader_;
  std::string line_;
};

class WriterSink final : public LineSink {
 public:
  explicit WriterSink(LineWriter writer) : writer_(writer) {}
  void WriteLine(std::string_view line) override { writer_(line); }

 private:
  LineWriter writer_;
};

class ProgressObserver final : public LineObserver {
 public:
  explicit ProgressObserver(LineProgress progress) : progress_(progress) {}
  void OnLine(std::int64_t index, std::string_view source, std::string_view html,
              bool& stop) override {
    progress_(static_cast<int>(index), source, html, stop);
  }

 private:
  LineProgress progress_;
};

}  // namespace

TextInput* CurrentInputFile = nullptr;
TextOutput* CurrentOutputFile = nullptr;

TagSet& ModuleTags() { return gTags; }
Highlighter& ModuleHighlighter() { return gHighlighter; }

std::string HighlightLine(std::string_view line) { return gHighlighter.HighlightLine(line); }

void NextToken(std::string_view line, std::size_t& position, std::string& separators,
               std::string& word) {
  gHighlighter.NextToken(line, position, separators, word);
}

std::string ClassifyWord(std::string_view word) { return gHighlighter.ClassifyWord(word); }

void ConvertToHtml(LineReader reader, LineWriter writer, LineProgress progress,
                   std::string_view title, bool& stop, const PageOptions& options) {
  ReaderSource source(reader);
  WriterSink sink(writer);
  ProgressObserver observer(progress);
  WritePage(gHighlighter, source, sink, title, stop, options, progress ? &observer : nullptr);
}

void ConvertTextFile(TextOutput& output, TextInput& input, LineProgress progress,
                     std::string_view title, bool& stop, const PageOptions& options) {
  CurrentOutputFile = &output;
  CurrentInputFile = &input;
  if (progress == nullptr && !stop && output.capacity() >= kMinimumWindow) {
    // Nobody listens line by line, so nothing can stop the page half-way:
    // the block scanner makes the same page straight into the output's
    // buffer. Its blocks are the size of the input's buffer, so that the
    // source is read as far ahead as the caller chose, and no further.
    ClassicPageStream stream(input.capacity());
    TextInputBytes bytes(input);
    TextOutputWindow window(output);
    stream.Write(gHighlighter, bytes, window, title, options);
    window.Done();
    return;
  }
  ConvertToHtml(ReadTextLine, WriteTextLine, progress, title, stop, options);
}

bool ReadTextLine(std::string& line) {
  if (!CurrentInputFile) throw IoError("read", "", EBADF);
  return CurrentInputFile->ReadLine(line);
}

void WriteTextLine(std::string_view line) {
  if (!CurrentOutputFile) throw IoError("write", "", EBADF);
  CurrentOutputFile->WriteLine(line);
}

}  // namespace vtx
