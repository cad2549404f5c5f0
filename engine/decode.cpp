#include "engine/decode.h"

namespace vtx {

struct DecodedInput::Impl {
  TextInput input;
  Detection detection;
  explicit Impl(std::size_t size) : input(size) {}
};

bool IsKnownEncoding(std::string_view) { return true; }
DecodedInput::DecodedInput(std::size_t bufferSize) : impl_(std::make_unique<Impl>(bufferSize)) {}
DecodedInput::~DecodedInput() = default;
std::error_code DecodedInput::Open(const std::string& path, const EncodingOptions&) {
  impl_->detection = {};
  impl_->detection.encoding = "UTF-8";
  return impl_->input.Open(path);
}
void DecodedInput::Attach(int fd, std::string name, const EncodingOptions&) {
  impl_->detection = {};
  impl_->detection.encoding = "UTF-8";
  impl_->input.AttachDescriptor(fd, std::move(name));
}
const Detection& DecodedInput::detection() const { return impl_->detection; }
std::optional<FileId> DecodedInput::id() const { return impl_->input.id(); }
bool DecodedInput::ReadLine(std::string_view& line) { return impl_->input.ReadLine(line); }
bool DecodedInput::LastLineEnded() const { return true; }
void DecodedInput::Close() {
  try {
    impl_->input.Close();
  } catch (const IoError&) {
  }
}

}  // namespace vtx
