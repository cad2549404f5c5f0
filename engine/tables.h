// The constant markup tables and the tag set the line highlighter reads.
//
// Everything here is data, built at compile time, so a program pays nothing
// for it at start-up. The tables are read-only and safe to share between
// threads; a TagSet is a plain value that each caller owns (the module-wide
// instance lives in velltext.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/word_table.h"

namespace vtx {

// Longest text a tag may hold; longer texts are cut to this length.
inline constexpr std::size_t kMaxTagLength = 30;

// A tag text of at most kMaxTagLength characters, stored in place so that a
// TagSet needs no heap and can be a compile-time constant.
class TagText {
 public:
  constexpr TagText() = default;
  constexpr TagText(std::string_view text) { Assign(text); }  // NOLINT: implicit by design

  // Stores the first kMaxTagLength characters of text.
  constexpr void Assign(std::string_view text) {
    size_ = static_cast<std::uint8_t>(text.size() < kMaxTagLength ? text.size() : kMaxTagLength);
    for (std::size_t i = 0; i < size_; ++i) data_[i] = text[i];
  }
  constexpr TagText& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  constexpr std::string_view view() const { return {data_, size_}; }
  constexpr operator std::string_view() const { return view(); }  // NOLINT
  constexpr bool empty() const { return size_ == 0; }
  constexpr std::size_t size() const { return size_; }
  friend constexpr bool operator==(const TagText& a, const TagText& b) { return a.view() == b.view(); }

 private:
  char data_[kMaxTagLength] = {};
  std::uint8_t size_ = 0;
};

// The eight texts written around marked-up text. A default-constructed TagSet
// holds the default texts.
struct TagSet {
  TagText AsmStart{"<FONT COLOR=\"#008000\">"};
  TagText AsmEnd{"</FONT>"};
  TagText CommentStart{"<FONT COLOR=\"#000080\"><I>"};
  TagText CommentEnd{"</I></FONT>"};
  TagText KWStart{"<B>"};
  TagText KWEnd{"</B>"};
  TagText StrStart{"<FONT COLOR=\"#0000FF\">"};
  TagText StrEnd{"</FONT>"};

  friend constexpr bool operator==(const TagSet&, const TagSet&) = default;
};

// The highlighter's mode flags, carried from character to character and from
// line to line within one source.
struct HighlightState {
  bool InBraceComment = false;
  bool InParenComment = false;
  bool InString = false;
  bool InCharConst = false;
  bool InAsm = false;
  bool InProperty = false;

  friend constexpr bool operator==(const HighlightState&, const HighlightState&) = default;
};

// The 22 characters that end a word.
inline constexpr std::array<char, 22> Separators = {
    ' ', ',', ';', ':', '(', ')', '[', ']', '*', '/', '-',
    '+', '<', '>', '{', '}', '=', '|', '\\', '\'', '"', '#'};

// The 91 reserved words, upper case.
inline constexpr std::array<std::string_view, 91> ReservedWords = {
    "ABSTRACT", "ABSOLUTE", "AND", "ARRAY", "AS", "ASM", "ASSEMBLER", "AUTOMATED",
    "BEGIN", "CASE", "CLASS", "CONST", "CONSTRUCTOR", "CONTAINS", "CDECL",
    "DESTRUCTOR", "DISPID", "DISPINTERFACE", "DIV", "DO", "DOWNTO", "DYNAMIC",
    "ELSE", "END", "END.", "EXCEPT", "EXPORT", "EXPORTS", "EXTERNAL", "FAR",
    "FILE", "FINALLY", "FOR", "FORWARD", "FUNCTION", "GOTO", "IF",
    "IMPLEMENTATION", "IMPORT", "IN", "INHERITED", "INITIALIZATION", "INLINE",
    "INTERFACE", "IS", "LABEL", "LIBRARY", "MESSAGE", "MOD", "NEAR", "NIL",
    "NOT", "OBJECT", "OF", "ON", "OR", "OVERRIDE", "PACKAGE", "PACKED",
    "PASCAL", "PRIVATE", "PROCEDURE", "PROGRAM", "PROPERTY", "PROTECTED",
    "PUBLIC", "PUBLISHED", "RAISE", "RECORD", "REGISTER", "REPEAT", "REQUIRES",
    "SAFECALL", "SET", "SHL", "SHR", "STDCALL", "STRING", "THEN", "THREADVAR",
    "TO", "TYPE", "TRY", "UNIT", "UNTIL", "USES", "VAR", "VIRTUAL", "WHILE",
    "WITH", "XOR"};

// Words marked only inside a property declaration.
inline constexpr std::array<std::string_view, 5> PropertyDirectives = {
    "READ", "WRITE", "DEFAULT", "NODEFAULT", "STORED"};

struct CharEntity {
  unsigned char byte;
  std::string_view text;
};

// The bytes written as numeric character references (code page 437 letters
// mapped to their ISO 8859-1 references, and the three HTML specials).
inline constexpr std::array<CharEntity, 48> CharEntities = {{
    {0xA0, "&#225;"}, {0x85, "&#224;"}, {0x83, "&#226;"}, {0x84, "&#228;"},
    {0x86, "&#229;"}, {0x87, "&#231;"}, {0x80, "&#199;"}, {0x82, "&#233;"},
    {0x88, "&#234;"}, {0x89, "&#235;"}, {0x90, "&#201;"}, {0xA1, "&#237;"},
    {0x8D, "&#236;"}, {0x8C, "&#238;"}, {0x8B, "&#239;"}, {0xA4, "&#241;"},
    {0xA5, "&#209;"}, {0xA2, "&#243;"}, {0x95, "&#242;"}, {0x93, "&#244;"},
    {0x94, "&#245;"}, {0xED, "&#248;"}, {0xA3, "&#250;"}, {0x97, "&#249;"},
    {0x96, "&#251;"}, {0x81, "&#252;"}, {0x9A, "&#220;"}, {0x98, "&#255;"},
    {0xE1, "&#223;"}, {0x91, "&#230;"}, {0x92, "&#198;"}, {0x9F, "&#131;"},
    {0x9C, "&#163;"}, {0xF6, "&#247;"}, {0xF8, "&#176;"}, {0xF1, "&#177;"},
    {0xFD, "&#178;"}, {0xAC, "&#188;"}, {0xAB, "&#189;"}, {0xB3, "&#124;"},
    {0xC4, "&#151;"}, {0x15, "&#167;"}, {0xE3, "&#182;"}, {0xAE, "&#171;"},
    {0xAF, "&#187;"}, {0x3C, "&#60;"},  {0x3E, "&#62;"},  {0x26, "&#38;"},
}};

namespace detail {

// kPlainSeparator: a separator that, outside strings and comments, stands
// for itself (or its entity) whatever comes next.
enum ByteClass : std::uint8_t { kSeparator = 1, kEntity = 2, kPlainSeparator = 4 };

constexpr std::array<std::uint8_t, 256> MakeByteClasses() {
  std::array<std::uint8_t, 256> klass{};
  for (char c : Separators) {
    klass[static_cast<unsigned char>(c)] |= kSeparator;
    if (c != '\'' && c != '#' && c != '{' && c != ';' && c != '/' && c != '(') {
      klass[static_cast<unsigned char>(c)] |= kPlainSeparator;
    }
  }
  for (const CharEntity& row : CharEntities) klass[row.byte] |= kEntity;
  return klass;
}

inline constexpr std::array<std::uint8_t, 256> kByteClass = MakeByteClasses();

constexpr std::array<std::string_view, 256> MakeEntityTexts() {
  std::array<std::string_view, 256> texts{};
  // Lookup takes the first row that names a byte: fill from the last row up.
  for (auto it = CharEntities.rbegin(); it != CharEntities.rend(); ++it) texts[it->byte] = it->text;
  return texts;
}

// Entity text per byte; empty for bytes that stand for themselves.
inline constexpr std::array<std::string_view, 256> kEntityText = MakeEntityTexts();

// One-character texts for every byte, so TranslateChar can return a view.
inline constexpr std::array<char, 256> kSelf = [] {
  std::array<char, 256> s{};
  for (int b = 0; b < 256; ++b) s[b] = static_cast<char>(b);
  return s;
}();

}  // namespace detail

constexpr bool IsSeparator(unsigned char c) { return detail::kByteClass[c] & detail::kSeparator; }
constexpr bool HasEntity(unsigned char c) { return detail::kByteClass[c] & detail::kEntity; }

// The text written for byte c: its CharEntities reference, or c itself.
constexpr std::string_view TranslateChar(unsigned char c) {
  return HasEntity(c) ? detail::kEntityText[c] : std::string_view(&detail::kSelf[c], 1);
}

namespace detail {

inline constexpr WordTable kReserved(ReservedWords);
inline constexpr WordTable kDirectives(PropertyDirectives);

}  // namespace detail

// Index of the ReservedWords entry that word equals after upper-casing
// ASCII letters, or -1 when it is none.
constexpr int ReservedWordIndex(std::string_view word) { return detail::kReserved.Find(word); }

// True when word, upper-cased, is one of the PropertyDirectives.
constexpr bool IsPropertyDirective(std::string_view word) { return detail::kDirectives.Find(word) >= 0; }

static_assert(ReservedWordIndex("end") == 23 && ReservedWordIndex("End.") == 24 &&
              ReservedWordIndex("ends") == -1 && IsPropertyDirective("NoDefault"));

}  // namespace vtx
