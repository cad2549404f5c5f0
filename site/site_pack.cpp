#include "site/site_pack.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace vtx::site {

namespace {

// Fast deflating: the search data of a big tree is hundreds of megabytes
// of JSON, and the levels above this one save a few per cent of it for
// several times the time.
constexpr int kLevel = 2;
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kOpen = "vtxSearchData(\"";

}  // namespace

void AppendBase64(std::string& out, const unsigned char* bytes, std::size_t size) {
  out.reserve(out.size() + (size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < size) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
}

namespace {

int Base64Value(char c) {
  const std::size_t at = kBase64.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

namespace {

// One deflate stream a thread, reset for each file: zlib's state is some
// 256 KB, and allocating and freeing it for each of a site's tens of
// thousands of files cost more than the deflating (each free of a block
// that size returns it to the system, which stops every thread).
class Deflater {
 public:
  Deflater() {
    if (deflateInit(&stream_, kLevel) != Z_OK) throw std::runtime_error("cannot deflate the search data");
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The deflated bytes of text, in a buffer kept for the next call.
  std::string_view Deflate(std::string_view text, int level) {
    if (deflateReset(&stream_) != Z_OK || (level != level_ && deflateParams(&stream_, level, Z_DEFAULT_STRATEGY) != Z_OK)) {
      throw std::runtime_error("cannot deflate the search data");
    }
    level_ = level;
    out_.resize(deflateBound(&stream_, static_cast<uLong>(text.size())));
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream_.avail_out = static_cast<uInt>(out_.size());
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("cannot deflate the search data");
    return std::string_view(out_).substr(0, out_.size() - stream_.avail_out);
  }

 private:
  z_stream stream_{};
  int level_ = kLevel;
  std::string out_;
};

}  // namespace

std::string PackedScript(std::string_view name, std::string_view json, int level) {
  if (json.size() > std::numeric_limits<uInt>::max()) throw std::runtime_error("search data too large");
  thread_local Deflater deflater;
  const std::string_view deflated = deflater.Deflate(json, level == 0 ? kLevel : level);
  std::string out;
  out.reserve(kOpen.size() + name.size() + deflated.size() / 3 * 4 + 16);
  out += kOpen;
  out += name;
  out += "\",\"";
  AppendBase64(out, reinterpret_cast<const unsigned char*>(deflated.data()), deflated.size());
  out += "\");\n";
  return out;
}

std::string UnpackedJson(std::string_view script) {
  if (!script.starts_with(kOpen)) return {};
  const std::size_t nameEnd = script.find('"', kOpen.size());
  if (nameEnd == std::string_view::npos || script.substr(nameEnd, 3) != "\",\"") return {};
  const std::size_t from = nameEnd + 3;
  const std::size_t to = script.find('"', from);
  if (to == std::string_view::npos) return {};
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = from; i < to && script[i] != '='; ++i) {
    const int v = Base64Value(script[i]);
    if (v < 0) return {};
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  stream.next_in = reinterpret_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string json;
  std::array<char, 1 << 15> buffer;
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    json.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? json : std::string();
}

}  // namespace vtx::site
