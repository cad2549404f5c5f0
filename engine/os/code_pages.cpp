// The table decoder. Its behaviour copies GNU libc's iconv in every detail
// that decides text: which bytes are errors, where an error stops the
// conversion, when a sequence is incomplete, which letter and accent become
// one character, and how a byte order mark is read.
#include "engine/utf8.h"
#include "engine/os/code_pages.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>

namespace vtx::os {
namespace data {

inline constexpr char16_t kNoChar = 0xFFFF;
struct LowByte {
  std::uint16_t table;
  std::uint8_t byte;
  char16_t ch;
};
struct Joining {
  std::uint16_t table;
  char16_t first;
  char16_t then;
  char16_t joined;
  bool held;  // joined waits for a further accent
};
struct HeldChar {
  std::uint16_t table;
  char16_t ch;
};
enum class Codec : std::uint8_t {
  kSingleByte, kUtf16, kUtf16Le, kUtf16Be, kUcs2Le, kUcs2Be, kUtf32, kUtf32Le, kUtf32Be,
};
struct NamedCodec {
  std::string_view name;
  Codec codec;
  std::uint16_t table;
};

#include "engine/os/code_pages.inc"

}  // namespace data
namespace {

using data::Codec;

// The byte-to-character maps, made once for each table that is opened.
struct ByteMap {
  std::array<char16_t, 256> chars{};
  const data::Joining* joinBegin = nullptr;
  const data::Joining* joinEnd = nullptr;
  const data::HeldChar* heldBegin = nullptr;
  const data::HeldChar* heldEnd = nullptr;
};

const ByteMap& MapOf(std::uint16_t table) {
  static const std::array<ByteMap, data::kTableCount> maps = [] {
    std::array<ByteMap, data::kTableCount> made{};
    for (std::size_t t = 0; t < data::kTableCount; ++t) {
      for (unsigned b = 0; b < 128; ++b) made[t].chars[b] = static_cast<char16_t>(b);
      for (unsigned b = 128; b < 256; ++b) made[t].chars[b] = data::kUpperHalves[t][b - 128];
      const auto [from, to] = std::equal_range(
          std::begin(data::kJoinings), std::end(data::kJoinings), data::Joining{static_cast<std::uint16_t>(t), 0, 0, 0, false},
          [](const data::Joining& a, const data::Joining& b) { return a.table < b.table; });
      made[t].joinBegin = from;
      made[t].joinEnd = to;
      const auto [heldFrom, heldTo] = std::equal_range(
          std::begin(data::kHeldChars), std::end(data::kHeldChars), data::HeldChar{static_cast<std::uint16_t>(t), 0},
          [](const data::HeldChar& a, const data::HeldChar& b) { return a.table < b.table; });
      made[t].heldBegin = heldFrom;
      made[t].heldEnd = heldTo;
    }
    for (const data::LowByte& low : data::kLowBytes) {
      if (low.table < data::kTableCount) made[low.table].chars[low.byte] = low.ch;
    }
    return made;
  }();
  return maps[table];
}

// Writes c as UTF-8; false when out has no room for it.
bool Put(char32_t c, char*& out, std::size_t& outLeft) {
  char bytes[4];
  const std::size_t size = EncodeUtf8(c, bytes);
  if (outLeft < size) return false;
  std::copy(bytes, bytes + size, out);
  out += size;
  outLeft -= size;
  return true;
}

char32_t Read16(const char* p, bool big) {
  const auto a = static_cast<unsigned char>(p[0]);
  const auto b = static_cast<unsigned char>(p[1]);
  return big ? char32_t{a} << 8 | b : char32_t{b} << 8 | a;
}

char32_t Read32(const char* p, bool big) {
  return big ? Read16(p, true) << 16 | Read16(p + 2, true) : Read16(p + 2, false) << 16 | Read16(p, false);
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c < 0xE000; }

}  // namespace

std::unique_ptr<CodePageDecoder> CodePageDecoder::Open(std::string_view encoding) {
  const auto found = std::lower_bound(std::begin(data::kNames), std::end(data::kNames), encoding,
                                      [](const data::NamedCodec& a, std::string_view b) { return a.name < b; });
  if (found == std::end(data::kNames) || found->name != encoding) return nullptr;
  std::unique_ptr<CodePageDecoder> decoder(new CodePageDecoder);
  switch (found->codec) {
    case Codec::kSingleByte: {
      decoder->table_ = found->table;
      const ByteMap& map = MapOf(found->table);
      decoder->holds_ = map.heldBegin != map.heldEnd;
      return decoder;
    }
    case Codec::kUtf16: decoder->byMark_ = true; break;
    case Codec::kUtf16Le: break;
    case Codec::kUtf16Be: decoder->bigEndian_ = true; break;
    case Codec::kUcs2Le: decoder->surrogates_ = false; break;
    case Codec::kUcs2Be: decoder->bigEndian_ = true; decoder->surrogates_ = false; break;
    case Codec::kUtf32: decoder->byMark_ = true; decoder->unit_ = 4; break;
    case Codec::kUtf32Le: decoder->unit_ = 4; break;
    case Codec::kUtf32Be: decoder->bigEndian_ = true; decoder->unit_ = 4; break;
  }
  decoder->unicode_ = true;
  decoder->markPending_ = decoder->byMark_;
  return decoder;
}

std::size_t CodePageDecoder::NameCount() { return std::size(data::kNames); }

std::string_view CodePageDecoder::NameAt(std::size_t index) { return data::kNames[index].name; }

void CodePageDecoder::Reset() {
  held_ = 0;
  // As in GNU libc, only the look for a mark starts again: a big-endian
  // order that a mark gave stays for the next text too.
  markPending_ = byMark_;
}

int CodePageDecoder::Flush(char*& out, std::size_t& outLeft) {
  if (held_ != 0) {
    if (!Put(held_, out, outLeft)) return E2BIG;
    held_ = 0;
  }
  return 0;
}

int CodePageDecoder::Convert(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
  return unicode_ ? ConvertUnicode(in, inLeft, out, outLeft) : ConvertSingleByte(in, inLeft, out, outLeft);
}

const void* CodePageDecoder::Joining(char32_t first, char32_t then) const {
  const ByteMap& map = MapOf(table_);
  const auto found = std::lower_bound(map.joinBegin, map.joinEnd, std::pair(first, then),
                                      [](const data::Joining& a, std::pair<char32_t, char32_t> b) {
                                        return a.first != b.first ? a.first < b.first : a.then < b.second;
                                      });
  return found != map.joinEnd && found->first == first && found->then == then ? found : nullptr;
}

bool CodePageDecoder::Holds(char32_t c) const {
  const ByteMap& map = MapOf(table_);
  return std::binary_search(map.heldBegin, map.heldEnd, data::HeldChar{table_, static_cast<char16_t>(c)},
                            [](const data::HeldChar& a, const data::HeldChar& b) { return a.ch < b.ch; });
}

int CodePageDecoder::ConvertSingleByte(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
  const std::array<char16_t, 256>& chars = MapOf(table_).chars;
  while (inLeft > 0) {
    const char32_t c = chars[static_cast<unsigned char>(*in)];
    // A byte the code page lacks stops the conversion there; a letter held
    // back stays held, to be written once the caller goes on.
    if (c == data::kNoChar) return EILSEQ;
    if (held_ != 0) {
      if (const auto* joining = static_cast<const data::Joining*>(Joining(held_, c)); joining != nullptr) {
        if (joining->held) {
          held_ = joining->joined;  // a second accent may join it too
        } else {
          if (!Put(joining->joined, out, outLeft)) return E2BIG;
          held_ = 0;
        }
        ++in;
        --inLeft;
        continue;
      }
      if (!Put(held_, out, outLeft)) return E2BIG;
      held_ = 0;
    }
    // As iconv does, every letter that some accent could follow waits to
    // see the next byte, whether or not this one can join it.
    if (holds_ && Holds(c)) {
      held_ = c;
    } else if (!Put(c, out, outLeft)) {
      return E2BIG;
    }
    ++in;
    --inLeft;
  }
  return 0;
}

int CodePageDecoder::ConvertUnicode(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
  while (inLeft > 0) {
    if (inLeft < unit_) return EINVAL;
    if (markPending_) {
      // The first unit may be a mark, read in little-endian order: U+FEFF is
      // dropped, its swapped form turns the order to big-endian and is
      // dropped too; anything else is text.
      markPending_ = false;
      const char32_t first = unit_ == 2 ? Read16(in, false) : Read32(in, false);
      const char32_t swapped = unit_ == 2 ? 0xFFFE : 0xFFFE0000;
      if (first == 0xFEFF || first == swapped) {
        if (first == swapped) bigEndian_ = true;
        in += unit_;
        inLeft -= unit_;
        continue;
      }
    }
    const bool bigEndian = bigEndian_;
    char32_t c = unit_ == 2 ? Read16(in, bigEndian) : Read32(in, bigEndian);
    std::size_t size = unit_;
    if (unit_ == 4) {
      if (c > 0x10FFFF || IsSurrogate(c)) return EILSEQ;
    } else if (IsSurrogate(c)) {
      if (!surrogates_ || c >= 0xDC00) return EILSEQ;
      if (inLeft < 4) return EINVAL;
      const char32_t low = Read16(in + 2, bigEndian);
      if (low < 0xDC00 || low >= 0xE000) return EILSEQ;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      size = 4;
    }
    if (!Put(c, out, outLeft)) return E2BIG;
    in += size;
    inLeft -= size;
  }
  return 0;
}

}  // namespace vtx::os
