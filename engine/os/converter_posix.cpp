// The C library's iconv, behind the converter the decoder uses.
#include "engine/os/converter.h"

#include <iconv.h>

#include <cstdint>

namespace vtx::os {
namespace {

// Each method passes its work to one iconv descriptor, kept in handle_ as a plain pointer.
// iconv_open reports failure with -1, not null, so Open stores only a good descriptor and null
// keeps meaning closed. Converting, flushing and resetting need a successful Open first.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

iconv_t Cd(void* handle) { return static_cast<iconv_t>(handle); }

}  // namespace

bool Converter::Open(const std::string& encoding) {
  Close();
  const iconv_t cd = ::iconv_open("UTF-8", encoding.c_str());
  if (cd == kNoConverter) return false;
  handle_ = cd;
  return true;
}

void Converter::Close() {
  if (handle_ != nullptr) ::iconv_close(Cd(handle_));
  handle_ = nullptr;
}

void Converter::Reset() { ::iconv(Cd(handle_), nullptr, nullptr, nullptr, nullptr); }

bool Converter::Convert(char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
  return ::iconv(Cd(handle_), &in, &inLeft, &out, &outLeft) != kFailed;
}

bool Converter::Flush(char*& out, std::size_t& outLeft) {
  // Null input with a real output writes out what is held back; Reset passes no output, so there
  // it is dropped.
  return ::iconv(Cd(handle_), nullptr, nullptr, &out, &outLeft) != kFailed;
}

}  // namespace vtx::os
