// Windows has no iconv: the converter is the table decoder made from GNU
// libc's (code_pages.h), so that a source decodes as on Linux.
#include "engine/os/converter.h"

#include <cerrno>

#include "engine/os/code_pages.h"

namespace vtx::os {
namespace {

CodePageDecoder* Decoder(void* handle) { return static_cast<CodePageDecoder*>(handle); }

bool Result(int error) {
  if (error == 0) return true;
  errno = error;
  return false;
}

}  // namespace

bool Converter::Open(const std::string& encoding) {
  Close();
  handle_ = CodePageDecoder::Open(encoding).release();
  return handle_ != nullptr;
}

void Converter::Close() {
  delete Decoder(handle_);
  handle_ = nullptr;
}

void Converter::Reset() { Decoder(handle_)->Reset(); }

bool Converter::Convert(char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
  const char* from = in;
  const int error = Decoder(handle_)->Convert(from, inLeft, out, outLeft);
  in += from - in;
  return Result(error);
}

bool Converter::Flush(char*& out, std::size_t& outLeft) { return Result(Decoder(handle_)->Flush(out, outLeft)); }

}  // namespace vtx::os
