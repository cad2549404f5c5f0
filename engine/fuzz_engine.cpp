// libFuzzer target: arbitrary bytes through HighlightLine and through a whole
// page, checking the invariants that must hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/highlighter.h"
#include "engine/page.h"

namespace {

class BytesSource final : public vtx::LineSource {
 public:
  explicit BytesSource(std::string_view bytes) : rest_(bytes) {}
  bool ReadLine(std::string_view& line) override {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find_first_of("\r\n");
    line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    return true;
  }

 private:
  std::string_view rest_;
};

class CountingSink final : public vtx::LineSink {
 public:
  void WriteLine(std::string_view line) override {
    ++lines;
    bytes += line.size();
  }
  std::size_t lines = 0;
  std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const vtx::TagSet tags{};

  // One line: the output holds every input byte (translated or not), so it
  // is never shorter than the input, and the four exclusive modes stay so.
  vtx::Highlighter highlighter(tags);
  const std::string html = highlighter.HighlightLine(bytes);
  if (html.size() < bytes.size()) std::abort();
  const vtx::HighlightState& s = highlighter.state();
  if (s.InBraceComment + s.InParenComment + s.InString + s.InCharConst > 1) std::abort();

  // Same bytes through the scanner step by step: the same text.
  vtx::Highlighter stepper(tags);
  if (stepper.HighlightLineByTokens(bytes) != html || !(stepper.state() == highlighter.state())) std::abort();

  // A whole page: the frame adds 17 lines around one line per source line.
  BytesSource source(bytes);
  CountingSink sink;
  bool stop = false;
  vtx::Highlighter pager(tags);
  vtx::WritePage(pager, source, sink, bytes.substr(0, 40), stop);
  if (sink.lines < 17) std::abort();
  return 0;
}
