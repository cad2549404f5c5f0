// Reserved-word lookup: an open-addressing hash table built at compile time
// over the upper-cased entries, probed with the word upper-cased on the fly.
#include "engine/tables.h"

#include <span>

namespace vtx {
namespace {

constexpr std::size_t kLongestWord = 15;
constexpr std::size_t kSlots = 256;  // a power of two, well above 91 entries

constexpr unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// FNV-1a over the upper-cased bytes; cheap and spreads 91 words well.
constexpr std::uint32_t Hash(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) {
    h ^= AsciiUpper(static_cast<unsigned char>(c));
    h *= 16777619u;
  }
  return h;
}

struct WordTable {
  std::span<const std::string_view> words;
  std::array<std::int16_t, kSlots> slot{};

  constexpr explicit WordTable(std::span<const std::string_view> entries) : words(entries) {
    for (auto& s : slot) s = -1;
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::size_t at = Hash(words[i]) & (kSlots - 1);
      while (slot[at] != -1) at = (at + 1) & (kSlots - 1);
      slot[at] = static_cast<std::int16_t>(i);
    }
  }

  int Find(std::string_view word) const {
    if (word.empty() || word.size() > kLongestWord) return -1;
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

constexpr WordTable kReserved(ReservedWords);
constexpr WordTable kDirectives(PropertyDirectives);

constexpr bool EntriesFit() {
  for (std::string_view w : ReservedWords) {
    if (w.size() > kLongestWord) return false;
  }
  return true;
}
static_assert(EntriesFit(), "a reserved word is longer than the lookup allows");

}  // namespace

int ReservedWordIndex(std::string_view word) { return kReserved.Find(word); }

bool IsPropertyDirective(std::string_view word) {
  return kDirectives.Find(word) >= 0;
}

}  // namespace vtx
