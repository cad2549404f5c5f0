// Byte classes of the classic scanner, 64 bytes at a time, as bit masks:
// bit i stands for byte i of the block. The classic block scanner finds its
// next word or special byte with one count of trailing zeros instead of a
// byte-by-byte loop.
//
// Three forms give the same masks: SSE2 (every x86-64), AVX2 (for callers
// compiled for it) and plain code for other processors. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/tables.h"

// Code between these is compiled for AVX2, whatever the rest of the file is
// compiled for (the callers choose at run time whether to use it).
#if defined(__clang__)
#define VTX_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define VTX_AVX2_END _Pragma("clang attribute pop")
#else
#define VTX_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VTX_AVX2_END _Pragma("GCC pop_options")
#endif

namespace vtx::masks {

struct CodeMasks {
  std::uint64_t separator;  // one of the 22 separators, or a line end
  std::uint64_t event;      // ' # { a line end, or a byte that may have an entity
  std::uint64_t letter;     // an ASCII letter
  std::uint64_t lineEnd;    // CR, LF or Ctrl-Z
  // The bytes that matter only in some places: ";" (in a property), and
  // "(" and "/" (before "*" and "/").
  std::uint64_t semicolon;
  std::uint64_t paren;
  std::uint64_t star;
  std::uint64_t slash;
};

// True for the bytes that end a line or the input: CR, LF and Ctrl-Z.
constexpr bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n' || c == 0x1A; }

// The classes as the table gives them, for one byte.
constexpr bool IsScanSeparator(unsigned char c) { return IsSeparator(c) || IsLineEnd(c); }
constexpr bool IsEntityCandidate(unsigned char c) {
  return c == '<' || c == '>' || c == '&' || c == 0x15 || c >= 0x80;
}
constexpr bool IsCodeEvent(unsigned char c) {
  return c == '\'' || c == '#' || c == '{' || IsLineEnd(c) || IsEntityCandidate(c);
}
constexpr bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The masks of the 64 bytes at p, byte by byte.
inline CodeMasks ClassifyPlain(const char* p) {
  CodeMasks m{};
  for (unsigned i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    m.semicolon |= std::uint64_t{c == ';'} << i;
    m.paren |= std::uint64_t{c == '('} << i;
    m.star |= std::uint64_t{c == '*'} << i;
    m.slash |= std::uint64_t{c == '/'} << i;
    m.separator |= std::uint64_t{IsScanSeparator(c)} << i;
    m.event |= std::uint64_t{IsCodeEvent(c)} << i;
    m.letter |= std::uint64_t{IsAsciiLetter(c)} << i;
    m.lineEnd |= std::uint64_t{IsLineEnd(c)} << i;
  }
  return m;
}

#if defined(__SSE2__)
namespace detail {

// Bytes of v in [low, low + span]: one subtract, one unsigned minimum, one compare.
inline __m128i InRange(__m128i v, char low, char span) {
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(low));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(span)), d);
}
inline __m128i Is(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

struct Masks16 {
  unsigned separator, event, letter, lineEnd, semicolon, paren, star, slash;
};

// Line ends: CR (0D), LF (0A), Ctrl-Z (1A).
inline __m128i LineEnds(__m128i v) { return _mm_or_si128(Is(v, '\n'), _mm_or_si128(Is(v, '\r'), Is(v, '\x1A'))); }

// The separators: space, " #, ' ( ) * + , -, /, : ; < = >, [ \ ], { | }; and
// the line ends, given as lineEnd.
inline __m128i Separators(__m128i v, __m128i lineEnd) {
  return _mm_or_si128(
      _mm_or_si128(_mm_or_si128(Is(v, ' '), InRange(v, '"', 1)), _mm_or_si128(InRange(v, '\'', 6), Is(v, '/'))),
      _mm_or_si128(_mm_or_si128(InRange(v, ':', 4), InRange(v, '[', 2)), _mm_or_si128(InRange(v, '{', 2), lineEnd)));
}

inline Masks16 Classify16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lineEnd = LineEnds(v);
  const __m128i separator = Separators(v, lineEnd);
  const __m128i event = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(Is(v, '\''), Is(v, '#')), _mm_or_si128(Is(v, '{'), lineEnd)),
      _mm_or_si128(_mm_or_si128(Is(v, '<'), Is(v, '>')), _mm_or_si128(Is(v, '&'), Is(v, '\x15'))));
  const __m128i letter = InRange(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 25);
  const auto bits = [](__m128i x) { return static_cast<unsigned>(_mm_movemask_epi8(x)); };
  // Bytes from 0x80 up are events by their top bit.
  return {bits(separator), bits(event) | bits(v),    bits(letter),       bits(lineEnd),
          bits(Is(v, ';')), bits(Is(v, '(')), bits(Is(v, '*')), bits(Is(v, '/'))};
}

// Bit k set when byte p[k] is a separator or a line end, for k < 16.
inline unsigned SeparatorBits16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(Separators(v, LineEnds(v))));
}

}  // namespace detail

inline CodeMasks ClassifySse2(const char* p) {
  CodeMasks m{};
  for (unsigned k = 0; k < 4; ++k) {
    const detail::Masks16 q = detail::Classify16(p + 16 * k);
    const unsigned shift = 16 * k;
    m.separator |= std::uint64_t{q.separator} << shift;
    m.event |= std::uint64_t{q.event} << shift;
    m.letter |= std::uint64_t{q.letter} << shift;
    m.lineEnd |= std::uint64_t{q.lineEnd} << shift;
    m.semicolon |= std::uint64_t{q.semicolon} << shift;
    m.paren |= std::uint64_t{q.paren} << shift;
    m.star |= std::uint64_t{q.star} << shift;
    m.slash |= std::uint64_t{q.slash} << shift;
  }
  return m;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
namespace detail {

#define VTX_AVX2 __attribute__((target("avx2"), always_inline)) inline

VTX_AVX2 __m256i InRange32(__m256i v, char low, char span) {
  const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8(low));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(span)), d);
}
VTX_AVX2 __m256i Is32(__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }
VTX_AVX2 __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }

VTX_AVX2 void Classify32(const char* p, CodeMasks& m, unsigned shift) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i lineEnd = Or(Is32(v, '\n'), Or(Is32(v, '\r'), Is32(v, '\x1A')));
  const __m256i sep = Or(Or(Or(Is32(v, ' '), InRange32(v, '"', 1)), Or(InRange32(v, '\'', 6), Is32(v, '/'))),
                         Or(Or(InRange32(v, ':', 4), InRange32(v, '[', 2)), Or(InRange32(v, '{', 2), lineEnd)));
  const __m256i evt = Or(Or(Or(Is32(v, '\''), Is32(v, '#')), Or(Is32(v, '{'), lineEnd)),
                         Or(Or(Is32(v, '<'), Is32(v, '>')), Or(Is32(v, '&'), Is32(v, '\x15'))));
  const __m256i let = InRange32(Or(v, _mm256_set1_epi8(0x20)), 'a', 25);
  const auto bits = [](__m256i x) __attribute__((target("avx2"))) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(x))};
  };
  m.separator |= bits(sep) << shift;
  m.event |= (bits(evt) | bits(v)) << shift;
  m.letter |= bits(let) << shift;
  m.lineEnd |= bits(lineEnd) << shift;
  m.semicolon |= bits(Is32(v, ';')) << shift;
  m.paren |= bits(Is32(v, '(')) << shift;
  m.star |= bits(Is32(v, '*')) << shift;
  m.slash |= bits(Is32(v, '/')) << shift;
}

}  // namespace detail

VTX_AVX2 CodeMasks ClassifyAvx2(const char* p) {
  CodeMasks m{};
  detail::Classify32(p, m, 0);
  detail::Classify32(p + 32, m, 32);
  return m;
}

#undef VTX_AVX2
#endif

// Index of the first separator or line end among the 16 bytes at p (all
// readable), or 16.
inline unsigned FirstSeparator16(const char* p) {
#if defined(__SSE2__)
  return static_cast<unsigned>(__builtin_ctz(detail::SeparatorBits16(p) | 0x10000u));
#else
  unsigned k = 0;
  while (k < 16 && !IsScanSeparator(static_cast<unsigned char>(p[k]))) ++k;
  return k;
#endif
}

// Index of the first byte of [p, end) that is stop, a line end or may have
// an entity; end - p when there is none. Reads nothing past end.
inline std::size_t FindTextStop(const char* p, const char* end, char stop) {
  const char* q = p;
#if defined(__SSE2__)
  const __m128i s = _mm_set1_epi8(stop);
  for (; end - q >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, s), detail::Is(v, '\n')),
                     _mm_or_si128(detail::Is(v, '\r'), detail::Is(v, '\x1A'))),
        _mm_or_si128(_mm_or_si128(detail::Is(v, '<'), detail::Is(v, '>')),
                     _mm_or_si128(detail::Is(v, '&'), detail::Is(v, '\x15'))));
    const int mask = _mm_movemask_epi8(hit) | _mm_movemask_epi8(v);
    if (mask != 0) return static_cast<std::size_t>(q - p) + static_cast<unsigned>(__builtin_ctz(mask));
  }
#endif
  for (; q < end; ++q) {
    const auto c = static_cast<unsigned char>(*q);
    if (c == static_cast<unsigned char>(stop) || IsLineEnd(c) || IsEntityCandidate(c)) break;
  }
  return static_cast<std::size_t>(q - p);
}

}  // namespace vtx::masks
