// The lexer of the html5 format: cuts lines of today's Pascal (Delphi 12 and
// Free Pascal 3.2), given as UTF-8 text, into classified tokens.
//
// A PascalLexer owns everything carried from line to line: an open comment,
// directive or string (multi-line strings too), an assembler block, the
// declaration context that decides whether a directive word acts as one, and
// whether comments nest ({$mode objfpc}). One object serves one source at a
// time on one thread; objects are independent of each other. Each also keeps
// a padded copy of the line it lexes (of lines up to 64 KiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
  // Never given by the lexer: text a site's target leaves out of the
  // compilation ({$ifdef} branches not taken), dimmed on the page.
  kInactive,
};

// The Pygments short class name of kind ("k", "cm", "c1", "cp", "s1", "sc",
// "mi", "mf", "mh", "mb", "mo", "x", and "off" for
// kInactive, which Pygments has no name for); empty for kText.
std::string_view TokenClass(TokenKind kind);

// The language modes that change how a source is cut into tokens: Free
// Pascal's fpc and objfpc nest comments and reserve operator; Delphi's, and
// Free Pascal's delphi, tp and macpas modes, do neither.
enum class PascalMode : std::uint8_t { kDelphi, kFpc, kObjfpc, kTp, kMacpas };

// The mode a {$mode NAME} names (letter case aside; delphiunicode is
// delphi, iso and extendedpascal read as tp); false for a name no mode has.
bool ModeNamed(std::string_view name, PascalMode& mode);

// Whether the mode nests comments (and reserves operator): fpc and objfpc.
constexpr bool ModeNestsComments(PascalMode mode) { return mode == PascalMode::kFpc || mode == PascalMode::kObjfpc; }

// A mode that holds from the line after line (from 0) of a source: where
// an included file's {$mode} leaves the including one.
struct ModeSwitch {
  std::uint32_t line = 0;
  PascalMode mode = PascalMode::kDelphi;
  friend bool operator==(const ModeSwitch&, const ModeSwitch&) = default;
};

// What the sources converted together tell of the compiler they are for.
enum class SourceTree : std::uint8_t {
  kUnknown,     // a file alone, or files converted one by one
  kFreePascal,  // they hold a .pp or .lpr file
  kDelphi,      // they do not
};

// The mode a source of this file name starts in when nothing else tells:
// in a Free Pascal tree, Free Pascal's default mode (fpc); in a Delphi
// tree, Delphi's (but for .pp and .lpr files); and for a file on its own,
// fpc for .pp, .lpr and .inc files and Delphi's for the rest.
PascalMode DefaultMode(std::string_view fileName, SourceTree tree = SourceTree::kUnknown);

// Whether a file name is one of Free Pascal's own types of source (.pp,
// .lpr), which only a Free Pascal tree holds.
bool IsFreePascalSourceName(std::string_view fileName);

// Zero bytes a caller of PascalLexer::LexPadded puts after the line; they
// let the scanner test 16 bytes at a time up to the line's end without
// testing for it.
inline constexpr std::size_t kLexPadding = 32;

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

  // Back to the start of a source: the start mode (Delphi's unless set),
  // nothing open, no declaration context.
  void Reset();

  // The mode sources start in until their own {$mode} says otherwise: the
  // mode their compiler is told on its command line, or that the unit
  // including them is in. Kept by Reset; takes effect at the next Reset.
  void SetStartMode(PascalMode mode) { startMode_ = mode; }
  PascalMode startMode() const { return startMode_; }

  // Switches the mode between two lines, as a {$mode} in an included
  // file does for the lines after its directive.
  void SwitchMode(PascalMode mode);

  // Appends the tokens of line (UTF-8, without its line end) to tokens. They
  // cover the whole line in order, none is empty, and no two neighbours
  // have the same kind. State left open at the end of the line carries over
  // to the next call. Never fails.
  void Lex(std::string_view line, std::vector<Token>& tokens);

  // The same as Lex for a line that is followed in memory by kLexPadding
  // readable zero bytes (not part of it): no copy is made.
  void LexPadded(std::string_view line, std::vector<Token>& tokens);

  // The same as Lex by the scan that reads nothing past the line and tests
  // for its end at every step: the reference that the padded forms must
  // always agree with (the tests and the fuzzer compare them).
  void LexPlain(std::string_view line, std::vector<Token>& tokens);

  // The same for a line too long to hold all its tokens at once: appends
  // the next tokens of line, about budget of them, and returns true once the
  // line is done. Call it again with the same line until then, with no Lex
  // or other line in between; the first token of a slice may have the kind
  // the previous slice ended with.
  bool LexSlice(std::string_view line, std::vector<Token>& tokens, std::size_t budget);

 private:
  // The cursor over one line, in pascal_lexer.cpp; kPadded: the line is
  // followed by kLexPadding zero bytes.
  template <bool kPadded>
  class LineScanner;

  // Where LexSlice goes on in a line it has not finished; at 0 between lines.
  struct Resume {
    std::size_t at = 0;        // the next byte to look at
    std::size_t textFrom = 0;  // start of the plain text not given out yet
    bool lineStart = true;     // nothing but blanks and comments before at
  };

  // What is still open at the end of a line.
  enum class Open : std::uint8_t {
    kNothing,
    kBraceComment,    // { ... }
    kParenComment,    // (* ... *)
    kBraceDirective,  // {$ ... }
    kParenDirective,  // (*$ ... *)
    kString,          // a multi-line string: quoteRun quotes close it
  };

  // Where directive words may act as keywords.
  enum class Context : std::uint8_t {
    kNone,
    kHeading,        // from procedure/function/... to its ";"
    kProperty,       // from property to its ";"
    kDirectiveZone,  // after the ";" of a heading, property or declaration
    kExports,        // from exports to its ";"
  };

  // The kind of the last token that was neither blank nor comment; the
  // class-header words (class sealed, strict private, end deprecated) look
  // at it.
  enum class Prev : std::uint8_t {
    kNothing,
    kIdentifier,  // also a directive word that did not act, and &word
    kKeyword,     // a reserved word not named below
    kClass,
    kRecord,
    kObject,
    kEnd,
    kOf,
    kStrict,
    kType,     // the reserved word type (type helper for ...)
    kIs,       // the reserved word is (procedure is nested)
    kLiteral,  // string, number, character code
    kSemicolon,
    kColon,
    kAssign,  // :=
    kEquals,
    kCloseParen,
    kCloseBracket,
    kGreater,
    kDot,
    kOther,  // any other operator or punctuation
  };

  // The state carried from line to line; plain values, no allocation, so
  // Reset() is one assignment.
  struct State {
    Open open = Open::kNothing;
    std::uint32_t commentDepth = 0;    // nesting depth of the open comment, 1 for the outermost
    std::uint32_t quoteRun = 0;        // quotes that opened the open multi-line string
    bool nestComments = false;         // in the fpc or objfpc mode: comments nest, operator is reserved
    bool inAsm = false;                // between asm and its end
    Context context = Context::kNone;
    bool entryStart = false;           // in a directive zone: the next word starts a directive
    bool routineZone = false;          // the directive zone follows a routine heading
    bool argumentNext = false;         // the next word is an argument (read FIndex, message Name)
    bool headingColon = false;         // a heading has reached its result type
    std::uint32_t depth = 0;           // nesting of ( and [ in code
    std::uint32_t blocks = 0;          // nesting of statement blocks (begin, try, case ... end)
    bool declarations = false;         // in a var, const or type section: ";" may open a zone
    bool modifierList = false;         // in Free Pascal's [public, alias: 'x'] after a heading
    bool raising = false;              // in a raise statement, where at names the address
    Prev prev = Prev::kNothing;
  };
  State state_;
  Resume resume_;
  PascalMode startMode_ = PascalMode::kDelphi;
  std::string padded_;  // Lex's copy of the line and its padding
};

}  // namespace vtx
