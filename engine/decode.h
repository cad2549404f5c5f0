// Decoding for the html5 format: finds the encoding of a source (byte order
// mark, {$codepage} directive, UTF-8 validity, the legacy code page) and
// turns its bytes into UTF-8 through the C library's iconv (on Windows,
// which has none, through tables made from GNU libc's: engine/os/converter.h).
//
// Each object owns its buffers and its iconv descriptor; one object serves one
// thread at a time. Failures to read throw IoError (text_file.h); text that is
// not valid in its encoding never fails: each bad sequence becomes U+FFFD.
// Memory stays at about two buffers whatever the file's size, except for a
// descriptor that cannot seek (a pipe, a terminal): when UTF-8 validity
// decides its encoding, all of it is held in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/page.h"
#include "engine/text_file.h"

namespace vtx {

// How a source's encoding is chosen.
// Names are checked with IsKnownEncoding first: a forced name iconv does not
// know is ignored, a legacy one is taken as cp1252.
struct EncodingOptions {
  // Set by --encoding: the encoding of every source without a byte order
  // mark, whatever its directive says or whether it is valid UTF-8.
  std::string forced;
  // The legacy code page of a source that is none of the others.
  std::string legacy = "cp1252";
};

// What decided a source's encoding.
enum class EncodingReason { kByteOrderMark, kDirective, kValidUtf8, kLegacy, kForced };

struct Detection {
  bool binary = false;         // a NUL byte in the first kBinaryProbe bytes, no UTF-16 mark
  std::string encoding;        // iconv's name of it: "UTF-8", "UTF-16LE", "CP1252", ...
  std::size_t markLength = 0;  // bytes of the byte order mark, which is not text
  EncodingReason reason = EncodingReason::kValidUtf8;
};

// How much of the start of a file the binary test looks at.
inline constexpr std::size_t kBinaryProbe = 8192;

// True when iconv can convert name to UTF-8 (names are case-insensitive,
// "cp1252", "CP437", "iso-8859-2", "utf8" ...).
bool IsKnownEncoding(std::string_view name);

// Lines of a source decoded to UTF-8, cut at CR, CR LF or LF and ending at
// the first Ctrl-Z of the decoded text, as TextInput cuts them. A file that
// fits in the buffer is read once; a larger one whose encoding rests on its
// UTF-8 validity is read twice (checked to its end, then decoded).
class DecodedInput final : public LineSource {
 public:
  // bufferSize: bytes read at a time (16 at least). A {$codepage} directive
  // is looked for in the first bufferSize bytes (kBinaryProbe at least).
  explicit DecodedInput(std::size_t bufferSize = kDefaultBufferSize);
  ~DecodedInput();
  DecodedInput(const DecodedInput&) = delete;
  DecodedInput& operator=(const DecodedInput&) = delete;

  // Opens path (by OpenInputFile, so never waiting on it) and decides its
  // encoding. Fails (and stays closed) for a missing or unreadable file, a
  // directory and anything else that is not a regular file; throws IoError
  // when reading fails while deciding. A descriptor that cannot be read
  // twice (a pipe given to Attach) is held in memory.
  [[nodiscard]] std::error_code Open(const std::string& path, const EncodingOptions& options);
  // The same for a descriptor this object does not own (standard input).
  void Attach(int fd, std::string name, const EncodingOptions& options);

  // What was decided at Open or Attach.
  const Detection& detection() const;
  // Identity of the open file, as TextInput::id().
  std::optional<FileId> id() const;

  // The next line as UTF-8; false when none is left (at once for a binary
  // file). Throws IoError when reading fails or nothing is open.
  bool ReadLine(std::string_view& line) override;
  // True when the last line read was followed by a line end; false when the
  // input ended right after its text (at the end of the file or a Ctrl-Z).
  bool LastLineEnded() const override;

  // Closes the file; errors of a file only read from are ignored.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vtx
