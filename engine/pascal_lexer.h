// The lexer of the html5 format: cuts lines of today's Pascal (Delphi 12 and
// Free Pascal 3.2), given as UTF-8 text, into classified tokens.
//
// A PascalLexer owns everything carried from line to line: an open comment,
// directive or string (multi-line strings too), an assembler block, the
// declaration context that decides whether a directive word acts as one, and
// whether comments nest ({$mode objfpc}). One object serves one source at a
// time on one thread; objects are independent of each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vtx {

enum class TokenKind : std::uint8_t {
  kText,         // identifiers, operators, punctuation, blanks: no mark
  kKeyword,      // reserved word, or a directive word where it acts as one
  kComment,      // { } and (* *)
  kLineComment,  // //
  kDirective,    // {$...} and (*$...*)
  kString,       // '...', also multi-line
  kCharCode,     // #13, #$0D
  kInteger,      // 123, 1_000
  kFloat,        // 1.5, 1.5e-3, 1e10
  kHex,          // $FF, $FF_FF
  kBinary,       // %1010
  kOctal,        // &17
  kAsm,          // the assembler text of a line inside asm ... end
};

// The Pygments short class name of kind ("k", "cm", "c1", "cp", "s1", "sc",
// "mi", "mf", "mh", "mb", "mo", "x"); empty for kText.
std::string_view TokenClass(TokenKind kind);

// A piece of a line: [begin, begin + length) of the line's bytes.
struct Token {
  TokenKind kind;
  std::size_t begin;
  std::size_t length;
  friend bool operator==(const Token&, const Token&) = default;
};

class PascalLexer {
 public:
  PascalLexer();

  // Back to the start of a source: Delphi mode (comments do not nest),
  // nothing open, no declaration context.
  void Reset();

  // Appends the tokens of line (UTF-8, without its line end) to tokens. They
  // cover the whole line in order, none is empty, and no two neighbours
  // have the same kind. State left open at the end of the line carries over
  // to the next call. Never fails.
  void Lex(std::string_view line, std::vector<Token>& tokens);

 private:
  // The state carried from line to line; plain values, no allocation.
  bool placeholder_ = false;
};

}  // namespace vtx
