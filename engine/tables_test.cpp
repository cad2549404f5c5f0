/*
 * Checks the markup tables through their lookup functions and through TagText and TagSet values.
 * The separators, entities and default tags are written out again here, so a change to one of
 * those tables must be matched by a change in its test. The separator and entity tests sweep all
 * 256 byte values, which catches an extra entry as well as a missing one. The tests share no state
 * and can run in any order.
 */
#include "engine/tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vtx {
namespace {

TEST(Tables, SeparatorsAreExactlyTheTwentyTwoCharacters) {
  const std::string expected = " ,;:()[]*/-+<>{}=|\\'\"#";
  for (int b = 0; b < 256; ++b) {
    // Byte 0 counts as unlisted: find searches the 22 characters, not the terminator after them.
    const bool listed = expected.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(IsSeparator(static_cast<unsigned char>(b)), listed) << "byte " << b;
  }
}

TEST(Tables, ReservedWordsMatchWholeWordsWithoutRegardToCase) {
  struct Case {
    std::string word;
    std::string expected;  // empty: no match
  };
  // The misses leave Find at different points: "" is too short and "implementationx" (15 letters
  // against a longest entry of 14) too long, a leading tab is no letter, while "ends" passes both
  // tests, as ELSE does, and must fail in the probe. "e\xCE" is cut off before "d" because d is a
  // hex digit and would join the escape.
  const Case cases[] = {
      {"end", "END"}, {"End", "END"}, {"END", "END"}, {"end.", "END."}, {"ends", ""},
      {"Xend", ""}, {"\tbegin", ""}, {"Form1.Show", ""}, {"a.b", ""}, {"", ""},
      {"implementation", "IMPLEMENTATION"}, {"DispInterface", "DISPINTERFACE"},
      {"threadvar", "THREADVAR"}, {"xor", "XOR"}, {"e\xCE" "d", ""},
      {"b\xC5gin", ""},  // 0xC5 is not a letter: upper-casing leaves it alone
      {"implementationx", ""}, {"read", ""},
  };
  for (const auto& c : cases) {
    const int index = ReservedWordIndex(c.word);
    if (c.expected.empty()) {
      EXPECT_EQ(index, -1) << c.word;
    } else {
      // Stops the test on a miss, before -1 is cast to a huge index.
      ASSERT_GE(index, 0) << c.word;
      EXPECT_EQ(ReservedWords[static_cast<std::size_t>(index)], c.expected) << c.word;
    }
  }
}

TEST(Tables, EveryReservedWordIsFoundAtItsOwnIndex) {
  // Of two equal entries Find would return only the lower index.
  std::set<std::string_view> distinct(ReservedWords.begin(), ReservedWords.end());
  EXPECT_EQ(distinct.size(), ReservedWords.size());
  for (std::size_t i = 0; i < ReservedWords.size(); ++i) {
    std::string lower(ReservedWords[i]);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(ReservedWordIndex(ReservedWords[i]), static_cast<int>(i));
    EXPECT_EQ(ReservedWordIndex(lower), static_cast<int>(i));
  }
}

TEST(Tables, PropertyDirectives) {
  for (const char* word : {"read", "WRITE", "Default", "nodefault", "stored"}) {
    EXPECT_TRUE(IsPropertyDirective(word)) << word;
  }
  // "end" is reserved but no directive: the two tables stay separate.
  for (const char* word : {"reads", "index", "implements", "", "end"}) {
    EXPECT_FALSE(IsPropertyDirective(word)) << word;
  }
}

TEST(Tables, EveryCharEntityRowTranslates) {
  struct Row {
    unsigned char byte;
    const char* text;
  };
  const Row rows[] = {
      {0xA0, "&#225;"}, {0x85, "&#224;"}, {0x83, "&#226;"}, {0x84, "&#228;"}, {0x86, "&#229;"},
      {0x87, "&#231;"}, {0x80, "&#199;"}, {0x82, "&#233;"}, {0x88, "&#234;"}, {0x89, "&#235;"},
      {0x90, "&#201;"}, {0xA1, "&#237;"}, {0x8D, "&#236;"}, {0x8C, "&#238;"}, {0x8B, "&#239;"},
      {0xA4, "&#241;"}, {0xA5, "&#209;"}, {0xA2, "&#243;"}, {0x95, "&#242;"}, {0x93, "&#244;"},
      {0x94, "&#245;"}, {0xED, "&#248;"}, {0xA3, "&#250;"}, {0x97, "&#249;"}, {0x96, "&#251;"},
      {0x81, "&#252;"}, {0x9A, "&#220;"}, {0x98, "&#255;"}, {0xE1, "&#223;"}, {0x91, "&#230;"},
      {0x92, "&#198;"}, {0x9F, "&#131;"}, {0x9C, "&#163;"}, {0xF6, "&#247;"}, {0xF8, "&#176;"},
      {0xF1, "&#177;"}, {0xFD, "&#178;"}, {0xAC, "&#188;"}, {0xAB, "&#189;"}, {0xB3, "&#124;"},
      {0xC4, "&#151;"}, {0x15, "&#167;"}, {0xE3, "&#182;"}, {0xAE, "&#171;"}, {0xAF, "&#187;"},
      {0x3C, "&#60;"},  {0x3E, "&#62;"},  {0x26, "&#38;"},
  };
  std::set<unsigned char> named;
  for (const auto& row : rows) {
    EXPECT_EQ(TranslateChar(row.byte), row.text) << "byte " << int(row.byte);
    named.insert(row.byte);
  }
  // A byte listed twice would leave fewer than 48.
  EXPECT_EQ(named.size(), 48u);
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    if (named.count(c)) continue;
    // Built by count, so byte 0 too gives a one-character text.
    EXPECT_EQ(TranslateChar(c), std::string(1, static_cast<char>(c))) << "byte " << b;
  }
}

TEST(Tables, DefaultTagSet) {
  const TagSet tags;
  EXPECT_EQ(tags.AsmStart.view(), "<FONT COLOR=\"#008000\">");
  EXPECT_EQ(tags.AsmEnd.view(), "</FONT>");
  EXPECT_EQ(tags.CommentStart.view(), "<FONT COLOR=\"#000080\"><I>");
  EXPECT_EQ(tags.CommentEnd.view(), "</I></FONT>");
  EXPECT_EQ(tags.KWStart.view(), "<B>");
  EXPECT_EQ(tags.KWEnd.view(), "</B>");
  EXPECT_EQ(tags.StrStart.view(), "<FONT COLOR=\"#0000FF\">");
  EXPECT_EQ(tags.StrEnd.view(), "</FONT>");
}

TEST(Tables, TagTextKeepsAtMostThirtyCharacters) {
  TagText text;
  text.Assign(std::string(30, 'a'));
  EXPECT_EQ(text.size(), 30u);
  // 32 characters: the last b and the c are cut.
  text.Assign(std::string(31, 'b') + "c");
  EXPECT_EQ(text.view(), std::string(30, 'b'));
  // Only the size drops to 0; the old characters stay stored but outside view().
  text.Assign("");
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace vtx
