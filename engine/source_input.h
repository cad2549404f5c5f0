// Opening a source for the html5 page and the site: the decoder over the
// file (or standard input), refused when it cannot be read as text, and the
// observer that ends a page when the user interrupts the run. Nothing here
// keeps state of its own; each DecodedInput is its caller's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/decode.h"
#include "engine/page.h"

namespace vtx {

// The buffer size of each input and output file: large, so that a big source
// costs few system calls.
inline constexpr std::size_t kFileBufferSize = 1 << 20;

// Opens source for decoding (for "-", attaches inputFd, which it does not
// own); returns the message, with input closed, when the source cannot be
// read as text: missing, unreadable, not a regular file, failing while its
// encoding is decided, or binary.
std::optional<std::string> OpenDecoded(DecodedInput& input, const std::string& source, int inputFd,
                                       const EncodingOptions& encoding);

// Ends a page after the current line once interrupt is set.
class InterruptWatch final : public LineObserver {
 public:
  explicit InterruptWatch(const std::atomic<bool>& interrupt) : interrupt_(interrupt) {}
  void OnLine(std::int64_t, std::string_view, std::string_view, bool& stop) override {
    if (interrupt_.load(std::memory_order_relaxed)) stop = true;
  }

 private:
  const std::atomic<bool>& interrupt_;
};

}  // namespace vtx
