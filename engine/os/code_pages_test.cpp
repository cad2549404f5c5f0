#include "engine/os/code_pages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "engine/os/converter.h"
#include "engine/os/test_platform.h"

namespace vtx::os {
namespace {

// Decodes bytes as the decoder does: in pieces of piece bytes, into an
// output of room bytes at a time, each byte sequence the encoding lacks
// (and one cut short at the end) as "?" after skipping unit bytes, what the
// state holds flushed at the end. convert(in, inLeft, out, outLeft) returns
// 0 or the errno value; flush(out, outLeft) the same.
template <typename ConvertFn, typename FlushFn>
std::string Decode(ConvertFn convert, FlushFn flush, const std::string& bytes, std::size_t piece, std::size_t room,
                   std::size_t unit) {
  std::string text;
  std::string pending;
  std::vector<char> out(room);
  for (std::size_t at = 0; at < bytes.size() || at == 0;) {
    const std::size_t take = std::min(piece, bytes.size() - at);
    pending.append(bytes, at, take);
    at += take;
    const bool final = at == bytes.size();
    const char* in = pending.data();
    std::size_t inLeft = pending.size();
    for (int guard = 0; inLeft > 0; ++guard) {
      if (guard > 100000) return text + "<looped>";
      char* outAt = out.data();
      std::size_t outLeft = room;
      const int error = convert(in, inLeft, outAt, outLeft);
      text.append(out.data(), static_cast<std::size_t>(outAt - out.data()));
      if (error == 0) break;
      if (error == E2BIG) continue;
      if (error == EINVAL && !final) break;
      if (error != EILSEQ && error != EINVAL) return text + "<error " + std::to_string(error) + ">";
      text += error == EILSEQ ? "?" : "#";
      const std::size_t skip = std::min(unit, inLeft);
      in += skip;
      inLeft -= skip;
    }
    pending.erase(0, pending.size() - inLeft);
    if (final) break;
  }
  for (int guard = 0; guard < 100; ++guard) {
    char* outAt = out.data();
    std::size_t outLeft = room;
    const int error = flush(outAt, outLeft);
    text.append(out.data(), static_cast<std::size_t>(outAt - out.data()));
    if (error == 0) return text;
  }
  return text + "<flush looped>";
}

#ifndef _WIN32
std::size_t UnitOf(std::string_view name) {
  if (name.starts_with("UTF-32") || name.starts_with("UTF32")) return 4;
  if (name.starts_with("UTF-16") || name.starts_with("UTF16") || name.starts_with("UCS-2") ||
      name.starts_with("UCS2")) {
    return 2;
  }
  return 1;
}

// Bytes that hit the cases that matter: for a code page any byte, with the
// letters and accents that join often next to each other; for UTF-16 and
// UTF-32 whole and broken surrogate pairs, byte order marks and values past
// U+10FFFF, cut at odd places.
std::string RandomBytes(std::mt19937& random, std::size_t unit) {
  std::uniform_int_distribution<int> length(0, 48);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes;
  const int n = length(random);
  if (unit == 1) {
    static constexpr unsigned char kOften[] = {'A', 'a', 'e', 'o', 0xC3, 0xCC, 0xD2, 0xDE, 0xEC, 0xF2,
                                               0xE0, 0xF9, 0xC9, 0xD1, 0xCC, 0xC4, 0x81, 0x8D};
    std::uniform_int_distribution<std::size_t> often(0, sizeof kOften - 1);
    for (int i = 0; i < n; ++i) {
      bytes += static_cast<char>(random() % 2 ? byte(random) : kOften[often(random)]);
    }
    return bytes;
  }
  static constexpr std::uint32_t kUnits[] = {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 0xDBFF, 0xFEFF,
                                             0xFFFE, 0x0, 0x10FFFF, 0x110000, 0xFFFEFF00};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kUnits / sizeof kUnits[0] - 1);
  const bool big = random() % 2 != 0;
  for (int i = 0; i < n / 2; ++i) {
    const std::uint32_t value = random() % 4 == 0 ? random() : kUnits[pick(random)];
    for (std::size_t k = 0; k < unit; ++k) {
      const std::size_t shift = 8 * (big ? unit - 1 - k : k);
      bytes += static_cast<char>((value >> shift) & 0xFF);
    }
  }
  if (random() % 4 == 0) bytes += static_cast<char>(byte(random));  // cut short
  return bytes;
}
#endif

TEST(CodePages, DecodeAsTheCLibrarysIconv) {
  VTX_LINUX_ONLY("the reference is the C library's iconv, which Windows lacks");
#ifndef _WIN32
  std::mt19937 random(20240611);
  ASSERT_GT(CodePageDecoder::NameCount(), 400u);
  for (std::size_t i = 0; i < CodePageDecoder::NameCount(); ++i) {
    const std::string name(CodePageDecoder::NameAt(i));
    SCOPED_TRACE(name);
    const std::unique_ptr<CodePageDecoder> tables = CodePageDecoder::Open(name);
    ASSERT_NE(tables, nullptr);
    Converter iconv;
    ASSERT_TRUE(iconv.Open(name));
    const auto tableConvert = [&](const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
      return tables->Convert(in, inLeft, out, outLeft);
    };
    const auto tableFlush = [&](char*& out, std::size_t& outLeft) { return tables->Flush(out, outLeft); };
    const auto iconvConvert = [&](const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
      char* from = const_cast<char*>(in);
      const bool done = iconv.Convert(from, inLeft, out, outLeft);
      in = from;
      return done ? 0 : errno;
    };
    const auto iconvFlush = [&](char*& out, std::size_t& outLeft) { return iconv.Flush(out, outLeft) ? 0 : errno; };

    const std::size_t unit = UnitOf(name);
    std::vector<std::string> inputs;
    for (int b = 0; b < 256; ++b) inputs.emplace_back(1, static_cast<char>(b));
    for (int k = 0; k < (unit == 1 ? 40 : 150); ++k) inputs.push_back(RandomBytes(random, unit));
    for (const std::string& bytes : inputs) {
      const std::size_t piece = 1 + random() % 9;
      const std::size_t room = 4 + random() % 12;
      // Each input follows the last on the same objects, as the files of a
      // batch do: a reset must leave no trace of the one before.
      tables->Reset();
      iconv.Reset();
      const std::string expected = Decode(iconvConvert, iconvFlush, bytes, piece, room, unit);
      ASSERT_EQ(Decode(tableConvert, tableFlush, bytes, piece, room, unit), expected)
          << "input " << ::testing::PrintToString(bytes) << ", pieces of " << piece << ", room " << room;
    }
  }
#endif
}

TEST(CodePages, KnowTheNamesAndSpellingsOfTheCLibrary) {
  struct Case {
    const char* name;
    bool known;
  };
  const Case cases[] = {
      {"CP1252", true},      {"WINDOWS-1252", true}, {"MS-ANSI", true}, {"CP437", true},   {"IBM866", true},
      {"ISO-8859-15", true}, {"LATIN1", true},       {"KOI8-R", true},  {"UTF-16LE", true}, {"UTF-32BE", true},
      {"cp1252", false},     {"ISO-8859-12", false}, {"UTF-8", false},  {"SHIFT_JIS", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageDecoder::Open(c.name) != nullptr, c.known) << c.name;
}

TEST(CodePages, JoinALetterAndTheAccentsAfterIt) {
  // Vietnamese tone marks and Hebrew points follow their letter in these
  // code pages; the pair, or the three, is one character. Anything else
  // after the letter lets it go as it is.
  struct Case {
    const char* encoding;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"CP1258", "Vi\xEA\xF2t", "Vi\u1EC7t"},
      {"CP1258", "a\xCC" "b", "\u00E0b"},
      {"CP1258", "a", "a"},
      {"CP1258", "\xCC", "\u0300"},
      {"CP1255", "\xF9\xD1\xCC", "\uFB2C"},
      {"CP1255", "\xF9" "x", "\u05E9x"},
      {"CP1252", "\xE9\x81", "\u00E9?"},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<CodePageDecoder> decoder = CodePageDecoder::Open(c.encoding);
    ASSERT_NE(decoder, nullptr) << c.encoding;
    const auto convert = [&](const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
      return decoder->Convert(in, inLeft, out, outLeft);
    };
    const auto flush = [&](char*& out, std::size_t& outLeft) { return decoder->Flush(out, outLeft); };
    EXPECT_EQ(Decode(convert, flush, c.bytes, 64, 64, 1), c.text) << c.encoding << " " << c.bytes;
  }
}

}  // namespace
}  // namespace vtx::os
