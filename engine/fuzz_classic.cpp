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
#include "tests/support/classic_reference.h"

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

  const std::string reference = vtx::testing::ReferenceClassicPage(bytes, tags, options, "fuzz.pas");

  // Pieces of varied sizes, so that block ends fall everywhere.
  vtx::testing::PieceSource blockBytes(bytes, {piece, 1 + piece % 61, 1 + piece * 7 % 23});
  vtx::ClassicPageStream stream(block);
  vtx::Highlighter blockHighlighter(tags);
  std::string page;
  {
    vtx::StringWindow window(page);
    stream.Write(blockHighlighter, blockBytes, window, "fuzz.pas", options);
  }
  if (page != reference) std::abort();
  return 0;
}
