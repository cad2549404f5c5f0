// libFuzzer target: the classic page of arbitrary bytes made by the block
// scanner must be, byte for byte, the page the line reader and the line
// highlighter make of them, whatever the block size and however the reads
// are cut. The first two bytes choose the block size, the read pattern and
// the tags; the rest is the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/classic_stream.h"
#include "engine/page.h"
#include "engine/text_file.h"

namespace {

class Pieces final : public vtx::ByteSource {
 public:
  Pieces(std::string_view bytes, std::size_t piece) : rest_(bytes), piece_(piece) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t n = piece_ == 0 || piece_ > size ? size : piece_;
    n = n < rest_.size() ? n : rest_.size();
    std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    // Vary the pieces so that block ends fall everywhere.
    if (piece_ != 0) piece_ = piece_ % 61 + 1;
    return n;
  }

 private:
  std::string_view rest_;
  std::size_t piece_;
};

class Lines final : public vtx::LineSource {
 public:
  explicit Lines(vtx::TextInput& input) : input_(input) {}
  bool ReadLine(std::string_view& line) override { return input_.ReadLine(line); }

 private:
  vtx::TextInput& input_;
};

class Text final : public vtx::LineSink {
 public:
  void WriteLine(std::string_view line) override {
    text.append(line);
    text += "\r\n";
  }
  std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t block = 64 + (data[0] & 0x3F) * 37;
  const std::size_t piece = data[1] & 0x3F;
  vtx::TagSet tags;
  if (data[1] & 0x40) {
    tags.KWStart = "";
    tags.StrEnd = "<the longest tag a set may hold";
    tags.CommentStart = "{";
  }
  const vtx::PageOptions options{(data[1] & 0x80) == 0, true};
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  Pieces lineBytes(bytes, 0);
  vtx::TextInput input(256);
  input.AttachSource(lineBytes, "fuzz");
  Lines lines(input);
  Text reference;
  vtx::Highlighter lineHighlighter(tags);
  bool stop = false;
  vtx::WritePage(lineHighlighter, lines, reference, "fuzz.pas", stop, options);

  Pieces blockBytes(bytes, piece);
  vtx::ClassicPageStream stream(block);
  vtx::Highlighter blockHighlighter(tags);
  std::string page;
  {
    vtx::StringWindow window(page);
    stream.Write(blockHighlighter, blockBytes, window, "fuzz.pas", options);
  }
  if (page != reference.text) std::abort();
  return 0;
}
