// Decoding sources to UTF-8. The bytes of a file are read into the buffer of
// the TextInput that cuts the lines (through ByteSource), and whatever can be
// judged or passed on there is: valid UTF-8 never leaves that buffer. Other
// encodings go through a raw buffer of their own and iconv (or, where the
// platform has none, what engine/os/converter.h puts in its place).
#include "engine/decode.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/os/converter.h"
#include "engine/os/files.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vtx {
namespace {

// Room enough for anything iconv writes for one input character, and for a
// U+FFFD: smaller buffers asked for are raised to this.
constexpr std::size_t kMinimumBuffer = 16;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr char kCtrlZ = '\x1A';
constexpr std::size_t kLongestName = 64;

// ---- UTF-8 validity --------------------------------------------------------

enum class Utf8Status { kValid, kIncomplete, kInvalid };

struct Utf8Scan {
  std::size_t valid;      // bytes of whole, valid sequences from the start
  Utf8Status status;      // what follows them
  std::size_t badLength;  // kInvalid: the bytes one U+FFFD stands for; kIncomplete: the rest
};

// Checks [data, data + size) as strict UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF) up to its first fault. A sequence cut
// short by the end is kIncomplete: the caller may have more bytes for it.
// An invalid sequence stands for as many bytes as began a valid one.
Utf8Scan ScanUtf8(const char* data, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < size) {
#if defined(__SSE2__)
    while (size - i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const int high = _mm_movemask_epi8(v);
      if (high != 0) {
        i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
        break;
      }
      i += 16;
    }
    if (i == size) break;
#endif
    // Byte by byte through a stretch of non-ASCII text, back to 16 at a time
    // after 8 ASCII bytes in a row: going back after every character costs
    // more than it saves in Cyrillic or Greek.
    for (std::size_t ascii = 0; i < size && ascii < 8;) {
      const unsigned lead = p[i];
      if (lead < 0x80) {
        ++i;
        ++ascii;
        continue;
      }
      ascii = 0;
      // The common forms first: two bytes, and three without the E0 and ED
      // special cases.
      if (lead >= 0xC2 && lead < 0xE0 && size - i >= 2 && (p[i + 1] & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      if (lead > 0xE0 && lead < 0xF0 && lead != 0xED && size - i >= 3 && (p[i + 1] & 0xC0) == 0x80 &&
          (p[i + 2] & 0xC0) == 0x80) {
        i += 3;
        continue;
      }
      std::size_t trail;
      unsigned low = 0x80;
      unsigned high = 0xBF;
      if (lead < 0xC2) {
        return {i, Utf8Status::kInvalid, 1};  // a trail byte, or an overlong lead
      } else if (lead < 0xE0) {
        trail = 1;
      } else if (lead < 0xF0) {
        trail = 2;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates
      } else if (lead < 0xF5) {
        trail = 3;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
      } else {
        return {i, Utf8Status::kInvalid, 1};
      }
      for (std::size_t k = 1; k <= trail; ++k) {
        if (i + k == size) return {i, Utf8Status::kIncomplete, size - i};
        const unsigned next = p[i + k];
        if (next < low || next > high) return {i, Utf8Status::kInvalid, k};
        low = 0x80;
        high = 0xBF;
      }
      i += trail + 1;
    }
  }
  return {size, Utf8Status::kValid, 0};
}

struct Step {
  std::size_t consumed;
  std::size_t produced;
};

// Copies UTF-8 from in to out, each invalid sequence as U+FFFD. Stops when
// out is full, or before a sequence cut short by the end of in unless final
// (then it too is one U+FFFD).
Step RepairUtf8(const char* in, std::size_t size, char* out, std::size_t room, bool final) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < size) {
    const Utf8Scan scan = ScanUtf8(in + i, size - i);
    std::size_t take = std::min(scan.valid, room - o);
    // A full out ends at a whole sequence: the next call scans from a lead.
    if (take < scan.valid) {
      while (take > 0 && (static_cast<unsigned char>(in[i + take]) & 0xC0) == 0x80) --take;
    }
    std::memcpy(out + o, in + i, take);
    i += take;
    o += take;
    if (take < scan.valid || scan.status == Utf8Status::kValid) break;
    if (scan.status == Utf8Status::kIncomplete && !final) break;
    if (room - o < kReplacement.size()) break;
    std::memcpy(out + o, kReplacement.data(), kReplacement.size());
    o += kReplacement.size();
    i += scan.badLength;
  }
  return {i, o};
}

// Bytes of ASCII at the start of [p, p + size).
std::size_t AsciiPrefix(const char* p, std::size_t size) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; size - i >= 16; i += 16) {
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
  }
#endif
  while (i < size && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// Bytes from p up to the next 16 ASCII bytes in a row (looked for in steps of
// 16), or size: a stretch worth one iconv call, ASCII inside it included.
std::size_t UntilAsciiBlock(const char* p, std::size_t size) {
  std::size_t i = 16;
#if defined(__SSE2__)
  for (; i < size && size - i >= 16; i += 16) {
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0) return i;
  }
#else
  for (; i < size && size - i >= 16; i += 16) {
    if (AsciiPrefix(p + i, 16) == 16) return i;
  }
#endif
  return size;
}

// True when the converter (in its initial state, left there) takes every
// byte as a character of its own, each ASCII byte as itself and none kept
// back to combine with the next: ASCII can then be copied past iconv. True
// for the single-byte code pages; false for UTF-16, the multi-byte and the
// stateful encodings, and those that combine accents (cp1258).
bool IsAsciiTransparent(os::Converter& cd) {
  bool transparent = true;
  for (unsigned b = 0; b < 256 && transparent; ++b) {
    char in = static_cast<char>(b);
    char out[16];
    char* inAt = &in;
    std::size_t inLeft = 1;
    char* outAt = out;
    std::size_t outLeft = sizeof out;
    cd.Reset();
    const bool converted = cd.Convert(inAt, inLeft, outAt, outLeft);
    const std::size_t produced = sizeof out - outLeft;
    if (b < 0x80) {
      transparent = converted && produced == 1 && out[0] == in;
    } else {
      transparent = converted ? produced > 0 : errno == EILSEQ;
    }
  }
  cd.Reset();
  return transparent;
}

// ---- Names -----------------------------------------------------------------

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

// The name iconv knows an encoding by: upper case, with the spellings of
// Free Pascal that iconv lacks mapped ("utf8", "8859-5"). Empty when name
// cannot be an encoding's name (iconv would read "//" as options).
std::string IconvName(std::string_view name) {
  while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  if (name.empty() || name.size() > kLongestName) return {};
  std::string upper;
  for (char c : name) {
    if (!IsNameChar(c)) return {};
    upper += Upper(c);
  }
  if (upper == "UTF8") return "UTF-8";
  if (upper.size() > 5 && upper.compare(0, 4, "8859") == 0 && (upper[4] == '-' || upper[4] == '_') &&
      std::all_of(upper.begin() + 5, upper.end(), IsDigit)) {
    return "ISO-8859-" + upper.substr(5);
  }
  return upper;
}

// Bytes iconv skips past one it cannot decode: a whole code unit.
std::size_t UnitOf(std::string_view name) {
  for (std::string_view wide : {"UTF-16", "UTF16", "UCS-2", "UCS2", "UNICODE"}) {
    if (name.substr(0, wide.size()) == wide) return 2;
  }
  for (std::string_view wide : {"UTF-32", "UTF32", "UCS-4", "UCS4", "WCHAR_T"}) {
    if (name.substr(0, wide.size()) == wide) return 4;
  }
  return 1;
}

bool StartsWithWord(std::string_view text, std::size_t at, std::string_view lowerWord) {
  if (text.size() - at < lowerWord.size()) return false;
  for (std::size_t k = 0; k < lowerWord.size(); ++k) {
    if (Upper(text[at + k]) != Upper(lowerWord[k])) return false;
  }
  return true;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// The name in the first {$codepage NAME} or (*$codepage NAME*) of text, any
// letter case, blanks around the name; empty when there is none.
std::string_view FindCodepageDirective(std::string_view text) {
  constexpr std::string_view kWord = "codepage";
  std::size_t at = 0;
  while ((at = text.find('$', at)) != std::string_view::npos) {
    const std::size_t dollar = at++;
    const bool brace = dollar >= 1 && text[dollar - 1] == '{';
    const bool paren = dollar >= 2 && text[dollar - 2] == '(' && text[dollar - 1] == '*';
    if ((!brace && !paren) || !StartsWithWord(text, dollar + 1, kWord)) continue;
    const std::size_t afterWord = dollar + 1 + kWord.size();
    const std::size_t nameStart = SkipBlanks(text, afterWord);
    if (nameStart == afterWord) continue;  // {$codepagefoo} is some other directive
    std::size_t nameEnd = nameStart;
    while (nameEnd < text.size() && IsNameChar(text[nameEnd])) ++nameEnd;
    if (nameEnd == nameStart) continue;
    const std::string_view rest = text.substr(SkipBlanks(text, nameEnd));
    if (brace ? rest.substr(0, 1) == "}" : rest.substr(0, 2) == "*)") {
      return text.substr(nameStart, nameEnd - nameStart);
    }
  }
  return {};
}

}  // namespace

bool IsKnownEncoding(std::string_view name) {
  const std::string iconvName = IconvName(name);
  if (iconvName.empty()) return false;
  if (iconvName == "UTF-8") return true;
  os::Converter cd;
  return cd.Open(iconvName);
}

// ---- DecodedInput ------------------------------------------------------------

struct DecodedInput::Impl final : ByteSource {
  enum class Mode {
    kNothing,      // binary: no text at all
    kPassThrough,  // known to be valid UTF-8: the bytes as they are
    kCheckUtf8,    // said to be UTF-8: checked, faults repaired
    kIconv,        // anything else
  };

  explicit Impl(std::size_t bufferSize)
      : capacity_(std::max(bufferSize, kMinimumBuffer)), input_(capacity_) {}
  ~Impl() {
    if (ownsFd_ && fd_ >= 0) os::Close(fd_);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void Start(int newFd, bool owns, std::string newName, const EncodingOptions& newOptions);
  void Stop();
  std::size_t Read(char* out, std::size_t size) override;

  std::size_t RawRead(char* buffer, std::size_t size);
  std::size_t FdRead(char* buffer, std::size_t size);
  std::size_t ReadFull(char* buffer, std::size_t size);
  std::size_t First(char* out, std::size_t size);
  void Decide(const char* head, std::size_t size, bool whole);
  bool Choose(std::string_view chosen);
  bool OpenConverter(const std::string& iconvName);
  bool TextIsUtf8(const char* head, std::size_t size, bool ended);
  bool RestIsUtf8(const char* tail, std::size_t tailSize);
  std::size_t KeepValidUtf8(char* out, std::size_t size);
  std::size_t ProduceUtf8(char* out, std::size_t size);
  std::size_t ProduceIconv(char* out, std::size_t size);
  Step Convert(const char* in, std::size_t size, char* out, std::size_t room, bool final);
  void Refill();

  const std::size_t capacity_;
  TextInput input_;
  int fd_ = -1;
  bool ownsFd_ = false;
  std::string name_;
  std::optional<FileId> fileId_;
  EncodingOptions options_;
  Detection detection_;
  Mode mode_ = Mode::kNothing;
  bool decided_ = false;
  bool lastEnded_ = true;

  // Bytes read but not yet decoded: raw[rawBegin, rawEnd); rawEnded once
  // nothing more is to come.
  std::unique_ptr<char[]> raw_;
  std::size_t rawCapacity_ = 0;
  std::size_t rawBegin_ = 0;
  std::size_t rawEnd_ = 0;
  bool rawEnded_ = false;

  // What a descriptor that cannot seek gave while its encoding was decided,
  // given again before the descriptor is read further.
  std::string held_;
  std::size_t heldAt_ = 0;
  bool fdEnded_ = false;
  // A regular file's size as Open saw it (-1: not known), and the bytes of
  // it not read yet: once they are in, the end is known without one more
  // read.
  std::int64_t fileSize_ = -1;
  std::int64_t left_ = -1;

  os::Converter cd_;
  std::string cdName_;  // kept open for the next file in the same encoding
  std::size_t unit_ = 1;
  bool asciiTransparent_ = false;  // ASCII may be copied past iconv
};

void DecodedInput::Impl::Start(int newFd, bool owns, std::string newName,
                               const EncodingOptions& newOptions) {
  fd_ = newFd;
  ownsFd_ = owns;
  name_ = std::move(newName);
  options_ = newOptions;
  detection_ = {};
  mode_ = Mode::kNothing;
  decided_ = false;
  lastEnded_ = true;
  rawBegin_ = rawEnd_ = 0;
  rawEnded_ = false;
  held_.clear();
  heldAt_ = 0;
  fdEnded_ = false;
  left_ = fileSize_;
  input_.AttachSource(*this, name_);
  // The first fill reads the start of the file and decides its encoding.
  input_.AtEnd();
}

void DecodedInput::Impl::Stop() {
  input_.Close();
  if (ownsFd_ && fd_ >= 0) os::Close(fd_);
  fd_ = -1;
  ownsFd_ = false;
  fileId_.reset();
  fileSize_ = left_ = -1;
  std::string().swap(held_);
  heldAt_ = 0;
}

std::size_t DecodedInput::Impl::RawRead(char* buffer, std::size_t size) {
  if (heldAt_ < held_.size()) {
    const std::size_t take = std::min(size, held_.size() - heldAt_);
    std::memcpy(buffer, held_.data() + heldAt_, take);
    heldAt_ += take;
    if (heldAt_ == held_.size()) {
      std::string().swap(held_);
      heldAt_ = 0;
    }
    return take;
  }
  return FdRead(buffer, size);
}

std::size_t DecodedInput::Impl::FdRead(char* buffer, std::size_t size) {
  // Once a terminal has said end of file, asking again would wait for more.
  if (fdEnded_) return 0;
  if (fd_ < 0) throw IoError("read", name_, EBADF);
  const std::size_t got = ReadUpToSize(fd_, buffer, size, left_, name_);
  if (got == 0) fdEnded_ = true;
  return got;
}

std::size_t DecodedInput::Impl::ReadFull(char* buffer, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const std::size_t got = RawRead(buffer + have, size - have);
    if (got == 0) break;
    have += got;
  }
  return have;
}

std::size_t DecodedInput::Impl::Read(char* out, std::size_t size) {
  if (!decided_) return First(out, size);
  switch (mode_) {
    case Mode::kNothing:
      return 0;
    case Mode::kPassThrough:
      if (rawBegin_ < rawEnd_) {
        const std::size_t take = std::min(size, rawEnd_ - rawBegin_);
        std::memcpy(out, raw_.get() + rawBegin_, take);
        rawBegin_ += take;
        return take;
      }
      return RawRead(out, size);
    case Mode::kCheckUtf8:
      return ProduceUtf8(out, size);
    case Mode::kIconv:
      return ProduceIconv(out, size);
  }
  return 0;
}

// The first fill: the start of the file goes straight into the line
// buffer, is judged there and, when it is UTF-8, stays there.
std::size_t DecodedInput::Impl::First(char* out, std::size_t size) {
  decided_ = true;
  if (!raw_) {
    rawCapacity_ = std::max(capacity_, kBinaryProbe);
    raw_.reset(new char[rawCapacity_]);
  }
  // The binary test needs kBinaryProbe bytes even from a small buffer.
  const bool inPlace = size >= kBinaryProbe;
  char* head = inPlace ? out : raw_.get();
  const std::size_t headSize = inPlace ? size : rawCapacity_;
  const std::size_t got = ReadFull(head, headSize);
  const bool whole = got < headSize;
  Decide(head, got, whole);
  if (whole) rawEnded_ = true;
  const std::size_t mark = detection_.markLength;
  if (mode_ == Mode::kNothing) return 0;
  if (!inPlace) {
    rawBegin_ = mark;
    rawEnd_ = got;
    return Read(out, size);
  }
  switch (mode_) {
    case Mode::kPassThrough:
      return got;
    case Mode::kCheckUtf8: {
      std::memmove(out, out + mark, got - mark);
      const std::size_t keep = KeepValidUtf8(out, got - mark);
      return keep > 0 ? keep : ProduceUtf8(out, size);
    }
    default:
      std::memcpy(raw_.get(), out + mark, got - mark);
      rawBegin_ = 0;
      rawEnd_ = got - mark;
      return ProduceIconv(out, size);
  }
}

void DecodedInput::Impl::Decide(const char* head, std::size_t size, bool whole) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(head);
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    detection_.markLength = 3;
    detection_.encoding = "UTF-8";
  } else if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    detection_.markLength = 2;
    detection_.encoding = "UTF-16LE";
  } else if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    detection_.markLength = 2;
    detection_.encoding = "UTF-16BE";
  }
  const bool utf16Mark = detection_.markLength == 2;
  detection_.binary = !utf16Mark && std::memchr(head, 0, std::min(size, kBinaryProbe)) != nullptr;

  // The text ends at the first Ctrl-Z: what follows it decides nothing.
  const void* ctrlZ = std::memchr(head, kCtrlZ, size);
  const std::size_t textSize =
      ctrlZ != nullptr ? static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - head) : size;
  if (detection_.markLength > 0) {
    detection_.reason = EncodingReason::kByteOrderMark;
    if (!Choose(detection_.encoding)) {
      // iconv cannot read UTF-16: give the bytes as UTF-8, repaired.
      detection_.encoding = "UTF-8";
      mode_ = Mode::kCheckUtf8;
    }
  } else if (!options_.forced.empty() && Choose(options_.forced)) {
    detection_.reason = EncodingReason::kForced;
  } else if (const std::string_view directive = FindCodepageDirective(std::string_view(head, textSize));
             !directive.empty() && Choose(directive)) {
    detection_.reason = EncodingReason::kDirective;
  } else if (TextIsUtf8(head, textSize, whole || ctrlZ != nullptr)) {
    detection_.reason = EncodingReason::kValidUtf8;
    detection_.encoding = "UTF-8";
    mode_ = Mode::kPassThrough;
  } else {
    detection_.reason = EncodingReason::kLegacy;
    if (!Choose(options_.legacy) && !Choose("CP1252")) {
      detection_.encoding = "UTF-8";
      mode_ = Mode::kCheckUtf8;
    }
  }
  if (detection_.binary) mode_ = Mode::kNothing;
}

// Takes chosen as the encoding when iconv knows it (or it is UTF-8, which
// needs no iconv); false otherwise.
bool DecodedInput::Impl::Choose(std::string_view chosen) {
  const std::string iconvName = IconvName(chosen);
  if (iconvName.empty()) return false;
  if (iconvName == "UTF-8") {
    mode_ = Mode::kCheckUtf8;
  } else if (OpenConverter(iconvName)) {
    mode_ = Mode::kIconv;
  } else {
    return false;
  }
  detection_.encoding = iconvName;
  return true;
}

bool DecodedInput::Impl::OpenConverter(const std::string& iconvName) {
  if (cd_.IsOpen() && cdName_ == iconvName) {
    cd_.Reset();  // back to the initial state
    return true;
  }
  os::Converter opened;
  if (!opened.Open(iconvName)) return false;
  cd_ = std::move(opened);
  cdName_ = iconvName;
  unit_ = UnitOf(iconvName);
  asciiTransparent_ = IsAsciiTransparent(cd_);
  return true;
}

// Whether the text of the file is valid UTF-8: head[0, size) is its start,
// up to its first Ctrl-Z when there is one in the head; ended when nothing
// follows. A binary file is judged by its head alone, since it gives no text.
bool DecodedInput::Impl::TextIsUtf8(const char* head, std::size_t size, bool ended) {
  const Utf8Scan scan = ScanUtf8(head, size);
  if (scan.status == Utf8Status::kInvalid) return false;
  if (ended) return scan.status == Utf8Status::kValid;
  if (detection_.binary) return true;
  return RestIsUtf8(head + scan.valid, size - scan.valid);
}

// Reads the file on from the end of its head to see whether it stays valid
// UTF-8 (tail: the head's unfinished last sequence), then goes back to
// where it was. A descriptor that cannot go back keeps what it read.
bool DecodedInput::Impl::RestIsUtf8(const char* tail, std::size_t tailSize) {
  const std::int64_t resume = os::Seek(fd_, 0, SEEK_CUR);
  const bool seekable = resume >= 0;
  std::unique_ptr<char[]> chunk(new char[rawCapacity_]);
  std::memcpy(chunk.get(), tail, tailSize);
  std::size_t have = tailSize;
  bool valid = false;
  for (;;) {
    const std::size_t got = FdRead(chunk.get() + have, rawCapacity_ - have);
    if (!seekable) held_.append(chunk.get() + have, got);
    if (got == 0) {
      valid = have == 0;  // a sequence cut short by the end of the file
      break;
    }
    const std::size_t size = have + got;
    const void* ctrlZ = std::memchr(chunk.get(), kCtrlZ, size);
    if (ctrlZ != nullptr) {
      const auto textSize = static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - chunk.get());
      valid = ScanUtf8(chunk.get(), textSize).status == Utf8Status::kValid;
      break;
    }
    const Utf8Scan scan = ScanUtf8(chunk.get(), size);
    if (scan.status == Utf8Status::kInvalid) {
      valid = false;
      break;
    }
    have = size - scan.valid;
    std::memmove(chunk.get(), chunk.get() + scan.valid, have);
  }
  if (seekable) {
    if (os::Seek(fd_, resume, SEEK_SET) < 0) throw IoError("read", name_, errno);
    fdEnded_ = false;
    if (fileSize_ >= 0) left_ = std::max<std::int64_t>(0, fileSize_ - static_cast<std::int64_t>(resume));
  }
  return valid;
}

// Keeps the valid UTF-8 at the start of out[0, size) where it is and moves
// the rest (a fault, or a sequence not finished yet) to the raw buffer.
// Returns the bytes kept.
std::size_t DecodedInput::Impl::KeepValidUtf8(char* out, std::size_t size) {
  const Utf8Scan scan = ScanUtf8(out, size);
  if (scan.status == Utf8Status::kValid) return size;
  std::memcpy(raw_.get(), out + scan.valid, size - scan.valid);
  rawBegin_ = 0;
  rawEnd_ = size - scan.valid;
  return scan.valid;
}

std::size_t DecodedInput::Impl::ProduceUtf8(char* out, std::size_t size) {
  for (;;) {
    const std::size_t left = rawEnd_ - rawBegin_;
    if (left < 4 && !rawEnded_) {
      // Nothing but an unfinished sequence waits: read the next bytes
      // straight into out behind it and check them there.
      std::memcpy(out, raw_.get() + rawBegin_, left);
      const std::size_t got = RawRead(out + left, size - left);
      if (got == 0) {
        rawEnded_ = true;
        continue;
      }
      rawBegin_ = rawEnd_ = 0;
      const std::size_t keep = KeepValidUtf8(out, left + got);
      if (keep > 0) return keep;
      continue;
    }
    if (left == 0) return 0;
    const Step step = RepairUtf8(raw_.get() + rawBegin_, left, out, size, rawEnded_);
    rawBegin_ += step.consumed;
    if (step.produced > 0) return step.produced;
  }
}

std::size_t DecodedInput::Impl::ProduceIconv(char* out, std::size_t size) {
  for (;;) {
    if (rawBegin_ == rawEnd_ && !rawEnded_) Refill();
    const Step step = Convert(raw_.get() + rawBegin_, rawEnd_ - rawBegin_, out, size, rawEnded_);
    rawBegin_ += step.consumed;
    if (step.produced > 0) return step.produced;
    if (rawEnded_ && rawBegin_ == rawEnd_) {
      // What the converter still holds (a letter that might have combined
      // with an accent after it); nothing once that is out.
      char* outAt = out;
      std::size_t outLeft = size;
      cd_.Flush(outAt, outLeft);
      return size - outLeft;
    }
    if (step.consumed > 0) continue;
    if (!rawEnded_) {
      Refill();  // an unfinished sequence: it needs more bytes
    } else {
      // iconv takes nothing more even at the end: never loop on it.
      rawBegin_ += std::min(unit_, rawEnd_ - rawBegin_);
      std::memcpy(out, kReplacement.data(), kReplacement.size());
      return kReplacement.size();
    }
  }
}

// Moves the bytes not decoded yet to the front of the raw buffer and reads
// more behind them.
void DecodedInput::Impl::Refill() {
  const std::size_t left = rawEnd_ - rawBegin_;
  std::memmove(raw_.get(), raw_.get() + rawBegin_, left);
  rawBegin_ = 0;
  rawEnd_ = left;
  const std::size_t got = RawRead(raw_.get() + left, rawCapacity_ - left);
  if (got == 0) rawEnded_ = true;
  rawEnd_ += got;
}

// Decodes in with iconv into out, each sequence iconv cannot take as
// U+FFFD. Stops when out is full, or before a sequence cut short by the end
// of in unless final (then it too is U+FFFD). In a code page that allows it,
// ASCII is copied and iconv sees only the stretches around other bytes.
Step DecodedInput::Impl::Convert(const char* in, std::size_t size, char* out, std::size_t room,
                                 bool final) {
  char* inAt = const_cast<char*>(in);  // iconv's signature; it does not write there
  std::size_t inLeft = size;
  char* outAt = out;
  std::size_t outLeft = room;
  while (inLeft > 0) {
    std::size_t span = inLeft;
    if (asciiTransparent_) {
      const std::size_t ascii = AsciiPrefix(inAt, std::min(inLeft, outLeft));
      std::memcpy(outAt, inAt, ascii);
      inAt += ascii;
      inLeft -= ascii;
      outAt += ascii;
      outLeft -= ascii;
      if (inLeft == 0 || outLeft == 0) break;
      span = UntilAsciiBlock(inAt, inLeft);
    }
    const bool spanFinal = final || span < inLeft;
    std::size_t spanLeft = span;
    bool full = false;
    while (spanLeft > 0) {
      if (cd_.Convert(inAt, spanLeft, outAt, outLeft)) break;
      const int error = errno;
      // EILSEQ, or the end of the input in the middle of a sequence, is
      // U+FFFD; anything else waits for room or for more input.
      full = error == E2BIG || (error == EINVAL && !spanFinal) || outLeft < kReplacement.size();
      if (full) break;
      std::memcpy(outAt, kReplacement.data(), kReplacement.size());
      outAt += kReplacement.size();
      outLeft -= kReplacement.size();
      const std::size_t skip = std::min(unit_, spanLeft);
      inAt += skip;
      spanLeft -= skip;
    }
    inLeft -= span - spanLeft;
    if (full) break;
  }
  return {size - inLeft, room - outLeft};
}

DecodedInput::DecodedInput(std::size_t bufferSize) : impl_(std::make_unique<Impl>(bufferSize)) {}

DecodedInput::~DecodedInput() = default;

std::error_code DecodedInput::Open(const std::string& path, const EncodingOptions& options) {
  Close();
  InputFile file;
  if (const std::error_code ec = OpenInputFile(path, file)) return ec;
  if (file.size > 0) impl_->fileSize_ = file.size;
  try {
    impl_->Start(file.fd, true, path, options);
  } catch (...) {
    Close();
    throw;
  }
  impl_->fileId_ = file.id;
  return {};
}

void DecodedInput::Attach(int fd, std::string name, const EncodingOptions& options) {
  Close();
  try {
    impl_->Start(fd, false, std::move(name), options);
  } catch (...) {
    Close();
    throw;
  }
}

const Detection& DecodedInput::detection() const { return impl_->detection_; }

std::optional<FileId> DecodedInput::id() const {
  if (impl_->fileId_) return impl_->fileId_;
  os::FileStatus status;
  if (impl_->fd_ < 0 || os::StatusOf(impl_->fd_, status) != 0 || !status.hasIdentity) return std::nullopt;
  return FileId{status.device, status.inode};
}

bool DecodedInput::ReadLine(std::string_view& line) {
  if (!impl_->input_.ReadLine(line)) return false;
  impl_->lastEnded_ = !impl_->input_.InputEnded();
  return true;
}

bool DecodedInput::LastLineEnded() const { return impl_->lastEnded_; }

void DecodedInput::Close() { impl_->Stop(); }

}  // namespace vtx
