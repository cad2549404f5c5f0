// The declaration scanner's parse state, carried from line to line, and
// the atoms, frames and steps it is made of: internal to the scanner, whose
// parts (the atoms of a line, expressions and statements, declarations,
// routines) are each a file of pascal/. Nothing outside pascal/ includes it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pascal/pascal_outline.h"
#include "pascal/pascal_words.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vtx {

namespace outline {


using pascal::Word;

// Frames beyond this depth are not opened: their text is read as part of
// the frame below, which keeps memory bounded on any input.
inline constexpr std::size_t kMaxFrames = 200;
inline constexpr std::size_t kMaxWiths = 200;
// How far lookahead goes inside a line, in atoms.
inline constexpr std::size_t kLookahead = 48;
// How many times one atom may be handed from frame to frame.
inline constexpr int kMaxReprocess = 48;
// The most declarations Reset makes room for ahead.
inline constexpr std::size_t kDeclarationHint = 4096;

enum class AtomKind : std::uint8_t { kIdent, kKeyword, kPunct, kString, kLiteral, kDirective };

// Two-character operators get one code each; every other punctuation
// character stands for itself.
inline constexpr char kAssign = 'A';  // :=
inline constexpr char kRange = 'R';   // ..

struct Atom {
  AtomKind kind = AtomKind::kPunct;
  char punct = 0;          // kPunct
  Word word = Word::kAnd;  // kKeyword
  std::uint32_t col = 0;
  std::uint32_t len = 0;
};

// Letters, digits, "_" and every byte of a non-ASCII character.
inline constexpr auto kIdentByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
  }
  return t;
}();

inline bool IsIdentByte(char c) { return kIdentByte[static_cast<unsigned char>(c)]; }

// The end of the run of identifier bytes from p (p < e): 16 bytes at a
// time while they lie inside the line, [p, limit), and the answer is cut
// to e. Tokens are short, so bounding the loads by the token instead of the
// line would leave most names to the byte loop and its mispredicted exit.
inline std::size_t IdentEnd(const char* text, std::size_t p, std::size_t e, std::size_t limit) {
#if defined(__SSE2__)
  while (p < e && p + 16 <= limit) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
    const __m128i bias = _mm_set1_epi8(static_cast<char>(-128));
    // (c - base) as an unsigned byte below n, with signed compares.
    const __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_sub_epi8(lower, _mm_set1_epi8('a')), bias),
                                          _mm_set1_epi8(static_cast<char>(-128 + 26)));
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(_mm_sub_epi8(x, _mm_set1_epi8('0')), bias),
                                         _mm_set1_epi8(static_cast<char>(-128 + 10)));
    const __m128i under = _mm_cmpeq_epi8(x, _mm_set1_epi8('_'));
    const unsigned ident = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), under))) |
                           static_cast<unsigned>(_mm_movemask_epi8(x));  // bytes from 0x80 up
    const unsigned stop = ~ident & 0xFFFFu;
    if (stop != 0) return std::min(e, p + static_cast<std::size_t>(__builtin_ctz(stop)));
    p += 16;
  }
  if (p >= e) return e;
#endif
  (void)limit;
  while (p < e && IsIdentByte(text[p])) ++p;
  return p;
}

// The end of the run of blanks and control bytes from p, the same way.
inline std::size_t BlankEnd(const char* text, std::size_t p, std::size_t e, std::size_t limit) {
#if defined(__SSE2__)
  while (p < e && p + 16 <= limit) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
    // Signed: bytes from 0x80 up are negative, and are no blanks.
    const __m128i blank = _mm_and_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(' ' + 1)),
                                        _mm_cmpgt_epi8(x, _mm_set1_epi8(-1)));
    const unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (stop != 0) return std::min(e, p + static_cast<std::size_t>(__builtin_ctz(stop)));
    p += 16;
  }
  if (p >= e) return e;
#endif
  (void)limit;
  while (p < e && static_cast<unsigned char>(text[p]) <= ' ') ++p;
  return p;
}

inline bool EqualsNoCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pascal::Fold(text[i]) != static_cast<unsigned char>(upper[i])) return false;
  }
  return true;
}

inline bool IsDirectiveWord(Word w) { return w >= pascal::kFirstDirective; }

inline bool IsVisibility(Word w) { return pascal::IsSectionWord(w) || w == Word::kStrict; }


inline bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

inline bool IsHeadingWord(Word w) {
  return w == Word::kProcedure || w == Word::kFunction || w == Word::kConstructor ||
         w == Word::kDestructor || w == Word::kOperator;
}

enum class FrameKind : std::uint8_t { kFile, kMembers, kRoutine };

enum class Phase : std::uint8_t {
  kDecls,        // a declaration part (file, members, routine locals read as kLocals)
  kMain,         // the file's statements: a program's block, initialization, finalization
  kName,         // routine: its name or the next part of a qualified name
  kNameDot,      // routine: after a qualifier part, before its dot
  kAfterName,    // routine: after the name
  kParams,       // routine: inside the parameter list
  kAfterParams,  // routine: after the parameter list
  kResult,       // routine: the result type
  kDirectives,   // routine: after the heading's ";"
  kSkipHeading,  // routine: a method resolution clause, read to its ";"
  kLocals,       // routine: local declarations before the block
  kBody,         // routine: the statements of the block
  kAfterBody,    // routine: after the block's end
};

enum class Section : std::uint8_t { kNone, kType, kConst, kVar, kField, kLabel, kUses };

enum class Step : std::uint8_t {
  kStart,          // the start of an entry
  kHeading,        // the file's name after unit, program, ...
  kHeadingDot,     // after a part of the file's name
  kHeadingPart,    // after a dot of the file's name
  kHeadingParams,  // program X(Input, Output)
  kTypeName,       // after a type's name
  kGenericParams,  // TList<T> before its =
  kTypeDef,        // after a type's =
  kStructHead,     // after class, record, object, interface
  kHeritage,       // the ancestors of a class
  kEnum,           // an enumeration's values
  kTypeExpr,       // a type, read to its end
  kNameList,       // after a variable's or field's name
  kNextName,       // after the comma of a name list
  kConstAfterName, // after a constant's name
  kValue,          // a value, read to its ";"
  kSkip,           // anything, read to its ";" as references
  kAttribute,      // [Attribute(...)]
  kLabels,         // label L1, L2;
  kUsesName,       // a uses clause: the next unit's name
  kUsesAfter,      // after a unit's name or its in clause
  kUsesPart,       // after the dot of a unit's name
  kUsesIn,         // after in
  kPropName,       // after property
  kPropAfterName,  // after a property's name
  kPropParams,     // a property's [...] parameters
  kPropSpec,       // read, write, ... to the ";"
  kVariantTag,     // case Tag: Type of
  kVariantLabels,  // the labels of a variant part
  kParamStart,     // a parameter group's start
  kParamNames,     // after a parameter's name
  kParamNext,      // after the comma of a parameter's names
  kParamAttr,      // [ref] before a parameter
  kParamDefault,   // a parameter's default value
  kInlineNext,     // statements: after var/const or a comma, a name
  kInlineNames,    // statements: after an inline variable's name
  kOnName,         // statements: after on
  kOnColon,        // statements: on E: the colon
};

// What a type read in kTypeExpr belongs to: where its name goes and what
// its end leads to.
enum class TypeOwner : std::uint8_t { kTypeDecl, kVar, kConst, kParam, kResult, kProperty, kInline };

struct Frame {
  FrameKind kind = FrameKind::kFile;
  Phase phase = Phase::kDecls;
  Section section = Section::kNone;
  Step step = Step::kStart;
  TypeOwner owner = TypeOwner::kTypeDecl;
  DeclKind declKind = DeclKind::kProcedure;  // routine: its kind; struct head: the type's kind
  DeclKind inlineKind = DeclKind::kVar;
  bool classPrefix = false;   // class before procedure, var, property, operator
  bool simple = false;        // the type read so far is one, possibly dotted, name
  bool typeStarted = false;   // the type has an atom
  bool lastWasName = false;   // the type's last atom was a name part
  bool afterOf = false;       // the type's last atom was of
  bool afterTo = false;       // the type's last atom was to (reference to)
  bool procType = false;      // the type is procedural: its parameter names are no references
  bool inValue = false;       // enumeration: after a value's =
  bool noBody = false;        // routine: a heading whose block is elsewhere
  bool anonymous = false;     // routine: an anonymous method
  bool resolution = false;    // routine: a method resolution clause
  bool dirArgs = false;       // routine: inside one directive's arguments
  bool labelColon = false;    // variant part: after a label's colon
  bool heritageFirst = false; // class heritage: still in the first ancestor
  bool withPending = false;   // statements: between with and do
  std::uint8_t forState = 0;  // helper for: 1 waits for the name, 2 has it
  std::uint32_t scope = 0;
  std::uint32_t outerScope = 0;  // routine: the scope its name is declared in
  std::uint32_t decl = kNoIndex; // the declaration that opened the frame
  std::uint32_t first = kNoIndex;  // the entry's declarations: [first, first + count)
  std::uint32_t count = 0;
  std::uint32_t depth = 0;     // parentheses and brackets inside the entry
  std::uint32_t angle = 0;     // < > of generic parameters
  std::uint32_t enumAt = 0;    // type: the depth whose names are enumeration values, 0 for none
  std::uint32_t blocks = 0;    // statements: nesting of begin ... end
  std::uint32_t variant = 0;   // members: open field lists of variant parts
  std::uint32_t exprParen = 0; // variant labels: parentheses of an expression
  std::uint32_t column = 0;    // routine: the column its heading starts at
  std::uint32_t classCol = 0;  // the column of a class prefix
  bool shapeLost = false;      // a type: its record's members were read, so its shape is none
};

// The shape of a type expression as it is read, as far as a reader needs
// it: a name, a pointer to one, an array of one, or a generic's
// specialisation; anything else is kOther.
enum class Shape : std::uint8_t {
  kStart, kCaret, kPointer, kPointerDot, kName, kNameDot, kAngle, kGeneric, kArray, kArrayOf, kElement,
  kElementDot, kPrefix, kOther,
};

// The primary expression being read in code: the reference it starts at
// and the postfix operations after it, so that a member after them can name
// its left side.
struct Primary {
  bool active = false;
  SourcePos head;
  std::uint16_t ops = 0;
  std::uint8_t count = 0;
};

// A bracket open in code: the primary before it, and for a parenthesis
// whose text is "x as T", the T.
struct Group {
  Primary before;
  char open = '(';
  bool asNext = false;
  bool asRead = false;
  SourcePos asAt;
};
inline constexpr std::size_t kMaxGroups = 64;

struct WithEntry {
  std::uint32_t frame = 0;  // index of the frame whose statements hold the with
  std::uint32_t level = 0;  // that frame's block depth at do
  std::uint32_t ifs = 0;    // if statements inside whose else is still to come
  std::uint32_t id = kNoIndex;  // its number in Outline::withs
};

// The expressions between with and do, while they are read.
struct WithHead {
  bool open = false;
  std::uint32_t id = kNoIndex;
  std::size_t frames = 0;     // the frame count at with: the head belongs to that frame
  bool itemStart = true;      // the next atom starts an expression
  bool simple = true;         // the expression so far is a name or a chain of names
  bool endsWithRef = false;   // ... whose last atom is a reference
  std::size_t lastRef = 0;    // that reference, in refs
  bool startsWithRef = false;  // the expression's first atom is a reference
  SourcePos firstAt;           // that reference's place
  std::size_t firstRef = 0;    // and its index in refs
};

}  // namespace outline

using namespace outline;  // (an internal header, read by the scanner's own files only)

struct OutlineScanner::State {
  Outline* out = nullptr;
  std::vector<Reference>* refs = nullptr;
  std::string_view line;
  std::uint32_t lineNo = 0;
  // The atoms of the line: the first atomCount entries of atoms, which
  // only grows, so that no line allocates once the longest has been seen.
  std::vector<Atom> atoms;
  std::size_t atomCount = 0;
  std::size_t at = 0;  // the atom being read
  std::vector<Frame> frames;
  std::vector<WithEntry> withs;
  WithHead withHead;
  bool keepDirectives = true;         // fill Outline::directives; a setting, kept by Reset
  std::vector<std::uint32_t> conds;  // the open conditionals' current branches, innermost last
  std::uint32_t condCount = 0;       // conditionals met so far
  Primary primary;
  std::vector<Group> groups;
  std::size_t lostGroups = 0;   // brackets opened past kMaxGroups
  bool postfixDot = false;      // the last atom was a "." after a postfix operation
  bool closedPrimary = false;   // the last atom was a ")", "]" or "^" that a primary kept
  bool asJustRead = false;      // the last atom was the T of "x as T"
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;  // DataLine: its references
  std::string typeText;   // the name of the type being read, while it is one name
  Shape shape = Shape::kStart;
  std::string shapeText;  // the name the shape holds
  std::uint32_t shapeDepth = 0;  // brackets of an array's bounds, or of a generic's parameters
  std::string qualifier;  // the type part of a method body's name
  bool afterDot = false;  // the last atom was a "."
  bool dotAfterRef = false;  // ... and the one before it an identifier reference
  bool lastRef = false;      // the last atom was an identifier reference
  bool emitted = false;      // the current atom became a reference
  bool afterInherited = false;  // the last atom was the word inherited
  std::uint32_t implScope = kNoIndex;
  // The reference of the file's name, while its dotted parts may still grow
  // it on the same line.
  std::size_t headRef = SIZE_MAX;
  std::uint32_t headLine = 0;
  // How many declarations the source read so far holds, for Reset's hint.
  std::size_t lastDeclarations = 0;

  State();

  void Reset(Outline* o);

  // ---- Atoms ----

  std::string_view Text(const Atom& a) const { return line.substr(a.col, a.len); }

  // What each token kind becomes when it is one atom; kText and kKeyword
  // are read apart, comments and assembler give nothing.
  static constexpr auto kAtomOf = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(0xFF);
    t[static_cast<std::size_t>(TokenKind::kDirective)] = static_cast<std::uint8_t>(AtomKind::kDirective);
    t[static_cast<std::size_t>(TokenKind::kString)] = static_cast<std::uint8_t>(AtomKind::kString);
    for (TokenKind k : {TokenKind::kCharCode, TokenKind::kInteger, TokenKind::kFloat, TokenKind::kHex,
                        TokenKind::kBinary, TokenKind::kOctal}) {
      t[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(AtomKind::kLiteral);
    }
    return t;
  }();

  void Split(std::span<const Token> tokens);
  void SplitDirectives(std::size_t begin, std::size_t end);

  void SplitText(std::size_t p, std::size_t e);

  void PushAtom(AtomKind kind, char punct, std::size_t b, std::size_t e);

  // The k-th atom after the current one on this line, directives passed
  // over; null when the line ends first.
  const Atom* Next(std::size_t k = 1) const;

  static bool IsPunct(const Atom* a, char c) { return a && a->kind == AtomKind::kPunct && a->punct == c; }
  static bool IsPunct(const Atom& a, char c) { return a.kind == AtomKind::kPunct && a.punct == c; }
  static bool IsWord(const Atom* a, Word w) { return a && a->kind == AtomKind::kKeyword && a->word == w; }
  static bool IsWord(const Atom& a, Word w) { return a.kind == AtomKind::kKeyword && a.word == w; }

  // ---- Output ----

  std::uint32_t CurrentScope() const { return frames.back().scope; }

  void PushRef(const Atom& a, RefRole role, std::uint32_t scope, std::uint32_t decl);

  // The arguments of a call right after the current atom, when its
  // parentheses close on this line.
  void ReadArguments(Reference& r) const;

  // An identifier in code: a use, a member after "name.", nothing after
  // any other dot.
  void Use(const Atom& a);

  std::uint32_t Declare(const Atom& a, DeclKind kind, std::uint32_t scope);

  std::uint32_t NewScope(ScopeKind kind, std::uint32_t parent, std::uint32_t owner);

  bool Push(const Frame& f);

  void PopFrame();

  void PopRoutine(bool body);

  // Lost: back to the file's declarations, where the atom is read again.
  void ToFile();

  // ---- With statements ----

  // Follows the expressions of a with statement's head, after the atom
  // was handled: each that is a name or a chain of names has its last
  // reference marked as an expression of the statement, so that a reader
  // can open the members of its type in the body.
  void TrackWith(const Atom& a);

  // ---- Postfix expressions ----

  // Follows the primary expression in code after the atom was handled:
  // where it starts, and the calls, indexes and dereferences after it, so
  // that a member after ")." "]." or "^." knows its left side.
  void TrackPrimary(const Atom& a);

  // ---- The main loop ----

  void Feed();

  // The common cases of a block's statements and of a constant's value,
  // done without the dispatch: a name, literal or operator that changes no
  // state. False for anything the full reading has to look at.
  bool Plain(const Atom& a);

  // A row of a constant table, deep inside the value's parentheses: numbers,
  // strings, names, record fields (X: 1; Y: 2) and comments, and no dot,
  // directive or keyword that ends an entry. Read straight from the tokens,
  // with the same result as atom by atom and without cutting the line into
  // atoms: real trees hold tables of many thousand rows. False, with nothing
  // done, for any line that needs the full reading (one that closes the
  // value, for one).
  bool DataLine(std::span<const Token> tokens);

  // Whether the name that ends at p of token i is followed, on this line and
  // past blanks and comments, by a ":" that is no ":=": a field of a record
  // constant, which is left out.
  bool FieldName(std::span<const Token> tokens, std::size_t i, std::size_t p) const;

  bool Handle(const Atom& a);

  // ---- Include directives ----

  // Follows the conditionals: a new branch at each {$if...} and at each
  // {$else...} of an open one; the branch ends at {$endif} or {$ifend}.
  // True when name was one of their directives.
  bool Conditional(std::string_view name, std::string_view argument, const Atom& a);

  void Include(const Atom& a);

  // ---- Declaration parts ----

  // A keyword that no entry can hold: an entry that meets one was cut
  // short, and the keyword is read again at the start of an entry.
  static bool Breaks(const Frame& f, const Atom& a);

  void Skip(Frame& f);

  void TypeBegin(Frame& f, TypeOwner owner);

  // Follows the shape of the type being read by one more atom.
  void ShapeAtom(const Atom& a);

  // Gives the type's name, when it was one, to the entry's declarations.
  void FinishType(Frame& f);

  // Opens the members of the structured type the entry declares (or of the
  // variable or field whose type is an unnamed record); the entry goes on
  // as a type, so that its ";" or "=" ends it.
  void PushMembers(Frame& f);

  bool DeclPart(Frame& f, const Atom& a);

  bool EntryStart(Frame& f, const Atom& a);

  bool Heading(Frame& f, const Atom& a);

  bool StructType(Frame& f, Declaration* d, DeclKind kind);
  bool TypeDef(Frame& f, const Atom& a);

  bool StructHead(Frame& f, const Atom& a);

  bool Heritage(Frame& f, const Atom& a);

  bool Enum(Frame& f, const Atom& a);

  // One atom of a type: true when it belongs to the type, false when it
  // ends it (the caller reads it again).
  bool TypeAtom(Frame& f, const Atom& a);

  bool ReadTypeAtom(Frame& f, const Atom& a);

  // The atom that ended a type in a declaration part.
  bool TypeEnd(Frame& f, const Atom& a);

  bool Value(Frame& f, const Atom& a);

  bool SkipAtom(Frame& f, const Atom& a);

  bool Uses(Frame& f, const Atom& a);

  // ---- Routines ----

  void StartRoutine(Frame& f, const Atom& a, bool classPrefix);

  void StartAnonymous(Frame& f);

  // Skips the generic parameters <...> that start at atom i of the line;
  // the index after them, or i when they do not close on this line.
  std::size_t SkipAngles(std::size_t i) const;

  void DeclareRoutine(Frame& f, const Atom& a);

  bool Routine(Frame& f, const Atom& a);

  // The parameters of the entry being read have a default value.
  void MarkOptional(const Frame& f);

  void NameParameter(Frame& f, const Atom& a);
  // Where the result type of the routine f reads starts, from its name.
  void NoteResultLine(const Frame& f);

  bool Params(Frame& f, const Atom& a);

  bool Directives(Frame& f, const Atom& a);

  // Whether the heading that starts at the current atom, right after the
  // heading of f and no deeper, is a routine nested in f's: where a heading
  // cannot stand alone (a method body, or a routine of a unit's
  // implementation, a program or another routine) and the new heading
  // names another routine. {$ifdef} alternatives of one heading name the
  // same routine; an include file's list of headings stands anywhere.
  bool NestedHeading(const Frame& f) const;

  bool Locals(Frame& f, const Atom& a);

  // ---- Statements ----

  std::uint32_t FrameIndex(const Frame& f) const { return static_cast<std::uint32_t>(&f - frames.data()); }

  void WithsEndAt(const Frame& f, std::uint32_t level);

  void WithsAbove(const Frame& f);

  void WithsElse(const Frame& f);

  bool Statements(Frame& f, const Atom& a);
};

}  // namespace vtx
