// The declaration scanner. Each line's tokens are cut into atoms (words,
// keywords, punctuation, literals, directives; blanks and comments gone),
// and the atoms drive a push-down state machine: a stack of frames (the
// file's sections, a structured type's members, a routine from its heading
// to the end of its block), each with the step of the entry it is reading.
// Every atom is looked at a bounded number of times, and lookahead never
// leaves the line, so the cost is linear in the input; references are
// decided on the line they stand on.
#include "pascal/pascal_outline.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "pascal/pascal_words.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vtx {

std::string_view DeclKindName(DeclKind kind) {
  switch (kind) {
    case DeclKind::kUnit: return "unit";
    case DeclKind::kProgram: return "program";
    case DeclKind::kLibrary: return "library";
    case DeclKind::kPackage: return "package";
    case DeclKind::kType: return "type";
    case DeclKind::kClass: return "class";
    case DeclKind::kRecord: return "record";
    case DeclKind::kObject: return "object";
    case DeclKind::kInterface: return "interface";
    case DeclKind::kConst: return "const";
    case DeclKind::kVar: return "var";
    case DeclKind::kField: return "field";
    case DeclKind::kProcedure: return "procedure";
    case DeclKind::kFunction: return "function";
    case DeclKind::kConstructor: return "constructor";
    case DeclKind::kDestructor: return "destructor";
    case DeclKind::kOperator: return "operator";
    case DeclKind::kProperty: return "property";
    case DeclKind::kParameter: return "parameter";
    case DeclKind::kLabel: return "label";
  }
  return "type";
}

namespace {

using pascal::Word;

// Frames beyond this depth are not opened: their text is read as part of
// the frame below, which keeps memory bounded on any input.
constexpr std::size_t kMaxFrames = 200;
constexpr std::size_t kMaxWiths = 200;
// How far lookahead goes inside a line, in atoms.
constexpr std::size_t kLookahead = 48;
// How many times one atom may be handed from frame to frame.
constexpr int kMaxReprocess = 48;
// The most declarations Reset makes room for ahead.
constexpr std::size_t kDeclarationHint = 4096;

enum class AtomKind : std::uint8_t { kIdent, kKeyword, kPunct, kString, kLiteral, kDirective };

// Two-character operators get one code each; every other punctuation
// character stands for itself.
constexpr char kAssign = 'A';  // :=
constexpr char kRange = 'R';   // ..

struct Atom {
  AtomKind kind = AtomKind::kPunct;
  char punct = 0;          // kPunct
  Word word = Word::kAnd;  // kKeyword
  std::uint32_t col = 0;
  std::uint32_t len = 0;
};

// Letters, digits, "_" and every byte of a non-ASCII character.
constexpr auto kIdentByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
  }
  return t;
}();

bool IsIdentByte(char c) { return kIdentByte[static_cast<unsigned char>(c)]; }

// The end of the run of identifier bytes from p (p < e): 16 bytes at a
// time while they lie inside the line, [p, limit), and the answer is cut
// to e. Tokens are short, so bounding the loads by the token instead of the
// line would leave most names to the byte loop and its mispredicted exit.
std::size_t IdentEnd(const char* text, std::size_t p, std::size_t e, std::size_t limit) {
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
std::size_t BlankEnd(const char* text, std::size_t p, std::size_t e, std::size_t limit) {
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

bool EqualsNoCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pascal::Fold(text[i]) != static_cast<unsigned char>(upper[i])) return false;
  }
  return true;
}

bool IsDirectiveWord(Word w) { return w >= pascal::kFirstDirective; }

bool IsVisibility(Word w) { return pascal::IsSectionWord(w) || w == Word::kStrict; }

}  // namespace

bool ExclusiveBranches(const std::vector<CondBranch>& branches, std::uint32_t a, std::uint32_t b) {
  // The branch of each group on a's way out, then b's way out meets one of
  // those groups in another branch.
  for (std::uint32_t x = b, steps = 0; x < branches.size() && steps < 256; x = branches[x].parent, ++steps) {
    for (std::uint32_t y = a, inner = 0; y < branches.size() && inner < 256; y = branches[y].parent, ++inner) {
      if (branches[y].group == branches[x].group) return x != y;
    }
  }
  return false;
}

namespace {

bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

bool IsHeadingWord(Word w) {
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
constexpr std::size_t kMaxGroups = 64;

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
};

}  // namespace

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

  State() {
    frames.reserve(kMaxFrames + 1);
    withs.reserve(kMaxWiths + 1);
    atoms.resize(256);
  }

  void Reset(Outline* o) {
    out = o;
    frames.clear();
    frames.push_back(Frame{});
    withs.clear();
    withHead = WithHead{};
    conds.clear();
    condCount = 0;
    primary = Primary{};
    groups.clear();
    lostGroups = 0;
    postfixDot = closedPrimary = asJustRead = false;
    typeText.clear();
    qualifier.clear();
    afterDot = dotAfterRef = lastRef = emitted = afterInherited = false;
    implScope = kNoIndex;
    headRef = SIZE_MAX;
  }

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

  void Split(std::span<const Token> tokens) {
    atomCount = 0;
    const std::size_t n = line.size();
    // A text token gives at most one atom per byte, any other one atom, and
    // no token is empty: the line never gives more atoms than it has bytes
    // and tokens together, so one test here does for the whole line.
    if (atoms.size() < n + tokens.size() + 1) atoms.resize(std::max(atoms.size() * 2, n + tokens.size() + 1));
    for (const Token& t : tokens) {
      if (t.begin >= n) continue;
      const std::size_t b = t.begin;
      const std::size_t e = b + std::min(t.length, n - b);
      if (t.kind == TokenKind::kText) {
        SplitText(b, e);
        continue;
      }
      Atom& a = atoms[atomCount];
      a.col = static_cast<std::uint32_t>(b);
      a.len = static_cast<std::uint32_t>(e - b);
      if (t.kind == TokenKind::kKeyword) {
        const int found = pascal::FindWord(line.substr(b, e - b));
        a.kind = found >= 0 ? AtomKind::kKeyword : AtomKind::kIdent;
        a.word = found >= 0 ? static_cast<Word>(found) : Word::kAnd;
        ++atomCount;
        continue;
      }
      const std::uint8_t kind = kAtomOf[static_cast<std::uint8_t>(t.kind)];
      a.kind = static_cast<AtomKind>(kind);
      atomCount += kind != 0xFF;  // comments leave the slot to the next atom
    }
  }

  void SplitText(std::size_t p, std::size_t e) {
    const char* text = line.data();
    const std::size_t limit = line.size();
    while (p < e) {
      const char c = text[p];
      if (IsIdentByte(c)) {
        const std::size_t q = IdentEnd(text, p + 1, e, limit);
        PushAtom(AtomKind::kIdent, 0, p, q);
        p = q;
      } else if (static_cast<unsigned char>(c) <= ' ') {
        p = BlankEnd(text, p + 1, e, limit);
      } else if (c == '&' && p + 1 < e && IsIdentByte(text[p + 1])) {
        const std::size_t q = IdentEnd(text, p + 2, e, limit);
        PushAtom(AtomKind::kIdent, 0, p + 1, q);  // the reference starts after the &
        p = q;
      } else if (c == ':' && p + 1 < e && line[p + 1] == '=') {
        PushAtom(AtomKind::kPunct, kAssign, p, p + 2);
        p += 2;
      } else if (c == '.' && p + 1 < e && line[p + 1] == '.') {
        PushAtom(AtomKind::kPunct, kRange, p, p + 2);
        p += 2;
      } else {
        PushAtom(AtomKind::kPunct, c, p, p + 1);
        ++p;
      }
    }
  }

  void PushAtom(AtomKind kind, char punct, std::size_t b, std::size_t e) {
    Atom& a = atoms[atomCount++];
    a.kind = kind;
    a.punct = punct;
    a.col = static_cast<std::uint32_t>(b);
    a.len = static_cast<std::uint32_t>(e - b);
  }

  // The k-th atom after the current one on this line, directives passed
  // over; null when the line ends first.
  const Atom* Next(std::size_t k = 1) const {
    std::size_t i = at;
    const std::size_t limit = std::min(atomCount, at + kLookahead);
    while (k > 0) {
      ++i;
      if (i >= limit) return nullptr;
      if (atoms[i].kind != AtomKind::kDirective) --k;
    }
    return &atoms[i];
  }

  static bool IsPunct(const Atom* a, char c) { return a && a->kind == AtomKind::kPunct && a->punct == c; }
  static bool IsPunct(const Atom& a, char c) { return a.kind == AtomKind::kPunct && a.punct == c; }
  static bool IsWord(const Atom* a, Word w) { return a && a->kind == AtomKind::kKeyword && a->word == w; }
  static bool IsWord(const Atom& a, Word w) { return a.kind == AtomKind::kKeyword && a.word == w; }

  // ---- Output ----

  std::uint32_t CurrentScope() const { return frames.back().scope; }

  void PushRef(const Atom& a, RefRole role, std::uint32_t scope, std::uint32_t decl) {
    if (!refs) return;
    Reference r;
    r.at = SourcePos{lineNo, a.col};
    r.length = a.len;
    r.scope = scope;
    r.decl = decl;
    r.role = role;
    // with A, B do reads B with A open, as with A do with B do.
    const bool inHead = withHead.open && out->withs[withHead.id].items > 0;
    r.inWith = role != RefRole::kDeclaration && (!withs.empty() || inHead);
    r.withId = !r.inWith ? kNoIndex : inHead ? withHead.id : withs.back().id;
    if (role != RefRole::kDeclaration) ReadArguments(r);
    if (role == RefRole::kMember && postfixDot && primary.active) {
      r.postfix = true;
      r.leftAt = primary.head;
      r.ops = primary.ops;
      r.opCount = primary.count;
    }
    r.inherited = role == RefRole::kUse && afterInherited;
    refs->push_back(r);
  }

  // The arguments of a call right after the current atom, when its
  // parentheses close on this line.
  void ReadArguments(Reference& r) const {
    std::size_t i = at + 1;
    while (i < atomCount && atoms[i].kind == AtomKind::kDirective) ++i;
    if (i >= atomCount || !IsPunct(atoms[i], '(')) return;
    std::uint32_t depth = 0;
    std::size_t count = 0;
    std::size_t argStart = i + 1;
    auto classify = [&](std::size_t b, std::size_t e) {  // atoms [b, e) of one argument
      if (count >= kKnownArgs) return;
      ArgKind kind = ArgKind::kOther;
      std::size_t n = e - b;
      if (n >= 1 && (IsPunct(atoms[b], '-') || IsPunct(atoms[b], '+')) && n == 2 && atoms[b + 1].kind == AtomKind::kLiteral) {
        ++b;
        n = 1;
      }
      if (n == 1) {
        const Atom& x = atoms[b];
        if (x.kind == AtomKind::kString) {
          kind = ArgKind::kString;
        } else if (x.kind == AtomKind::kLiteral) {
          const std::string_view t = Text(x);
          if (t.starts_with("#")) {
            kind = ArgKind::kString;
          } else if (!t.starts_with("$") && !t.starts_with("%") && !t.starts_with("&") &&
                     t.find_first_of(".eE") != std::string_view::npos) {
            kind = ArgKind::kFloat;
          } else {
            kind = ArgKind::kInteger;
          }
        } else if (x.kind == AtomKind::kKeyword && x.word == Word::kNil) {
          kind = ArgKind::kNil;
        } else if (x.kind == AtomKind::kIdent) {
          kind = ArgKind::kName;
          r.argAt[count] = x.col;
        }
      } else if (n >= 2 && IsPunct(atoms[b], '[') && IsPunct(atoms[e - 1], ']')) {
        std::uint32_t d = 0;
        bool whole = true;  // the brackets around the whole argument
        for (std::size_t k = b; k < e && whole; ++k) {
          if (IsPunct(atoms[k], '[') || IsPunct(atoms[k], '(')) ++d;
          if (IsPunct(atoms[k], ']') || IsPunct(atoms[k], ')')) {
            if (--d == 0 && k + 1 < e) whole = false;
          }
        }
        if (whole) kind = ArgKind::kBracket;
      } else if (n >= 3) {
        // 'a' + #13 + 'b': a string
        bool strings = true;
        for (std::size_t k = b; k < e && strings; ++k) {
          const bool operand = (k - b) % 2 == 0;
          const Atom& x = atoms[k];
          strings = operand ? (x.kind == AtomKind::kString ||
                               (x.kind == AtomKind::kLiteral && Text(x).starts_with("#")))
                            : IsPunct(x, '+');
        }
        if (strings && n % 2 == 1) kind = ArgKind::kString;
      }
      r.argKinds[count] = kind;
    };
    for (std::size_t k = i; k < atomCount; ++k) {
      const Atom& x = atoms[k];
      if (x.kind == AtomKind::kDirective) continue;
      if (IsPunct(x, '(') || IsPunct(x, '[')) {
        ++depth;
      } else if (IsPunct(x, ')') || IsPunct(x, ']')) {
        if (--depth == 0) {
          if (k > argStart || count > 0) {
            classify(argStart, k);
            ++count;
          }
          r.args = static_cast<std::uint8_t>(std::min<std::size_t>(count, kUnknownArgs - 1));
          return;
        }
      } else if (IsPunct(x, ',') && depth == 1) {
        classify(argStart, k);
        ++count;
        argStart = k + 1;
      } else if (IsPunct(x, ';') || (x.kind == AtomKind::kKeyword && (x.word == Word::kBegin || x.word == Word::kEnd))) {
        return;  // not a call's parentheses after all
      }
    }
  }

  // An identifier in code: a use, a member after "name.", nothing after
  // any other dot.
  void Use(const Atom& a) {
    if (afterDot && !dotAfterRef && !(postfixDot && primary.active)) return;
    PushRef(a, afterDot ? RefRole::kMember : RefRole::kUse, CurrentScope(), kNoIndex);
    emitted = true;
  }

  std::uint32_t Declare(const Atom& a, DeclKind kind, std::uint32_t scope) {
    const auto index = static_cast<std::uint32_t>(out->declarations.size());
    Declaration& d = out->declarations.emplace_back();
    d.name = Text(a);
    d.kind = kind;
    d.at = SourcePos{lineNo, a.col};
    d.scope = scope;
    d.branch = conds.empty() ? kNoIndex : conds.back();
    PushRef(a, RefRole::kDeclaration, scope, index);
    return index;
  }

  std::uint32_t NewScope(ScopeKind kind, std::uint32_t parent, std::uint32_t owner) {
    const auto index = static_cast<std::uint32_t>(out->scopes.size());
    out->scopes.push_back(Scope{kind, parent, owner});
    if (owner != kNoIndex && out->declarations[owner].members == kNoIndex) {
      out->declarations[owner].members = index;
    }
    return index;
  }

  bool Push(const Frame& f) {
    if (frames.size() >= kMaxFrames) return false;
    frames.push_back(f);
    return true;
  }

  void PopFrame() {
    if (frames.size() <= 1) return;
    frames.pop_back();
    while (!withs.empty() && withs.back().frame >= frames.size()) withs.pop_back();
  }

  void PopRoutine(bool body) {
    Frame& f = frames.back();
    if (f.kind == FrameKind::kRoutine && f.decl != kNoIndex && !f.anonymous) {
      out->declarations[f.decl].body = body;
    }
    PopFrame();
  }

  // Lost: back to the file's declarations, where the atom is read again.
  void ToFile() {
    while (frames.size() > 1) {
      if (frames.back().kind == FrameKind::kRoutine && frames.back().phase < Phase::kLocals) {
        PopRoutine(false);
      } else {
        PopFrame();
      }
    }
    Frame& f = frames[0];
    f.phase = Phase::kDecls;
    f.step = Step::kStart;
    f.classPrefix = false;
    withs.clear();
  }

  // ---- With statements ----

  // Follows the expressions of a with statement's head, after the atom
  // was handled: each that is a name or a chain of names has its last
  // reference marked as an expression of the statement, so that a reader
  // can open the members of its type in the body.
  void TrackWith(const Atom& a) {
    const bool withWord = a.kind == AtomKind::kKeyword && a.word == Word::kWith;
    if (withWord && frames.back().withPending) {
      withHead = WithHead{};
      withHead.open = true;
      withHead.id = static_cast<std::uint32_t>(out->withs.size());
      withHead.frames = frames.size();
      WithStatement& statement = out->withs.emplace_back();
      statement.parent = withs.empty() ? kNoIndex : withs.back().id;
      return;
    }
    if (!withHead.open) return;
    if (frames.size() != withHead.frames) {
      withHead.open = false;  // the head was cut short
      return;
    }
    const Frame& f = frames.back();
    const bool doWord = a.kind == AtomKind::kKeyword && a.word == Word::kDo;
    if (doWord || (IsPunct(a, ',') && f.depth == 0 && f.withPending)) {
      WithStatement& statement = out->withs[withHead.id];
      ++statement.items;
      if (withHead.simple && withHead.endsWithRef) {
        ++statement.known;
        if (refs && withHead.lastRef < refs->size()) (*refs)[withHead.lastRef].withOf = withHead.id;
      }
      withHead.itemStart = true;
      withHead.simple = true;
      withHead.endsWithRef = false;
      if (doWord) withHead.open = false;
      return;
    }
    if (!f.withPending) {
      withHead.open = false;  // a ";" or a keyword ended the statement before its do
      return;
    }
    if (emitted && (withHead.itemStart || afterDot)) {
      withHead.endsWithRef = true;
      if (refs && !refs->empty()) withHead.lastRef = refs->size() - 1;
    } else if (IsPunct(a, '.') && withHead.endsWithRef) {
      withHead.endsWithRef = false;
    } else {
      withHead.simple = false;
    }
    withHead.itemStart = false;
  }

  // ---- Postfix expressions ----

  // Follows the primary expression in code after the atom was handled:
  // where it starts, and the calls, indexes and dereferences after it, so
  // that a member after ")." "]." or "^." knows its left side.
  void TrackPrimary(const Atom& a) {
    const bool wasClosed = closedPrimary;
    const bool wasAs = asJustRead;
    closedPrimary = asJustRead = postfixDot = false;
    if (emitted) {
      if (!groups.empty() && groups.back().asNext) {
        groups.back().asNext = false;
        groups.back().asRead = true;
        groups.back().asAt = SourcePos{lineNo, a.col};
        asJustRead = true;
      }
      primary = Primary{true, SourcePos{lineNo, a.col}, 0, 0};
      return;
    }
    if (a.kind == AtomKind::kPunct) {
      switch (a.punct) {
        case '(':
        case '[':
          if (groups.size() < kMaxGroups) {
            groups.push_back(Group{primary, a.punct, false, false, {}});
          } else {
            ++lostGroups;
          }
          primary.active = false;
          return;
        case ')':
        case ']': {
          if (lostGroups > 0) {
            --lostGroups;
            primary.active = false;
            return;
          }
          if (groups.empty()) {
            primary.active = false;
            return;
          }
          const Group g = groups.back();
          groups.pop_back();
          const bool matches = (a.punct == ')') == (g.open == '(');
          if (matches && g.before.active && g.before.count < kMaxPostfixOps) {
            primary = g.before;
            const auto op = static_cast<std::uint16_t>(a.punct == ')' ? PostfixOp::kCall : PostfixOp::kIndex);
            primary.ops = static_cast<std::uint16_t>(primary.ops | op << (2 * primary.count));
            ++primary.count;
            closedPrimary = true;
          } else if (matches && a.punct == ')' && wasAs && g.asRead) {
            primary = Primary{true, g.asAt, 0, 0};
            closedPrimary = true;
          } else {
            primary.active = false;
          }
          return;
        }
        case '^':
          if (primary.active && primary.count < kMaxPostfixOps) {
            primary.ops = static_cast<std::uint16_t>(primary.ops | static_cast<std::uint16_t>(PostfixOp::kDeref)
                                                                       << (2 * primary.count));
            ++primary.count;
            closedPrimary = true;
          } else {
            primary.active = false;
          }
          return;
        case '.':
          if (wasClosed && primary.active) {
            postfixDot = true;
          } else if (!lastRef) {
            primary.active = false;
          }
          return;
        case ';':
          groups.clear();
          lostGroups = 0;
          primary.active = false;
          return;
        default:
          primary.active = false;
          return;
      }
    }
    if (a.kind == AtomKind::kKeyword && a.word == Word::kAs && !groups.empty()) groups.back().asNext = true;
    primary.active = false;
  }

  // ---- The main loop ----

  void Feed() {
    const Atom& a = atoms[at];
    if (a.kind == AtomKind::kDirective) {
      Include(a);
      return;
    }
    emitted = false;
    if (!Plain(a)) {
      for (int i = 0; i < kMaxReprocess; ++i) {
        if (Handle(a)) break;
      }
    }
    TrackWith(a);
    TrackPrimary(a);
    if (IsPunct(a, '.')) {
      dotAfterRef = lastRef;
      afterDot = true;
    } else {
      afterDot = false;
    }
    lastRef = emitted;
    afterInherited = a.kind == AtomKind::kKeyword && a.word == Word::kInherited;
  }

  // The common cases of a block's statements and of a constant's value,
  // done without the dispatch: a name, literal or operator that changes no
  // state. False for anything the full reading has to look at.
  bool Plain(const Atom& a) {
    const Frame& f = frames.back();
    if (f.step == Step::kValue && f.kind != FrameKind::kRoutine) {
      switch (a.kind) {
        case AtomKind::kString:
        case AtomKind::kLiteral:
          return true;
        case AtomKind::kPunct:
          return a.punct != '(' && a.punct != ')' && a.punct != '[' && a.punct != ']' && a.punct != ';';
        default:
          return false;
      }
    }
    if (f.step != Step::kStart || (f.phase != Phase::kBody && f.phase != Phase::kMain)) return false;
    switch (a.kind) {
      case AtomKind::kIdent:
        // Named arguments, Method(Name := Value), are left out.
        if (!(f.depth > 0 && IsPunct(Next(), kAssign))) Use(a);
        return true;
      case AtomKind::kString:
      case AtomKind::kLiteral:
        return true;
      case AtomKind::kPunct:
        return a.punct != '(' && a.punct != ')' && a.punct != '[' && a.punct != ']' && a.punct != ';';
      default:
        return false;
    }
  }

  // A row of a constant table, deep inside the value's parentheses: numbers,
  // strings, names, record fields (X: 1; Y: 2) and comments, and no dot,
  // directive or keyword that ends an entry. Read straight from the tokens,
  // with the same result as atom by atom and without cutting the line into
  // atoms: real trees hold tables of many thousand rows. False, with nothing
  // done, for any line that needs the full reading (one that closes the
  // value, for one).
  bool DataLine(std::span<const Token> tokens) {
    Frame& f = frames.back();
    if (f.step != Step::kValue || f.depth == 0 || f.kind == FrameKind::kRoutine || afterDot) return false;
    const std::size_t n = line.size();
    const char* text = line.data();
    std::uint32_t depth = f.depth;
    bool last = lastRef;
    bool any = false;
    pending.clear();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (t.begin >= n) return false;
      const std::size_t e = t.begin + std::min(t.length, n - t.begin);
      switch (t.kind) {
        case TokenKind::kComment:
        case TokenKind::kLineComment:
          continue;
        case TokenKind::kString: case TokenKind::kCharCode: case TokenKind::kInteger: case TokenKind::kFloat:
        case TokenKind::kHex: case TokenKind::kBinary: case TokenKind::kOctal:
          last = false;
          any = true;
          continue;
        case TokenKind::kKeyword: {
          Atom k;
          const int found = pascal::FindWord(line.substr(t.begin, e - t.begin));
          if (found < 0) return false;
          k.kind = AtomKind::kKeyword;
          k.word = static_cast<Word>(found);
          if (Breaks(f, k)) return false;
          last = false;
          any = true;
          continue;
        }
        case TokenKind::kText:
          break;
        default:
          return false;
      }
      for (std::size_t p = t.begin; p < e;) {
        const char c = text[p];
        if (IsIdentByte(c) || (c == '&' && p + 1 < e && IsIdentByte(text[p + 1]))) {
          const std::size_t from = c == '&' ? p + 1 : p;
          p = IdentEnd(text, from + 1, e, n);
          const bool field = FieldName(tokens, i, p);
          if (!field) pending.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(p - from)});
          last = !field;
          any = true;
          continue;
        }
        switch (c) {
          case ' ': case '\t':
            ++p;
            continue;
          case '(': case '[':
            ++depth;
            break;
          case ')': case ']':
            if (--depth == 0) return false;  // the value ends here
            break;
          case ':':
            if (p + 1 < e && text[p + 1] == '=') return false;
            break;
          case ',': case ';': case '+': case '-': case '*': case '/': case '@': case '^': case '=': case '<':
          case '>':
            break;
          default:
            return false;
        }
        last = false;
        any = true;
        ++p;
      }
    }
    f.depth = depth;
    for (const auto& [col, len] : pending) {
      Atom r;
      r.col = col;
      r.len = len;
      PushRef(r, RefRole::kUse, f.scope, kNoIndex);
    }
    if (any) {
      afterDot = false;
      lastRef = last;
    }
    return true;
  }

  // Whether the name that ends at p of token i is followed, on this line and
  // past blanks and comments, by a ":" that is no ":=": a field of a record
  // constant, which is left out.
  bool FieldName(std::span<const Token> tokens, std::size_t i, std::size_t p) const {
    const std::size_t n = line.size();
    for (; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (t.kind == TokenKind::kComment || t.kind == TokenKind::kLineComment) continue;
      if (t.kind != TokenKind::kText || t.begin >= n) return false;
      const std::size_t e = t.begin + std::min(t.length, n - t.begin);
      if (p < t.begin) p = t.begin;
      while (p < e && (line[p] == ' ' || line[p] == '\t')) ++p;
      if (p < e) return line[p] == ':' && !(p + 1 < e && line[p + 1] == '=');
    }
    return false;
  }

  bool Handle(const Atom& a) {
    Frame& f = frames.back();
    switch (f.kind) {
      case FrameKind::kFile:
        return f.phase == Phase::kMain ? Statements(f, a) : DeclPart(f, a);
      case FrameKind::kMembers:
        return DeclPart(f, a);
      case FrameKind::kRoutine:
        return Routine(f, a);
    }
    return true;
  }

  // ---- Include directives ----

  // Follows the conditionals: a new branch at each {$if...} and at each
  // {$else...} of an open one; the branch ends at {$endif} or {$ifend}.
  // True when name was one of their directives.
  bool Conditional(std::string_view name) {
    constexpr std::size_t kMaxConds = 64;
    const bool opens = EqualsNoCase(name, "IFDEF") || EqualsNoCase(name, "IFNDEF") || EqualsNoCase(name, "IF") ||
                       EqualsNoCase(name, "IFOPT");
    const bool next = EqualsNoCase(name, "ELSE") || EqualsNoCase(name, "ELSEIF") || EqualsNoCase(name, "ELIFC");
    const bool closes = EqualsNoCase(name, "ENDIF") || EqualsNoCase(name, "IFEND");
    if (!opens && !next && !closes) return false;
    if (opens) {
      const std::uint32_t parent = conds.empty() ? kNoIndex : conds.back();
      if (conds.size() < kMaxConds) {
        conds.push_back(static_cast<std::uint32_t>(out->branches.size()));
        out->branches.push_back(CondBranch{parent, condCount++});
      } else {
        conds.push_back(parent);  // too deep to tell apart: read as the enclosing branch
      }
    } else if (next && !conds.empty()) {
      const std::uint32_t current = conds.back();
      if (current < out->branches.size() && (conds.size() < 2 || conds[conds.size() - 2] != current)) {
        const CondBranch branch = out->branches[current];
        conds.back() = static_cast<std::uint32_t>(out->branches.size());
        out->branches.push_back(CondBranch{branch.parent, branch.group});
      }
    } else if (closes && !conds.empty()) {
      conds.pop_back();
    }
    return true;
  }

  void Include(const Atom& a) {
    const std::string_view text = Text(a);
    std::size_t p;
    std::size_t close;  // the length of the closing mark
    if (text.starts_with("{$")) {
      p = 2;
      close = 1;
    } else if (text.starts_with("(*$")) {
      p = 3;
      close = 2;
    } else {
      return;
    }
    std::size_t q = p;
    while (q < text.size() && IsIdentByte(text[q])) ++q;
    const std::string_view name = text.substr(p, q - p);
    if (Conditional(name)) return;
    if (EqualsNoCase(name, "MODE")) {
      if (!out->mode.empty()) return;
      while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
      std::size_t e = q;
      while (e < text.size() && IsIdentByte(text[e])) ++e;
      for (std::size_t i = q; i < e; ++i) {
        const char c = text[i];
        out->mode += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      return;
    }
    if (!EqualsNoCase(name, "I") && !EqualsNoCase(name, "INCLUDE")) return;
    if (q >= text.size() || (text[q] != ' ' && text[q] != '\t')) return;  // {$I+}, {$I-}
    while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
    std::size_t end = text.size();
    const bool closed = close == 1 ? text.ends_with("}") : text.ends_with("*)");
    if (closed && end >= q + close) end -= close;
    if (q >= end) return;
    IncludeEntry entry;
    std::size_t nameEnd;
    if (text[q] == '\'') {
      const std::size_t quote = text.find('\'', q + 1);
      if (quote == std::string_view::npos || quote >= end) return;
      entry.name = text.substr(q + 1, quote - q - 1);
      nameEnd = quote + 1;
    } else {
      nameEnd = q;
      while (nameEnd < end && text[nameEnd] != ' ' && text[nameEnd] != '\t') ++nameEnd;
      entry.name = text.substr(q, nameEnd - q);
    }
    if (entry.name.empty() || entry.name[0] == '%') return;  // {$I %DATE%} inserts a value
    entry.at = SourcePos{lineNo, static_cast<std::uint32_t>(a.col + q)};
    entry.length = static_cast<std::uint32_t>(nameEnd - q);
    // Right after class, record, ... the included text holds the members:
    // they open here, not at the next atom of this file.
    if (frames.back().step == Step::kStructHead && frames.back().forState != 1) PushMembers(frames.back());
    entry.scope = CurrentScope();
    // After a complete heading that can have no block of its own (a
    // method in its type, a heading of an interface), the included text
    // goes on with the declarations around it.
    const Frame& top = frames.back();
    if (top.kind == FrameKind::kRoutine && top.phase == Phase::kDirectives && top.outerScope < out->scopes.size()) {
      const ScopeKind outer = out->scopes[top.outerScope].kind;
      if (outer == ScopeKind::kMembers || outer == ScopeKind::kInterface) entry.scope = top.outerScope;
    }
    out->includes.push_back(std::move(entry));
  }

  // ---- Declaration parts ----

  // A keyword that no entry can hold: an entry that meets one was cut
  // short, and the keyword is read again at the start of an entry.
  static bool Breaks(const Frame& f, const Atom& a) {
    if (a.kind != AtomKind::kKeyword) return false;
    switch (a.word) {
      case Word::kBegin: case Word::kEnd: case Word::kVar: case Word::kConst: case Word::kType:
      case Word::kThreadvar: case Word::kResourcestring: case Word::kLabel: case Word::kProcedure:
      case Word::kFunction: case Word::kConstructor: case Word::kDestructor: case Word::kOperator:
      case Word::kProperty: case Word::kImplementation: case Word::kInterface:
      case Word::kInitialization: case Word::kFinalization: case Word::kUses: case Word::kExports:
      case Word::kUnit: case Word::kProgram: case Word::kAsm: case Word::kClass:
        return true;
      case Word::kCase:
        return f.kind == FrameKind::kMembers;
      case Word::kRequires: case Word::kContains: case Word::kPackage:
        return f.kind == FrameKind::kFile;
      default:
        return f.kind == FrameKind::kMembers && IsVisibility(a.word);
    }
  }

  void Skip(Frame& f) {
    f.step = Step::kSkip;
    f.depth = 0;
  }

  void TypeBegin(Frame& f, TypeOwner owner) {
    f.step = Step::kTypeExpr;
    f.owner = owner;
    f.depth = 0;
    f.angle = 0;
    f.enumAt = 0;
    f.simple = true;
    f.typeStarted = false;
    f.lastWasName = false;
    f.afterOf = false;
    f.afterTo = false;
    f.procType = false;
    f.inValue = false;
    f.shapeLost = false;
    typeText.clear();
    shape = Shape::kStart;
    shapeText.clear();
    shapeDepth = 0;
  }

  // Follows the shape of the type being read by one more atom.
  void ShapeAtom(const Atom& a) {
    const bool ident = a.kind == AtomKind::kIdent;
    const bool dot = IsPunct(a, '.');
    auto name = [&](Shape next) {
      shapeText.assign(Text(a));
      shape = next;
    };
    auto more = [&](Shape next) {
      shapeText += '.';
      shapeText += Text(a);
      shape = next;
    };
    switch (shape) {
      case Shape::kStart:
      case Shape::kPrefix:
        if (ident) return name(Shape::kName);
        if (IsPunct(a, '^') && shape == Shape::kStart) {
          shape = Shape::kCaret;
          return;
        }
        if (a.kind == AtomKind::kKeyword) {
          if (a.word == Word::kArray) {
            shape = Shape::kArray;
            return;
          }
          if (a.word == Word::kPacked || a.word == Word::kType || a.word == Word::kSpecialize) {
            shape = Shape::kPrefix;  // packed array, a distinct type, specialize
            return;
          }
        }
        break;
      case Shape::kCaret:
        if (ident) return name(Shape::kPointer);
        break;
      case Shape::kPointer:
        if (dot) {
          shape = Shape::kPointerDot;
          return;
        }
        break;
      case Shape::kPointerDot:
        if (ident) return more(Shape::kPointer);
        break;
      case Shape::kName:
        if (dot) {
          shape = Shape::kNameDot;
          return;
        }
        if (IsPunct(a, '<')) {
          shape = Shape::kAngle;
          shapeDepth = 1;
          return;
        }
        break;
      case Shape::kNameDot:
        if (ident) return more(Shape::kName);
        break;
      case Shape::kAngle:
        if (IsPunct(a, '<')) ++shapeDepth;
        if (IsPunct(a, '>') && --shapeDepth == 0) shape = Shape::kGeneric;
        return;
      case Shape::kArray:
        if (IsPunct(a, '[')) {
          ++shapeDepth;
          return;
        }
        if (IsPunct(a, ']') && shapeDepth > 0) {
          --shapeDepth;
          return;
        }
        if (shapeDepth > 0) return;
        if (a.kind == AtomKind::kKeyword && a.word == Word::kOf) {
          shape = Shape::kArrayOf;
          return;
        }
        break;
      case Shape::kArrayOf:
        if (ident) return name(Shape::kElement);
        break;
      case Shape::kElement:
        if (dot) {
          shape = Shape::kElementDot;
          return;
        }
        break;
      case Shape::kElementDot:
        if (ident) return more(Shape::kElement);
        break;
      case Shape::kGeneric:
      case Shape::kOther:
        break;
    }
    shape = Shape::kOther;
  }

  // Gives the type's name, when it was one, to the entry's declarations.
  void FinishType(Frame& f) {
    // A structured type's own declaration keeps no name here: only what
    // has a type does, and types that name another.
    const std::size_t end =
        f.first == kNoIndex ? 0 : std::min<std::size_t>(std::size_t{f.first} + f.count, out->declarations.size());
    const bool typeDecl = f.owner == TypeOwner::kTypeDecl;
    if (f.simple && f.typeStarted && !typeText.empty() && !typeDecl) {
      for (std::size_t i = f.first; i < end; ++i) out->declarations[i].typeName = typeText;
    } else if (f.typeStarted && !f.shapeLost && (shape == Shape::kPointer || shape == Shape::kElement || shape == Shape::kGeneric ||
                                 (typeDecl && shape == Shape::kName))) {
      const TypeForm form = shape == Shape::kPointer   ? TypeForm::kPointer
                            : shape == Shape::kElement ? TypeForm::kArray
                                                       : TypeForm::kName;
      for (std::size_t i = f.first; i < end; ++i) {
        Declaration& d = out->declarations[i];
        if (typeDecl && d.kind != DeclKind::kType) continue;
        d.typeName = shapeText;
        d.form = form;
      }
    }
    f.simple = false;
  }

  // Opens the members of the structured type the entry declares (or of the
  // variable or field whose type is an unnamed record); the entry goes on
  // as a type, so that its ";" or "=" ends it.
  void PushMembers(Frame& f) {
    f.shapeLost = true;
    f.step = Step::kTypeExpr;
    f.simple = false;
    f.typeStarted = true;
    f.depth = 0;
    f.enumAt = 0;
    if (frames.size() >= kMaxFrames) return;
    Frame m;
    m.kind = FrameKind::kMembers;
    m.phase = Phase::kDecls;
    m.section = Section::kField;
    // A type spelled out in a routine's heading (a result or parameter of
    // type "object ... end") belongs to no declaration of its own: the
    // routine already owns its scope.
    m.decl = f.first < out->declarations.size() && out->declarations[f.first].members == kNoIndex ? f.first
                                                                                                   : kNoIndex;
    m.scope = NewScope(ScopeKind::kMembers, f.scope, m.decl);
    m.outerScope = f.scope;
    Push(m);
  }

  bool DeclPart(Frame& f, const Atom& a) {
    switch (f.step) {
      case Step::kStart: return EntryStart(f, a);
      case Step::kHeading: return Heading(f, a);
      case Step::kHeadingDot:
        if (IsPunct(a, '.')) {
          f.step = Step::kHeadingPart;
        } else if (IsPunct(a, '(')) {
          f.step = Step::kHeadingParams;
        } else if (IsPunct(a, ';')) {
          f.step = Step::kStart;
        } else {
          Skip(f);
          return false;
        }
        return true;
      case Step::kHeadingPart:
        if (a.kind == AtomKind::kIdent && f.first < out->declarations.size()) {
          Declaration& d = out->declarations[f.first];
          d.name += '.';
          d.name += Text(a);
          out->name = d.name;
          if (refs && headRef < refs->size() && headLine == lineNo) {
            Reference& r = (*refs)[headRef];
            r.length = a.col + a.len - r.at.column;
          }
          f.step = Step::kHeadingDot;
          return true;
        }
        f.step = Step::kHeadingDot;
        return false;
      case Step::kHeadingParams:
        if (IsPunct(a, ')')) f.step = Step::kHeadingDot;
        if (IsPunct(a, ';')) f.step = Step::kStart;
        if (Breaks(f, a)) {
          f.step = Step::kStart;
          return false;
        }
        return true;
      case Step::kTypeName:
        if (IsPunct(a, '<')) {
          f.step = Step::kGenericParams;
          f.angle = 1;
          return true;
        }
        if (IsPunct(a, '=')) {
          f.step = Step::kTypeDef;
          f.afterTo = false;  // here: "= type" seen
          return true;
        }
        if (Breaks(f, a)) {
          f.step = Step::kStart;
          return false;
        }
        Skip(f);
        return false;
      case Step::kGenericParams:
        if (IsPunct(a, '<')) {
          ++f.angle;
        } else if (IsPunct(a, '>')) {
          if (--f.angle == 0) f.step = Step::kTypeName;
        } else if (a.kind == AtomKind::kKeyword &&
                   (a.word == Word::kBegin || a.word == Word::kEnd || a.word == Word::kImplementation ||
                    a.word == Word::kVar || a.word == Word::kType || IsHeadingWord(a.word))) {
          f.step = Step::kStart;
          return false;
        }
        return true;
      case Step::kTypeDef: return TypeDef(f, a);
      case Step::kStructHead: return StructHead(f, a);
      case Step::kHeritage: return Heritage(f, a);
      case Step::kEnum: return Enum(f, a);
      case Step::kTypeExpr:
        if (TypeAtom(f, a)) return true;
        return TypeEnd(f, a);
      case Step::kNameList:
        if (IsPunct(a, ',')) {
          f.step = Step::kNextName;
        } else if (IsPunct(a, ':')) {
          TypeBegin(f, TypeOwner::kVar);
        } else {
          Skip(f);
          return false;
        }
        return true;
      case Step::kNextName:
        if (a.kind == AtomKind::kIdent) {
          Declare(a, f.section == Section::kField ? DeclKind::kField : DeclKind::kVar, f.scope);
          ++f.count;
          f.step = Step::kNameList;
          return true;
        }
        Skip(f);
        return false;
      case Step::kConstAfterName:
        if (IsPunct(a, ':')) {
          TypeBegin(f, TypeOwner::kConst);
        } else if (IsPunct(a, '=')) {
          f.step = Step::kValue;
          f.depth = 0;
        } else {
          Skip(f);
          return false;
        }
        return true;
      case Step::kValue: return Value(f, a);
      case Step::kSkip: return SkipAtom(f, a);
      case Step::kAttribute:
        if (IsPunct(a, '[') || IsPunct(a, '(')) {
          ++f.depth;
        } else if (IsPunct(a, ']') || IsPunct(a, ')')) {
          if (f.depth > 0) --f.depth;
          if (f.depth == 0) f.step = Step::kStart;
        } else if (a.kind == AtomKind::kIdent) {
          Use(a);
        } else if (Breaks(f, a)) {
          f.step = Step::kStart;
          return false;
        }
        return true;
      case Step::kLabels:
        if (a.kind == AtomKind::kIdent) {
          Declare(a, DeclKind::kLabel, f.scope);
        } else if (IsPunct(a, ';')) {
          f.step = Step::kStart;
        } else if (Breaks(f, a)) {
          f.step = Step::kStart;
          return false;
        }
        return true;
      case Step::kUsesName:
      case Step::kUsesAfter:
      case Step::kUsesPart:
      case Step::kUsesIn:
        return Uses(f, a);
      case Step::kPropName:
        if (a.kind == AtomKind::kIdent) {
          f.first = Declare(a, DeclKind::kProperty, f.scope);
          f.count = 1;
          f.step = Step::kPropAfterName;
          return true;
        }
        Skip(f);
        return false;
      case Step::kPropAfterName:
        if (IsPunct(a, '[')) {
          f.step = Step::kPropParams;
          f.depth = 1;
        } else if (IsPunct(a, ':')) {
          TypeBegin(f, TypeOwner::kProperty);
        } else if (IsPunct(a, ';')) {
          f.step = Step::kStart;
        } else {
          f.step = Step::kPropSpec;
          f.depth = 0;
          return false;
        }
        return true;
      case Step::kPropParams:
        if (IsPunct(a, '[') || IsPunct(a, '(')) {
          ++f.depth;
        } else if (IsPunct(a, ']') || IsPunct(a, ')')) {
          if (f.depth > 0) --f.depth;
          if (f.depth == 0) f.step = Step::kPropAfterName;
        } else if (a.kind == AtomKind::kIdent) {
          const Atom* n = Next();
          if (!(IsPunct(n, ':') || IsPunct(n, ','))) Use(a);  // names of the parameters are left out
        } else if (Breaks(f, a) && !IsWord(a, Word::kConst) && !IsWord(a, Word::kVar)) {
          f.step = Step::kStart;
          return false;
        }
        return true;
      case Step::kPropSpec:
        if (IsPunct(a, ';') && f.depth == 0) {
          f.step = Step::kStart;
        } else if (IsPunct(a, '(') || IsPunct(a, '[')) {
          ++f.depth;
        } else if ((IsPunct(a, ')') || IsPunct(a, ']')) && f.depth > 0) {
          --f.depth;
        } else if (a.kind == AtomKind::kIdent) {
          Use(a);
        } else if (Breaks(f, a)) {
          f.step = Step::kStart;
          return false;
        }
        return true;
      case Step::kVariantTag:
        if (a.kind == AtomKind::kIdent) {
          if (IsPunct(Next(), ':')) {
            f.first = Declare(a, DeclKind::kField, f.scope);
            f.count = 1;
          } else {
            Use(a);
            // case Tag: Integer of: the tag's type, when it is one plain name.
            if (f.first < out->declarations.size() && f.count == 1 && !afterDot && IsWord(Next(), Word::kOf)) {
              out->declarations[f.first].typeName = Text(a);
            }
            f.count = 0;
          }
        } else if (IsWord(a, Word::kOf)) {
          f.count = 0;
          f.step = Step::kVariantLabels;
          f.labelColon = false;
          f.exprParen = 0;
        } else if (Breaks(f, a)) {
          f.step = Step::kStart;
          return false;
        }
        return true;
      case Step::kVariantLabels:
        if (a.kind == AtomKind::kIdent) {
          Use(a);
          f.labelColon = false;
        } else if (IsPunct(a, ':')) {
          f.labelColon = f.exprParen == 0;
        } else if (IsPunct(a, '(')) {
          if (f.labelColon) {
            ++f.variant;
            f.labelColon = false;
            f.section = Section::kField;
            f.step = Step::kStart;
          } else {
            ++f.exprParen;
          }
        } else if (IsPunct(a, ')')) {
          if (f.exprParen > 0) {
            --f.exprParen;
          } else if (f.variant > 0) {
            --f.variant;
          }
        } else if (Breaks(f, a)) {
          f.step = Step::kStart;
          return false;
        } else {
          f.labelColon = false;
        }
        return true;
      default:
        f.step = Step::kStart;
        return false;
    }
  }

  bool EntryStart(Frame& f, const Atom& a) {
    const bool members = f.kind == FrameKind::kMembers;
    // property Items[I: Integer]: T read Get; default; -- the class's default array property.
    if (members && IsWord(a, Word::kDefault) && IsPunct(Next(), ';') && f.first < out->declarations.size() &&
        out->declarations[f.first].kind == DeclKind::kProperty) {
      out->declarations[f.first].isDefault = true;
      return true;
    }
    if (a.kind == AtomKind::kKeyword) {
      const Word w = a.word;
      const bool classPrefix = f.classPrefix;
      f.classPrefix = false;
      switch (w) {
        case Word::kType:
          f.section = Section::kType;
          return true;
        case Word::kConst:
        case Word::kResourcestring:
          f.section = Section::kConst;
          return true;
        case Word::kVar:
        case Word::kThreadvar:
          f.section = members ? Section::kField : Section::kVar;
          return true;
        case Word::kLabel:
          f.section = Section::kLabel;
          f.step = Step::kLabels;
          return true;
        case Word::kUses:
        case Word::kRequires:
        case Word::kContains:
          if (f.kind != FrameKind::kFile) {
            ToFile();
            return false;
          }
          f.section = Section::kUses;
          f.step = Step::kUsesName;
          return true;
        case Word::kExports:
          f.section = Section::kNone;
          Skip(f);
          return true;
        case Word::kClass:
          f.classPrefix = true;
          f.classCol = a.col;
          return true;
        case Word::kProcedure:
        case Word::kFunction:
        case Word::kConstructor:
        case Word::kDestructor:
        case Word::kOperator:
          StartRoutine(f, a, classPrefix);
          return true;
        case Word::kProperty:
          f.step = Step::kPropName;
          return true;
        case Word::kBegin:
        case Word::kAsm:
          if (f.kind == FrameKind::kFile) {
            f.phase = Phase::kMain;
            f.blocks = 1;
            f.depth = 0;
            return true;
          }
          ToFile();
          return false;
        case Word::kEnd:
          if (members) {
            PopFrame();
            return true;
          }
          if (f.kind == FrameKind::kFile) return true;  // the unit's end
          ToFile();
          return false;
        case Word::kInterface:
          if (f.kind != FrameKind::kFile) {
            ToFile();
            return false;
          }
          if (implScope == kNoIndex) out->scopes[0].kind = ScopeKind::kInterface;
          f.section = Section::kNone;
          return true;
        case Word::kImplementation:
          if (f.kind != FrameKind::kFile) {
            ToFile();
            return false;
          }
          if (implScope == kNoIndex) {
            implScope = static_cast<std::uint32_t>(out->scopes.size());
            out->scopes.push_back(Scope{ScopeKind::kImplementation, 0, kNoIndex});
          }
          f.scope = implScope;
          f.section = Section::kNone;
          return true;
        case Word::kInitialization:
        case Word::kFinalization:
          if (f.kind != FrameKind::kFile) {
            ToFile();
            return false;
          }
          f.phase = Phase::kMain;
          f.blocks = 1;
          f.depth = 0;
          return true;
        case Word::kUnit:
        case Word::kProgram:
        case Word::kLibrary:
        case Word::kPackage:
          if (f.kind == FrameKind::kFile && out->declarations.empty()) {
            f.declKind = w == Word::kUnit      ? DeclKind::kUnit
                         : w == Word::kProgram ? DeclKind::kProgram
                         : w == Word::kLibrary ? DeclKind::kLibrary
                                               : DeclKind::kPackage;
            f.step = Step::kHeading;
            return true;
          }
          if (f.kind != FrameKind::kFile && (w == Word::kUnit || w == Word::kProgram)) {
            ToFile();
            return false;
          }
          Skip(f);
          return true;
        case Word::kCase:
          if (members) {
            f.step = Step::kVariantTag;
            return true;
          }
          Skip(f);
          return true;
        case Word::kGeneric:
        case Word::kPacked:
          return true;
        default:
          if (members && IsVisibility(w)) {
            f.section = Section::kField;
            return true;
          }
          Skip(f);  // a hint or modifier after a declaration, or something unknown
          return true;
      }
    }
    f.classPrefix = false;
    if (a.kind == AtomKind::kIdent) {
      const Atom* n = Next();
      switch (f.section) {
        case Section::kType:
          if (n && !IsPunct(n, '=') && !IsPunct(n, '<')) break;
          f.first = Declare(a, DeclKind::kType, f.scope);
          f.count = 1;
          f.step = Step::kTypeName;
          return true;
        case Section::kConst:
          if (n && !IsPunct(n, '=') && !IsPunct(n, ':')) break;
          f.first = Declare(a, DeclKind::kConst, f.scope);
          f.count = 1;
          f.step = Step::kConstAfterName;
          return true;
        case Section::kVar:
        case Section::kField:
          if (n && !IsPunct(n, ',') && !IsPunct(n, ':')) break;
          f.first = Declare(a, f.section == Section::kField ? DeclKind::kField : DeclKind::kVar, f.scope);
          f.count = 1;
          f.step = Step::kNameList;
          return true;
        case Section::kLabel:
          f.step = Step::kLabels;
          return false;
        case Section::kUses:
          f.step = Step::kUsesName;
          return false;
        case Section::kNone:
          break;
      }
      Skip(f);
      return false;
    }
    if (IsPunct(a, '[')) {
      f.step = Step::kAttribute;
      f.depth = 1;
      return true;
    }
    if (members && IsPunct(a, ')') && f.variant > 0) {
      --f.variant;
      f.step = Step::kVariantLabels;
      f.labelColon = false;
      f.exprParen = 0;
      return true;
    }
    return true;  // a stray ";", literal or operator
  }

  bool Heading(Frame& f, const Atom& a) {
    if (a.kind == AtomKind::kIdent) {
      f.first = Declare(a, f.declKind, 0);
      f.count = 1;
      out->kind = f.declKind;
      out->name = out->declarations[f.first].name;
      headRef = refs ? refs->size() - 1 : SIZE_MAX;
      headLine = lineNo;
      f.step = Step::kHeadingDot;
      return true;
    }
    Skip(f);
    return false;
  }

  bool TypeDef(Frame& f, const Atom& a) {
    Declaration* d = f.first < out->declarations.size() ? &out->declarations[f.first] : nullptr;
    if (a.kind == AtomKind::kKeyword) {
      switch (a.word) {
        case Word::kType:
          f.afterTo = true;  // a strong alias, or type helper
          return true;
        case Word::kPacked:
          return true;
        case Word::kClass:
        case Word::kRecord:
        case Word::kObject:
        case Word::kInterface:
        case Word::kDispinterface: {
          const DeclKind kind = a.word == Word::kClass    ? DeclKind::kClass
                                : a.word == Word::kRecord ? DeclKind::kRecord
                                : a.word == Word::kObject ? DeclKind::kObject
                                                          : DeclKind::kInterface;
          if (d) d->kind = kind;
          f.declKind = kind;
          f.step = Step::kStructHead;
          f.forState = 0;
          f.owner = TypeOwner::kTypeDecl;
          return true;
        }
        default:
          break;
      }
    } else if (a.kind == AtomKind::kIdent) {
      const std::string_view text = Text(a);
      if (f.afterTo && EqualsNoCase(text, "HELPER") && IsWord(Next(), Word::kFor)) {
        if (d) d->kind = DeclKind::kRecord;
        f.declKind = DeclKind::kRecord;
        f.step = Step::kStructHead;
        f.forState = 0;
        f.owner = TypeOwner::kTypeDecl;
        return true;
      }
      if (EqualsNoCase(text, "BITPACKED")) return true;
    } else if (IsPunct(a, '(')) {
      f.step = Step::kEnum;
      f.depth = 1;
      f.inValue = false;
      return true;
    }
    if (Breaks(f, a) && !IsHeadingWord(a.word)) {
      f.step = Step::kStart;
      return false;
    }
    TypeBegin(f, TypeOwner::kTypeDecl);
    return false;
  }

  bool StructHead(Frame& f, const Atom& a) {
    if (a.kind == AtomKind::kKeyword) {
      if (a.word == Word::kOf && f.declKind == DeclKind::kClass) {
        if (f.first < out->declarations.size()) out->declarations[f.first].kind = DeclKind::kType;
        TypeBegin(f, TypeOwner::kTypeDecl);
        f.simple = false;
        f.typeStarted = true;
        return true;
      }
      if (a.word == Word::kFor) {
        f.forState = 1;
        return true;
      }
      if (a.word == Word::kString && f.forState == 1) {
        f.forState = 2;
        if (f.first < out->declarations.size()) out->declarations[f.first].qualifier = Text(a);
        return true;
      }
      if (a.word == Word::kSealed || a.word == Word::kAbstract || a.word == Word::kHelper ||
          a.word == Word::kExternal) {
        return true;
      }
      PushMembers(f);
      return false;
    }
    if (IsPunct(a, '(') && f.forState == 0) {
      f.step = Step::kHeritage;
      f.depth = 1;
      f.heritageFirst = true;
      f.lastWasName = false;
      typeText.clear();
      return true;
    }
    if (IsPunct(a, ';')) {
      f.step = Step::kStart;  // forward, or a type with nothing of its own
      return true;
    }
    if (f.forState == 1 && a.kind == AtomKind::kIdent) {
      Use(a);
      if (f.first < out->declarations.size()) {
        std::string& extended = out->declarations[f.first].qualifier;
        if (!extended.empty()) extended += '.';
        extended += Text(a);
      }
      f.forState = 2;
      return true;
    }
    if (f.forState == 2 && IsPunct(a, '.')) {
      f.forState = 1;
      return true;
    }
    if (a.kind == AtomKind::kString) return true;  // external 'name'
    PushMembers(f);
    return false;
  }

  bool Heritage(Frame& f, const Atom& a) {
    auto take = [&] {
      if (f.heritageFirst && !typeText.empty() && f.first < out->declarations.size()) {
        out->declarations[f.first].typeName = typeText;
      }
      f.heritageFirst = false;
    };
    if (IsPunct(a, '(') || IsPunct(a, '[')) {
      ++f.depth;
    } else if (IsPunct(a, ')') || IsPunct(a, ']')) {
      if (f.depth == 1) take();
      if (f.depth > 0) --f.depth;
      if (f.depth == 0) f.step = Step::kStructHead;
    } else if (IsPunct(a, ',') || IsPunct(a, '<')) {
      if (f.depth == 1) take();
    } else if (a.kind == AtomKind::kIdent) {
      Use(a);
      if (f.heritageFirst && f.depth == 1) {
        if (typeText.empty()) {
          typeText = Text(a);
        } else if (afterDot && f.lastWasName) {
          typeText += '.';
          typeText += Text(a);
        }
      }
    } else if (Breaks(f, a)) {
      f.step = Step::kStart;
      return false;
    }
    f.lastWasName = a.kind == AtomKind::kIdent || (IsPunct(a, '.') && f.lastWasName);
    return true;
  }

  bool Enum(Frame& f, const Atom& a) {
    if (IsPunct(a, '(') || IsPunct(a, '[')) {
      ++f.depth;
    } else if (IsPunct(a, ')') || IsPunct(a, ']')) {
      if (f.depth > 0) --f.depth;
      if (f.depth == 0) {
        TypeBegin(f, TypeOwner::kTypeDecl);
        f.simple = false;
        f.typeStarted = true;
      }
    } else if (IsPunct(a, ',') && f.depth == 1) {
      f.inValue = false;
    } else if ((IsPunct(a, '=') || IsPunct(a, kAssign)) && f.depth == 1) {
      f.inValue = true;
    } else if (a.kind == AtomKind::kIdent) {
      if (f.depth == 1 && !f.inValue && !afterDot) {
        Declare(a, DeclKind::kConst, f.scope);
      } else {
        Use(a);
      }
    } else if (Breaks(f, a)) {
      f.step = Step::kStart;
      return false;
    }
    return true;
  }

  // One atom of a type: true when it belongs to the type, false when it
  // ends it (the caller reads it again).
  bool TypeAtom(Frame& f, const Atom& a) {
    const std::size_t depth = frames.size();
    const bool taken = ReadTypeAtom(f, a);
    // (A record's members, opened by this atom, are read in a frame of their own.)
    if (taken && frames.size() == depth) ShapeAtom(a);
    else if (taken) shape = Shape::kOther;
    return taken;
  }

  bool ReadTypeAtom(Frame& f, const Atom& a) {
    const bool afterOf = f.afterOf;
    const bool afterTo = f.afterTo;
    const bool wasName = f.lastWasName;
    f.afterOf = false;
    f.afterTo = false;
    f.lastWasName = false;
    switch (a.kind) {
      case AtomKind::kPunct:
        switch (a.punct) {
          case '(':
          case '[':
            if (a.punct == '(' && f.depth == 0 && (!f.typeStarted || afterOf) && !f.procType) {
              f.enumAt = 1;  // an enumeration with no name of its own
              f.inValue = false;
            }
            ++f.depth;
            f.simple = false;
            f.typeStarted = true;
            return true;
          case ')':
          case ']':
            if (f.depth == 0) return false;
            --f.depth;
            if (f.enumAt > f.depth) f.enumAt = 0;
            return true;
          case ';':
          case '=':
          case kAssign:
            if (f.depth == 0) return false;
            if (f.enumAt == f.depth && a.punct != ';') f.inValue = true;
            return true;
          case ',':
            if (f.enumAt == f.depth) f.inValue = false;
            return true;
          case '.':
            if (!wasName) f.simple = false;
            f.lastWasName = false;
            return true;
          default:
            f.simple = false;
            f.typeStarted = true;
            return true;
        }
      case AtomKind::kKeyword:
        if (f.depth > 0) {
          switch (a.word) {
            case Word::kBegin: case Word::kEnd: case Word::kImplementation: case Word::kInterface:
            case Word::kInitialization: case Word::kFinalization: case Word::kUses: case Word::kType:
            case Word::kUnit: case Word::kProgram:
              f.depth = 0;
              return false;
            default:
              return true;
          }
        }
        switch (a.word) {
          case Word::kString:
            if (!f.typeStarted) {
              typeText = Text(a);
              f.typeStarted = true;
            } else {
              f.simple = false;
            }
            return true;
          case Word::kOf:
            f.afterOf = true;
            f.simple = false;
            f.typeStarted = true;
            return true;
          case Word::kTo:
            f.afterTo = true;
            f.simple = false;
            return true;
          case Word::kArray: case Word::kSet: case Word::kFile: case Word::kPacked:
          case Word::kSpecialize: case Word::kReference: case Word::kFar: case Word::kNear:
            f.simple = false;
            f.typeStarted = true;
            return true;
          case Word::kType:
          case Word::kClass:
            if (f.typeStarted) return false;
            f.simple = false;
            f.typeStarted = true;
            return true;
          case Word::kConst:
            if (!afterOf) return false;
            return true;
          case Word::kProcedure:
          case Word::kFunction:
            if (f.typeStarted && !afterTo) return false;
            f.procType = true;
            f.simple = false;
            f.typeStarted = true;
            return true;
          case Word::kObject:
            if (afterOf) return true;  // of object
            [[fallthrough]];
          case Word::kRecord:
            PushMembers(f);
            return true;
          default:
            if (pascal::IsCallingConvention(a.word)) {
              f.simple = false;
              return true;
            }
            return false;
        }
      case AtomKind::kIdent: {
        if (f.procType && f.depth > 0) {
          const Atom* n = Next();
          if (IsPunct(n, ':') || IsPunct(n, ',')) return true;  // a parameter's name
        }
        if (f.enumAt != 0 && f.enumAt == f.depth && !f.inValue && !afterDot) {
          Declare(a, DeclKind::kConst, f.scope);
          return true;
        }
        if (f.depth == 0 && EqualsNoCase(Text(a), "BITPACKED")) return true;
        Use(a);
        if (!f.typeStarted) {
          typeText = Text(a);
          f.typeStarted = true;
        } else if (f.simple && afterDot && f.depth == 0 && f.angle == 0) {
          typeText += '.';
          typeText += Text(a);
        } else {
          f.simple = false;
        }
        f.lastWasName = true;
        return true;
      }
      case AtomKind::kString:
      case AtomKind::kLiteral:
        f.simple = false;
        f.typeStarted = true;
        return true;
      case AtomKind::kDirective:
        return true;
    }
    return true;
  }

  // The atom that ended a type in a declaration part.
  bool TypeEnd(Frame& f, const Atom& a) {
    FinishType(f);
    switch (f.owner) {
      case TypeOwner::kProperty:
        f.step = Step::kPropSpec;
        f.depth = 0;
        return false;
      case TypeOwner::kVar:
      case TypeOwner::kConst:
      case TypeOwner::kTypeDecl:
        if (IsPunct(a, ';')) {
          f.step = Step::kStart;
          return true;
        }
        if ((IsPunct(a, '=') || IsPunct(a, kAssign)) && f.owner != TypeOwner::kTypeDecl) {
          f.step = Step::kValue;
          f.depth = 0;
          return true;
        }
        if (a.kind == AtomKind::kKeyword && IsDirectiveWord(a.word) && !Breaks(f, a)) {
          Skip(f);  // absolute, deprecated, cvar, external ...
          return false;
        }
        if (IsPunct(a, ')') || Breaks(f, a)) {
          f.step = Step::kStart;
          return false;
        }
        Skip(f);
        return false;
      default:
        f.step = Step::kStart;
        return false;
    }
  }

  bool Value(Frame& f, const Atom& a) {
    if (IsPunct(a, '(') || IsPunct(a, '[')) {
      ++f.depth;
    } else if (IsPunct(a, ')') || IsPunct(a, ']')) {
      if (f.depth == 0) {
        f.step = Step::kStart;
        return false;
      }
      --f.depth;
    } else if (IsPunct(a, ';')) {
      if (f.depth == 0) f.step = Step::kStart;
    } else if (a.kind == AtomKind::kIdent) {
      // The field names of a record constant, (X: 1; Y: 2), are left out.
      if (!(f.depth > 0 && IsPunct(Next(), ':'))) Use(a);
    } else if (Breaks(f, a)) {
      f.step = Step::kStart;
      return false;
    } else if (a.kind == AtomKind::kKeyword && IsDirectiveWord(a.word) && f.depth == 0) {
      Skip(f);
      return false;
    }
    return true;
  }

  bool SkipAtom(Frame& f, const Atom& a) {
    if (IsPunct(a, ';')) {
      if (f.depth == 0) f.step = Step::kStart;
    } else if (IsPunct(a, '(') || IsPunct(a, '[')) {
      ++f.depth;
    } else if (IsPunct(a, ')') || IsPunct(a, ']')) {
      if (f.depth > 0) {
        --f.depth;
      } else if (f.kind == FrameKind::kMembers && f.variant > 0) {
        f.step = Step::kStart;
        return false;
      }
    } else if (a.kind == AtomKind::kIdent) {
      Use(a);
    } else if (Breaks(f, a)) {
      f.step = Step::kStart;
      return false;
    }
    return true;
  }

  bool Uses(Frame& f, const Atom& a) {
    auto finish = [&] {
      f.section = Section::kNone;
      f.step = Step::kStart;
    };
    if (IsPunct(a, ';')) {
      finish();
      return true;
    }
    if (Breaks(f, a)) {
      finish();
      return false;
    }
    switch (f.step) {
      case Step::kUsesName:
        if (a.kind == AtomKind::kIdent) {
          UsesEntry& e = out->uses.emplace_back();
          e.name = Text(a);
          e.at = SourcePos{lineNo, a.col};
          e.length = a.len;
          e.scope = f.scope;
          f.step = Step::kUsesAfter;
        }
        return true;
      case Step::kUsesAfter:
        if (IsPunct(a, '.')) {
          f.step = Step::kUsesPart;
        } else if (IsWord(a, Word::kIn)) {
          f.step = Step::kUsesIn;
        } else if (IsPunct(a, ',')) {
          f.step = Step::kUsesName;
        }
        return true;
      case Step::kUsesPart:
        f.step = Step::kUsesAfter;
        if (a.kind == AtomKind::kIdent && !out->uses.empty()) {
          UsesEntry& e = out->uses.back();
          e.name += '.';
          e.name += Text(a);
          if (e.at.line == lineNo) e.length = a.col + a.len - e.at.column;
          return true;
        }
        return false;
      case Step::kUsesIn:
        f.step = Step::kUsesAfter;
        if (a.kind == AtomKind::kString && !out->uses.empty()) {
          UsesEntry& e = out->uses.back();
          const std::string_view s = Text(a);
          e.inPath.clear();
          for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i] == '\'') {
              if (i + 1 < s.size() && s[i + 1] == '\'') {
                e.inPath += '\'';
                ++i;
                continue;
              }
              break;
            }
            e.inPath += s[i];
          }
          e.inAt = SourcePos{lineNo, a.col};
          e.inLength = a.len;
          return true;
        }
        return false;
      default:
        finish();
        return false;
    }
  }

  // ---- Routines ----

  void StartRoutine(Frame& f, const Atom& a, bool classPrefix) {
    Frame r;
    r.kind = FrameKind::kRoutine;
    r.phase = Phase::kName;
    switch (a.word) {
      case Word::kFunction: r.declKind = DeclKind::kFunction; break;
      case Word::kConstructor: r.declKind = DeclKind::kConstructor; break;
      case Word::kDestructor: r.declKind = DeclKind::kDestructor; break;
      case Word::kOperator: r.declKind = DeclKind::kOperator; break;
      default: r.declKind = DeclKind::kProcedure; break;
    }
    r.scope = r.outerScope = f.scope;
    r.column = classPrefix ? std::min(f.classCol, a.col) : a.col;
    r.noBody = f.kind == FrameKind::kMembers ||
               (f.kind == FrameKind::kFile && out->scopes[f.scope].kind == ScopeKind::kInterface);
    f.step = Step::kStart;
    qualifier.clear();
    if (!Push(r)) Skip(f);
  }

  void StartAnonymous(Frame& f) {
    Frame r;
    r.kind = FrameKind::kRoutine;
    r.phase = Phase::kAfterName;
    r.anonymous = true;
    r.scope = r.outerScope = f.scope;
    Push(r);
  }

  // Skips the generic parameters <...> that start at atom i of the line;
  // the index after them, or i when they do not close on this line.
  std::size_t SkipAngles(std::size_t i) const {
    if (i >= atomCount || !IsPunct(atoms[i], '<')) return i;
    std::uint32_t depth = 0;
    const std::size_t limit = std::min(atomCount, i + kLookahead);
    for (std::size_t j = i; j < limit; ++j) {
      if (IsPunct(atoms[j], '<')) ++depth;
      if (IsPunct(atoms[j], '>') && --depth == 0) return j + 1;
      if (IsPunct(atoms[j], ';') || IsPunct(atoms[j], '(')) return i;
    }
    return i;
  }

  void DeclareRoutine(Frame& f, const Atom& a) {
    if (f.resolution) {
      PushRef(a, RefRole::kMember, f.outerScope, kNoIndex);
      emitted = true;
      f.phase = Phase::kSkipHeading;
      return;
    }
    f.decl = Declare(a, f.declKind, f.outerScope);
    out->declarations[f.decl].qualifier = qualifier;
    f.scope = NewScope(ScopeKind::kRoutine, f.outerScope, f.decl);
    f.phase = Phase::kAfterName;
  }

  bool Routine(Frame& f, const Atom& a) {
    if (f.angle > 0 && (f.phase == Phase::kNameDot || f.phase == Phase::kAfterName)) {
      if (IsPunct(a, '<')) {
        ++f.angle;
      } else if (IsPunct(a, '>')) {
        --f.angle;
      } else if (IsPunct(a, ';') || IsPunct(a, '(') ||
                 (a.kind == AtomKind::kKeyword && Breaks(f, a) && !IsWord(a, Word::kClass) &&
                  !IsWord(a, Word::kConstructor))) {
        f.angle = 0;
        return false;
      }
      return true;
    }
    switch (f.phase) {
      case Phase::kName: {
        if (a.kind == AtomKind::kIdent) {
          std::size_t j = at + 1;
          while (j < atomCount && atoms[j].kind == AtomKind::kDirective) ++j;
          j = SkipAngles(j);
          if (j < atomCount && IsPunct(atoms[j], '.')) {
            const bool members = frames.size() >= 2 && frames[frames.size() - 2].kind == FrameKind::kMembers;
            if (members) f.resolution = true;
            PushRef(a, qualifier.empty() ? RefRole::kUse : RefRole::kMember, f.outerScope, kNoIndex);
            emitted = true;
            if (!qualifier.empty()) qualifier += '.';
            qualifier += Text(a);
            f.phase = Phase::kNameDot;
            return true;
          }
          DeclareRoutine(f, a);
          return true;
        }
        if (f.declKind == DeclKind::kOperator &&
            (a.kind == AtomKind::kKeyword ||
             (a.kind == AtomKind::kPunct && a.punct != '(' && a.punct != ';' && a.punct != ':'))) {
          Atom name = a;
          if (a.kind == AtomKind::kPunct) {
            // <=, **, >< ...: neighbouring characters make one operator.
            while (at + 1 < atomCount && atoms[at + 1].kind == AtomKind::kPunct &&
                   atoms[at + 1].col == name.col + name.len && atoms[at + 1].punct != '(' &&
                   atoms[at + 1].punct != ';' && atoms[at + 1].punct != ':' && name.len < 3) {
              name.len += atoms[at + 1].len;
              ++at;
            }
          }
          DeclareRoutine(f, name);
          return true;
        }
        PopRoutine(false);
        return false;
      }
      case Phase::kNameDot:
        if (IsPunct(a, '<')) {
          f.angle = 1;
          return true;
        }
        if (IsPunct(a, '.')) {
          f.phase = Phase::kName;
          return true;
        }
        PopRoutine(false);
        return false;
      case Phase::kAfterName:
        if (IsPunct(a, '<')) {
          f.angle = 1;
        } else if (IsPunct(a, '(')) {
          f.phase = Phase::kParams;
          f.step = Step::kParamStart;
          f.depth = 0;
        } else if (IsPunct(a, ':')) {
          f.phase = Phase::kResult;
          f.first = f.decl;
          f.count = f.decl == kNoIndex ? 0 : 1;
          TypeBegin(f, TypeOwner::kResult);
        } else if (IsPunct(a, ';') && !f.anonymous) {
          f.phase = Phase::kDirectives;
          f.dirArgs = false;
        } else if (IsPunct(a, '=') && !f.anonymous) {
          f.phase = Phase::kSkipHeading;
        } else if (f.anonymous) {
          f.phase = Phase::kLocals;
          f.step = Step::kStart;
          return false;
        } else {
          f.phase = Phase::kDirectives;
          f.dirArgs = false;
          return false;
        }
        return true;
      case Phase::kParams: return Params(f, a);
      case Phase::kAfterParams:
        if (IsPunct(a, ':')) {
          f.phase = Phase::kResult;
          f.first = f.decl;
          f.count = f.decl == kNoIndex ? 0 : 1;
          TypeBegin(f, TypeOwner::kResult);
          return true;
        }
        if (f.anonymous) {
          f.phase = Phase::kLocals;
          f.step = Step::kStart;
          return false;
        }
        if (IsPunct(a, ';')) {
          f.phase = Phase::kDirectives;
          f.dirArgs = false;
          return true;
        }
        if (a.kind == AtomKind::kIdent && f.declKind == DeclKind::kOperator && IsPunct(Next(), ':')) {
          Declare(a, DeclKind::kVar, f.scope);  // Free Pascal's named result
          return true;
        }
        f.phase = Phase::kDirectives;
        f.dirArgs = false;
        return false;
      case Phase::kResult:
        if (TypeAtom(f, a)) return true;
        FinishType(f);
        if (f.anonymous) {
          f.phase = Phase::kLocals;
          f.step = Step::kStart;
          return false;
        }
        f.phase = Phase::kDirectives;
        f.dirArgs = false;
        return IsPunct(a, ';');
      case Phase::kSkipHeading:
        if (IsPunct(a, ';')) {
          PopRoutine(false);
          return true;
        }
        if (Breaks(f, a)) {
          PopRoutine(false);
          return false;
        }
        if (a.kind == AtomKind::kIdent) Use(a);
        return true;
      case Phase::kDirectives: return Directives(f, a);
      case Phase::kLocals: return Locals(f, a);
      case Phase::kBody: return Statements(f, a);
      case Phase::kAfterBody:
        PopFrame();
        return IsPunct(a, ';');
      default:
        PopFrame();
        return false;
    }
  }

  // The parameters of the entry being read have a default value.
  void MarkOptional(const Frame& f) {
    if (f.first == kNoIndex) return;
    const std::size_t end = std::min<std::size_t>(std::size_t{f.first} + f.count, out->declarations.size());
    for (std::size_t i = f.first; i < end; ++i) {
      if (out->declarations[i].kind == DeclKind::kParameter) out->declarations[i].optional = true;
    }
  }

  void NameParameter(Frame& f, const Atom& a) {
    if (f.anonymous) return;  // an anonymous method's parameters have no scope of their own
    const std::uint32_t d = Declare(a, DeclKind::kParameter, f.scope);
    if (f.count == 0) f.first = d;
    ++f.count;
  }

  bool Params(Frame& f, const Atom& a) {
    switch (f.step) {
      case Step::kParamStart:
        if (IsWord(a, Word::kConst) || IsWord(a, Word::kVar) || IsWord(a, Word::kOut) || IsPunct(a, ';')) {
          return true;
        }
        if (a.kind == AtomKind::kIdent) {
          const Atom* n = Next();
          if (n && n->kind == AtomKind::kIdent && EqualsNoCase(Text(a), "CONSTREF")) return true;
          f.first = kNoIndex;
          f.count = 0;
          NameParameter(f, a);
          f.step = Step::kParamNames;
          return true;
        }
        if (IsPunct(a, '[')) {
          f.step = Step::kParamAttr;
          f.depth = 1;
          return true;
        }
        if (IsPunct(a, ')')) {
          f.phase = Phase::kAfterParams;
          return true;
        }
        if (Breaks(f, a)) {
          f.phase = Phase::kAfterParams;
          return false;
        }
        return true;
      case Step::kParamAttr:
        if (IsPunct(a, '[') || IsPunct(a, '(')) {
          ++f.depth;
        } else if (IsPunct(a, ']') || IsPunct(a, ')')) {
          if (f.depth > 0) --f.depth;
          if (f.depth == 0) f.step = Step::kParamStart;
        } else if (a.kind == AtomKind::kIdent) {
          Use(a);
        } else if (Breaks(f, a)) {
          f.phase = Phase::kAfterParams;
          return false;
        }
        return true;
      case Step::kParamNames:
        if (IsPunct(a, ',')) {
          f.step = Step::kParamNext;
        } else if (IsPunct(a, ':')) {
          TypeBegin(f, TypeOwner::kParam);
        } else if (IsPunct(a, ';')) {
          f.step = Step::kParamStart;
        } else if (IsPunct(a, ')')) {
          f.phase = Phase::kAfterParams;
        } else if (IsPunct(a, '=')) {
          MarkOptional(f);
          f.step = Step::kParamDefault;
          f.depth = 0;
        } else if (Breaks(f, a)) {
          f.phase = Phase::kAfterParams;
          return false;
        }
        return true;
      case Step::kParamNext:
        f.step = Step::kParamNames;
        if (a.kind == AtomKind::kIdent) {
          NameParameter(f, a);
          return true;
        }
        return false;
      case Step::kTypeExpr:
        if (TypeAtom(f, a)) return true;
        FinishType(f);
        if (IsPunct(a, ';')) {
          f.step = Step::kParamStart;
        } else if (IsPunct(a, ')')) {
          f.phase = Phase::kAfterParams;
        } else if (IsPunct(a, '=')) {
          MarkOptional(f);
          f.step = Step::kParamDefault;
          f.depth = 0;
        } else {
          f.phase = Phase::kAfterParams;
          return false;
        }
        return true;
      case Step::kParamDefault:
        if (IsPunct(a, '(') || IsPunct(a, '[')) {
          ++f.depth;
        } else if (IsPunct(a, ')')) {
          if (f.depth == 0) {
            f.phase = Phase::kAfterParams;
          } else {
            --f.depth;
          }
        } else if (IsPunct(a, ']')) {
          if (f.depth > 0) --f.depth;
        } else if (IsPunct(a, ';')) {
          if (f.depth == 0) f.step = Step::kParamStart;
        } else if (a.kind == AtomKind::kIdent) {
          Use(a);
        } else if (Breaks(f, a)) {
          f.phase = Phase::kAfterParams;
          return false;
        }
        return true;
      default:
        f.step = Step::kParamStart;
        return false;
    }
  }

  bool Directives(Frame& f, const Atom& a) {
    const bool members = frames.size() >= 2 && frames[frames.size() - 2].kind == FrameKind::kMembers;
    if (f.dirArgs) {
      if (IsPunct(a, ';') && f.depth == 0) {
        f.dirArgs = false;
        return true;
      }
      if (IsPunct(a, '(') || IsPunct(a, '[')) {
        ++f.depth;
        return true;
      }
      if (IsPunct(a, ')') || IsPunct(a, ']')) {
        if (f.depth > 0) --f.depth;
        return true;
      }
      if (a.kind == AtomKind::kKeyword && (Breaks(f, a) || (members && IsVisibility(a.word)))) {
        f.dirArgs = false;
        f.depth = 0;
        return false;
      }
      if (a.kind == AtomKind::kIdent) Use(a);
      return true;
    }
    if (IsPunct(a, ';')) return true;
    if (a.kind == AtomKind::kKeyword) {
      const Word w = a.word;
      bool directive = IsDirectiveWord(w) || w == Word::kInline || w == Word::kLibrary;
      if (directive && IsVisibility(w)) {
        // public; and public name 'x' are Free Pascal's modifiers; elsewhere
        // in a type the word opens the next section.
        const Atom* n = Next();
        directive = !members || IsPunct(n, ';') || IsWord(n, Word::kName);
      }
      if (directive) {
        if (w == Word::kForward || w == Word::kExternal || w == Word::kWeakexternal) f.noBody = true;
        if (w == Word::kOverload && f.decl < out->declarations.size()) out->declarations[f.decl].overload = true;
        f.dirArgs = true;
        f.depth = 0;
        return true;
      }
    }
    if (IsPunct(a, '[')) {
      f.dirArgs = true;
      f.depth = 1;
      return true;
    }
    // The heading is complete: does a block follow?
    if (f.noBody || f.resolution) {
      PopRoutine(false);
      return false;
    }
    if (a.kind == AtomKind::kKeyword) {
      const Word w = a.word;
      const bool heading = IsHeadingWord(w) || w == Word::kClass || w == Word::kGeneric;
      if (heading && a.col <= f.column && !NestedHeading(f)) {
        // A heading no deeper than this one: this one was a heading alone
        // (an include file's list, or {$ifdef} alternatives).
        PopRoutine(false);
        return false;
      }
      if (heading || w == Word::kVar || w == Word::kConst || w == Word::kType || w == Word::kLabel ||
          w == Word::kBegin || w == Word::kAsm || w == Word::kThreadvar || w == Word::kResourcestring) {
        if (f.decl != kNoIndex) out->declarations[f.decl].body = true;
        f.phase = Phase::kLocals;
        f.step = Step::kStart;
        f.section = Section::kNone;
        return false;
      }
    }
    PopRoutine(false);
    return false;
  }

  // Whether the heading that starts at the current atom, right after the
  // heading of f and no deeper, is a routine nested in f's: where a heading
  // cannot stand alone (a method body, or a routine of a unit's
  // implementation, a program or another routine) and the new heading
  // names another routine. {$ifdef} alternatives of one heading name the
  // same routine; an include file's list of headings stands anywhere.
  bool NestedHeading(const Frame& f) const {
    if (f.decl >= out->declarations.size()) return false;
    const Declaration& decl = out->declarations[f.decl];
    bool bodyOnly = !decl.qualifier.empty();
    if (!bodyOnly && f.outerScope < out->scopes.size()) {
      const ScopeKind kind = out->scopes[f.outerScope].kind;
      bodyOnly = kind == ScopeKind::kRoutine ||
                 (kind == ScopeKind::kImplementation &&
                  (out->scopes[0].kind == ScopeKind::kInterface ||
                   (!out->name.empty() && out->kind != DeclKind::kUnit)));
    }
    if (!bodyOnly) return false;
    // The new heading's first name: after class or generic and the heading word.
    std::size_t k = 0;
    const Atom* word = &atoms[at];
    while (word && word->kind == AtomKind::kKeyword && (word->word == Word::kClass || word->word == Word::kGeneric)) {
      word = Next(++k);
    }
    const Atom* name = word ? Next(k + 1) : nullptr;
    if (!name || name->kind != AtomKind::kIdent) return false;
    std::string_view mine = decl.qualifier.empty() ? std::string_view(decl.name) : std::string_view(decl.qualifier);
    mine = mine.substr(0, mine.find('.'));
    const std::string_view other = Text(*name);
    return !EqualFolded(mine, other);
  }

  bool Locals(Frame& f, const Atom& a) {
    if (f.step == Step::kStart && a.kind == AtomKind::kKeyword) {
      switch (a.word) {
        case Word::kBegin:
        case Word::kAsm:
          f.phase = Phase::kBody;
          f.step = Step::kStart;
          f.blocks = 1;
          f.depth = 0;
          return true;
        case Word::kProperty: case Word::kEnd: case Word::kImplementation: case Word::kInterface:
        case Word::kInitialization: case Word::kFinalization: case Word::kUses: case Word::kUnit:
        case Word::kProgram: case Word::kExports: case Word::kCase:
        case Word::kPrivate: case Word::kProtected: case Word::kPublic: case Word::kPublished:
        case Word::kAutomated: case Word::kStrict:
          if (f.anonymous) {
            PopFrame();
          } else {
            PopRoutine(false);
          }
          return false;
        default:
          break;
      }
    }
    if (f.step == Step::kStart && f.anonymous && f.section == Section::kNone && a.kind != AtomKind::kKeyword) {
      // An anonymous method is followed by its block; anything else means
      // the word was no such method.
      PopFrame();
      return false;
    }
    return DeclPart(f, a);
  }

  // ---- Statements ----

  std::uint32_t FrameIndex(const Frame& f) const { return static_cast<std::uint32_t>(&f - frames.data()); }

  void WithsEndAt(const Frame& f, std::uint32_t level) {
    const std::uint32_t fi = FrameIndex(f);
    while (!withs.empty() && withs.back().frame == fi && withs.back().level >= level) withs.pop_back();
  }

  void WithsAbove(const Frame& f) {
    const std::uint32_t fi = FrameIndex(f);
    while (!withs.empty() && withs.back().frame == fi && withs.back().level > f.blocks) withs.pop_back();
  }

  void WithsElse(const Frame& f) {
    const std::uint32_t fi = FrameIndex(f);
    while (!withs.empty() && withs.back().frame == fi && withs.back().level == f.blocks) {
      if (withs.back().ifs > 0) {
        --withs.back().ifs;
        return;
      }
      withs.pop_back();
    }
  }

  bool Statements(Frame& f, const Atom& a) {
    switch (f.step) {
      case Step::kStart:
        break;
      case Step::kInlineNext:
        f.step = Step::kInlineNames;
        if (a.kind == AtomKind::kIdent) {
          const std::uint32_t d = Declare(a, f.inlineKind, f.scope);
          if (f.count == 0) f.first = d;
          ++f.count;
          return true;
        }
        f.step = Step::kStart;
        return false;
      case Step::kInlineNames:
        if (IsPunct(a, ',')) {
          f.step = Step::kInlineNext;
          return true;
        }
        if (IsPunct(a, ':')) {
          TypeBegin(f, TypeOwner::kInline);
          return true;
        }
        f.step = Step::kStart;
        f.depth = 0;
        return IsPunct(a, kAssign) || IsPunct(a, '=') ? true : false;
      case Step::kOnName:
        f.step = Step::kStart;
        if (a.kind == AtomKind::kIdent && IsPunct(Next(), ':')) {
          f.first = Declare(a, DeclKind::kVar, f.scope);
          f.count = 1;
          f.step = Step::kOnColon;
          return true;
        }
        return false;
      case Step::kOnColon:
        if (IsPunct(a, ':')) {
          TypeBegin(f, TypeOwner::kInline);
          return true;
        }
        f.step = Step::kStart;
        return false;
      case Step::kTypeExpr:
        if (TypeAtom(f, a)) return true;
        FinishType(f);
        f.step = Step::kStart;
        f.depth = 0;
        return IsPunct(a, kAssign) || IsPunct(a, '=');
      default:
        f.step = Step::kStart;
        break;
    }
    if (a.kind == AtomKind::kKeyword) {
      switch (a.word) {
        case Word::kBegin: case Word::kTry: case Word::kCase: case Word::kAsm: case Word::kRepeat:
          if (f.blocks < UINT32_MAX) ++f.blocks;
          f.depth = 0;
          return true;
        case Word::kEnd:
          f.depth = 0;
          if (f.blocks > 0) --f.blocks;
          WithsAbove(f);
          if (f.blocks == 0) {
            WithsEndAt(f, 0);
            if (f.kind == FrameKind::kFile) {
              f.phase = Phase::kDecls;
              f.step = Step::kStart;
            } else if (f.anonymous) {
              PopFrame();
            } else {
              f.phase = Phase::kAfterBody;
            }
          }
          return true;
        case Word::kUntil:
          if (f.blocks > 1) --f.blocks;
          WithsAbove(f);
          return true;
        case Word::kElse:
          WithsElse(f);
          return true;
        case Word::kExcept:
        case Word::kFinally:
          WithsEndAt(f, f.blocks);
          return true;
        case Word::kIf:
          if (!withs.empty() && withs.back().frame == FrameIndex(f) && withs.back().level == f.blocks) {
            ++withs.back().ifs;
          }
          return true;
        case Word::kWith:
          f.withPending = true;
          return true;
        case Word::kDo:
          if (f.withPending && f.depth == 0) {
            f.withPending = false;
            if (withs.size() < kMaxWiths) {
              withs.push_back(WithEntry{FrameIndex(f), f.blocks, 0, withHead.id});
            } else if (withHead.id < out->withs.size()) {
              // Too deep to follow: the body is read as the enclosing
              // statement's, which can then tell nothing.
              out->withs[withs.back().id < out->withs.size() ? withs.back().id : withHead.id].known = 0;
            }
          }
          return true;
        case Word::kVar:
        case Word::kConst:
          f.inlineKind = a.word == Word::kVar ? DeclKind::kVar : DeclKind::kConst;
          f.step = Step::kInlineNext;
          f.first = kNoIndex;
          f.count = 0;
          return true;
        case Word::kOn:
          f.step = Step::kOnName;
          return true;
        case Word::kProcedure:
        case Word::kFunction: {
          const Atom* n = Next();
          if (n && n->kind == AtomKind::kIdent) break;  // a heading: the block was never closed
          StartAnonymous(f);
          return true;
        }
        case Word::kInitialization:
        case Word::kFinalization:
          if (f.kind == FrameKind::kFile) {
            f.blocks = 1;
            withs.clear();
            return true;
          }
          break;
        case Word::kConstructor: case Word::kDestructor: case Word::kProperty: case Word::kType:
        case Word::kImplementation: case Word::kInterface: case Word::kUses: case Word::kUnit:
        case Word::kProgram: case Word::kClass: case Word::kThreadvar: case Word::kResourcestring:
        case Word::kExports: case Word::kOperator:
          break;
        default:
          return true;
      }
      ToFile();
      return false;
    }
    if (a.kind == AtomKind::kPunct) {
      switch (a.punct) {
        case '(':
        case '[':
          ++f.depth;
          break;
        case ')':
        case ']':
          if (f.depth > 0) --f.depth;
          break;
        case ';':
          f.depth = 0;
          f.withPending = false;
          WithsEndAt(f, f.blocks);
          break;
        default:
          break;
      }
      return true;
    }
    if (a.kind == AtomKind::kIdent) {
      // Named arguments, Method(Name := Value), are left out.
      if (!(f.depth > 0 && IsPunct(Next(), kAssign))) Use(a);
    }
    return true;
  }
};

OutlineScanner::OutlineScanner() : state_(std::make_unique<State>()) { Reset(); }
OutlineScanner::~OutlineScanner() = default;
OutlineScanner::OutlineScanner(OutlineScanner&&) noexcept = default;
OutlineScanner& OutlineScanner::operator=(OutlineScanner&&) noexcept = default;

void OutlineScanner::Reset() {
  // Room for as many declarations as the last source had, up to a bound:
  // sources of one tree are alike, and growing the vector one doubling at
  // a time moves every declaration (three strings each) again and again.
  // The count is kept by the state, as Take leaves the outline empty.
  const std::size_t hint = std::min<std::size_t>(std::max(state_->lastDeclarations, outline_.declarations.size()),
                                                 kDeclarationHint);
  outline_ = Outline{};
  outline_.declarations.reserve(std::max<std::size_t>(hint, 16));
  outline_.scopes.push_back(Scope{});
  state_->Reset(&outline_);
}

void OutlineScanner::Line(std::string_view line, std::span<const Token> tokens, std::vector<Reference>* refs) {
  State& s = *state_;
  if (outline_.scopes.empty()) Reset();  // Take without Reset: start afresh rather than fail
  s.out = &outline_;  // the outline may have been moved with the scanner
  s.refs = refs;
  s.line = line;
  s.lineNo = outline_.lines++;
  if (tokens.empty() || s.DataLine(tokens)) return;
  s.Split(tokens);
  for (s.at = 0; s.at < s.atomCount; ++s.at) s.Feed();
  s.refs = nullptr;
  s.lastDeclarations = outline_.declarations.size();
}

}  // namespace vtx
