// Byte searches for the engine's hot loops: the first line-end byte of a
// buffer, and the first byte that has a character reference. SSE2 (every
// x86-64 has it) looks at 16 bytes at a time; other targets use the plain
// loop, which gives the same answers.
#pragma once

#include <cstddef>

#include "engine/tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vtx::scan {

// Index of the first CR, LF or Ctrl-Z in [begin, end), or end - begin.
inline std::size_t FindLineEnd(const char* begin, const char* end) {
  const char* p = begin;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i ctrlZ = _mm_set1_epi8('\x1A');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                     _mm_cmpeq_epi8(v, ctrlZ));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n' || *p == '\x1A') break;
  }
  return static_cast<std::size_t>(p - begin);
}

// Index of the first byte of [begin, end) that has a CharEntities row, or
// end - begin.
inline std::size_t FindEntity(const char* begin, const char* end) {
  const char* p = begin;
#if defined(__SSE2__)
  // Candidates: the three ASCII specials, 0x15, and every byte from 0x80 up;
  // a candidate is then checked against the table.
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i section = _mm_set1_epi8('\x15');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i specials = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, section)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(specials) | _mm_movemask_epi8(v));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (HasEntity(static_cast<unsigned char>(p[bit]))) return static_cast<std::size_t>(p - begin) + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; p < end; ++p) {
    if (HasEntity(static_cast<unsigned char>(*p))) break;
  }
  return static_cast<std::size_t>(p - begin);
}

}  // namespace vtx::scan
