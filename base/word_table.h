// A compile-time word table: open addressing over upper-case entries,
// probed with a word upper-cased on the fly, behind a length and
// first-letter filter. The classic page's reserved words and the Pascal
// lexer's words are both tables of this kind. Constant data, built at
// compile time, safe to share between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vtx::detail {

// Reserved-word lookup: an open-addressing hash table built at compile time
// over the upper-case entries, probed with the word upper-cased on the fly.
constexpr std::size_t kSlots = 256;  // a power of two, well above 91 entries

constexpr unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Mixes the length with the first two and the last letter: cheap, and it
// spreads the entries well enough that a miss usually lands on an empty slot.
constexpr std::uint32_t Hash(std::string_view s) {
  const std::uint32_t first = AsciiUpper(static_cast<unsigned char>(s[0]));
  const std::uint32_t second = AsciiUpper(static_cast<unsigned char>(s[1]));
  const std::uint32_t last = AsciiUpper(static_cast<unsigned char>(s[s.size() - 1]));
  return (first * 97u) ^ (second * 13u) ^ (last * 59u) ^ (static_cast<std::uint32_t>(s.size()) * 151u);
}

struct WordTable {
  std::span<const std::string_view> words;
  std::array<std::int16_t, kSlots> slot{};
  std::size_t shortest = SIZE_MAX;
  std::size_t longest = 0;
  // Bit b of starts[n]: some entry of length n begins with the byte 'A' + b.
  // Most words are rejected by this test alone, before any hashing.
  std::array<std::uint32_t, 32> starts{};

  constexpr explicit WordTable(std::span<const std::string_view> entries) : words(entries) {
    for (auto& s : slot) s = -1;
    for (std::size_t i = 0; i < words.size(); ++i) {
      starts[words[i].size()] |= std::uint32_t{1} << (words[i][0] - 'A');
      shortest = words[i].size() < shortest ? words[i].size() : shortest;
      longest = words[i].size() > longest ? words[i].size() : longest;
      std::size_t at = Hash(words[i]) & (kSlots - 1);
      while (slot[at] != -1) at = (at + 1) & (kSlots - 1);
      slot[at] = static_cast<std::int16_t>(i);
    }
  }

  constexpr int Find(std::string_view word) const {
    if (word.size() < shortest || word.size() > longest) return -1;
    const unsigned letter = AsciiUpper(static_cast<unsigned char>(word[0])) - unsigned{'A'};
    if (letter >= 26 || !((starts[word.size()] >> letter) & 1)) return -1;
    for (std::size_t at = Hash(word) & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
      const int index = slot[at];
      if (index < 0) return -1;
      const std::string_view entry = words[static_cast<std::size_t>(index)];
      if (entry.size() == word.size()) {
        std::size_t k = 0;
        while (k < word.size() && AsciiUpper(static_cast<unsigned char>(word[k])) ==
                                      static_cast<unsigned char>(entry[k])) {
          ++k;
        }
        if (k == word.size()) return index;
      }
    }
  }
};

}  // namespace vtx::detail
