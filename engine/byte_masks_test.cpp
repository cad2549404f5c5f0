/*
 * Checks the byte classifiers and the reserved-word lookup by comparing each with a slower
 * statement of the same rule. ClassifyPlain is first held against the conditions for all 256 byte
 * values, then serves as the reference for the SSE2 and AVX2 forms on random blocks. The two
 * searches are compared with byte-by-byte loops, and words::Classify with the word tables and
 * their lookup functions. The generators have fixed seeds, so a failing round can be repeated.
 */
#include "engine/byte_masks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>

#include "engine/word_hash.h"

namespace vtx {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Called only where the processor has AVX2.
VTX_AVX2_BEGIN
masks::CodeMasks ClassifyWithAvx2(const char* p) { return masks::ClassifyAvx2(p); }
// Ends the AVX2 region before the tests, which also run on processors without it. ClassifyAvx2 is
// always_inline and so needs a caller compiled for AVX2, which the wrapper is.
VTX_AVX2_END
#endif

// Blocks of the bytes the classes tell apart, and of every byte value.
std::string RandomBlock(std::mt19937& random, bool anyByte) {
  static const std::string kInteresting = " ,;:()[]*/-+<>{}=|\\'\"#\r\n\x1A\x15&.$@_\tAZaz09\x80\xA0\xFF";
  std::uniform_int_distribution<int> pick(0, anyByte ? 255 : static_cast<int>(kInteresting.size()) - 1);
  // The masks cover 64 bytes; the 16 beyond them let FindTextStop be tried on ranges of up to 69
  // bytes.
  std::string block(64 + 16, '\0');
  for (char& c : block) c = anyByte ? static_cast<char>(pick(random)) : kInteresting[pick(random)];
  return block;
}

void ExpectSameMasks(const masks::CodeMasks& got, const masks::CodeMasks& want, const std::string& what) {
  EXPECT_EQ(got.separator, want.separator) << what;
  EXPECT_EQ(got.event, want.event) << what;
  EXPECT_EQ(got.letter, want.letter) << what;
  EXPECT_EQ(got.lineEnd, want.lineEnd) << what;
  EXPECT_EQ(got.semicolon, want.semicolon) << what;
  EXPECT_EQ(got.paren, want.paren) << what;
  EXPECT_EQ(got.star, want.star) << what;
  EXPECT_EQ(got.slash, want.slash) << what;
}

TEST(ByteMasks, EveryFormGivesTheMasksOfTheTable) {
  // The plain form against the table, byte by byte.
  for (int b = 0; b < 256; ++b) {
    // An x is a letter but neither a separator nor an event, so bit 5 depends on the replaced byte
    // alone.
    std::string block(80, 'x');
    block[5] = static_cast<char>(b);
    const masks::CodeMasks m = masks::ClassifyPlain(block.data());
    const auto c = static_cast<unsigned char>(b);
    EXPECT_EQ((m.separator >> 5) & 1, IsSeparator(c) || c == '\r' || c == '\n' || c == 0x1A) << b;
    // Written out instead of calling IsCodeEvent, so that an error in that helper shows as a
    // difference.
    EXPECT_EQ((m.event >> 5) & 1, c == '\'' || c == '#' || c == '{' || c == '\r' || c == '\n' || c == 0x1A ||
                                      c == '<' || c == '>' || c == '&' || c == 0x15 || c >= 0x80)
        << b;
    // Every byte with an entity is an event: the scanner looks at all of them.
    if (HasEntity(c)) {
      EXPECT_TRUE((m.event >> 5) & 1) << b;
    }
  }
  // The vector forms against the plain one.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    const std::string block = RandomBlock(random, round % 2 == 0);
    const masks::CodeMasks want = masks::ClassifyPlain(block.data());
#if defined(__SSE2__)
    ExpectSameMasks(masks::ClassifySse2(block.data()), want, "SSE2, round " + std::to_string(round));
#endif
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) {
      ExpectSameMasks(ClassifyWithAvx2(block.data()), want, "AVX2, round " + std::to_string(round));
    }
#endif
    // Stays 16 when the first 16 bytes hold no separator, the value FirstSeparator16 gets from its
    // extra bit 0x10000.
    unsigned first = 0;
    while (first < 16 && !masks::IsScanSeparator(static_cast<unsigned char>(block[first]))) ++first;
    EXPECT_EQ(masks::FirstSeparator16(block.data()), first) << round;
  }
}

TEST(ByteMasks, FindTextStopFindsTheFirstStopLineEndOrEntity) {
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    const std::string block = RandomBlock(random, round % 3 == 0);
    // Sizes run from 0 to 69, so both the 16-byte steps and the byte loop get work: 37 bytes make
    // up to two steps and leave 5. The bytes from size on are random too, so running past end
    // would show.
    const std::size_t size = static_cast<std::size_t>(round % 70);
    for (const char stop : {'}', ')', '\'', '\n'}) {
      std::size_t want = 0;
      while (want < size) {
        const auto c = static_cast<unsigned char>(block[want]);
        if (c == static_cast<unsigned char>(stop) || masks::IsLineEnd(c) || masks::IsEntityCandidate(c)) break;
        ++want;
      }
      EXPECT_EQ(masks::FindTextStop(block.data(), block.data() + size, stop), want) << round << " " << stop;
    }
  }
}

TEST(WordHash, MarksExactlyTheReservedWordsAndDirectives) {
  auto classify = [](std::string word) {
    // The size is taken before the zero padding is added, so the padding is readable but not part
    // of the word.
    const std::size_t size = word.size();
    word.resize(size + words::kReadBytes, '\0');
    return words::Classify(word.data(), size);
  };
  for (std::size_t i = 0; i < ReservedWords.size(); ++i) {
    std::string word(ReservedWords[i]);
    EXPECT_EQ(classify(word), static_cast<int>(i)) << word;
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(classify(word), static_cast<int>(i)) << word;
  }
  for (std::string_view d : PropertyDirectives) EXPECT_EQ(classify(std::string(d)), words::kDirective) << d;
  // Near misses: a byte one case bit away from a letter or the dot, a
  // longer or shorter word, a translated byte.
  for (const char* word : {"END\x0E", "eNd@", "BEGI", "BEGINS", "ends", "e", "", "IMPLEMENTATIONS", "\x82nd",
                           "[ND", "ASM_", "Read_", "tyPe1", "of{"}) {
    // For example, 0x0E with the case bit 0x20 set becomes 0x2E, the dot, so folding case without
    // checking the byte would confuse the two.
    EXPECT_EQ(classify(word), words::kNone) << word;
  }
  // Against the table the line highlighter uses: every marked word with one
  // byte changed, and random words.
  auto reference = [](const std::string& word) {
    // A reserved word wins over a directive here, so a word in both tables is expected to give its
    // index.
    return ReservedWordIndex(word) >= 0 ? ReservedWordIndex(word)
           : IsPropertyDirective(word)  ? words::kDirective
                                        : words::kNone;
  };
  for (std::string_view base : ReservedWords) {
    for (std::size_t k = 0; k < base.size(); ++k) {
      // A replacement can leave the word as it was, such as E at the start of END, so the expected
      // value comes from reference and is not always kNone.
      for (const char c : {'X', 'q', '.', 'E', '\x0E', '\xC5'}) {
        std::string word(base);
        word[k] = c;
        EXPECT_EQ(classify(word), reference(word)) << word;
      }
    }
  }
  std::mt19937 random(3);
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.";
  std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1), length(1, 16);
  for (int round = 0; round < 200000; ++round) {
    std::string word;
    for (std::size_t n = length(random); n > 0; --n) word += letters[letter(random)];
    ASSERT_EQ(classify(word), reference(word)) << word;
  }
}

}  // namespace
}  // namespace vtx
