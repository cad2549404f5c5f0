#include "bench/floor.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace vtx::bench {
namespace {

// What a byte becomes: its own text (length 1) or its entity.
struct Expansion {
  char text[6];
  std::uint8_t size;
};

constexpr std::array<Expansion, 256> MakeTable() {
  std::array<Expansion, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c].text[0] = static_cast<char>(c);
    table[c].size = 1;
  }
  table['<'] = {{'&', 'l', 't', ';'}, 4};
  table['>'] = {{'&', 'g', 't', ';'}, 4};
  table['&'] = {{'&', 'a', 'm', 'p', ';'}, 5};
  return table;
}

constexpr std::array<Expansion, 256> kTable = MakeTable();

constexpr std::string_view kHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>page</title>\n"
    "</head>\n<body>\n<pre><code>";
constexpr std::string_view kFoot = "</code></pre>\n</body>\n</html>\n";

}  // namespace

std::string_view FloorHead() { return kHead; }
std::string_view FloorFoot() { return kFoot; }

std::size_t FloorBody(std::string_view source, char* out) {
  // One lookup and one fixed-size store per byte, through a pointer.
  char* to = out;
  for (const char c : source) {
    const Expansion& e = kTable[static_cast<unsigned char>(c)];
    std::memcpy(to, e.text, 6);
    to += e.size;
  }
  return static_cast<std::size_t>(to - out);
}

}  // namespace vtx::bench
