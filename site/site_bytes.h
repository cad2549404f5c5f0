// The site's binary records: unsigned LEB128 numbers and length-prefixed
// byte strings, as the search postings and the store of a site's facts
// write them, and a reader that checks every step against the end of its
// bytes (what it reads may come from a file a killed run left). Header
// only; no state beyond the reader's position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vtx::site {

// The 64-bit finalizer of MurmurHash3: spreads every input bit over the
// whole word, for the index's name tables and the store's hash of bytes.
inline std::uint64_t Mix64(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

inline void PutVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// The number at in[at], moving at past it; stops at the end of in (the
// postings that call it wrote every number whole themselves).
inline std::uint32_t GetVarint(std::string_view in, std::size_t& at) {
  std::uint32_t value = 0;
  for (int shift = 0; at < in.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    value |= std::uint32_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) break;
  }
  return value;
}

inline void PutBytes(std::string& out, std::string_view bytes) {
  PutVarint(out, bytes.size());
  out.append(bytes);
}

// Reads what PutVarint and PutBytes wrote. After the first read that runs
// past the end or overflows, ok() is false and every read gives 0 or
// nothing.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t Number() {
    std::uint64_t value = 0;
    for (int shift = 0; ok_; shift += 7) {
      if (at_ >= bytes_.size() || shift > 63) {
        ok_ = false;
        return 0;
      }
      const auto byte = static_cast<unsigned char>(bytes_[at_++]);
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) return value;
    }
    return 0;
  }

  // A number that must fit in 32 bits.
  std::uint32_t Number32() {
    const std::uint64_t value = Number();
    if (value > 0xFFFFFFFFu) ok_ = false;
    return ok_ ? static_cast<std::uint32_t>(value) : 0;
  }

  std::string_view Bytes() {
    const std::uint64_t length = Number();
    if (!ok_ || length > bytes_.size() - at_) {
      ok_ = false;
      return {};
    }
    const std::string_view bytes = bytes_.substr(at_, length);
    at_ += length;
    return bytes;
  }

  bool ok() const { return ok_; }
  // What is left to read.
  std::string_view Rest() const { return bytes_.substr(at_); }
  bool done() const { return ok_ && at_ == bytes_.size(); }
  // Marks what was read as wrong (a value out of its range).
  void Fail() { ok_ = false; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace vtx::site
