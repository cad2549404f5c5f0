#include "engine/scan.h"

#include <gtest/gtest.h>

#include <string>

namespace vtx::scan {
namespace {

// Every byte value at every position of buffers around the 16-byte block
// size, against the plain definition.
TEST(Scan, FindsTheFirstLineEndAndEntityAtAnyPosition) {
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 33u, 40u}) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string text(size, 'a');
        text[at] = static_cast<char>(b);
        const char* begin = text.data();
        const char* end = begin + text.size();
        const bool lineEnd = b == '\r' || b == '\n' || b == 0x1A;
        EXPECT_EQ(FindLineEnd(begin, end), lineEnd ? at : size) << size << " " << at << " " << b;
        const bool entity = HasEntity(static_cast<unsigned char>(b));
        EXPECT_EQ(FindEntity(begin, end), entity ? at : size) << size << " " << at << " " << b;
      }
    }
  }
}

TEST(Scan, SkipsHighBytesWithoutAReference) {
  const std::string text = std::string(20, '\xE9') + "\x82";  // 0xE9 stands for itself
  EXPECT_EQ(FindEntity(text.data(), text.data() + text.size()), 20u);
}

}  // namespace
}  // namespace vtx::scan
