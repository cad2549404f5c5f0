// Decoding to UTF-8 without an iconv: the single-byte code pages, UTF-16 and
// UTF-32 as GNU libc's iconv decodes them, from tables that
// scripts/make-code-pages took from it (code_pages.inc), for the platforms
// that have no iconv (Windows). Plain code: the Linux build tests it against
// the C library's iconv. One decoder is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vtx::os {

class CodePageDecoder {
 public:
  // The decoder of encoding (iconv's name for it, upper case), in its initial
  // state; null when there is none of that name.
  static std::unique_ptr<CodePageDecoder> Open(std::string_view encoding);

  // As iconv(3) (see converter.h): converts from in to out, moving both on;
  // 0 when all of in was taken, otherwise the reason it stopped (EILSEQ,
  // EINVAL or E2BIG).
  int Convert(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft);
  // Writes the character held back, if any; 0, or E2BIG when out is too small.
  int Flush(char*& out, std::size_t& outLeft);
  // Back to the initial state.
  void Reset();

  // The names Open knows, in ascending order: for the tests.
  static std::size_t NameCount();
  static std::string_view NameAt(std::size_t index);

 private:
  CodePageDecoder() = default;
  int ConvertSingleByte(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft);
  int ConvertUnicode(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft);
  // The table's entry (a data::Joining) for first followed by then, or null.
  const void* Joining(char32_t first, char32_t then) const;
  bool Holds(char32_t c) const;

  // Single-byte code pages: the table, and whether it holds letters back
  // for the accents it joins to them.
  std::uint16_t table_ = 0;
  bool holds_ = false;
  char32_t held_ = 0;  // a letter waiting for the accent that may follow; 0: none
  // UTF-16 and UTF-32.
  bool unicode_ = false;
  unsigned unit_ = 2;        // 2: UTF-16 or UCS-2; 4: UTF-32
  bool surrogates_ = true;   // false for UCS-2, which has no pairs
  bool bigEndian_ = false;
  bool byMark_ = false;      // "UTF-16" and "UTF-32": a mark may say the order
  bool markPending_ = false; // the first unit after a reset is still to be looked at
};

}  // namespace vtx::os
