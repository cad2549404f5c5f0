// A perfect hash over the classic page's marked words: the reserved words
// and the property directives, told apart by one multiply, one table load
// and one case-folded compare of at most 16 bytes.
//
// The table is compile-time data (a static_assert proves it has no
// collision), read-only and safe to share between threads. Lookups read 16
// bytes from the word's start: the caller's buffer must have that many.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vtx::words {

// What Classify says of a word that is one of the PropertyDirectives; a
// reserved word gives its ReservedWords index, any other word kNone.
inline constexpr int kDirective = 127;
inline constexpr int kNone = -1;

inline constexpr std::size_t kShortest = 2;   // "AS", "DO", "IF", ...
inline constexpr std::size_t kLongest = 14;   // "IMPLEMENTATION", "INITIALIZATION"
inline constexpr std::size_t kReadBytes = 16;  // what a lookup reads from the word

namespace detail {

constexpr unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The hash reads the first two and last two bytes and the length; with this
// multiplier the 96 words land in 96 different slots of 256 (found by trying
// multipliers until one had no collision).
inline constexpr std::uint64_t kMultiplier = 0xeb07cd6655360e1fULL;
inline constexpr unsigned kSlotBits = 8;

constexpr unsigned Slot(unsigned char first, unsigned char second, unsigned char beforeLast,
                        unsigned char last, std::size_t length) {
  const std::uint64_t key = std::uint64_t{first | 32u} | (std::uint64_t{second | 32u} << 8) |
                            (std::uint64_t{beforeLast | 32u} << 16) |
                            (std::uint64_t{last | 32u} << 24) | (std::uint64_t{length} << 32);
  return static_cast<unsigned>((key * kMultiplier) >> (64 - kSlotBits));
}

struct Entry {
  alignas(16) char text[16] = {};  // lower case, zero-padded
  std::uint8_t length = 0;         // 0: an empty slot
  std::int8_t word = kNone;        // what Classify gives for it
};

struct Table {
  std::array<Entry, std::size_t{1} << kSlotBits> slots{};
  bool perfect = true;

  constexpr Table() {
    auto add = [this](std::string_view text, int word) {
      Entry& e = slots[Slot(static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]),
                            static_cast<unsigned char>(text[text.size() - 2]),
                            static_cast<unsigned char>(text[text.size() - 1]), text.size())];
      if (e.length != 0) perfect = false;
      for (std::size_t i = 0; i < text.size(); ++i) e.text[i] = static_cast<char>(Fold(static_cast<unsigned char>(text[i])));
      e.length = static_cast<std::uint8_t>(text.size());
      e.word = static_cast<std::int8_t>(word);
    };
    for (std::size_t i = 0; i < ReservedWords.size(); ++i) add(ReservedWords[i], static_cast<int>(i));
    for (std::string_view d : PropertyDirectives) add(d, kDirective);
  }
};

inline constexpr Table kTable{};
static_assert(ReservedWords.size() < kDirective && kTable.perfect, "the multiplier no longer gives every marked word a slot of its own");

}  // namespace detail

// What the word [word, word + length) is: a ReservedWords index,
// kDirective or kNone; word must have kReadBytes readable bytes.
inline int Classify(const char* word, std::size_t length) {
  if (length < kShortest || length > kLongest) return kNone;
  const auto* w = reinterpret_cast<const unsigned char*>(word);
  const detail::Entry& e = detail::kTable.slots[detail::Slot(w[0], w[1], w[length - 2], w[length - 1], length)];
  if (e.length != length) return kNone;
#if defined(__SSE2__)
  // Fold A-Z to a-z (and nothing else), compare the 16 bytes, and look only
  // at the first length of them.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word));
  const __m128i fromA = _mm_sub_epi8(v, _mm_set1_epi8('A'));
  const __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(fromA, _mm_set1_epi8(25)), fromA);
  const __m128i folded = _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
  const __m128i same = _mm_cmpeq_epi8(folded, _mm_load_si128(reinterpret_cast<const __m128i*>(e.text)));
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(same)) | (0xFFFFu << length);
  if ((mask & 0xFFFFu) != 0xFFFFu) return kNone;
#else
  for (std::size_t i = 0; i < length; ++i) {
    if (detail::Fold(w[i]) != static_cast<unsigned char>(e.text[i])) return kNone;
  }
#endif
  return e.word;
}

}  // namespace vtx::words
