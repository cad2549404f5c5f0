// The search data's writers: the keys a declaration is found by, the
// packed scripts, the declaration shards and the full-text tier. The box's
// script reads all of it, so the tests read the JSON back the way it does,
// with a small reader of their own, and check what the script relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/utf8.h"
#include "site/site_pack.h"
#include "site/site_search_index.h"
#include "site/site_search_keys.h"
#include "site/site_text_index.h"

namespace vtx::site {
namespace {

// ---------------------------------------------------------------------------
// A small reader of the JSON the search data is made of: an object of one
// key whose value is a string, a number or a flat array of them.

struct JsonValue {
  bool isString = false;
  std::string text;          // a string's decoded UTF-8
  std::int64_t number = 0;
};

// A cursor over the text that moves forward only and skips blanks before a token. A Literal that
// does not match leaves the cursor before the token, so a caller can try another one; after a
// failed String or Value the cursor may stand inside the token, so the callers here give up. The
// text is not copied and must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool Literal(std::string_view s) {
    Skip();
    if (text_.substr(at_, s.size()) != s) return false;
    at_ += s.size();
    return true;
  }
  bool AtEnd() {
    Skip();
    return at_ == text_.size();
  }
  // Decodes a quoted string into out, which is emptied once the opening quote is found. It returns
  // true only at the closing quote; on false, out may hold the part decoded so far.
  bool String(std::string& out) {
    Skip();
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    out.clear();
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // a raw control character is no JSON
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            char32_t low = 0;
            if (text_.substr(at_, 2) != "\\u") return false;
            at_ += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // Reads a string or a whole number. A fraction such as 1.5 reads as 1 and leaves the cursor at
  // the point, where the caller's next Literal then fails.
  bool Value(JsonValue& value) {
    Skip();
    if (at_ < text_.size() && text_[at_] == '"') {
      value.isString = true;
      return String(value.text);
    }
    value.isString = false;
    bool negative = false;
    if (at_ < text_.size() && text_[at_] == '-') {
      negative = true;
      ++at_;
    }
    const std::size_t from = at_;
    std::int64_t number = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') number = number * 10 + (text_[at_++] - '0');
    if (at_ == from) return false;
    value.number = negative ? -number : number;
    return true;
  }

 private:
  void Skip() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }
  // Adds four hex digits to code, which the caller must pass as 0. For 00e9 it goes 0, 0, 14, 14 *
  // 16 + 9 = 233. Letters may be of either case.
  bool Hex4(char32_t& code) {
    if (text_.size() - at_ < 4) return false;
    for (int k = 0; k < 4; ++k) {
      const char h = text_[at_++];
      int v = -1;
      if (h >= '0' && h <= '9') v = h - '0';
      if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
      if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
      if (v < 0) return false;
      code = code * 16 + static_cast<char32_t>(v);
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The values of an array whose "[" was read, up to its "]"; false when
// the text is no such array.
bool ArrayRest(JsonReader& reader, std::vector<JsonValue>& values) {
  // An empty array is looked for first, as Value would fail on the bracket. Past that, a comma
  // must be followed by a value, so [1,] is refused.
  if (reader.Literal("]")) return true;
  for (;;) {
    JsonValue value;
    if (!reader.Value(value)) return false;
    values.push_back(std::move(value));
    if (reader.Literal("]")) return true;
    if (!reader.Literal(",")) return false;
  }
}

// The values of {"key":[v, v, ...]}, or nothing when json is not that.
std::optional<std::vector<JsonValue>> FlatArray(std::string_view json, std::string_view key) {
  JsonReader reader(json);
  std::string name;
  if (!reader.Literal("{") || !reader.String(name) || name != key || !reader.Literal(":") || !reader.Literal("["))
    return std::nullopt;
  std::vector<JsonValue> values;
  if (!ArrayRest(reader, values)) return std::nullopt;
  if (!reader.Literal("}") || !reader.AtEnd()) return std::nullopt;
  return values;
}

// The value of {"key":v}, or nothing when json is not that.
std::optional<JsonValue> SingleValue(std::string_view json, std::string_view key) {
  JsonReader reader(json);
  std::string name;
  JsonValue value;
  if (!reader.Literal("{") || !reader.String(name) || name != key || !reader.Literal(":") || !reader.Value(value) ||
      !reader.Literal("}") || !reader.AtEnd())
    return std::nullopt;
  return value;
}

// ---------------------------------------------------------------------------
// Base64 and LEB128, read back independently of the writers.

std::optional<std::string> DecodeBase64(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Padded base64 comes in groups of four characters, so another length means the text was cut or
  // has a stray byte.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t bits = 0;
    int padding = 0;
    // A group gathers 4 * 6 = 24 bits. For "Zm8=" the values 25, 38 and 60 and six empty bits make
    // 0x666F00: the bytes 0x66 and 0x6F come out as "fo", and the one padding character drops the
    // third byte.
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only ends the text, and at most two of it.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++padding;
        bits <<= 6;
        continue;
      }
      if (padding > 0) return std::nullopt;
      const std::size_t v = kAlphabet.find(c);
      if (v == std::string_view::npos) return std::nullopt;
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
    }
    out += static_cast<char>(bits >> 16);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

// A byte carries seven bits, the lowest first, and its top bit says that more follow: 0xAC 0x02
// gives 44 + (2 << 7) = 300. Nothing is returned when the bytes end inside a number or a number
// does not fit 32 bits.
std::optional<std::vector<std::uint32_t>> DecodeVarints(std::string_view bytes) {
  std::vector<std::uint32_t> values;
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      // Shifts go 0, 7, 14, 21, 28, so a number has at most five bytes. Five hold 35 bits, which
      // is why value is 64 bits wide and the range is checked after the loop.
      if (at >= bytes.size() || shift > 28) return std::nullopt;
      const auto b = static_cast<unsigned char>(bytes[at++]);
      value |= std::uint64_t{b & 0x7Fu} << shift;
      if (b < 0x80) break;
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    values.push_back(static_cast<std::uint32_t>(value));
  }
  return values;
}

using Place = std::pair<std::uint32_t, std::uint32_t>;  // file, line from 1

// The places a postings string holds: groups of file step, count, first
// line and line steps.
std::optional<std::vector<Place>> DecodePostings(std::string_view base64) {
  // The numbers 2, 2, 1, 3, 1, 1, 5 read as file 2 with two lines, 1 and 1 + 3 = 4, then file 2 +
  // 1 = 3 with one line, 5. The places come out in the order they are stored, which the tests
  // compare too.
  const std::optional<std::string> bytes = DecodeBase64(base64);
  if (!bytes) return std::nullopt;
  const std::optional<std::vector<std::uint32_t>> numbers = DecodeVarints(*bytes);
  if (!numbers) return std::nullopt;
  std::vector<Place> places;
  std::uint32_t file = 0;
  for (std::size_t i = 0; i < numbers->size();) {
    if (numbers->size() - i < 2) return std::nullopt;
    file += (*numbers)[i];
    const std::uint32_t count = (*numbers)[i + 1];
    i += 2;
    // A file without lines has no group, so a count of 0 is an error. The count is compared with
    // what is left, so a huge one is caught before the loop reads past the end.
    if (count == 0 || numbers->size() - i < count) return std::nullopt;
    // Line steps start again from 0 in each group, so the first one is the line itself.
    std::uint32_t line = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      line += (*numbers)[i++];
      places.emplace_back(file, line);
    }
  }
  return places;
}

// ---------------------------------------------------------------------------
// Search keys

TEST(SearchKeys, FoldAsciiLowersOnlyAsciiCapitals) {
  struct Case {
    std::string text;
    std::string folded;
  };
  const std::vector<Case> cases = {
      {"TCustomForm", "tcustomform"},
      {"WM_PAINT_09", "wm_paint_09"},
      {"already small", "already small"},
      // The bytes around 'A'..'Z' and 'a'..'z' stay as they are.
      {"@AZ[`az{", "@az[`az{"},
      // UTF-8 is left alone: the box folds ASCII only, so must the keys.
      {"Größe\xC3\x84", "größe\xC3\x84"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FoldAscii(c.text), c.folded);
  }
}

// In getHTTPResponse the H at 3 follows a small letter, and the R at 7 is the last of a run of
// capitals with a small letter after it; the T, T and P between them meet neither rule. In TA the
// A follows a capital and has nothing after it, so the name stays whole.
TEST(SearchKeys, NamePartStartsCutAtCapitalsDigitsAndUnderscores) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> starts;
  };
  const std::vector<Case> cases = {
      {"WMPaint", {0, 2}},
      {"UTF8Length", {0, 4}},
      {"TCustomForm", {0, 1, 7}},
      {"HTMLParser", {0, 4}},
      {"WM_PAINT", {0, 3}},
      {"getHTTPResponse", {0, 3, 7}},
      {"Win32API", {0, 5}},
      {"HTML5Parser", {0, 5}},
      {"ABCDef", {0, 3}},
      {"aBcD", {0, 1, 3}},
      // One-letter parts.
      {"ATest", {0, 1}},
      {"GetX", {0, 3}},
      {"A_B", {0, 2}},
      {"TA", {0}},
      {"A1", {0}},
      {"A1B", {0, 2}},
      // Underscores lead, trail and run; they are never a part.
      {"_Leading", {1}},
      {"Trailing_", {0}},
      {"__a__b__", {2, 5}},
      {"x__Y", {0, 3}},
      {"___", {}},
      {"", {}},
      // No cut inside a run of small letters or digits.
      {"lowercase", {0}},
      {"item42", {0}},
      {"ALLCAPS", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NamePartStarts(c.name), c.starts);
  }
}

// Puts a key on one line, such as part@7:form, so that whole lists can be compared and a failure
// prints readable text. The offset is shown for parts only; the other kinds have 0 there.
std::string Describe(const SearchKey& key) {
  switch (key.kind) {
    case SearchKey::Kind::kName: return "name:" + key.text;
    case SearchKey::Kind::kPart: return "part@" + std::to_string(key.from) + ":" + key.text;
    case SearchKey::Kind::kInitials: return "initials:" + key.text;
  }
  return "?";
}

TEST(SearchKeys, KeysAreTheNameItsRestFromEachLaterCutAndItsInitials) {
  struct Case {
    std::string name;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"WMPaint", {"name:wmpaint", "part@2:paint", "initials:wp"}},
      {"UTF8Length", {"name:utf8length", "part@4:length", "initials:ul"}},
      {"TCustomForm", {"name:tcustomform", "part@1:customform", "part@7:form", "initials:tcf"}},
      {"HTMLParser", {"name:htmlparser", "part@4:parser", "initials:hp"}},
      {"WM_PAINT", {"name:wm_paint", "part@3:paint", "initials:wp"}},
      {"AB_CD_EF", {"name:ab_cd_ef", "part@3:cd_ef", "part@6:ef", "initials:ace"}},
      // One part: no part keys and no initials.
      {"Create", {"name:create"}},
      {"_Leading", {"name:_leading"}},
      {"Trailing_", {"name:trailing_"}},
      {"a", {"name:a"}},
      // A rest of one byte is no key, but the part still counts for the
      // initials; a rest of two bytes is one, though only one is a letter.
      {"GetX", {"name:getx", "initials:gx"}},
      {"A_B", {"name:a_b", "initials:ab"}},
      {"Get_X_", {"name:get_x_", "part@4:x_", "initials:gx"}},
      {"ATest", {"name:atest", "part@1:test", "initials:at"}},
      {"__X__Y", {"name:__x__y", "initials:xy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SearchKey> keys;
    AppendSearchKeys(c.name, keys);
    std::vector<std::string> described;
    for (const SearchKey& key : keys) described.push_back(Describe(key));
    EXPECT_EQ(described, c.keys);
    // A part key is the folded name from where its part starts.
    for (const SearchKey& key : keys) {
      // For TCustomForm the offset 7 must give form. Shard rows store only this offset for a part,
      // so offset and text must agree.
      if (key.kind == SearchKey::Kind::kPart) { EXPECT_EQ(key.text, FoldAscii(c.name).substr(key.from)); }
    }
  }
}

TEST(SearchKeys, AppendKeepsTheKeysAlreadyThere) {
  // The index gathers the keys of every declaration into one vector.
  std::vector<SearchKey> keys;
  AppendSearchKeys("FormCreate", keys);
  AppendSearchKeys("Close", keys);
  std::vector<std::string> described;
  for (const SearchKey& key : keys) described.push_back(Describe(key));
  // The second call adds its one key after the three of FormCreate and leaves those as they were.
  // An offset counts from the start of the key's own name, whatever the vector held before.
  EXPECT_EQ(described, (std::vector<std::string>{"name:formcreate", "part@4:create", "initials:fc", "name:close"}));
}

// ---------------------------------------------------------------------------
// Packed scripts

std::uint32_t Adler32(std::string_view bytes) {
  // zlib's checksum in its plain form: a is 1 plus the sum of the bytes, b the sum of the values a
  // takes, both modulo 65521. For the single byte 97 both are 98, which gives 0x00620062. Reducing
  // at every byte keeps the sums far from 32-bit overflow.
  std::uint32_t a = 1, b = 0;
  for (const char c : bytes) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Text that deflate cannot shrink much, from a fixed seed.
std::string NoisyText(std::size_t size, std::uint32_t seed) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The multiplication wraps modulo 2^32, which is well defined for unsigned numbers, so the
    // same seed gives the same text everywhere. The top byte is used because the low bits of such
    // a generator repeat quickly. Modulo 95 from the blank on covers printable ASCII up to '~',
    // quotes and backslashes included.
    seed = seed * 1664525u + 1013904223u;
    text += static_cast<char>(' ' + (seed >> 24) % 95);
  }
  return text;
}

struct ScriptPieces {
  std::string name;
  std::string payload;
};

// The name and the base64 of a script, when it is the one call and nothing else.
std::optional<ScriptPieces> SplitScript(std::string_view script) {
  // The opening, one optional newline and the three closing characters are taken off, which leaves
  // the name and the data to be split at the first "," between quotes. Nothing is unescaped, which
  // suffices because neither the names used here nor base64 hold a quote or a backslash.
  constexpr std::string_view kOpen = "vtxSearchData(\"";
  if (!script.starts_with(kOpen)) return std::nullopt;
  std::string_view rest = script.substr(kOpen.size());
  if (rest.ends_with("\n")) rest.remove_suffix(1);
  if (!rest.ends_with("\");")) return std::nullopt;
  rest.remove_suffix(3);
  const std::size_t comma = rest.find("\",\"");
  if (comma == std::string_view::npos) return std::nullopt;
  return ScriptPieces{std::string(rest.substr(0, comma)), std::string(rest.substr(comma + 3))};
}

// Takes the script apart without UnpackedJson, so a mistake that packer and unpacker share cannot
// hide here. The zlib format matters because the browser's own inflater has to read it.
TEST(Pack, ScriptIsOneCallOfTheNameAndBase64OfZlibData) {
  struct Case {
    std::string name;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"w0", "{\"words\":[]}"},
      {"t12-3", "{\"lines\":[\"begin\",\"end.\"]}"},
      {"decl.a_B-9", NoisyText(5000, 7)},
      {"p1-2-0", std::string(100000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = PackedScript(c.name, c.json);
    const std::optional<ScriptPieces> parts = SplitScript(script);
    ASSERT_TRUE(parts) << script.substr(0, 80);
    EXPECT_EQ(parts->name, c.name);
    EXPECT_EQ(parts->payload.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    const std::optional<std::string> bytes = DecodeBase64(parts->payload);
    ASSERT_TRUE(bytes) << "not padded base64";
    // Two header bytes and four of checksum are needed for the reads below, which index from both
    // ends.
    ASSERT_GE(bytes->size(), 6u);
    // zlib's format, which DecompressionStream("deflate") reads: deflate,
    // a header that checks, no preset dictionary, and the Adler-32 of the
    // JSON at the end.
    const auto b0 = static_cast<unsigned char>((*bytes)[0]);
    const auto b1 = static_cast<unsigned char>((*bytes)[1]);
    EXPECT_EQ(b0 & 0x0F, 8);
    // The two header bytes read as one big-endian number must divide by 31: 0x78 0x9C is 30876 =
    // 31 * 996.
    EXPECT_EQ((b0 * 256 + b1) % 31, 0);
    EXPECT_EQ(b1 & 0x20, 0);
    std::uint32_t trailer = 0;
    for (std::size_t k = bytes->size() - 4; k < bytes->size(); ++k)
      trailer = (trailer << 8) | static_cast<unsigned char>((*bytes)[k]);
    EXPECT_EQ(trailer, Adler32(c.json));
    // Deflated indeed, where there is something to save.
    if (c.json == std::string(100000, 'x')) { EXPECT_LT(script.size(), 2000u); }
  }
}

TEST(Pack, UnpackedJsonGivesBackWhatWasPacked) {
  struct Case {
    std::string label;
    std::string json;
  };
  // Two literals need care. The non-ASCII one is split after \x9F, or the e behind it would be
  // read as a further hex digit. The one with a zero byte is given its length of 9, as a C string
  // would end at the zero.
  std::vector<Case> cases = {
      {"object", "{}"},
      {"escapes", "{\"a\":\"q\\\"b\\\\c\\n\\u2028\\u003C/script\"}"},
      {"non-ASCII", "{\"w\":\"Gr\xC3\xB6\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8\"}"},
      {"zero byte", std::string("{\"a\":\"\0\"}", 9)},
      // More than the reader's buffer at once, both ways of deflating.
      {"long repetitive", std::string(300000, 'a') + "\xC3\xA9"},
      {"long noisy", NoisyText(200000, 1)},
  };
  // Every length of base64's tail.
  for (std::size_t size = 1; size <= 12; ++size) cases.push_back({"noisy " + std::to_string(size), NoisyText(size, 3)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(UnpackedJson(PackedScript("s", c.json)), c.json);
  }
}

// Text of a few words in a random order, which the levels deflate unlike.
std::string WordySource(std::size_t words, std::uint32_t seed) {
  const std::vector<std::string> vocabulary = {"begin", "end", "procedure", "TForm", "Create",
                                               "var",   "integer", ":=", ";", "\n"};
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    seed = seed * 1664525u + 1013904223u;
    text += vocabulary[(seed >> 24) % vocabulary.size()];
    text += ' ';
  }
  return text;
}

// Only the sizes at levels 1 and 9 are compared; the other levels need only unpack to the same
// text. The comparison is strict, so it fails if the level argument has no effect.
TEST(Pack, EveryLevelRoundTripsAndTheHighestIsSmallest) {
  const std::string json = WordySource(100000, 11);
  std::size_t fastest = 0, smallest = 0;
  for (const int level : {0, 1, 2, 5, 9}) {
    SCOPED_TRACE(level);
    const std::string script = PackedScript("w3", json, level);
    EXPECT_EQ(UnpackedJson(script), json);
    if (level == 1) fastest = script.size();
    if (level == 9) smallest = script.size();
  }
  EXPECT_LT(smallest, fastest);
}

TEST(Pack, UnpackedJsonRejectsWhatIsNoPackedScript) {
  const std::string json = "{\"rows\":[" + NoisyText(3000, 5) + "]}";
  const std::string good = PackedScript("x", json);
  // The untouched script must unpack first; otherwise the damaged ones could be refused for some
  // other reason.
  ASSERT_EQ(UnpackedJson(good), json);
  const std::optional<ScriptPieces> parts = SplitScript(good);
  ASSERT_TRUE(parts);
  const std::string& payload = parts->payload;

  std::string flipped = payload;
  // The middle character becomes another letter of the alphabet whatever it was, so the base64
  // stays valid and only the zlib data inside is wrong.
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  // Eight characters are two whole groups, so the length still divides by four. They hold at least
  // the last four bytes, so the whole checksum is gone.
  std::string tailCut = payload.substr(0, payload.size() - 8);
  std::string strayByte = payload;
  strayByte.insert(strayByte.size() / 2, "!");

  struct Case {
    std::string label;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"prose", "hello, world"},
      {"JSON itself", json},
      {"other function", "vtxOtherData(\"x\",\"" + payload + "\");\n"},
      {"no comma", "vtxSearchData(\"x\" \"" + payload + "\");\n"},
      {"unclosed name", "vtxSearchData(\"x"},
      {"unclosed data", "vtxSearchData(\"x\",\"" + payload},
      {"not base64", "vtxSearchData(\"x\",\"!!!!\");\n"},
      {"base64 of no zlib data", "vtxSearchData(\"x\",\"aGVsbG8gd29ybGQ=\");\n"},
      {"empty data", "vtxSearchData(\"x\",\"\");\n"},
      {"cut in half", "vtxSearchData(\"x\",\"" + payload.substr(0, payload.size() / 2) + "\");\n"},
      {"checksum cut", "vtxSearchData(\"x\",\"" + tailCut + "\");\n"},
      {"one character changed", "vtxSearchData(\"x\",\"" + flipped + "\");\n"},
      {"a byte that is no base64", "vtxSearchData(\"x\",\"" + strayByte + "\");\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(UnpackedJson(c.script), "");
  }
}

// The bytes 0xFB 0xEF 0xBE are the bits 111110 four times, that is 62 each, which is '+'. Tails of
// one and two bytes give two and one padding characters.
TEST(Pack, AppendBase64MatchesTheStandardVectors) {
  struct Case {
    std::string bytes;
    std::string base64;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // The last two letters of the alphabet, and bytes above 0x7F.
      {"\xFB\xEF\xBE", "++++"},
      {"\xFF\xFF\xFF", "////"},
      {"\xFB\xFF", "+/8="},
      {std::string("\0", 1), "AA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base64);
    // The text already in out must stay: the function appends, so a caller can build a script in
    // one string.
    std::string out = "kept:";
    AppendBase64(out, reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(out, "kept:" + c.base64);
  }
}

// ---------------------------------------------------------------------------
// Declaration shards

// The columns of a shard, {"name":[...],...}, or nothing when json is not
// an object of arrays.
std::optional<std::map<std::string, std::vector<JsonValue>>> Columns(std::string_view json) {
  JsonReader reader(json);
  std::map<std::string, std::vector<JsonValue>> columns;
  if (!reader.Literal("{")) return std::nullopt;
  for (;;) {
    std::string name;
    if (!reader.String(name) || !reader.Literal(":") || !reader.Literal("[")) return std::nullopt;
    // ArrayRest appends, so a repeated column would run on after the first one's values; it is
    // refused instead.
    if (columns.count(name)) return std::nullopt;
    if (!ArrayRest(reader, columns[name])) return std::nullopt;
    if (reader.Literal("}")) break;
    if (!reader.Literal(",")) return std::nullopt;
  }
  if (!reader.AtEnd()) return std::nullopt;
  return columns;
}

// A row as the box sees it, in signed 64-bit numbers so that a bodyFile of -1 and any unsigned
// 32-bit value both fit.
struct DeclRow {
  std::string name;
  std::int64_t kind = 0;
  std::string owner;
  std::int64_t file = 0, line = 0, uses = 0, bodyFile = 0, bodyLine = 0;
  JsonValue key;
  std::string keyText;  // the key the row is under, from its key value
};

// The rows of shard s, read as the box reads them: a row is the values at
// one place of the nine columns.
std::vector<DeclRow> ReadRows(const DeclarationIndex& index, std::size_t s) {
  std::vector<DeclRow> rows;
  const std::string json = index.ShardJson(s);
  const auto columns = Columns(json);
  if (!columns) {
    ADD_FAILURE() << "not an object of arrays: " << json.substr(0, 200);
    return rows;
  }
  const std::vector<std::string> names = {"name", "kind", "owner", "file", "line",
                                          "uses", "bodyFile", "bodyLine", "key"};
  const std::vector<std::string> strings = {"name", "owner"};
  if (columns->size() != names.size()) { ADD_FAILURE() << columns->size() << " columns"; }
  std::size_t count = 0;
  for (const std::string& name : names) {
    if (!columns->count(name)) {
      ADD_FAILURE() << "no column " << name;
      return rows;
    }
    const std::vector<JsonValue>& column = columns->at(name);
    // name stands first in names, so its length is the measure for the columns after it. Unequal
    // lengths would make the lookups below read past the end of a column.
    if (name == "name") count = column.size();
    if (column.size() != count) {
      ADD_FAILURE() << "column " << name << " has " << column.size() << " rows, not " << count;
      return rows;
    }
    if (name == "key") continue;
    const bool isString = std::find(strings.begin(), strings.end(), name) != strings.end();
    for (const JsonValue& v : column) {
      if (v.isString != isString) {
        ADD_FAILURE() << "column " << name << " has a value of the wrong type";
        return rows;
      }
    }
  }
  auto at = [&](const std::string& name, std::size_t i) -> const JsonValue& { return columns->at(name)[i]; };
  for (std::size_t i = 0; i < count; ++i) {
    // The braces fill DeclRow in the order its fields are declared, so a change of that order must
    // be made here too. keyText stays empty until the key is resolved below.
    DeclRow row{at("name", i).text,       at("kind", i).number,     at("owner", i).text,
                at("file", i).number,     at("line", i).number,     at("uses", i).number,
                at("bodyFile", i).number, at("bodyLine", i).number, at("key", i),
                {}};
    const std::string folded = FoldAscii(row.name);
    // A string is the key itself. A number is where the key starts in the folded name: 7 in
    // tcustomform gives form, and 0 the whole name. The offset must lie inside the name, so a
    // number equal to its length is an error.
    if (row.key.isString) {
      row.keyText = row.key.text;
    } else if (row.key.number >= 0 && static_cast<std::size_t>(row.key.number) < folded.size()) {
      row.keyText = folded.substr(static_cast<std::size_t>(row.key.number));
    } else {
      ADD_FAILURE() << "row of " << row.name << ": key offset " << row.key.number << " out of the name";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The first declaration has a different number in each field, so two swapped columns cannot go
// unnoticed. A shard limit of 1 << 20 bytes is far above what five rows need, so all of them land
// in shard 0.
TEST(DeclIndex, RowsCarryTheDeclarationUnderEachKeyOfItsName) {
  const std::vector<SearchDecl> decls = {
      {"TCustomForm", "Forms.TBase", 3, 7, 42, 5, 9, 100},
      {"Close", "", 1, 2, 8, 0, -1, 0},
  };
  const DeclarationIndex index(decls, 1 << 20, 2);
  ASSERT_EQ(index.Shards(), 1u);
  const std::vector<DeclRow> rows = ReadRows(index, 0);
  EXPECT_EQ(index.Rows(), rows.size());
  EXPECT_EQ(index.FirstKey(0), "close");

  struct Expected {
    std::string keyText;
    std::string name;
    std::string keyJson;  // the key value: a number or, for initials, a string
  };
  const std::vector<Expected> expected = {
      {"close", "Close", "0"},
      {"customform", "TCustomForm", "1"},
      {"form", "TCustomForm", "7"},
      {"tcf", "TCustomForm", "\"tcf\""},
      {"tcustomform", "TCustomForm", "0"},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].keyText);
    const DeclRow& row = rows[i];
    EXPECT_EQ(row.keyText, expected[i].keyText);
    EXPECT_EQ(row.name, expected[i].name);
    // The quotes around initials keep a string key apart from a number with the same characters.
    EXPECT_EQ(row.key.isString ? "\"" + row.key.text + "\"" : std::to_string(row.key.number), expected[i].keyJson);
    const SearchDecl& d = row.name == "Close" ? decls[1] : decls[0];
    EXPECT_EQ(row.kind, d.kind);
    EXPECT_EQ(row.owner, d.owner);
    EXPECT_EQ(row.file, d.file);
    EXPECT_EQ(row.line, d.line);
    EXPECT_EQ(row.uses, d.uses);
    EXPECT_EQ(row.bodyFile, d.bodyFile);
    EXPECT_EQ(row.bodyLine, d.bodyLine);
  }
}

// With parts left on, FOnChange would also be found by onchange, change and foc. Turned off, each
// of the two declarations has a single row, and the rows come in key order, not in the order of
// decls.
TEST(DeclIndex, ADeclarationNotCutIsFoundByItsWholeNameOnly) {
  std::vector<SearchDecl> decls = {{"GTK_WIDGET_VISIBLE", "", 0, 0, 1, 0, -1, 0}, {"FOnChange", "TButton", 0, 0, 2, 0, -1, 0}};
  for (SearchDecl& d : decls) d.parts = false;
  const DeclarationIndex index(decls, 1 << 20, 1);
  ASSERT_EQ(index.Shards(), 1u);
  std::vector<std::string> keys;
  for (const DeclRow& row : ReadRows(index, 0)) {
    EXPECT_FALSE(row.key.isString);
    keys.push_back(row.keyText);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"fonchange", "gtk_widget_visible"}));
}

// PartsAreKeys names the three kinds it refuses, so any other kind, a new one included, is cut.
TEST(DeclIndex, NamesAreCutIntoKeysButOfConstantsVariablesAndFields) {
  struct Case {
    std::string kind;
    bool parts;
  };
  const std::vector<Case> cases = {{"const", false},    {"var", false},  {"field", false},    {"procedure", true},
                                   {"function", true},  {"type", true},  {"property", true},  {"unit", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(PartsAreKeys(c.kind), c.parts);
  }
}

// With no rows the index drops even its end mark, so Shards() is 0 and there is no s that FirstKey
// or ShardJson may be given.
TEST(DeclIndex, NoDeclarationsNoShards) {
  const std::vector<SearchDecl> decls;
  const DeclarationIndex index(decls, 100, 4);
  EXPECT_EQ(index.Shards(), 0u);
  EXPECT_EQ(index.Rows(), 0u);
}

TEST(DeclIndex, KeysFromWithinANameAreByteOffsetsIntoUtf8) {
  // The box cuts the name's UTF-8 bytes, not its characters: "Äbc" is four
  // bytes, so "Def" starts at byte 4.
  const std::vector<SearchDecl> decls = {{"\xC3\x84" "bcDef", "", 0, 0, 1, 0, -1, 0}};
  const DeclarationIndex index(decls, 1 << 20, 1);
  ASSERT_EQ(index.Shards(), 1u);
  bool found = false;
  for (const DeclRow& row : ReadRows(index, 0)) {
    if (row.keyText != "def") continue;
    found = true;
    EXPECT_FALSE(row.key.isString);
    // Counted in characters it would be 3, as the first letter takes two bytes.
    EXPECT_EQ(row.key.number, 4);
  }
  // Without this, an index that lacks the key would skip the checks in the loop and pass.
  EXPECT_TRUE(found);
}

TEST(DeclIndex, NamesAndOwnersAreEscapedForAScriptElement) {
  const std::vector<SearchDecl> decls = {
      {"Say\"Hi", "Outer.\"Quoted\"", 0, 0, 1, 0, -1, 0},
      {"Back\\Slash", "A\\B", 0, 0, 2, 0, -1, 0},
      {"Line\xE2\x80\xA8Sep", "Para\xE2\x80\xA9Sep", 0, 0, 3, 0, -1, 0},
      {"X</script>", "Y</SCRIPT", 0, 0, 4, 0, -1, 0},
  };
  const DeclarationIndex index(decls, 1 << 20, 1);
  ASSERT_GE(index.Shards(), 1u);
  std::set<std::pair<std::string, std::string>> seen;
  bool sawU2028 = false, sawScript = false;
  for (std::size_t s = 0; s < index.Shards(); ++s) {
    const std::string json = index.ShardJson(s);
    // Neither may end the script element nor a line of older JavaScript.
    EXPECT_EQ(FoldAscii(json).find("</script"), std::string::npos);
    // The raw bytes of U+2028 and U+2029 must be gone from the JSON, while the last loop of the
    // test shows that reading it gives them back.
    EXPECT_EQ(json.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(json.find("\xE2\x80\xA9"), std::string::npos);
    // These flags show that the characters were written as escapes; dropping them altogether would
    // pass the checks above.
    sawU2028 |= json.find("\\u2028") != std::string::npos;
    sawScript |= json.find("\\u003C/script>") != std::string::npos;
    for (const DeclRow& row : ReadRows(index, s)) seen.emplace(row.name, row.owner);
  }
  EXPECT_TRUE(sawU2028);
  EXPECT_TRUE(sawScript);
  for (const SearchDecl& d : decls) {
    SCOPED_TRACE(std::string(d.name));
    EXPECT_TRUE(seen.count({std::string(d.name), std::string(d.owner)}));
  }
}

TEST(DeclIndex, WithinAKeyTheMostUsedComeFirst) {
  // "create" is the name of some and the rest of the name of others.
  const std::vector<SearchDecl> decls = {
      {"Create", "TA", 0, 0, 1, 3, -1, 0},      {"FormCreate", "TB", 0, 0, 2, 10, -1, 0},
      {"Create", "TC", 0, 1, 3, 1, -1, 0},      {"DoCreate", "", 0, 1, 4, 7, -1, 0},
      {"Create", "TD", 0, 2, 5, 0, -1, 0},      {"Close", "", 0, 2, 6, 99, -1, 0},
  };
  // "create" is the whole name of three declarations and the rest of two others, FormCreate from 4
  // and DoCreate from 2. Uses alone order them, so FormCreate with 10 precedes an exact Create
  // with 3. Close has the most uses but another key, so its 99 stays out of the list.
  const DeclarationIndex index(decls, 1 << 20, 3);
  ASSERT_EQ(index.Shards(), 1u);
  std::vector<std::int64_t> uses;
  for (const DeclRow& row : ReadRows(index, 0)) {
    if (row.keyText == "create") uses.push_back(row.uses);
  }
  EXPECT_EQ(uses, (std::vector<std::int64_t>{10, 7, 3, 1, 0}));
}

// Names from a few words, so that many declarations share keys.
std::vector<std::string> ManyNames() {
  const std::vector<std::string> heads = {"T", "Get", "Set", "Form", "HTML", "WM_", "Do", "Is", "UTF8", "x", "a", "ab"};
  const std::vector<std::string> tails = {"Create", "Paint", "Value", "Parser", "Close", "Item", "Length", "Form", "A"};
  std::vector<std::string> names;
  for (const std::string& h : heads) {
    for (const std::string& t : tails) names.push_back(h + t);
  }
  // Keys of one byte beside longer ones that start alike.
  names.push_back("a");
  names.push_back("A_");
  // One key that by itself is bigger than a shard.
  for (int k = 0; k < 40; ++k) names.push_back("Create");
  return names;
}

// Gives name i the line i + 1, so a line tells declarations apart in the tests below. The name is
// a view into names, which must outlive the result. (i * 37) % 11 runs through 0 to 10 out of
// order (0, 4, 8, 1, ...), so rows of equal keys do not arrive sorted by uses.
std::vector<SearchDecl> ManyDecls(const std::vector<std::string>& names) {
  std::vector<SearchDecl> decls;
  for (std::size_t i = 0; i < names.size(); ++i) {
    decls.push_back({names[i], i % 3 == 0 ? "TOwner" : "", static_cast<std::uint32_t>(i % 4),
                     static_cast<std::uint32_t>(i % 5), static_cast<std::uint32_t>(i + 1),
                     static_cast<std::uint32_t>((i * 37) % 11), -1, 0});
  }
  return decls;
}

TEST(DeclIndex, ShardsAreInKeyOrderAndNeverCutAKey) {
  const std::vector<std::string> names = ManyNames();
  const std::vector<SearchDecl> decls = ManyDecls(names);
  // What every declaration must be found by: (line, key).
  std::multiset<std::pair<std::int64_t, std::string>> expected;
  for (const SearchDecl& d : decls) {
    // The keys come from AppendSearchKeys itself, so this test is about sorting and cutting into
    // shards alone. A multiset is needed because one name can give a key twice: xA folds to xa,
    // and its initials are xa too.
    std::vector<SearchKey> keys;
    AppendSearchKeys(d.name, keys);
    for (const SearchKey& key : keys) expected.emplace(d.line, key.text);
  }

  // One byte cuts at every new key, 4 MiB leaves everything in one shard, and the sizes between
  // cut after several rows.
  for (const std::size_t shardBytes : {std::size_t{1}, std::size_t{300}, std::size_t{2000}, std::size_t{1} << 22}) {
    SCOPED_TRACE("shardBytes " + std::to_string(shardBytes));
    const DeclarationIndex index(decls, shardBytes, 4);
    ASSERT_GE(index.Shards(), 1u);
    if (shardBytes == 300) { EXPECT_GT(index.Shards(), 3u); }
    if (shardBytes == (std::size_t{1} << 22)) { EXPECT_EQ(index.Shards(), 1u); }
    EXPECT_EQ(index.Rows(), expected.size());

    std::multiset<std::pair<std::int64_t, std::string>> found;
    std::string lastKey;
    std::int64_t lastUses = 0;
    bool first = true;
    std::size_t bigShards = 0;
    for (std::size_t s = 0; s < index.Shards(); ++s) {
      SCOPED_TRACE("shard " + std::to_string(s));
      const std::vector<DeclRow> rows = ReadRows(index, s);
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(index.FirstKey(s), rows.front().keyText);
      // A key's rows all in one shard: the next shard starts at a new key.
      if (!first) { EXPECT_LT(lastKey, rows.front().keyText); }
      std::set<std::string> keysHere;
      for (const DeclRow& row : rows) {
        // Rows of one key may tie in uses but must not rise; a different key must be strictly
        // greater than the last, across shard ends as well.
        if (!first && row.keyText == lastKey) {
          EXPECT_LE(row.uses, lastUses) << row.keyText;
        } else if (!first) {
          EXPECT_LT(lastKey, row.keyText);
        }
        first = false;
        lastKey = row.keyText;
        lastUses = row.uses;
        keysHere.insert(row.keyText);
        found.emplace(row.line, row.keyText);
      }
      // Shards of a byte hold one key each, however many rows it has.
      if (shardBytes == 1) { EXPECT_EQ(keysHere.size(), 1u); }
      // The 40 declarations named Create share one key, which no shard limit may split. Counted by
      // shard, the key must turn up in exactly one, and that one must hold at least those 40 rows.
      if (keysHere.count("create")) {
        ++bigShards;
        EXPECT_GE(rows.size(), 40u);
      }
    }
    EXPECT_EQ(bigShards, 1u);
    // Equal multisets mean that no row was lost and none was made twice.
    EXPECT_EQ(found, expected);
  }
}

// The 150 names fit one block of declarations, so what the threads share out here is the sorting
// of the groups. Comparing the JSON to the byte also pins the order of rows whose key and uses are
// equal.
TEST(DeclIndex, TheShardsDoNotDependOnTheThreads) {
  const std::vector<std::string> names = ManyNames();
  const std::vector<SearchDecl> decls = ManyDecls(names);
  const DeclarationIndex one(decls, 500, 1);
  for (const std::size_t threads : {2, 8, 64}) {
    SCOPED_TRACE(threads);
    const DeclarationIndex many(decls, 500, threads);
    ASSERT_EQ(many.Shards(), one.Shards());
    for (std::size_t s = 0; s < one.Shards(); ++s) {
      EXPECT_EQ(many.ShardJson(s), one.ShardJson(s));
      EXPECT_EQ(many.FirstKey(s), one.FirstKey(s));
    }
  }
}

// ---------------------------------------------------------------------------
// Full text

TEST(TextIndex, TextChunksHoldKTextChunkLinesEach) {
  struct Case {
    std::uint32_t lines;
    std::uint32_t chunks;
  };
  // A source without lines still has one chunk, and a chunk is filled before the next begins. The
  // last two cases follow from chunks of 512 lines: 2^32 / 512 = 8388608, and both counts lie less
  // than 512 below 2^32.
  const std::vector<Case> cases = {
      {0, 1}, {1, 1}, {kTextChunkLines - 1, 1}, {kTextChunkLines, 1}, {kTextChunkLines + 1, 2},
      {2 * kTextChunkLines, 2}, {2 * kTextChunkLines + 1, 3}, {1000000, (1000000 + kTextChunkLines - 1) / kTextChunkLines},
      // Near the top of the count, the sum that rounds up must not wrap.
      {0xFFFFFE01u, 8388608}, {0xFFFFFFFFu, 8388608},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(TextChunks(c.lines), c.chunks);
  }
}

TEST(TextIndex, TextShardCountIsAPowerOfTwoOfAboutOneFor128KiB) {
  constexpr std::uint64_t kBytesAShard = 128 * 1024;
  std::uint32_t last = 0;
  std::vector<std::uint64_t> sizes = {0, 1, kBytesAShard - 1, kBytesAShard, 3 * kBytesAShard,
                                      10'000'000, 123'456'789, 1ull << 30};
  // Powers of three fall between the powers of two, so the rounding is tried at many ratios. The
  // list is then sorted because the loop compares each count with that of the size before.
  for (std::uint64_t s = 1; s < (1ull << 44); s *= 3) sizes.push_back(s);
  std::sort(sizes.begin(), sizes.end());
  for (const std::uint64_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    const std::uint32_t count = TextShardCount(bytes);
    ASSERT_GE(count, 1u);
    // A power of two has a single bit set, so clearing the lowest one leaves nothing: 8 & 7 is 0,
    // while 6 & 5 is 4.
    EXPECT_EQ(count & (count - 1), 0u) << count;
    EXPECT_GE(count, last);  // more sources, never fewer shards
    last = count;
    // The ratio is checked only up to 2^28 bytes, where 2048 shards are wanted; beyond that the
    // test allows the count to be held down. Three times 128 KiB wants 3, and both 2 and 4 pass.
    if (bytes <= (1ull << 28)) {
      // Within a factor of two of one for 128 KiB, at least one.
      const std::uint64_t wanted = std::max<std::uint64_t>(1, bytes / kBytesAShard);
      EXPECT_LE(count, 2 * wanted);
      EXPECT_GE(2 * std::uint64_t{count}, wanted);
    }
  }
  // Small trees have one shard; a huge one still a bounded number.
  EXPECT_EQ(TextShardCount(0), 1u);
  EXPECT_EQ(TextShardCount(100000), 1u);
  for (const std::uint64_t huge : {1ull << 50, ~0ull}) {
    const std::uint32_t count = TextShardCount(huge);
    EXPECT_GE(count, 1u);
    EXPECT_EQ(count & (count - 1), 0u);
    EXPECT_LE(count, 1u << 16);
  }
}

TEST(TextIndex, WordShardIsFnv1aOfTheBytesModuloTheShards) {
  struct Case {
    std::string word;
    std::uint32_t hash;  // FNV-1a, 32 bits
  };
  const std::vector<Case> cases = {
      {"", 0x811C9DC5u},     {"a", 0xE40C292Cu},          {"b", 0xE70C2DE5u},
      {"foobar", 0xBF9CF968u}, {"wm_paint", 0x458949D6u},
      // Bytes above 0x7F count as unsigned, as the script's charCodeAt of UTF-8 bytes.
      {"\xFF", 0x7A0B824Eu}, {"caf\xC3\xA9", 0xA82B5049u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Modulo 2^32 - 1 leaves every one of these hashes as it is.
    EXPECT_EQ(WordShard(c.word, 0xFFFFFFFFu), c.hash);
    // The hash of "a" ends in the hex digit C, so among 16 shards it falls in shard 12. A count of
    // 1000 shows that the function takes a true remainder and does not just mask bits.
    for (const std::uint32_t shards : {1u, 2u, 16u, 1000u, 4096u}) { EXPECT_EQ(WordShard(c.word, shards), c.hash % shards); }
  }
}

// The lines of chunk of notes, decoded.
std::vector<std::string> ChunkLines(const TextNotes& notes, std::uint32_t chunk) {
  const std::string json = notes.ChunkJson(chunk);
  const std::optional<std::vector<JsonValue>> values = FlatArray(json, "lines");
  if (!values) {
    ADD_FAILURE() << "not {\"lines\":[...]}: " << json.substr(0, 200);
    return {};
  }
  std::vector<std::string> lines;
  for (const JsonValue& v : *values) {
    EXPECT_TRUE(v.isString);
    lines.push_back(v.text);
  }
  return lines;
}

TEST(TextIndex, ChunkLinesAreTrimmedAndCutAtACharacterStart) {
  // The cases with longer characters rest on a limit of 400 bytes: 398 letters and a two-byte
  // character just fit, while 399 and the same character make 401, so the whole character goes and
  // 399 bytes stay.
  const std::string a399(399, 'a');
  struct Case {
    std::string label;
    std::string line;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"blanks around", "  \t begin  \t", "begin"},
      {"blanks inside", "x  :=\t1;", "x  :=\t1;"},
      {"only blanks", " \t \t", ""},
      {"empty", "", ""},
      {"escapes", "s := '\"\\' + '</script>';", "s := '\"\\' + '</script>';"},
      {"exactly the limit", std::string(kTextLineBytes, 'a'), std::string(kTextLineBytes, 'a')},
      {"one over", std::string(kTextLineBytes + 1, 'a'), std::string(kTextLineBytes, 'a')},
      {"trimmed before cut", "      " + std::string(kTextLineBytes, 'b') + "   ", std::string(kTextLineBytes, 'b')},
      {"two-byte character ends at the limit", std::string(398, 'a') + "\xC3\xA9", std::string(398, 'a') + "\xC3\xA9"},
      {"two-byte character over the limit", a399 + "\xC3\xA9" + "zz", a399},
      {"three-byte character over", std::string(398, 'a') + "\xE6\x97\xA5", std::string(398, 'a')},
      {"four-byte character over", std::string(397, 'a') + "\xF0\x9F\x98\x80", std::string(397, 'a')},
      {"four-byte character fits", std::string(396, 'a') + "\xF0\x9F\x98\x80" + "tail",
       std::string(396, 'a') + "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TextNotes notes;
    notes.Start(1);
    notes.Line(0, c.line);
    const std::string json = notes.ChunkJson(0);
    EXPECT_EQ(FoldAscii(json).find("</script"), std::string::npos);
    // A blank line is still one entry of the array, an empty one, because a line is found by its
    // place in its chunk.
    EXPECT_EQ(ChunkLines(notes, 0), std::vector<std::string>{c.kept});
  }
}

TEST(TextIndex, LinesGoToTheChunkOfTheirNumber) {
  const std::uint32_t count = 2 * kTextChunkLines + 6;
  TextNotes notes;
  notes.Start(TextChunks(count));
  ASSERT_EQ(notes.Chunks(), 3u);
  // Line numbers count from 0 here, while the postings count from 1. The leading blanks are
  // trimmed, so they are missing from the expected text below.
  for (std::uint32_t n = 0; n < count; ++n) notes.Line(n, "  line " + std::to_string(n));
  for (std::uint32_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const std::vector<std::string> lines = ChunkLines(notes, c);
    ASSERT_EQ(lines.size(), c < 2 ? kTextChunkLines : 6u);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // The number in the text must match chunk and place: entry 3 of chunk 1 is line
      // kTextChunkLines + 3.
      EXPECT_EQ(lines[k], "line " + std::to_string(c * kTextChunkLines + k));
    }
  }
}

// Gives source's lines to notes as file and its words to postings.
void AddSource(TextPostings& postings, TextNotes& notes, std::uint32_t file, const std::vector<std::string>& lines) {
  // Start takes the number of chunks before the first line comes, and Add reads what the notes
  // gathered from the lines, so it comes last. The same notes can then serve the next source, as
  // Start clears them.
  notes.Start(TextChunks(static_cast<std::uint32_t>(lines.size())));
  for (std::size_t n = 0; n < lines.size(); ++n) notes.Line(static_cast<std::uint32_t>(n), lines[n]);
  postings.Add(file, notes);
}

struct ShardWord {
  std::string word;
  std::int64_t lines = 0;
  JsonValue postings;  // a string of postings, or a number of blocks
};

std::vector<ShardWord> ReadWords(const std::string& json) {
  std::vector<ShardWord> words;
  const std::optional<std::vector<JsonValue>> values = FlatArray(json, "words");
  if (!values) {
    ADD_FAILURE() << "not {\"words\":[...]}: " << json.substr(0, 200);
    return words;
  }
  // The array is flat: word, line count and postings in turn, so word i starts at value 3 * i. A
  // missing value would shift every word after it.
  if (values->size() % 3 != 0) {
    ADD_FAILURE() << values->size() << " values, not three a word";
    return words;
  }
  for (std::size_t i = 0; i < values->size(); i += 3) {
    const JsonValue* v = values->data() + i;
    if (!v[0].isString || v[1].isString) {
      ADD_FAILURE() << "word " << i / 3 << " has a value of the wrong type";
      return words;
    }
    words.push_back({v[0].text, v[1].number, v[2]});
  }
  // Strictly rising order also rules out the same word twice in a shard.
  for (std::size_t i = 1; i < words.size(); ++i) { EXPECT_LT(words[i - 1].word, words[i].word) << "word order"; }
  return words;
}

// Every word of shards shards with its places, checking that each word is in
// its own shard, has inline postings and as many places as its count says.
std::map<std::string, std::vector<Place>> InlinePlaces(std::span<const TextPostings* const> workers,
                                                       std::uint32_t shards) {
  std::map<std::string, std::vector<Place>> all;
  for (std::uint32_t s = 0; s < shards; ++s) {
    const TextShardFiles files = TextShard(workers, s);
    // Callers keep their words at or below the inline limit, so a block here means that the limit
    // or the counting is off.
    EXPECT_TRUE(files.blocks.empty());
    for (const ShardWord& w : ReadWords(files.json)) {
      SCOPED_TRACE(w.word);
      EXPECT_EQ(WordShard(w.word, shards), s);
      EXPECT_TRUE(w.postings.isString);
      const std::optional<std::vector<Place>> places = DecodePostings(w.postings.text);
      EXPECT_TRUE(places) << "postings do not decode: " << w.postings.text;
      if (!places) continue;
      EXPECT_EQ(static_cast<std::size_t>(w.lines), places->size());
      EXPECT_FALSE(all.count(w.word)) << "a word in two shards";
      all[w.word] = *places;
    }
  }
  return all;
}

// The whole maps are compared, so a word that should not be there fails a case just as a missing
// one does. The case with dashes shows that words are taken from the full line: tail stands beyond
// the bytes the chunk keeps and is still posted.
TEST(TextIndex, WordsAreFoldedRunsCountedOncePerLine) {
  using Places = std::map<std::string, std::vector<Place>>;
  const std::string w48(48, 'w');
  const std::string v49(49, 'v');
  struct Case {
    std::string label;
    std::vector<std::string> lines;
    Places words;  // file 0; lines from 1, as the pages number them
  };
  const std::vector<Case> cases = {
      {"letters, digits and underscores",
       {"Foo.Bar(x_y, 42) + 0x1F;"},
       {{"foo", {{0, 1}}}, {"bar", {{0, 1}}}, {"x_y", {{0, 1}}}, {"42", {{0, 1}}}, {"0x1f", {{0, 1}}}}},
      {"folded, once a line", {"Foo foo FOO", "fOO"}, {{"foo", {{0, 1}, {0, 2}}}}},
      {"one byte is no word", {"a b c de", "i := 1"}, {{"de", {{0, 1}}}}},
      {"48 bytes a word, 49 none", {w48 + " " + v49}, {{w48, {{0, 1}}}}},
      {"lines in order, empty ones counted",
       {"begin", "", "  begin end", "BEGIN;"},
       {{"begin", {{0, 1}, {0, 3}, {0, 4}}}, {"end", {{0, 3}}}}},
      {"words past the kept bytes", {std::string(kTextLineBytes + 20, '-') + " tail"}, {{"tail", {{0, 1}}}}},
      {"underscored name", {"WM_PAINT, wm_paint"}, {{"wm_paint", {{0, 1}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TextNotes notes;
    TextPostings postings(1);
    AddSource(postings, notes, 0, c.lines);
    const TextPostings* workers[] = {&postings};
    EXPECT_EQ(InlinePlaces(workers, 1), c.words);
  }
}

TEST(TextIndex, APostedLineIsTheChunkLineThatHoldsTheWord) {
  // The box finds a word's line in its chunk by the posted number.
  std::vector<std::string> lines(kTextChunkLines + 40, "x");  // no word: one byte
  // The word stands at both edges of the first chunk, at the start of the second and on the last
  // line, where an error of one would point at another chunk or at a line without it.
  lines[0] = "needle at the start";
  lines[kTextChunkLines - 1] = "needle at the end of a chunk";
  lines[kTextChunkLines] = "needle at the start of the next";
  lines[kTextChunkLines + 39] = "Needle last";
  TextNotes notes;
  TextPostings postings(1);
  notes.Start(TextChunks(static_cast<std::uint32_t>(lines.size())));
  for (std::size_t n = 0; n < lines.size(); ++n) notes.Line(static_cast<std::uint32_t>(n), lines[n]);
  std::vector<std::vector<std::string>> chunks;
  for (std::uint32_t c = 0; c < notes.Chunks(); ++c) chunks.push_back(ChunkLines(notes, c));
  postings.Add(3, notes);
  const TextPostings* workers[] = {&postings};
  const std::map<std::string, std::vector<Place>> words = InlinePlaces(workers, 1);
  ASSERT_TRUE(words.count("needle"));
  const std::vector<Place>& places = words.at("needle");
  ASSERT_EQ(places.size(), 4u);
  for (const auto& [file, line] : places) {
    SCOPED_TRACE(line);
    EXPECT_EQ(file, 3u);
    ASSERT_GE(line, 1u);
    // Posted lines count from 1: line kTextChunkLines is the last entry of chunk 0, and the next
    // line is entry 0 of chunk 1.
    const std::uint32_t chunk = (line - 1) / kTextChunkLines;
    ASSERT_LT(chunk, chunks.size());
    ASSERT_LT((line - 1) % kTextChunkLines, chunks[chunk].size());
    EXPECT_NE(FoldAscii(chunks[chunk][(line - 1) % kTextChunkLines]).find("needle"), std::string::npos);
  }
}

// A source whose words say which file it is.
std::vector<std::string> MergeSource(std::uint32_t file) {
  const std::string only = std::string("only") + static_cast<char>('a' + file);
  return {"Common ground", only, "", "common; COMMON"};
}

TEST(TextIndex, WorkersPostingsMergeInFileOrder) {
  // Workers take files in any order (the biggest first), and each shard
  // takes every worker's words.
  constexpr std::uint32_t kShards = 4;
  TextNotes notesA, notesB;
  TextPostings a(kShards), b(kShards);
  // Neither worker adds its files in rising order, so the order of the merged postings cannot come
  // from the order of arrival. Files are stored as unsigned steps, so a string of postings has to
  // go through them upwards.
  for (const std::uint32_t file : {4u, 0u, 2u}) AddSource(a, notesA, file, MergeSource(file));
  for (const std::uint32_t file : {5u, 1u, 3u}) AddSource(b, notesB, file, MergeSource(file));

  std::map<std::string, std::vector<Place>> expected;
  for (std::uint32_t f = 0; f < 6; ++f) {
    expected["common"].push_back({f, 1});
    expected["common"].push_back({f, 4});
    expected["ground"].push_back({f, 1});
    expected[std::string("only") + static_cast<char>('a' + f)] = {{f, 2}};
  }
  const TextPostings* ab[] = {&a, &b};
  EXPECT_EQ(InlinePlaces(ab, kShards), expected);

  // Which worker comes first changes nothing.
  const TextPostings* ba[] = {&b, &a};
  for (std::uint32_t s = 0; s < kShards; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(TextShard(ab, s).json, TextShard(ba, s).json);
  }
}

// A page's saved records add back what Add added, for every shard or for
// those asked only; records of another file, or cut short, add nothing.
TEST(TextIndex, SavedRecordsAddBackTheirShardsOrThoseAskedOnly) {
  constexpr std::uint32_t kShards = 4;
  TextNotes notes;
  TextPostings first(kShards);
  notes.Start(1);
  const std::vector<std::string> lines = {"alpha beta gamma delta", "epsilon zeta eta theta", "iota kappa lambda mu"};
  for (std::size_t n = 0; n < lines.size(); ++n) notes.Line(static_cast<std::uint32_t>(n), lines[n]);
  std::string saved;
  first.Add(7, notes, &saved);
  // One flag a shard: 0 and 2 are asked for, 1 and 3 are not. An empty span asks for all of them.
  const std::vector<std::uint8_t> asked = {1, 0, 1, 0};
  struct Case {
    const char* what;
    std::uint32_t file;
    std::string bytes;
    std::span<const std::uint8_t> shards;
    bool added;
  };
  const Case cases[] = {
      {"every shard", 7, saved, {}, true},
      {"the shards asked", 7, saved, asked, true},
      {"another file's", 8, saved, {}, false},
      {"cut short", 7, saved.substr(0, saved.size() - 1), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextPostings again(kShards);
    EXPECT_EQ(again.AddSaved(c.file, c.bytes, c.shards), c.added);
    for (std::uint32_t shard = 0; shard < kShards; ++shard) {
      const bool wanted = c.added && (c.shards.empty() || c.shards[shard]);
      // Records are compared as bytes with those Add made. A refused call must leave each shard
      // without records, so bytes that are cut short may not add the whole records before the cut
      // either.
      EXPECT_EQ(again.Records(shard), wanted ? first.Records(shard) : std::string_view()) << "shard " << shard;
    }
  }
  std::size_t withRecords = 0;
  // Guards the test itself: had the words fallen into one shard, the case that asks for some
  // shards only would show little.
  for (std::uint32_t shard = 0; shard < kShards; ++shard) withRecords += first.Records(shard).empty() ? 0 : 1;
  EXPECT_GE(withRecords, 3u) << "the words should fall in most shards";
}

TEST(TextIndex, NotesStartAfreshForEachSource) {
  // Many words, for the word table to grow, then a second source on the
  // same notes: nothing of the first may stay.
  TextNotes notes;
  TextPostings postings(1);
  std::vector<std::string> first, second;
  for (int n = 0; n < 300; ++n) {
    std::string line;
    for (int k = 0; k < 10; ++k) line += "w" + std::to_string(n * 10 + k) + " ";
    first.push_back(line);
  }
  first.push_back("w0 W2999");
  for (int n = 0; n < 50; ++n) second.push_back("z" + std::to_string(n) + " shared");
  // Words of the first source again, in another order.
  second.push_back("W2999 w1500 w0");
  AddSource(postings, notes, 0, first);
  AddSource(postings, notes, 1, second);
  // The notes held 301 lines of the first source in this chunk; only the 51 of the second may be
  // left.
  EXPECT_EQ(ChunkLines(notes, 0).size(), 51u);
  EXPECT_EQ(ChunkLines(notes, 0)[0], "z0 shared");

  std::map<std::string, std::vector<Place>> expected;
  for (std::uint32_t w = 0; w < 3000; ++w) expected["w" + std::to_string(w)] = {{0, w / 10 + 1}};
  expected["w0"].push_back({0, 301});
  expected["w2999"].push_back({0, 301});
  for (std::uint32_t n = 0; n < 50; ++n) {
    expected["z" + std::to_string(n)] = {{1, n + 1}};
    expected["shared"].push_back({1, n + 1});
  }
  for (const char* again : {"w2999", "w1500", "w0"}) expected[again].push_back({1, 51});
  const TextPostings* workers[] = {&postings};
  EXPECT_EQ(InlinePlaces(workers, 1), expected);
}

// The places of a block file, {"postings":"..."}.
std::vector<Place> BlockPlaces(const std::string& json) {
  // A block is one string under one key, in the same form as inline postings. Decoding starts from
  // file 0, so the first file step of a block must be the file's number itself.
  const std::optional<JsonValue> value = SingleValue(json, "postings");
  if (!value || !value->isString) {
    ADD_FAILURE() << "not {\"postings\":\"...\"}: " << json.substr(0, 200);
    return {};
  }
  const std::optional<std::vector<Place>> places = DecodePostings(value->text);
  EXPECT_TRUE(places) << "postings do not decode";
  return places.value_or(std::vector<Place>{});
}

TEST(TextIndex, AWordOnMoreThanTheInlineLinesGoesToBlocks) {
  // "hot" on exactly kTextInlinePostings lines stays in the shard; "cold",
  // on one more, has a block of its own.
  std::vector<std::string> lines;
  // The loop runs once more than the limit, and the last line has only cold, so hot stays at
  // exactly the limit.
  for (std::uint32_t n = 0; n <= kTextInlinePostings; ++n) lines.push_back(n < kTextInlinePostings ? "cold hot" : "cold");
  TextNotes notes;
  TextPostings postings(1);
  AddSource(postings, notes, 2, lines);
  const TextPostings* workers[] = {&postings};
  const TextShardFiles files = TextShard(workers, 0);
  const std::vector<ShardWord> words = ReadWords(files.json);
  ASSERT_EQ(words.size(), 2u);

  EXPECT_EQ(words[0].word, "cold");
  EXPECT_EQ(words[0].lines, kTextInlinePostings + 1);
  // For a word in blocks the third value is the number of its blocks instead of a string of
  // places.
  ASSERT_FALSE(words[0].postings.isString);
  EXPECT_EQ(words[0].postings.number, 1);
  // blocks has an entry for each word too big to be inline, and that entry lists the word's block
  // files in order.
  ASSERT_EQ(files.blocks.size(), 1u);
  ASSERT_EQ(files.blocks[0].size(), 1u);
  std::vector<Place> cold;
  for (std::uint32_t n = 1; n <= kTextInlinePostings + 1; ++n) cold.push_back({2, n});
  EXPECT_EQ(BlockPlaces(files.blocks[0][0]), cold);

  EXPECT_EQ(words[1].word, "hot");
  EXPECT_EQ(words[1].lines, kTextInlinePostings);
  ASSERT_TRUE(words[1].postings.isString);
  const std::optional<std::vector<Place>> hot = DecodePostings(words[1].postings.text);
  ASSERT_TRUE(hot);
  EXPECT_EQ(hot->size(), kTextInlinePostings);
}

TEST(TextIndex, BigWordsBlocksEachReadAloneAndTogetherHoldEveryLine) {
  // "big" on every line of 40 files, "huge" on every line of the first 20,
  // read by two workers; each block is loaded by itself, so each must
  // decode from file 0 on.
  constexpr std::uint32_t kFiles = 40, kLines = 1000;
  TextNotes notesA, notesB;
  TextPostings a(1), b(1);
  std::map<std::string, std::vector<Place>> expected;
  for (std::uint32_t f = 0; f < kFiles; ++f) {
    std::vector<std::string> lines(kLines, f < kFiles / 2 ? "big huge" : "big");
    // Even files go to one worker and odd ones to the other, so the lines of both must be
    // interleaved file by file when the shard is made.
    AddSource(f % 2 == 0 ? a : b, f % 2 == 0 ? notesA : notesB, f, lines);
    // big ends with 40 * 1000 = 40000 places and huge with 20 * 1000 = 20000.
    for (std::uint32_t n = 1; n <= kLines; ++n) {
      expected["big"].push_back({f, n});
      if (f < kFiles / 2) expected["huge"].push_back({f, n});
    }
  }
  const TextPostings* workers[] = {&a, &b};
  const TextShardFiles files = TextShard(workers, 0);
  const std::vector<ShardWord> words = ReadWords(files.json);
  ASSERT_EQ(words.size(), 2u);
  ASSERT_EQ(files.blocks.size(), 2u);  // by big word, in word order
  for (std::size_t w = 0; w < 2; ++w) {
    const ShardWord& word = words[w];
    SCOPED_TRACE(word.word);
    const std::vector<Place>& want = expected.at(word.word);
    EXPECT_EQ(word.lines, static_cast<std::int64_t>(want.size()));
    ASSERT_FALSE(word.postings.isString);
    const std::vector<std::string>& blocks = files.blocks[w];
    EXPECT_EQ(word.postings.number, static_cast<std::int64_t>(blocks.size()));
    // The division rounds up. The upper bound allows blocks about half full, so a word cannot be
    // cut into many small files, each a load of its own.
    const std::size_t fewest = (want.size() + kTextBlockPostings - 1) / kTextBlockPostings;
    EXPECT_GE(blocks.size(), fewest);
    EXPECT_LE(blocks.size(), 2 * fewest + 1);
    std::vector<Place> all;
    for (const std::string& block : blocks) {
      const std::vector<Place> places = BlockPlaces(block);
      EXPECT_FALSE(places.empty());
      // About kTextBlockPostings lines: at most a file's lines more.
      EXPECT_LE(places.size(), kTextBlockPostings + kLines);
      all.insert(all.end(), places.begin(), places.end());
    }
    // The blocks are joined in the order given and not sorted, so they must follow each other by
    // file and line without a gap or an overlap.
    EXPECT_EQ(all, want);
  }
}

}  // namespace
}  // namespace vtx::site
