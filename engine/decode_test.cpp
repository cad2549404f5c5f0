/*
 * Checks the decisions and lines of DecodedInput against tables of expected results, with input
 * from fixture files, byte strings written to temporary files, and pipes. A case usually goes
 * through Open or Attach, then detection(), then ReadLine until it returns false, with
 * LastLineEnded asked after a line and before the next. The main tables are read again with
 * several buffer sizes, because neither the encoding chosen nor the text may depend on where a
 * read happens to stop. The closing test feeds TextInput from a ByteSource, to hold the plain
 * reader to the same line rules.
 */
#include "engine/decode.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "engine/os/test_platform.h"
#include "tests/support/temp_dir.h"

namespace vtx {
namespace {

using vtx::testing::TempDir;

// VTX_ENGINE_TESTDATA must be a string literal supplied by the build; the fixtures are read from
// its encodings directory.
std::string Fixture(const std::string& name) {
  return std::string(VTX_ENGINE_TESTDATA) + "/encodings/" + name;
}

// What one full pass over an input gave. With no lines, lastEnded keeps its initial true and says
// nothing about the input, so the tests compare it only where lines are expected.
struct Decoded {
  std::vector<std::string> lines;
  bool lastEnded = true;
};

Decoded ReadLines(DecodedInput& in) {
  Decoded result;
  std::string_view line;
  while (in.ReadLine(line)) {
    // Copies the text out of the view, so the list does not depend on how long the decoder keeps a
    // line's bytes.
    result.lines.emplace_back(line);
    // Overwritten for each line, so the value left is that of the last one. It is asked before the
    // ReadLine call that returns false.
    result.lastEnded = in.LastLineEnded();
  }
  return result;
}

// The buffer sizes each case is read with: the smallest, one that cuts
// sequences and lines everywhere, and the default.
constexpr std::size_t kBufferSizes[] = {16, 64, 1000, kDefaultBufferSize};

// Compares line lists, naming the first line that differs (long lists
// printed whole would bury it).
void ExpectLines(const std::vector<std::string>& got, const std::vector<std::string>& want,
                 const std::string& context) {
  // Only the part both lists have is compared by index. A list that is too short or too long but
  // otherwise equal gets past the loop and fails on the size check after it.
  const std::size_t common = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (got[i] != want[i]) {
      ADD_FAILURE() << context << ": line " << i + 1 << " is '" << got[i] << "', not '" << want[i] << "'";
      return;
    }
  }
  EXPECT_EQ(got.size(), want.size()) << context << ": number of lines";
}

// The part of a Detection the tests compare. The length of the byte order mark is left out; a
// wrong one would show in the first line's text instead.
struct Expected {
  const char* encoding;  // a pointer, not a string: GCC 12 -O3 warns falsely on strings in this table
  EncodingReason reason;
  bool binary = false;
};

void ExpectDetection(const Detection& got, const Expected& want, const std::string& context) {
  EXPECT_EQ(got.encoding, want.encoding) << context;
  EXPECT_EQ(got.reason, want.reason) << context;
  EXPECT_EQ(got.binary, want.binary) << context;
}

// Leaves legacy at its default, cp1252. A forced name that is ignored therefore falls back to the
// ordinary rules, as the klingon case expects.
EncodingOptions Forced(std::string name) {
  EncodingOptions options;
  options.forced = std::move(name);
  return options;
}

// Leaves forced empty, so the legacy page counts only for bytes that have no mark, no usable
// directive and are not valid UTF-8.
EncodingOptions Legacy(std::string name) {
  EncodingOptions options;
  options.legacy = std::move(name);
  return options;
}

// Mixes accented Latin and Cyrillic letters. The UTF-8 and UTF-16 fixtures, with or without a
// mark, must all give these same lines, which also shows that a mark never reaches the text.
const std::vector<std::string> kSerbian = {
    "unit Greetings;",
    "{ Author: Dragan Vučenović, Beograd }",
    "interface",
    "const",
    "  Hello = 'Здравствуй, мир';",
    "implementation",
    "end.",
};

// The text shared by the cp866 and cp1251 fixtures, without their first line: the directives are
// spelled differently, so With adds them.
const std::vector<std::string> kRussian = {
    "program Privet;",
    "{ Вывод приветствия }",
    "begin",
    "  WriteLn('Привет, мир!');",
    "end.",
};

// Takes the list by value, so the shared constant passed in is copied and stays as it was.
std::vector<std::string> With(std::string first, std::vector<std::string> rest) {
  rest.insert(rest.begin(), std::move(first));
  return rest;
}

TEST(Decode, FixturesDecideTheirEncodingAndGiveUtf8Lines) {
  struct Case {
    const char* file;
    EncodingOptions options;
    Expected detection;
    std::vector<std::string> lines;
    // No row overrides this, so a fixture that gives lines must end its last one with a line end.
    // For ctrlz.pas that means the Ctrl-Z comes after a line end, not right after text.
    bool lastEnded = true;
  };
  // The rows also fix the order of precedence: a mark beats a forced name, and a forced name beats
  // a directive, whose line is still given as text. Binary files keep a decided encoding but give
  // no lines. In invalid_utf8.pas the letter č is the bytes C4 8D: cp1252 reads C4 as Ä and has
  // nothing for 8D, hence Ä followed by U+FFFD.
  const std::vector<Case> cases = {
      {"utf8.pas", {}, {"UTF-8", EncodingReason::kValidUtf8}, kSerbian},
      {"utf8_bom.pas", {}, {"UTF-8", EncodingReason::kByteOrderMark}, kSerbian},
      {"utf16le_bom.pas", {}, {"UTF-16LE", EncodingReason::kByteOrderMark}, kSerbian},
      {"utf16be_bom.pas", {}, {"UTF-16BE", EncodingReason::kByteOrderMark}, kSerbian},
      {"cp866_directive.pas", {}, {"CP866", EncodingReason::kDirective}, With("{$codepage cp866}", kRussian)},
      {"cp1251_directive.pas", {}, {"CP1251", EncodingReason::kDirective},
       With("(*$CODEPAGE  CP1251 *)", kRussian)},
      {"cp1252.pas",
       {},
       {"CP1252", EncodingReason::kLegacy},
       {"unit Prix;", "{ Prix en € pour le café }", "interface", "const", "  Devise = '€'; Boisson = 'café';",
        "implementation", "end."}},
      {"cp437.pas",
       Forced("cp437"),
       {"CP437", EncodingReason::kForced},
       {"program Boxes;", "{ ┌─┐ │ │ └─┘ }", "begin", "  Write('╔═╗');", "end."}},
      // One byte that is not UTF-8 makes the whole file cp1252, the UTF-8
      // before it too (0x8D is a byte cp1252 leaves undefined).
      {"invalid_utf8.pas",
       {},
       {"CP1252", EncodingReason::kLegacy},
       {"{ VuÄ\uFFFDenoviÄ‡ }", "const S = 'café';"}},
      {"cp866_directive.pas",
       Forced("CP1251"),
       {"CP1251", EncodingReason::kForced},
       {"{$codepage cp866}", "program Privet;", "{ ‚лў®¤ ЇаЁўҐвбвўЁп }", "begin",
        "  WriteLn('ЏаЁўҐв, ¬Ёа!');", "end."}},
      {"utf8_bom.pas", Forced("cp1252"), {"UTF-8", EncodingReason::kByteOrderMark}, kSerbian},
      {"utf16le_bom.pas", Forced("cp866"), {"UTF-16LE", EncodingReason::kByteOrderMark}, kSerbian},
      {"binary.bin", {}, {"CP1252", EncodingReason::kLegacy, true}, {}},
      {"utf16le_nomark.pas", {}, {"UTF-8", EncodingReason::kValidUtf8, true}, {}},
      // The text ends at the Ctrl-Z: the bytes after it are not UTF-8 but
      // decide nothing.
      {"ctrlz.pas", {}, {"UTF-8", EncodingReason::kValidUtf8}, {"program Z;", "begin", "end."}},
      {"bom_invalid.pas",
       {},
       {"UTF-8", EncodingReason::kByteOrderMark},
       {"{ caf\uFFFD }", "const S = '\uFFFD';"}},
  };
  for (std::size_t bufferSize : kBufferSizes) {
    // One object for every file: nothing of one file may stay for the next.
    DecodedInput in(bufferSize);
    for (const auto& c : cases) {
      const std::string context = std::string(c.file) + " forced '" + c.options.forced + "', buffer " +
                                  std::to_string(bufferSize);
      // An error_code is true when it holds an error. The test stops here on failure, since
      // reading with nothing open would throw IoError and hide the cause.
      ASSERT_FALSE(in.Open(Fixture(c.file), c.options)) << context;
      ExpectDetection(in.detection(), c.detection, context);
      const Decoded got = ReadLines(in);
      EXPECT_EQ(got.lines, c.lines) << context;
      if (!c.lines.empty()) {
        EXPECT_EQ(got.lastEnded, c.lastEnded) << context;
      }
      in.Close();
    }
  }
}

// Small inputs, one rule each: where lines are cut, which bytes count as UTF-8, and how many
// U+FFFD a fault gives. The bytes are spelled out here, so a case can be changed without touching
// a fixture.
TEST(Decode, ByteRulesLineEndsAndRepairs) {
  struct Case {
    const char* name;
    // A string with a NUL inside must be built with an explicit length, as in std::string("a\0b",
    // 3); from the bare literal it would end at the NUL.
    std::string bytes;
    EncodingOptions options;
    Expected detection;
    std::vector<std::string> lines;
    bool lastEnded;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::string le = "\xFF\xFE";
  const Expected utf8 = {"UTF-8", EncodingReason::kValidUtf8};
  const Expected utf8Mark = {"UTF-8", EncodingReason::kByteOrderMark};
  const Expected utf16 = {"UTF-16LE", EncodingReason::kByteOrderMark};
  const Expected cp1252 = {"CP1252", EncodingReason::kLegacy};
  // Some literals are split, as in "\x1A" "c", because a hex escape takes every hex digit after it
  // and would swallow the c. In the surrogate pair row the bytes 3D D8 00 DE are the units D83D
  // and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the emoji expected. The NUL after 9000
  // bytes lies beyond the 8192 that the binary test looks at, so that file is still text.
  const std::vector<Case> cases = {
      {"CR", "a\rb\r", {}, utf8, {"a", "b"}, true},
      {"LF", "a\nb\n", {}, utf8, {"a", "b"}, true},
      {"CR LF", "a\r\nb\r\n", {}, utf8, {"a", "b"}, true},
      {"no final line end", "a\r\nb", {}, utf8, {"a", "b"}, false},
      {"LF CR is two line ends", "a\n\rb\n", {}, utf8, {"a", "", "b"}, true},
      {"CR CR LF", "a\r\r\nb", {}, utf8, {"a", "", "b"}, false},
      {"empty lines", "\n\n", {}, utf8, {"", ""}, true},
      {"Ctrl-Z right after the text", "a\r\nb\x1A" "c\r\n", {}, utf8, {"a", "b"}, false},
      {"Ctrl-Z after a line end", "a\r\n\x1A", {}, utf8, {"a"}, true},
      {"empty", "", {}, utf8, {}, true},
      {"controls stay", "a\x01\tb\x7F\x1B\n", {}, utf8, {"a\x01\tb\x7F\x1B"}, true},
      {"four-byte UTF-8", "s = '\xF0\x9F\x98\x80';", {}, utf8, {"s = '😀';"}, false},
      {"a NUL past the binary probe", std::string(9000, 'x') + '\0' + "\n", {}, utf8,
       {std::string(9000, 'x') + '\0'}, true},
      {"NUL under a UTF-8 mark is binary", bom + std::string("a\0b", 3), {},
       {"UTF-8", EncodingReason::kByteOrderMark, true}, {}, true},
      // Strict UTF-8: each of these makes the file cp1252.
      {"overlong form", "\xC0\x80", {}, cp1252, {"À€"}, false},
      {"overlong three bytes", "\xE0\x9F\xBF", {}, cp1252, {"àŸ¿"}, false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", {}, cp1252, {"ð\uFFFD¿¿"}, false},
      {"surrogate", "\xED\xA0\x80", {}, cp1252, {"í\u00A0€"}, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {}, cp1252, {"ô\uFFFD€€"}, false},
      {"cut short at the end", "ok \xE2\x82", {}, cp1252, {"ok â‚"}, false},
      {"byte cp1252 leaves undefined", "x\x81y", {}, cp1252, {"x\uFFFDy"}, false},
      {"other legacy code page", "x\xC0y", Legacy("CP1251"), {"CP1251", EncodingReason::kLegacy}, {"xАy"},
       false},
      // cp1258 joins a letter and the tone mark after it into one character.
      {"combining code page", "Vi\xEA\xF2t Nam", Forced("cp1258"), {"CP1258", EncodingReason::kForced},
       {"Vi\u1EC7t Nam"}, false},
      // Under a UTF-8 mark each bad sequence is one U+FFFD: the bytes that
      // began a valid sequence stand together, any other byte alone.
      {"bad sequences under a mark", bom + "a\xF0\x9F\x98" "b\xC0\xAF" "c\xED\xA0\x80" "d\n", {}, utf8Mark,
       {"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFDd"}, true},
      {"cut short under a mark", bom + "ab\xE2\x82", {}, utf8Mark, {"ab\uFFFD"}, false},
      {"UTF-8 directive repairs", "{$codepage utf8}\n'caf\xE9'\n", {}, {"UTF-8", EncodingReason::kDirective},
       {"{$codepage utf8}", "'caf\uFFFD'"}, true},
      {"directive 8859-N", "{$CodePage 8859-5}\n{ \xB0 }", {}, {"ISO-8859-5", EncodingReason::kDirective},
       {"{$CodePage 8859-5}", "{ А }"}, false},
      {"unknown directive is ignored", "{$codepage klingon}\n'é'", {}, utf8, {"{$codepage klingon}", "'é'"},
       false},
      {"unknown forced name is ignored", "'é'", Forced("klingon"), utf8, {"'é'"}, false},
      {"not a directive", "{$codepagecp866}\n{ $codepage cp866 }\n'é'", {}, utf8,
       {"{$codepagecp866}", "{ $codepage cp866 }", "'é'"}, false},
      {"UTF-16 CR alone", le + std::string("a\0\r\0b\0", 6), {}, utf16, {"a", "b"}, false},
      {"UTF-16 Ctrl-Z", le + std::string("a\0\r\0\n\0\x1A\0b\0", 10), {}, utf16, {"a"}, true},
      {"UTF-16 surrogate pair", le + std::string("=\xD8\x00\xDE", 4), {}, utf16, {"😀"}, false},
      // A high surrogate before 'b', a lone low one, an odd last byte.
      {"UTF-16 faults", le + std::string("a\0\x00\xD8" "b\0\x00\xDC" "c", 9), {}, utf16,
       {"a\uFFFDb\uFFFD\uFFFD"}, false},
      {"UTF-16 high surrogate at the end", le + std::string("a\0\x00\xD8", 4), {}, utf16, {"a\uFFFD"}, false},
      {"UTF-16BE", "\xFE\xFF" + std::string("\0a\0\n\x04\x10", 6), {},
       {"UTF-16BE", EncodingReason::kByteOrderMark}, {"a", "А"}, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("case.pas", c.bytes);
    for (std::size_t bufferSize : kBufferSizes) {
      const std::string context = std::string(c.name) + ", buffer " + std::to_string(bufferSize);
      // A new decoder for each read, so a failure here belongs to the case alone and not to
      // something kept from the file before.
      DecodedInput in(bufferSize);
      ASSERT_FALSE(in.Open(path, c.options)) << context;
      ExpectDetection(in.detection(), c.detection, context);
      const Decoded got = ReadLines(in);
      EXPECT_EQ(got.lines, c.lines) << context;
      if (!c.lines.empty()) {
        EXPECT_EQ(got.lastEnded, c.lastEnded) << context;
      }
    }
  }
}

// One byte per code page, picked to have a known character there. It is 0x80 or above and stands
// between an x and a line feed, so it can never be part of a valid UTF-8 sequence and the legacy
// page has to be used. 0xDA, for example, opens a two-byte sequence, but a line feed cannot
// continue it.
TEST(Decode, EveryLegacyCodePageDecodes) {
  struct Case {
    const char* name;
    char byte;
    const char* utf8;
  };
  const std::vector<Case> cases = {
      {"cp437", '\xDA', "┌"},       {"cp850", '\x9B', "ø"},       {"cp866", '\x8F', "П"},
      {"cp1250", '\x8A', "Š"},      {"cp1251", '\xC0', "А"},      {"cp1252", '\x80', "€"},
      {"iso-8859-1", '\xE9', "é"},  {"iso-8859-2", '\xA3', "Ł"},  {"iso-8859-3", '\xA1', "Ħ"},
      {"iso-8859-4", '\xA2', "ĸ"},  {"iso-8859-5", '\xB0', "А"},  {"iso-8859-6", '\xC7', "ا"},
      {"iso-8859-7", '\xC1', "Α"},  {"iso-8859-8", '\xE0', "א"},  {"iso-8859-9", '\xDE', "Ş"},
      {"iso-8859-10", '\xA1', "Ą"}, {"iso-8859-11", '\xA1', "ก"}, {"iso-8859-13", '\xA1', "”"},
      {"iso-8859-14", '\xA1', "Ḃ"}, {"iso-8859-15", '\xA4', "€"},
  };
  TempDir dir;
  // One decoder for the whole table, so it must change its conversion from one code page to the
  // next at each Open.
  DecodedInput in;
  for (const auto& c : cases) {
    // Checked on its own because an unknown legacy name is taken as cp1252 without an error, which
    // would leave only the compared character to show that the name was not found.
    EXPECT_TRUE(IsKnownEncoding(c.name)) << c.name;
    ASSERT_FALSE(in.Open(dir.Write("legacy.pas", std::string("x") + c.byte + "\n"), Legacy(c.name)));
    EXPECT_EQ(in.detection().reason, EncodingReason::kLegacy) << c.name;
    EXPECT_EQ(ReadLines(in).lines, std::vector<std::string>{std::string("x") + c.utf8}) << c.name;
  }
}

TEST(Decode, EachFileStartsInTheInitialShiftState) {
  VTX_LINUX_ONLY("the Windows build decodes no encoding with shift states (no iconv there)");
  // ISO-2022-JP keeps a state: the first file ends inside JIS X 0208, where
  // "AB" would be one kanji; the next file must start in ASCII again.
  TempDir dir;
  DecodedInput in;
  // The encoding has to be forced: all the bytes are below 0x80, so the file is valid UTF-8 as
  // well. ESC $ B switches to the two-byte set, 30 21 is one character in it, and no escape
  // switches back before the file ends.
  ASSERT_FALSE(in.Open(dir.Write("a.pas", "a\x1B$B\x30\x21"), Forced("ISO-2022-JP")));
  EXPECT_EQ(ReadLines(in).lines, std::vector<std::string>{"a亜"});
  ASSERT_FALSE(in.Open(dir.Write("b.pas", "AB\n"), Forced("ISO-2022-JP")));
  EXPECT_EQ(in.detection().encoding, "ISO-2022-JP");
  EXPECT_EQ(ReadLines(in).lines, std::vector<std::string>{"AB"});
}

TEST(Decode, KnownEncodingsTakeFreePascalSpellings) {
  struct Case {
    const char* name;
    bool known;
  };
  // Case, spaces around the name and a bare 8859-N are accepted, a space inside the name is not.
  // ISO 8859 has no part 12. The //IGNORE suffix asks iconv to drop what it cannot convert, so a
  // name carrying it must be refused: bad sequences have to become U+FFFD, not vanish.
  const std::vector<Case> cases = {
      {"utf8", true},         {"UTF-8", true},        {"8859-1", true},      {"8859-15", true},
      {"Cp1252", true},       {" cp866 ", true},      {"KOI8-R", true},      {"UTF-16LE", true},
      {"iso-8859-12", false}, {"8859-12", false},     {"klingon", false},    {"", false},
      {"cp1252//IGNORE", false}, {"cp 1252", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKnownEncoding(c.name), c.known) << "'" << c.name << "'";
}

// A source long enough that a small buffer cuts its multi-byte sequences
// and its lines at every place, in several encodings.
struct LongSource {
  std::string bytes;
  std::vector<std::string> lines;  // as UTF-8
};

// UTF-8 to UTF-16 code units, written the way the test needs them.
std::string ToUtf16(std::string_view utf8, bool bigEndian) {
  std::string out;
  // Appends one 16-bit unit as two bytes, high byte first for big-endian output.
  auto unit = [&](unsigned u) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  // The input must be well-formed UTF-8: lengths are taken from the lead byte without checks, and
  // a sequence cut short would be read past its end. The index moves by whole sequences inside the
  // body.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The shifted mask keeps just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
    // three, 0x07 for four. For the euro sign, E2 82 AC, E2 gives 2, then (2 << 6) | 2 = 0x82,
    // then (0x82 << 6) | 0x2C = 0x20AC.
    unsigned cp = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    // Code points above U+FFFF need a surrogate pair. For 0x1F600 the remainder is 0xF600: its
    // upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

LongSource LongUtf8(std::size_t lineCount) {
  LongSource source;
  for (std::size_t i = 0; i < lineCount; ++i) {
    // The changing indent and the growing number shift the two-, three- and four-byte sequences
    // from line to line, so the end of a fixed-size buffer falls at different places inside them.
    std::string line = std::string(i % 7, ' ') + "{ Vučenović " + std::to_string(i) + " Здравствуй € 😀 }";
    // The three line ends take turns. A lone CR is always followed by a line that starts with a
    // space or a brace, never by LF, so it cannot be taken for half of a CR LF.
    source.bytes += line + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    source.lines.push_back(std::move(line));
  }
  return source;
}

// Each line holds E9 followed by a space, which is not valid UTF-8, so the very first line already
// rules UTF-8 out. 80, 89 and 9C lie in the range where cp1252 differs from ISO-8859-1, so a
// mix-up of the two would show.
LongSource LongCp1252(std::size_t lineCount) {
  LongSource source;
  for (std::size_t i = 0; i < lineCount; ++i) {
    const std::string pad(i % 5, ' ');
    source.bytes += pad + "S := 'caf\xE9 \x80 \x89 \x9C " + std::to_string(i) + "';\r\n";
    source.lines.push_back(pad + "S := 'café € ‰ œ " + std::to_string(i) + "';");
  }
  return source;
}

Decoded ReadPath(const std::string& path, std::size_t bufferSize, const EncodingOptions& options,
                 Detection* detection) {
  DecodedInput in(bufferSize);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
  // stand in a function that returns one.
  EXPECT_FALSE(in.Open(path, options));
  *detection = in.detection();
  return ReadLines(in);
}

// A source of several buffers' length: its bytes, what must be decided and
// the lines it must give.
struct LongCase {
  const char* name;
  std::string bytes;
  Expected detection;
  // Left empty when the expected text is not simply the generator's lines; the long-file test then
  // checks the count and the first and last lines itself.
  std::vector<std::string> lines;
};

TEST(Decode, LongFilesGiveTheSameLinesWhateverTheBuffer) {
  const LongSource utf8 = LongUtf8(3000);  // past the default buffer, so read twice there too
  const LongSource cp1252 = LongCp1252(3000);
  // About 53,000 bytes come before the Ctrl-Z made from this, so the smaller buffers need many
  // reads to reach it. The validity check must stop there in a later buffer too, and not be swayed
  // by the FF FE behind it.
  const LongSource head = LongUtf8(1000);
  const std::vector<LongCase> cases = {
      {"UTF-8", utf8.bytes, {"UTF-8", EncodingReason::kValidUtf8}, utf8.lines},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + utf8.bytes, {"UTF-8", EncodingReason::kByteOrderMark},
       utf8.lines},
      {"UTF-16LE", "\xFF\xFE" + ToUtf16(utf8.bytes, false), {"UTF-16LE", EncodingReason::kByteOrderMark},
       utf8.lines},
      {"UTF-16BE", "\xFE\xFF" + ToUtf16(utf8.bytes, true), {"UTF-16BE", EncodingReason::kByteOrderMark},
       utf8.lines},
      {"cp1252", cp1252.bytes, {"CP1252", EncodingReason::kLegacy}, cp1252.lines},
      // Only what follows the first buffer is not UTF-8: it still decides.
      {"UTF-8 but for its end", utf8.bytes + "caf\xE9", {"CP1252", EncodingReason::kLegacy}, {}},
      {"UTF-8 up to a Ctrl-Z", head.bytes + "\x1A\xFF\xFE" + utf8.bytes,
       {"UTF-8", EncodingReason::kValidUtf8}, head.lines},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("long.pas", c.bytes);
    Detection whole;
    // A buffer of 1 MiB holds any of these files whole, so no sequence or line is cut in the
    // reference. The smaller buffers are compared with it, which also covers the case that has no
    // expected list.
    const Decoded reference = ReadPath(path, 1 << 20, {}, &whole);
    ExpectDetection(whole, c.detection, c.name);
    if (!c.lines.empty()) {
      ExpectLines(reference.lines, c.lines, c.name);
    } else {
      // The generated text ends with a line end, so the added caf and E9 form one more line. That
      // single late byte turns the whole file into cp1252, including the 3000 lines before it that
      // were valid UTF-8.
      ASSERT_EQ(reference.lines.size(), utf8.lines.size() + 1) << c.name;
      EXPECT_EQ(reference.lines.front(), "{ VuÄ\uFFFDenoviÄ‡ 0 Ð—Ð´Ñ€Ð°Ð²Ñ\uFFFDÑ‚Ð²ÑƒÐ¹ â‚¬ ðŸ˜€ }")
          << c.name;
      EXPECT_EQ(reference.lines.back(), "café") << c.name;
    }
    for (std::size_t bufferSize : {16u, 64u, 1000u, 65536u}) {
      Detection small;
      const Decoded got = ReadPath(path, bufferSize, {}, &small);
      ExpectDetection(small, c.detection, std::string(c.name) + ", buffer " + std::to_string(bufferSize));
      ExpectLines(got.lines, reference.lines, std::string(c.name) + ", buffer " + std::to_string(bufferSize));
    }
  }
}

// Writes bytes into a pipe from another thread, in pieces, while the test
// reads the other end through Attach.
Decoded ReadThroughPipe(const std::string& bytes, std::size_t bufferSize, Detection* detection) {
  int ends[2];
#ifdef _WIN32
  // Binary mode, or the Windows runtime would translate line ends on their way through the pipe.
  EXPECT_EQ(::_pipe(ends, 4096, _O_BINARY), 0);
#else
  EXPECT_EQ(::pipe(ends), 0);
#endif
  // The writing needs a thread of its own: a pipe holds a limited amount, and writing more than
  // that before anyone reads would block for good. The bytes are captured by reference, which is
  // sound because the thread is joined before this function returns.
  std::thread writer([&bytes, fd = ends[1]] {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1000);
      // A write may take fewer bytes than offered, so the position moves by what was taken. A call
      // interrupted by a signal is tried again; another failure ends the loop, and the descriptor
      // is then closed, which is how the reader learns that the input is over.
      const ssize_t put = ::write(fd, bytes.data() + at, piece);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    ::close(fd);
  });
  DecodedInput in(bufferSize);
  Decoded got;
  // IoError is caught here so that join is still reached; destroying a thread that was not joined
  // would end the whole test program.
  try {
    in.Attach(ends[0], "(standard input)", {});
    *detection = in.detection();
    got = ReadLines(in);
  } catch (const IoError& e) {
    ADD_FAILURE() << e.what();
  }
  // Attach does not take ownership of the descriptor, so closing the decoder leaves the read end
  // open and this function closes it afterwards.
  in.Close();
  writer.join();
  ::close(ends[0]);
  return got;
}

// A pipe cannot be read a second time, so where UTF-8 validity decides, the decoder must keep what
// it has read and then decode from that. The UTF-16LE row is decided by its mark and needs no such
// check. The short row ends without a line end.
TEST(Decode, PipeIsReadWholeWhenValidityDecides) {
  const LongSource utf8 = LongUtf8(3000);  // larger than the pipe's own buffer
  const LongSource cp1252 = LongCp1252(3000);
  const std::vector<LongCase> cases = {
      {"UTF-8", utf8.bytes, {"UTF-8", EncodingReason::kValidUtf8}, utf8.lines},
      {"cp1252", cp1252.bytes, {"CP1252", EncodingReason::kLegacy}, cp1252.lines},
      {"UTF-16LE", "\xFF\xFE" + ToUtf16(utf8.bytes, false), {"UTF-16LE", EncodingReason::kByteOrderMark},
       utf8.lines},
      {"short", "a\r\nb", {"UTF-8", EncodingReason::kValidUtf8}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    for (std::size_t bufferSize : {64u, 65536u}) {
      Detection detection;
      const Decoded got = ReadThroughPipe(c.bytes, bufferSize, &detection);
      ExpectDetection(detection, c.detection, std::string(c.name) + ", buffer " + std::to_string(bufferSize));
      ExpectLines(got.lines, c.lines, std::string(c.name) + ", buffer " + std::to_string(bufferSize));
    }
  }
}

TEST(Decode, OpenFailsForMissingFilesAndDirectories) {
  TempDir dir;
  DecodedInput in;
  EXPECT_EQ(in.Open(dir / "missing.pas", {}).value(), ENOENT);
  EXPECT_EQ(in.Open(dir.path(), {}).value(), EISDIR);
  std::string_view line;
  // A failed Open leaves the object closed, and reading from it must throw rather than look like
  // an empty file.
  EXPECT_THROW(in.ReadLine(line), IoError);
}

// On Linux a directory can be opened read-only but reading it fails with EISDIR, which gives a
// dependable read error. Attach takes the descriptor as it is, so the error comes from the first
// read and must carry the name passed in.
TEST(Decode, ReadErrorWhileDecidingNamesTheFile) {
  VTX_LINUX_ONLY("a directory cannot be opened as a file on Windows");
#ifndef _WIN32
  TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  DecodedInput in;
  try {
    in.Attach(fd, "unit.pas", {});
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), EISDIR);
    EXPECT_STREQ(e.what(), "cannot read 'unit.pas': Is a directory");
  }
  ::close(fd);
#endif
}

TEST(Decode, IdentifiesTheOpenFile) {
  DecodedInput in;
  const std::string path = Fixture("utf8.pas");
  ASSERT_FALSE(in.Open(path, {}));
  EXPECT_EQ(in.id(), FileIdOf(path));
  in.Close();
  EXPECT_FALSE(in.id().has_value());
}

// A ByteSource that gives its text a few bytes at a time.
class TrickleSource final : public ByteSource {
 public:
  // The step must be at least 1; with 0 the source would give nothing at once, as if its text were
  // used up.
  TrickleSource(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    // Bounded by the caller's buffer, the step and what is left. Once the text is used up this is
    // 0, and copy with a position equal to the length is still allowed and copies nothing.
    const std::size_t take = std::min({size, step_, text_.size() - at_});
    text_.copy(buffer, take, at_);
    at_ += take;
    return take;
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t at_ = 0;
};

// A step or buffer of one byte puts CR and LF in separate reads, and they must still count as one
// line end. The results have to be the same for every pairing of step and buffer size.
TEST(TextInput, TakesBytesFromASourceByTheSameLineRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    // True only when the text of a line ran into the end of the input or a Ctrl-Z. After "a\r\n"
    // followed by Ctrl-Z it is false, although no line is left, because that line had its own line
    // end.
    std::vector<bool> endedAfter;  // InputEnded() right after each line
  };
  const std::vector<Case> cases = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}, {false, false, false, true}},
      {"ab\x1A" "cd\r\n", {"ab"}, {true}},
      {"a\r\n\x1A" "b", {"a"}, {false}},
      {"\r\n\r\n", {"", ""}, {false, false}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1u, 2u, 5u, 100u}) {
      for (std::size_t bufferSize : {1u, 3u, 8192u}) {
        // Made anew for each pairing, since a source keeps its position and cannot be rewound.
        TrickleSource source(c.bytes, step);
        TextInput in(bufferSize);
        in.AttachSource(source, "source");
        EXPECT_TRUE(in.IsOpen());
        std::vector<std::string> lines;
        std::vector<bool> ended;
        std::string line;
        while (in.ReadLine(line)) {
          lines.push_back(line);
          ended.push_back(in.InputEnded());
        }
        EXPECT_EQ(lines, c.lines) << step << " " << bufferSize;
        EXPECT_EQ(ended, c.endedAfter) << step << " " << bufferSize;
        in.Close();
        EXPECT_FALSE(in.IsOpen());
      }
    }
  }
}

}  // namespace
}  // namespace vtx
