// The conversion of a source's legacy encoding to UTF-8 that the decoder runs
// its bytes through, with iconv(3)'s contract. On POSIX it is the C library's
// iconv (converter_posix.cpp); Windows has none, and converter_windows.cpp
// decodes with the tables GNU libc's iconv gave (code_pages.h), so that both
// builds write the same pages. One object is one conversion, used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace vtx::os {

class Converter {
 public:
  Converter() = default;
  ~Converter() { Close(); }
  Converter(Converter&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Converter& operator=(Converter&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Opens the conversion from encoding (iconv's name for it, upper case) to
  // UTF-8 in its initial state. False, with nothing open, when the encoding
  // is not known.
  [[nodiscard]] bool Open(const std::string& encoding);
  bool IsOpen() const { return handle_ != nullptr; }
  void Close();

  // Back to the initial state; whatever the state held is dropped.
  void Reset();
  // Converts from in to out as iconv does, moving both on. False when it
  // stopped early, errno saying why: EILSEQ (in is at a sequence the
  // encoding does not have), EINVAL (in ends inside a sequence) or E2BIG
  // (out has no room for the next character).
  bool Convert(char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft);
  // Writes what the state still holds back (a letter waiting for an accent)
  // and returns to the initial state; false with E2BIG when out is too small.
  bool Flush(char*& out, std::size_t& outLeft);

 private:
  void* handle_ = nullptr;  // iconv_t, or the table decoder
};

}  // namespace vtx::os
