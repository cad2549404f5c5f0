// For the tests and fuzz targets of the classic block scanner: a byte source
// that hands its bytes out in pieces of chosen sizes (as a pipe or a slow
// file would), and the classic page made the plain way, by the line reader
// and the line highlighter, to compare the scanner's page with.
//
// Header-only and free of GoogleTest, so that fuzz targets use it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/page.h"
#include "engine/tables.h"
#include "engine/text_file.h"

namespace vtx::testing {

// Gives bytes in pieces of the sizes listed, round and round (0: as many as
// asked).
class PieceSource final : public ByteSource {
 public:
  explicit PieceSource(std::string_view bytes, std::vector<std::size_t> pieces = {0})
      : rest_(bytes), pieces_(std::move(pieces)) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t n = pieces_[next_++ % pieces_.size()];
    if (n == 0 || n > size) n = size;
    n = std::min(n, rest_.size());
    std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
  std::vector<std::size_t> pieces_;
  std::size_t next_ = 0;
};

// The classic page of bytes (titled title) as the line reader and the line
// highlighter make it.
inline std::string ReferenceClassicPage(std::string_view bytes, const TagSet& tags, const PageOptions& options = {},
                                        std::string_view title = "Unit1.pas") {
  class Lines final : public LineSource {
   public:
    explicit Lines(TextInput& input) : input_(input) {}
    bool ReadLine(std::string_view& line) override { return input_.ReadLine(line); }

   private:
    TextInput& input_;
  };
  class Text final : public LineSink {
   public:
    void WriteLine(std::string_view line) override {
      text.append(line);
      text += "\r\n";
    }
    std::string text;
  };
  PieceSource source(bytes);
  TextInput input(4096);
  input.AttachSource(source, "memory");
  Lines lines(input);
  Text sink;
  Highlighter highlighter(tags);
  bool stop = false;
  WritePage(highlighter, lines, sink, title, stop, options);
  return sink.text;
}

}  // namespace vtx::testing
