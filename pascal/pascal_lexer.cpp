// The html5 lexer. One LineScanner walks a line once, left to right, and
// appends its tokens; whatever must survive the line end lives in
// PascalLexer::State.
//
// Speed matters (the page has to keep up with the classic highlighter), so
// the scanner dispatches on a 256-entry byte table, finds the ends of words,
// blanks, comments and strings with 16-byte SSE2 tests or memchr, probes the
// word table only for words whose length, first and last letter could match
// (pascal_words.h), and looks ahead only for directive words. Identifiers,
// blanks and punctuation are not pushed one by one: they stay pending until
// the next marked token, and no token costs an allocation.
//
// The scanner comes in two forms. The padded one (Lex, LexPadded) reads a
// line followed by zero bytes, so its scans need no test for the line's end
// and a word is looked up with one slot and one 16-byte compare; the plain
// one (LexPlain, LexSlice) reads nothing past the line. Both make the same
// tokens and the same state from any bytes.
#include "pascal/pascal_lexer.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "pascal/pascal_words.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vtx {

namespace {

using pascal::Word;

// What a byte starts in code.
enum ByteKind : std::uint8_t {
  kOtherByte,  // operators, '"', '@', '^', stray '}', controls, ...
  kBlankByte,
  kWordByte,  // letter, '_', any byte from 0x80 up
  kDigitByte,
  kQuoteByte,
  kHashByte,
  kDollarByte,
  kPercentByte,
  kAmpersandByte,
  kOpenBraceByte,
  kOpenParenByte,
  kSlashByte,
  kSemicolonByte,
  kColonByte,
  kEqualsByte,
  kDotByte,
  kCommaByte,
  kCloseParenByte,
  kOpenBracketByte,
  kCloseBracketByte,
  kGreaterByte,
};

// Byte properties.
enum ByteBit : std::uint8_t {
  kWordPart = 1,  // continues a word
  kDecimal = 2,
  kHexDigit = 4,
  kBinaryDigit = 8,
  kOctalDigit = 16,
  kBlank = 32,
  kGuard = 64,  // after a directive word, makes it an identifier: Read := 1, Far.X
};

constexpr std::array<std::uint8_t, 256> kByteKind = [] {
  std::array<std::uint8_t, 256> kind{};
  for (int c = 'A'; c <= 'Z'; ++c) kind[c] = kind[c + 32] = kWordByte;
  for (int c = 0x80; c < 256; ++c) kind[c] = kWordByte;
  for (int c = '0'; c <= '9'; ++c) kind[c] = kDigitByte;
  kind['_'] = kWordByte;
  kind[' '] = kind['\t'] = kBlankByte;
  kind['\''] = kQuoteByte;
  kind['#'] = kHashByte;
  kind['$'] = kDollarByte;
  kind['%'] = kPercentByte;
  kind['&'] = kAmpersandByte;
  kind['{'] = kOpenBraceByte;
  kind['('] = kOpenParenByte;
  kind['/'] = kSlashByte;
  kind[';'] = kSemicolonByte;
  kind[':'] = kColonByte;
  kind['='] = kEqualsByte;
  kind['.'] = kDotByte;
  kind[','] = kCommaByte;
  kind[')'] = kCloseParenByte;
  kind['['] = kOpenBracketByte;
  kind[']'] = kCloseBracketByte;
  kind['>'] = kGreaterByte;
  return kind;
}();

constexpr std::array<std::uint8_t, 256> kBits = [] {
  std::array<std::uint8_t, 256> bits{};
  for (int c = 'A'; c <= 'Z'; ++c) bits[c] = bits[c + 32] = kWordPart;
  for (int c = 0x80; c < 256; ++c) bits[c] = kWordPart;
  bits['_'] = kWordPart;
  for (int c = '0'; c <= '9'; ++c) bits[c] = kWordPart | kDecimal | kHexDigit;
  for (int c = '0'; c <= '7'; ++c) bits[c] |= kOctalDigit;
  bits['0'] |= kBinaryDigit;
  bits['1'] |= kBinaryDigit;
  for (int c = 'A'; c <= 'F'; ++c) {
    bits[c] |= kHexDigit;
    bits[c + 32] |= kHexDigit;
  }
  bits[' '] = bits['\t'] = kBlank;
  for (char c : {':', '=', '.', ',', ')', ']', '^', '['}) bits[static_cast<unsigned char>(c)] = kGuard;
  return bits;
}();

constexpr unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// text equals upper (upper case ASCII) when ASCII letters are compared
// without case.
constexpr bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Upper(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(upper[i])) return false;
  }
  return true;
}

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// Whether the scans below test 16 bytes at a time.
#if defined(__SSE2__)
constexpr bool kBlocks = true;
#else
constexpr bool kBlocks = false;
#endif

constexpr bool NestsComments(PascalMode mode) { return ModeNestsComments(mode); }

}  // namespace

std::string_view TokenClass(TokenKind kind) {
  switch (kind) {
    case TokenKind::kText: return {};
    case TokenKind::kKeyword: return "k";
    case TokenKind::kComment: return "cm";
    case TokenKind::kLineComment: return "c1";
    case TokenKind::kDirective: return "cp";
    case TokenKind::kString: return "s1";
    case TokenKind::kCharCode: return "sc";
    case TokenKind::kInteger: return "mi";
    case TokenKind::kFloat: return "mf";
    case TokenKind::kHex: return "mh";
    case TokenKind::kBinary: return "mb";
    case TokenKind::kOctal: return "mo";
    case TokenKind::kAsm: return "x";
    case TokenKind::kInactive: return "off";
  }
  return {};
}

// kPadded: the line is followed by kLexPadding zero bytes. A zero byte is
// no blank, no part of a word or number and none of the bytes looked for,
// so every test of a byte at or just past the end gives the answer it would
// give there without the padding, and the 16-byte scans need no bound.
template <bool kPadded>
class PascalLexer::LineScanner {
 public:
  LineScanner(State& state, std::string_view line, std::vector<Token>& tokens)
      : s_(state), p_(line.data()), n_(line.size()), tokens_(tokens) {}

  // Goes on with a line that an earlier slice left at resume.
  LineScanner(State& state, std::string_view line, std::vector<Token>& tokens, const Resume& resume)
      : s_(state),
        p_(line.data()),
        n_(line.size()),
        tokens_(tokens),
        textFrom_(resume.textFrom),
        lineStart_(resume.lineStart) {}

  void Run() {
    if (n_ == 0) return;  // an empty line changes nothing, not even an open string
    std::size_t at = s_.open == Open::kNothing ? 0 : ContinueOpen();
    while (at < n_) at = s_.inAsm ? Assembler(at) : Code(at);
    if (textFrom_ < n_) Append(TokenKind::kText, textFrom_, n_);
  }

  // Run, stopping once tokens_ holds budget tokens: true when the line is
  // done, false with resume set to go on from.
  bool RunSlice(std::size_t budget, Resume& resume) {
    // The budget counts the tokens this slice appends, not those the caller
    // kept from earlier slices: otherwise a caller that gathers a whole
    // line's tokens would get no further once it held budget of them.
    budget_ = budget > SIZE_MAX - tokens_.size() ? SIZE_MAX : tokens_.size() + budget;
    std::size_t at = resume.at;
    if (at == 0) {
      if (n_ == 0) return true;
      if (s_.open != Open::kNothing) at = ContinueOpen();
    }
    while (at < n_) {
      at = s_.inAsm ? Assembler(at) : Code<true>(at);
      if (tokens_.size() >= budget_ && at < n_) {
        resume = {at, textFrom_, lineStart_};
        return false;
      }
    }
    if (textFrom_ < n_) Append(TokenKind::kText, textFrom_, n_);
    resume = {};
    return true;
  }

 private:
  unsigned char Byte(std::size_t at) const { return static_cast<unsigned char>(p_[at]); }
  // The tests of one byte: at is at most 2 past the end of the line, so in
  // a padded line it lies in the padding.
  bool Has(std::size_t at, std::uint8_t bit) const { return (kPadded || at < n_) && (kBits[Byte(at)] & bit); }
  bool IsAt(std::size_t at, char c) const { return (kPadded || at < n_) && p_[at] == c; }
  bool WordStartsAt(std::size_t at) const { return (kPadded || at < n_) && kByteKind[Byte(at)] == kWordByte; }

  std::size_t SkipBlanks(std::size_t at) const {
#if defined(__SSE2__)
    if constexpr (kPadded) {
      // The padding ends every run.
      for (;; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at));
        const __m128i blank =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
        if (other != 0) return at + static_cast<std::size_t>(__builtin_ctz(other));
      }
    }
    // Indentation: 16 bytes at a time while they are whole in the line.
    while (n_ - at >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at));
      const __m128i blank =
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
      const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
      if (other != 0) return at + static_cast<std::size_t>(__builtin_ctz(other));
      at += 16;
    }
#endif
    while ((kPadded || at < n_) && (kBits[Byte(at)] & kBlank)) ++at;
    return at;
  }

  std::size_t WordEnd(std::size_t at) const {
    // One-letter names (i, x, p) are common: the test for them pays, except
    // before the block test of a padded line, which answers as cheaply.
    if (!(kPadded && kBlocks) && !Has(at, kWordPart)) return at;
#if defined(__SSE2__)
    // One 16-byte test finds the end of most words: a byte continues a word
    // when it is a letter (b | 0x20 in a..z), a digit, "_" or from 0x80 up.
    // In a padded line the padding ends every word.
    while (kPadded || n_ - at >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at));
      const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
      // Shifting a range to start at -128 makes one signed compare a range test.
      const __m128i letter =
          _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                         _mm_set1_epi8(static_cast<char>(-128 + 26)));
      const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                           _mm_set1_epi8(static_cast<char>(-128 + 10)));
      const __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
      const __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
      const __m128i part = _mm_or_si128(_mm_or_si128(letter, digit), _mm_or_si128(high, under));
      const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(part)) & 0xFFFFu;
      if (other != 0) return at + static_cast<std::size_t>(__builtin_ctz(other));
      at += 16;
    }
#endif
    while ((kPadded || at < n_) && (kBits[Byte(at)] & kWordPart)) ++at;
    return at;
  }
  bool WordIs(std::size_t at, std::string_view upper) const {
    return WordStartsAt(at) && EqualsUpper(std::string_view(p_ + at, WordEnd(at) - at), upper);
  }

  // Index of the first a or b at or after from, or n_.
  std::size_t FindEither(std::size_t from, char a, char b) const {
    const char* p = p_ + from;
    const char* const end = p_ + n_;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    for (; end - p >= 16; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
      if (mask != 0) return static_cast<std::size_t>(p - p_) + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; p < end; ++p) {
      if (*p == a || *p == b) break;
    }
    return static_cast<std::size_t>(p - p_);
  }

  std::size_t Find(std::size_t from, char c) const {
    const void* hit = std::memchr(p_ + from, c, n_ - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - p_) : n_;
  }

  // Adds [begin, end) to the line's tokens, growing the last one when it has
  // the same kind (tokens always come in order, without gaps). lastKind_
  // stands for the last token of this line only, so the caller's earlier
  // tokens are never grown.
  void Append(TokenKind kind, std::size_t begin, std::size_t end) {
    if (kind == lastKind_) {
      tokens_.back().length += end - begin;
    } else {
      tokens_.push_back({kind, begin, end - begin});
      lastKind_ = kind;
    }
  }

  // A marked token: the pending plain text before it first.
  void Push(TokenKind kind, std::size_t begin, std::size_t end) {
    if (textFrom_ < begin) Append(TokenKind::kText, textFrom_, begin);
    Append(kind, begin, end);
    textFrom_ = end;
  }

  // Every token that is neither blank nor comment passes here. A directive
  // zone ends at its first token that starts no directive.
  void Significant(Prev prev) {
    if (s_.context == Context::kDirectiveZone && s_.entryStart) s_.context = Context::kNone;
    s_.argumentNext = false;
    s_.prev = prev;
    lineStart_ = false;
  }

  // ---- What the previous line left open ----

  std::size_t ContinueOpen() {
    switch (s_.open) {
      case Open::kNothing:
        return 0;
      case Open::kBraceComment:
        return Finish(TokenKind::kComment, 0, CloseBrace(0, s_.nestComments));
      case Open::kBraceDirective:
        return Finish(TokenKind::kDirective, 0, CloseBrace(0, false));
      case Open::kParenComment:
        return Finish(TokenKind::kComment, 0, CloseParen(0, s_.nestComments));
      case Open::kParenDirective:
        return Finish(TokenKind::kDirective, 0, CloseParen(0, false));
      case Open::kString:
        return ContinueString();
    }
    return 0;
  }

  // A line inside a multi-line string is string text unless it starts,
  // after blanks, with the opening run of quotes; that closes the string
  // and the rest of the line is code. A longer run closes it too: the
  // quotes left over start an ordinary string.
  std::size_t ContinueString() {
    const std::size_t at = SkipBlanks(0);
    std::size_t run = at;
    while (run < n_ && p_[run] == '\'' && run - at < s_.quoteRun) ++run;
    if (run - at < s_.quoteRun) {
      Push(TokenKind::kString, 0, n_);
      return n_;
    }
    Push(TokenKind::kString, 0, run);
    s_.open = Open::kNothing;
    return run;
  }

  // ---- Comments and directives ----

  // Just past the "}" that closes the open brace comment, searching from
  // from, or kNotFound. With nest, "{" opens one more level.
  std::size_t CloseBrace(std::size_t from, bool nest) {
    if (!nest) {
      const std::size_t at = Find(from, '}');
      return at < n_ ? at + 1 : kNotFound;
    }
    for (std::size_t at = from;; ++at) {
      at = FindEither(at, '{', '}');
      if (at >= n_) return kNotFound;
      if (p_[at] == '{') {
        if (s_.commentDepth < UINT32_MAX) ++s_.commentDepth;
      } else if (--s_.commentDepth == 0) {
        return at + 1;
      }
    }
  }

  // Just past the "*)" that closes the open paren comment, or kNotFound.
  // With nest, "(*" opens one more level.
  std::size_t CloseParen(std::size_t from, bool nest) {
    std::size_t at = from;
    while (at < n_) {
      at = nest ? FindEither(at, '(', '*') : Find(at, '*');
      if (at >= n_) break;
      if (p_[at] == '*') {
        if (IsAt(at + 1, ')')) {
          if (--s_.commentDepth == 0) return at + 2;
          at += 2;
        } else {
          ++at;
        }
      } else if (IsAt(at + 1, '*')) {
        if (s_.commentDepth < UINT32_MAX) ++s_.commentDepth;
        at += 2;
      } else {
        ++at;
      }
    }
    return kNotFound;
  }

  // Pushes a comment or directive from begin to end (kNotFound: to the line
  // end, and it stays open).
  std::size_t Finish(TokenKind kind, std::size_t begin, std::size_t end) {
    if (end == kNotFound) {
      if (begin < n_) Push(kind, begin, n_);
      return n_;
    }
    Push(kind, begin, end);
    s_.open = Open::kNothing;
    return end;
  }

  // "{" at at: a comment, or a directive after "{$".
  std::size_t Brace(std::size_t at) {
    const bool directive = IsAt(at + 1, '$');
    s_.open = directive ? Open::kBraceDirective : Open::kBraceComment;
    s_.commentDepth = 1;
    const std::size_t end = CloseBrace(at + 1, !directive && s_.nestComments);
    if (directive && end != kNotFound) CheckMode(at + 2, end - 1);
    return Finish(directive ? TokenKind::kDirective : TokenKind::kComment, at, end);
  }

  // "(*" at at: a comment, or a directive after "(*$". The search for "*)"
  // starts after the opener, so "(*)" does not close.
  std::size_t Paren(std::size_t at) {
    const bool directive = IsAt(at + 2, '$');
    s_.open = directive ? Open::kParenDirective : Open::kParenComment;
    s_.commentDepth = 1;
    const std::size_t end = CloseParen(at + 2, !directive && s_.nestComments);
    if (directive && end != kNotFound) CheckMode(at + 3, end - 2);
    return Finish(directive ? TokenKind::kDirective : TokenKind::kComment, at, end);
  }

  // The body of a directive that opened and closed on this line: a mode
  // switch decides whether comments nest from here on.
  void CheckMode(std::size_t from, std::size_t to) {
    std::size_t at = SkipBlanks(from);
    // {$modeswitch nestedcomments}, also with + or on; - or off turns it off.
    if (to >= at + 11 && EqualsUpper(std::string_view(p_ + at, 10), "MODESWITCH") && Has(at + 10, kBlank)) {
      const std::size_t name = SkipBlanks(at + 10);
      const std::size_t nameEnd = WordEnd(name);
      if (nameEnd > to || !EqualsUpper(std::string_view(p_ + name, nameEnd - name), "NESTEDCOMMENTS")) return;
      const std::size_t flag = SkipBlanks(nameEnd);
      const bool off = flag < to && (p_[flag] == '-' || (flag + 3 <= to && EqualsUpper(std::string_view(p_ + flag, 3), "OFF")));
      s_.nestComments = !off;
      return;
    }
    if (to < at + 5 || !EqualsUpper(std::string_view(p_ + at, 4), "MODE") || !Has(at + 4, kBlank)) return;
    at = SkipBlanks(at + 4);
    const std::size_t end = WordEnd(at);
    if (end == at || end > to) return;
    PascalMode mode;
    if (ModeNamed(std::string_view(p_ + at, end - at), mode)) s_.nestComments = NestsComments(mode);
  }

  // ---- Code ----

  // Lexes code from at to the line end, or until an asm block starts.
  // kSliced: a slice of a long line, which returns once tokens_ holds
  // budget_ tokens; whole lines pay nothing for that test.
  //
  // Inlined into Run, so that a line pays for one call and its saved
  // registers, not two.
  template <bool kSliced = false>
  [[gnu::always_inline]] std::size_t Code(std::size_t at) {
    while (at < n_) {
      if constexpr (kSliced) {
        if (tokens_.size() >= budget_) return at;
      }
      // Words and blanks are most of all code: tested before the jump table.
      const std::uint8_t kind = kByteKind[Byte(at)];
      if (kind == kWordByte) {
        at = WordAt(at);
        if (s_.inAsm) return at;
        continue;
      }
      if (kind == kBlankByte) {
        ++at;  // most often a single blank between tokens
        if (Has(at, kBlank)) at = SkipBlanks(at + 1);
        continue;
      }
      switch (kind) {
        case kDigitByte:
          at = Decimal(at);
          break;
        case kQuoteByte:
          at = String(at);
          break;
        case kHashByte:
          at = CharCode(at);
          break;
        case kDollarByte:
          at = Prefixed(at, kHexDigit, TokenKind::kHex);
          break;
        case kPercentByte:
          at = Prefixed(at, kBinaryDigit, TokenKind::kBinary);
          break;
        case kAmpersandByte:
          at = Ampersand(at);
          break;
        case kOpenBraceByte:
          at = Brace(at);
          break;
        case kOpenParenByte:
          if (IsAt(at + 1, '*')) {
            at = Paren(at);
          } else {
            Opening();
            ++at;
          }
          break;
        case kSlashByte:
          if (IsAt(at + 1, '/')) {
            Push(TokenKind::kLineComment, at, n_);
            return n_;
          }
          Significant(Prev::kOther);
          ++at;
          break;
        case kSemicolonByte:
          Semicolon();
          ++at;
          break;
        case kColonByte:
          if (IsAt(at + 1, '=')) {
            Significant(Prev::kAssign);
            at += 2;
          } else {
            if (s_.context == Context::kHeading && s_.depth == 0) s_.headingColon = true;
            Significant(Prev::kColon);
            ++at;
          }
          break;
        case kEqualsByte:
          Significant(Prev::kEquals);
          ++at;
          break;
        case kDotByte:
          Significant(Prev::kDot);
          ++at;
          break;
        case kCommaByte:
          Significant(Prev::kOther);
          if (s_.context == Context::kExports && s_.depth == 0) s_.argumentNext = true;  // the next routine
          ++at;
          break;
        case kCloseParenByte:
          Closing(Prev::kCloseParen);
          ++at;
          break;
        case kOpenBracketByte:
          if (s_.context == Context::kDirectiveZone && s_.entryStart && s_.depth == 0) {
            s_.modifierList = true;  // procedure P; [public, alias: 'Q'];
            s_.entryStart = false;
          }
          Opening();
          ++at;
          break;
        case kCloseBracketByte:
          Closing(Prev::kCloseBracket);
          ++at;
          break;
        case kGreaterByte:
          Significant(Prev::kGreater);
          ++at;
          break;
        default:
          if (p_[at] == '^' && ControlCharacter(at)) {
            Literal(TokenKind::kCharCode, at, at + 2);  // 'a'^M^J: ^M is #13
            at += 2;
            break;
          }
          Significant(Prev::kOther);
          ++at;
          break;
      }
    }
    return at;
  }

  // Whether the ^ at at starts a control character (^M) rather than a
  // pointer type or a dereference: a letter alone after it, where a value
  // stands (after a string or character, an operator, an opening or :=).
  bool ControlCharacter(std::size_t at) const {
    if (!(s_.prev == Prev::kLiteral || s_.prev == Prev::kOther || s_.prev == Prev::kAssign)) return false;
    if (!WordStartsAt(at + 1) || p_[at + 1] == '_' || (p_[at + 1] >= '0' && p_[at + 1] <= '9')) return false;
    return !WordStartsAt(at + 2) && !Has(at + 2, kDecimal);
  }

  void Opening() {
    Significant(Prev::kOther);
    if (s_.depth < UINT32_MAX) ++s_.depth;
  }

  void Closing(Prev prev) {
    Significant(prev);
    if (s_.depth > 0 && --s_.depth == 0) s_.modifierList = false;
  }

  // ";" ends a heading or property declaration and opens the directive zone
  // after it; inside the zone it starts the next directive.
  void Semicolon() {
    s_.argumentNext = false;
    s_.raising = false;
    s_.prev = Prev::kSemicolon;
    lineStart_ = false;
    if (s_.depth != 0) return;
    switch (s_.context) {
      case Context::kHeading:
        s_.routineZone = true;
        s_.context = Context::kDirectiveZone;
        s_.entryStart = true;
        break;
      case Context::kProperty:
        s_.routineZone = false;
        [[fallthrough]];
      case Context::kDirectiveZone:
        s_.context = Context::kDirectiveZone;
        s_.entryStart = true;
        break;
      case Context::kExports:
        s_.context = Context::kNone;
        break;
      case Context::kNone:
        // After a declaration: X: Integer; cvar; external; and
        // TP = ^T; far; (the next name is no directive word, or guarded).
        if (s_.declarations) {
          s_.context = Context::kDirectiveZone;
          s_.entryStart = true;
          s_.routineZone = false;
        }
        break;
    }
  }

  std::size_t WordAt(std::size_t at) {
    const std::size_t end = WordEnd(at + 1);
    int found;
    if constexpr (kPadded) {
      found = pascal::FindWordPadded(p_ + at, end - at);
    } else {
      found = pascal::FindWord(std::string_view(p_ + at, end - at));
    }
    if (found < 0 || (found == static_cast<int>(Word::kOperator) && !s_.nestComments && s_.prev != Prev::kClass)) {
      // (operator is reserved in Free Pascal's own modes; elsewhere only
      // class operator is one.)
      Significant(Prev::kIdentifier);
    } else if (const auto word = static_cast<Word>(found); pascal::IsReserved(word)) {
      Reserved(word, at, end);
    } else {
      Directive(word, at, end);
    }
    return end;
  }

  // What a reserved word does besides being a keyword.
  enum class Effect : std::uint8_t {
    kNone,
    kAsm,              // assembler until its end
    kHeading,          // procedure, function, ...: a heading, unless inside parentheses
    kProperty,         // a property declaration
    kExports,          // an exports clause
    kResync,           // never inside parentheses: puts the depth right after unbalanced code
    kStatements,       // initialization, finalization: statements up to the unit's end
    kBlock,            // begin, try, case: a statement block, closed by end
    kEnd,              // end: closes a block, or a record or class
    kSection,          // var, const, type: a declaration section
    kEndsDeclaration,  // ends a heading or property left without its ";"
    kRaise,            // raise: a raise statement, up to its ";"
  };
  struct ReservedRule {
    Prev prev;
    Effect effect;
  };

  // One rule per reserved word, so that the common ones cost one load.
  static constexpr auto kReservedRules = [] {
    std::array<ReservedRule, static_cast<std::size_t>(pascal::kFirstDirective)> rules{};
    for (std::size_t i = 0; i < rules.size(); ++i) {
      ReservedRule& rule = rules[i];
      rule = {Prev::kKeyword, Effect::kNone};
      switch (static_cast<Word>(i)) {
        case Word::kClass: rule = {Prev::kClass, Effect::kResync}; break;
        case Word::kRecord: rule = {Prev::kRecord, Effect::kResync}; break;
        case Word::kObject: rule.prev = Prev::kObject; break;
        case Word::kOf: rule.prev = Prev::kOf; break;
        case Word::kIs: rule.prev = Prev::kIs; break;
        case Word::kRaise: rule.effect = Effect::kRaise; break;
        case Word::kEnd: rule = {Prev::kEnd, Effect::kEnd}; break;
        case Word::kAsm: rule.effect = Effect::kAsm; break;
        case Word::kProcedure:
        case Word::kFunction:
        case Word::kConstructor:
        case Word::kDestructor:
        case Word::kOperator: rule.effect = Effect::kHeading; break;
        case Word::kProperty: rule.effect = Effect::kProperty; break;
        case Word::kExports: rule.effect = Effect::kExports; break;
        case Word::kImplementation:
        case Word::kInterface:
        case Word::kUnit:
        case Word::kProgram:
        case Word::kLibrary:
        case Word::kUses: rule.effect = Effect::kResync; break;
        case Word::kInitialization:
        case Word::kFinalization: rule.effect = Effect::kStatements; break;
        case Word::kBegin:
        case Word::kTry:
        case Word::kCase: rule.effect = Effect::kBlock; break;
        case Word::kVar:
        case Word::kConst:
        case Word::kType: rule = {Prev::kType, Effect::kSection}; break;
        case Word::kThreadvar:
        case Word::kResourcestring: rule.effect = Effect::kSection; break;
        case Word::kLabel: rule.effect = Effect::kEndsDeclaration; break;
        default: break;
      }
    }
    return rules;
  }();

  void Reserved(Word word, std::size_t at, std::size_t end) {
    Push(TokenKind::kKeyword, at, end);
    if (s_.context == Context::kDirectiveZone && s_.entryStart &&
        (word == Word::kInline || word == Word::kLibrary)) {
      // procedure X; inline; and the hint "library" are directives too.
      s_.entryStart = false;
      Significant(Prev::kKeyword);
      return;
    }
    const ReservedRule rule = kReservedRules[static_cast<std::size_t>(word)];
    Significant(rule.prev);
    if (rule.effect != Effect::kNone) Apply(rule.effect);
  }

  void ResetDepth() {
    s_.depth = 0;
    s_.modifierList = false;
  }

  void Apply(Effect effect) {
    switch (effect) {
      case Effect::kNone:
        break;
      case Effect::kAsm:
        s_.inAsm = true;
        s_.context = Context::kNone;
        s_.declarations = false;
        break;
      case Effect::kHeading:
        // Inside parentheses it is a parameter's type or an anonymous
        // method, not a heading.
        if (s_.depth == 0) {
          s_.context = Context::kHeading;
          s_.headingColon = false;
        }
        break;
      case Effect::kProperty:
        ResetDepth();
        s_.context = Context::kProperty;
        s_.argumentNext = true;  // the property's name
        break;
      case Effect::kExports:
        ResetDepth();
        s_.context = Context::kExports;
        s_.argumentNext = true;  // the first routine
        break;
      case Effect::kResync:
        ResetDepth();
        s_.context = Context::kNone;
        break;
      case Effect::kStatements:
        ResetDepth();
        s_.context = Context::kNone;
        s_.declarations = false;
        s_.blocks = 1;  // up to the unit's final end
        break;
      case Effect::kBlock:
        if (s_.depth == 0) {
          s_.context = Context::kNone;
          s_.declarations = false;
        }
        if (s_.blocks < UINT32_MAX) ++s_.blocks;
        break;
      case Effect::kEnd:
        if (s_.depth == 0) s_.context = Context::kNone;
        if (s_.blocks > 0) --s_.blocks;
        s_.raising = false;
        break;
      case Effect::kSection:
        if (s_.depth == 0) {
          s_.context = Context::kNone;
          // var and const inside statements declare inline variables:
          // no section, and a statement after them is no directive.
          if (s_.blocks == 0) s_.declarations = true;
        }
        break;
      case Effect::kEndsDeclaration:
        if (s_.depth == 0) s_.context = Context::kNone;
        break;
      case Effect::kRaise:
        s_.raising = true;
        break;
    }
  }

  // A directive word at [at, end): a keyword where it acts as a directive,
  // an identifier elsewhere.
  void Directive(Word word, std::size_t at, std::size_t end) {
    const std::size_t next = SkipBlanks(end);
    if (!(Guarded(word, next) ? InModifierList() : Acts(word, next))) {
      Significant(Prev::kIdentifier);
      return;
    }
    Push(TokenKind::kKeyword, at, end);
    if (word == Word::kObjcclass || word == Word::kObjcprotocol || word == Word::kObjccategory) {
      // Objective-Pascal's classes read as classes do.
      Significant(Prev::kClass);
      ResetDepth();
      s_.context = Context::kNone;
      return;
    }
    Context context = s_.context;
    if (context == Context::kHeading && s_.depth == 0) {
      // A directive with no ";" before it (Free Pascal takes that):
      // procedure P(X: Integer) virtual; function F: T cdecl external 'lib';
      s_.context = context = Context::kDirectiveZone;
      s_.entryStart = false;
      s_.routineZone = true;
    }
    if (context == Context::kNone &&
        (word == Word::kAbsolute || word == Word::kDeprecated || word == Word::kPlatform ||
         word == Word::kExperimental || word == Word::kExternal || word == Word::kUnimplemented)) {
      // A directive after a declaration's type (X: Byte absolute Y,
      // C = 1 deprecated 'why'; cvar;) opens a zone for the ones after it.
      s_.context = context = Context::kDirectiveZone;
      s_.routineZone = false;
    }
    if (context == Context::kDirectiveZone) s_.entryStart = false;  // the zone goes on
    Significant(word == Word::kStrict ? Prev::kStrict : Prev::kKeyword);
    if (pascal::IsSectionWord(word) && !InModifierList() &&
        !(context == Context::kDirectiveZone && (IsAt(next, ';') || WordIs(next, "NAME")))) {
      // A class section starts; but in a zone, public; and public name 'x'
      // are Free Pascal's routine and variable modifiers.
      s_.context = Context::kNone;
      ResetDepth();
    } else if (context == Context::kDirectiveZone) {
      s_.argumentNext = pascal::DirectiveTakesArgument(word);
    } else if (context == Context::kProperty) {
      s_.argumentNext = pascal::PropertyWordTakesArgument(word);
    } else if (context == Context::kExports) {
      s_.argumentNext = word == Word::kName || word == Word::kIndex;
    }
  }

  // A directive word followed by one of : = . , ) ] ^ [ is an identifier
  // (Read := 1, Far.X, message: Integer), except a calling convention with
  // an initial value after it: P: procedure; stdcall = nil;
  //
  // After a routine heading Free Pascal's alias: 'x' is a directive too:
  // fields may not follow methods, so no field named alias stands there.
  bool Guarded(Word word, std::size_t next) const {
    if (!Has(next, kGuard)) return false;
    // property S: TSet read FS default [a, b];
    if (word == Word::kDefault && s_.context == Context::kProperty && p_[next] == '[') return false;
    if (s_.context != Context::kDirectiveZone) return true;
    if (p_[next] == '=') return !pascal::IsCallingConvention(word);
    if (p_[next] == ':') return IsAt(next + 1, '=') || word != Word::kAlias || !s_.routineZone;
    return true;
  }

  // In [public, alias: 'x'] every directive word acts, whatever follows it.
  bool InModifierList() const {
    return s_.modifierList && s_.depth == 1 && s_.context == Context::kDirectiveZone;
  }

  // Whether a name may come at next, the first byte after blanks: a word
  // there, or the line's end (the name on the next line: "out\n  AValue").
  bool NameFollows(std::size_t next) const { return next >= n_ || WordStartsAt(next); }

  // Whether word, followed by the token at next, acts as a directive here.
  bool Acts(Word word, std::size_t next) const {
    if (InModifierList()) return true;
    switch (s_.context) {
      case Context::kDirectiveZone:
        // At the start of an entry a directive word continues the zone,
        // except the specifiers that only a property has inside it (a
        // Write(x) can never follow a declaration, but better plain than
        // wrong); inside an entry (external 'x' name 'y') every directive
        // word acts, except an argument.
        if (s_.argumentNext) return false;
        return !s_.entryStart || !pascal::IsPropertyWord(word) || word == Word::kDefault ||
               word == Word::kDispid || word == Word::kIndex;
      case Context::kProperty:
        if (pascal::IsPropertyWord(word)) {
          return s_.depth == 0 && !s_.argumentNext && s_.prev != Prev::kColon;
        }
        break;
      case Context::kExports:
        return s_.depth == 0 && !s_.argumentNext &&
               (word == Word::kName || word == Word::kIndex || word == Word::kResident);
      case Context::kHeading:
        // A calling convention may end a procedural type before its ";":
        // function(X: Integer): Integer stdcall;
        if (s_.depth == 0 && pascal::IsCallingConvention(word) &&
            (s_.prev == Prev::kCloseParen || s_.prev == Prev::kObject ||
             (s_.headingColon && s_.prev != Prev::kColon && s_.prev != Prev::kDot))) {
          return true;
        }
        // And Free Pascal takes a routine's directives there too.
        if (s_.depth == 0 && pascal::IsRoutineDirective(word) &&
            (s_.prev == Prev::kCloseParen || (s_.headingColon && s_.prev == Prev::kIdentifier))) {
          return true;
        }
        break;
      case Context::kNone:
        break;
    }
    return ActsInDeclaration(word, next);
  }

  // The directive words of type and class headers, and those that act by
  // their neighbours wherever they stand.
  bool ActsInDeclaration(Word word, std::size_t next) const {
    switch (word) {
      case Word::kSealed:
      case Word::kAbstract:
        return s_.prev == Prev::kClass;
      case Word::kHelper:
        return s_.prev == Prev::kClass || s_.prev == Prev::kRecord || s_.prev == Prev::kType;
      case Word::kNested:
        return s_.prev == Prev::kIs;  // procedure is nested
      case Word::kOut:
      case Word::kConstref:
        // Before a parameter's name, in any parameter list: no call has
        // "(out X" or "; out X", and a heading's context may be lost in
        // code the lexer reads every branch of.
        return s_.depth > 0 && (s_.prev == Prev::kOther || s_.prev == Prev::kSemicolon) && NameFollows(next);
      case Word::kBitpacked:
        return WordIs(next, "RECORD") || WordIs(next, "ARRAY") || WordIs(next, "OBJECT") || WordIs(next, "SET") ||
               WordIs(next, "FILE") || WordIs(next, "CLASS");
      case Word::kObjcclass:
      case Word::kObjcprotocol:
      case Word::kObjccategory:
        return s_.prev == Prev::kEquals;
      case Word::kOtherwise:
        return s_.blocks > 0 && s_.depth == 0;  // case ... otherwise ... end
      case Word::kOn:
        // except on E: Exception do
        return s_.blocks > 0 && s_.depth == 0 && NameFollows(next) &&
               (s_.prev == Prev::kSemicolon || s_.prev == Prev::kKeyword || s_.prev == Prev::kEnd ||
                s_.prev == Prev::kNothing);
      case Word::kAt:
        // raise E at Address
        return s_.raising && s_.depth == 0 &&
               (s_.prev == Prev::kIdentifier || s_.prev == Prev::kCloseParen || s_.prev == Prev::kCloseBracket);
      case Word::kReference:
        return (s_.prev == Prev::kEquals || s_.prev == Prev::kColon || s_.prev == Prev::kOf) &&
               WordIs(next, "TO");
      case Word::kStrict:
        return WordIs(next, "PRIVATE") || WordIs(next, "PROTECTED");
      case Word::kPrivate:
      case Word::kProtected:
      case Word::kPublic:
      case Word::kPublished:
      case Word::kAutomated:
        // At a line's start, or right after the class word: TX = class public ...
        return s_.prev == Prev::kStrict || lineStart_ || s_.prev == Prev::kClass || s_.prev == Prev::kObject ||
               s_.prev == Prev::kRecord;
      case Word::kDeprecated:
      case Word::kPlatform:
      case Word::kExperimental:
      case Word::kUnimplemented:
      case Word::kExternal:
      case Word::kCvar:
        // After a declaration's type or value and before its ";" or
        // message: end deprecated; X: T platform; C = 1 deprecated 'why';
        // V: PChar cvar; T = objcclass external (NSObject), Free Pascal's
        // external Objective-C classes.
        return (s_.prev == Prev::kIdentifier || s_.prev == Prev::kLiteral || s_.prev == Prev::kEnd ||
                s_.prev == Prev::kCloseParen || s_.prev == Prev::kCloseBracket ||
                s_.prev == Prev::kGreater || (word == Word::kExternal && s_.prev == Prev::kClass)) &&
               (next >= n_ || p_[next] == ';' || p_[next] == '\'' ||
                (word == Word::kExternal && (p_[next] == '(' || WordIs(next, "NAME"))));
      case Word::kGeneric:
      case Word::kSpecialize:
        return WordStartsAt(next);  // generic TList<T> = ..., specialize TList<Integer>
      case Word::kAbsolute:
        // X: Byte absolute Y; and Free Pascal's X: DWord absolute $FFFF0000;
        // or absolute (Base + $2C00): a name, number or parenthesis right
        // after another name is no expression.
        // Y: record ... end absolute X; too.
        return (s_.prev == Prev::kIdentifier || s_.prev == Prev::kCloseBracket || s_.prev == Prev::kEnd) &&
               next < n_ &&
               (kByteKind[Byte(next)] == kWordByte || kByteKind[Byte(next)] == kDigitByte ||
                p_[next] == '$' || p_[next] == '(');
      case Word::kPackage:
      case Word::kRequires:
      case Word::kContains:
        return lineStart_ && (next >= n_ || WordStartsAt(next));  // the clauses of a package
      default:
        return false;
    }
  }

  // ---- Literals ----

  // The end of a run of digits with bit, starting at the digit at at; "_"
  // may separate digits but does not end a run.
  std::size_t DigitRun(std::size_t at, std::uint8_t bit) const {
    std::size_t end = at + 1;
    for (std::size_t p = end; kPadded || p < n_; ++p) {
      if (kBits[Byte(p)] & bit) {
        end = p + 1;
      } else if (p_[p] != '_') {
        break;
      }
    }
    return end;
  }

  void Literal(TokenKind kind, std::size_t begin, std::size_t end) {
    Push(kind, begin, end);
    Significant(Prev::kLiteral);
  }

  // 123, 1_000, 1.5, 1e10, 2.0E+5. A "." belongs to the number only when a
  // digit follows it (1..10), and only once.
  std::size_t Decimal(std::size_t at) {
    std::size_t end = DigitRun(at, kDecimal);
    TokenKind kind = TokenKind::kInteger;
    if (IsAt(end, '.') && Has(end + 1, kDecimal)) {
      end = DigitRun(end + 1, kDecimal);
      kind = TokenKind::kFloat;
    }
    if (end < n_ && Upper(Byte(end)) == 'E') {
      std::size_t exponent = end + 1;
      if (IsAt(exponent, '+') || IsAt(exponent, '-')) ++exponent;
      if (Has(exponent, kDecimal)) {
        end = DigitRun(exponent, kDecimal);
        kind = TokenKind::kFloat;
      }
    }
    Literal(kind, at, end);
    return end;
  }

  // $FF, %1010: the prefix at at counts only with a digit after it.
  // Inlined: generated tables are whole lines of $00, where the call would
  // cost more than the number.
  [[gnu::always_inline]] std::size_t Prefixed(std::size_t at, std::uint8_t bit, TokenKind kind) {
    if (!Has(at + 1, bit)) {
      Significant(Prev::kOther);
      return at + 1;
    }
    const std::size_t end = DigitRun(at + 1, bit);
    Literal(kind, at, end);
    return end;
  }

  // &17 is octal; &begin is the identifier begin.
  std::size_t Ampersand(std::size_t at) {
    if (Has(at + 1, kOctalDigit)) return Prefixed(at, kOctalDigit, TokenKind::kOctal);
    if (WordStartsAt(at + 1)) {
      Significant(Prev::kIdentifier);
      return WordEnd(at + 2);
    }
    Significant(Prev::kOther);
    return at + 1;
  }

  // #13, #$0D, #%1101, #&15; a lone "#" is text.
  std::size_t CharCode(std::size_t at) {
    std::size_t end = at;
    if (Has(at + 1, kDecimal)) {
      end = DigitRun(at + 1, kDecimal);
    } else if (IsAt(at + 1, '$') && Has(at + 2, kHexDigit)) {
      end = DigitRun(at + 2, kHexDigit);
    } else if (IsAt(at + 1, '%') && Has(at + 2, kBinaryDigit)) {
      end = DigitRun(at + 2, kBinaryDigit);
    } else if (IsAt(at + 1, '&') && Has(at + 2, kOctalDigit)) {
      end = DigitRun(at + 2, kOctalDigit);
    }
    if (end == at) {
      Significant(Prev::kOther);
      return at + 1;
    }
    Literal(TokenKind::kCharCode, at, end);
    return end;
  }

  // A quote at at. An odd run of three or more quotes with only blanks
  // after it opens a multi-line string; anything else is a one-line string
  // where '' stands for a quote, ending at the line end if not closed.
  std::size_t String(std::size_t at) {
    std::size_t run = at + 1;
    while (run < n_ && p_[run] == '\'') ++run;
    const std::size_t quotes = run - at;
    if (quotes >= 3 && (quotes & 1) != 0 && SkipBlanks(run) == n_) {
      s_.open = Open::kString;
      s_.quoteRun = quotes < UINT32_MAX ? static_cast<std::uint32_t>(quotes) : UINT32_MAX;
      Literal(TokenKind::kString, at, n_);
      return n_;
    }
    std::size_t end = at + 1;
    while (true) {
      const std::size_t quote = Find(end, '\'');
      if (quote >= n_) {
        end = n_;
        break;
      }
      if (!IsAt(quote + 1, '\'')) {
        end = quote + 1;
        break;
      }
      end = quote + 2;
    }
    Literal(TokenKind::kString, at, end);
    return end;
  }

  // ---- Assembler ----

  // Inside asm ... end only comments and the closing end are Pascal; all
  // other text, blanks at the start of a line included, is assembler.
  // Quoted assembler strings are skipped whole, so a "{" or an end inside
  // one means nothing; so are labels (@@end) and numbers (0E0Dh).
  std::size_t Assembler(std::size_t at) {
    std::size_t from = at;  // start of the assembler text not pushed yet
    while (at < n_) {
      const unsigned char c = Byte(at);
      switch (kByteKind[c]) {
        case kWordByte: {
          const std::size_t end = WordEnd(at + 1);
          if (end - at == 3 && EqualsUpper(std::string_view(p_ + at, 3), "END") &&
              (at == 0 || (p_[at - 1] != '@' && p_[at - 1] != '.' && p_[at - 1] != '&'))) {
            if (from < at) Push(TokenKind::kAsm, from, at);
            Push(TokenKind::kKeyword, at, end);
            s_.inAsm = false;
            s_.context = Context::kNone;
            Significant(Prev::kEnd);
            return end;
          }
          at = end;
          break;
        }
        case kDigitByte:
          at = WordEnd(at + 1);
          break;
        case kOpenBraceByte:
          if (from < at) Push(TokenKind::kAsm, from, at);
          at = from = Brace(at);
          break;
        case kOpenParenByte:
          if (IsAt(at + 1, '*')) {
            if (from < at) Push(TokenKind::kAsm, from, at);
            at = from = Paren(at);
          } else {
            ++at;
          }
          break;
        case kSlashByte:
          if (IsAt(at + 1, '/')) {
            if (from < at) Push(TokenKind::kAsm, from, at);
            Push(TokenKind::kLineComment, at, n_);
            return n_;
          }
          ++at;
          break;
        case kQuoteByte:
          at = at + 1 < n_ ? Find(at + 1, '\'') + 1 : n_;
          break;
        default:
          if (c == '"') {
            at = at + 1 < n_ ? Find(at + 1, '"') + 1 : n_;
          } else {
            ++at;
          }
          break;
      }
    }
    if (at > n_) at = n_;
    if (from < at) Push(TokenKind::kAsm, from, at);
    return at;
  }

  State& s_;
  const char* const p_;
  const std::size_t n_;
  std::vector<Token>& tokens_;
  // Kind of the last token of this line so far; none before the first, so
  // that the caller's earlier tokens are never grown.
  TokenKind lastKind_ = static_cast<TokenKind>(0xFF);
  std::size_t textFrom_ = 0;   // start of the plain text not pushed yet
  bool lineStart_ = true;      // no token but blanks and comments on this line yet
  std::size_t budget_ = SIZE_MAX;  // RunSlice: Code<true> returns once tokens_ holds this many in all
};

PascalLexer::PascalLexer() = default;

void PascalLexer::Reset() {
  state_ = State{};
  state_.nestComments = NestsComments(startMode_);
  resume_ = Resume{};
}

bool IsFreePascalSourceName(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || fileName.find('/', dot) != std::string_view::npos) return false;
  const std::string_view extension = fileName.substr(dot + 1);
  return EqualsUpper(extension, "PP") || EqualsUpper(extension, "LPR");
}

PascalMode DefaultMode(std::string_view fileName, SourceTree tree) {
  if (tree == SourceTree::kFreePascal || IsFreePascalSourceName(fileName)) return PascalMode::kFpc;
  if (tree == SourceTree::kDelphi) return PascalMode::kDelphi;
  const std::size_t dot = fileName.rfind('.');
  const bool include = dot != std::string_view::npos && fileName.find('/', dot) == std::string_view::npos &&
                       EqualsUpper(fileName.substr(dot + 1), "INC");
  return include ? PascalMode::kFpc : PascalMode::kDelphi;
}

void PascalLexer::SwitchMode(PascalMode mode) { state_.nestComments = NestsComments(mode); }

bool ModeNamed(std::string_view name, PascalMode& mode) {
  static constexpr std::pair<std::string_view, PascalMode> kModes[] = {
      {"FPC", PascalMode::kFpc},     {"OBJFPC", PascalMode::kObjfpc},       {"DELPHI", PascalMode::kDelphi},
      {"DELPHIUNICODE", PascalMode::kDelphi}, {"TP", PascalMode::kTp},      {"MACPAS", PascalMode::kMacpas},
      {"ISO", PascalMode::kTp},      {"EXTENDEDPASCAL", PascalMode::kTp},
  };
  for (const auto& [text, value] : kModes) {
    if (EqualsUpper(name, text)) {
      mode = value;
      return true;
    }
  }
  return false;
}

// Lines up to this long are copied and padded; a longer one is rare enough
// to be lexed where it is, and the copy stays small.
constexpr std::size_t kLongestCopied = std::size_t{1} << 16;

void PascalLexer::Lex(std::string_view line, std::vector<Token>& tokens) {
  if (line.size() > kLongestCopied) {
    LineScanner<false>(state_, line, tokens).Run();
    return;
  }
  if (padded_.size() < line.size() + kLexPadding) padded_.resize(line.size() + kLexPadding);
  char* const copy = padded_.data();
  std::memcpy(copy, line.data(), line.size());
  std::memset(copy + line.size(), 0, kLexPadding);
  LineScanner<true>(state_, std::string_view(copy, line.size()), tokens).Run();
}

void PascalLexer::LexPadded(std::string_view line, std::vector<Token>& tokens) {
  LineScanner<true>(state_, line, tokens).Run();
}

void PascalLexer::LexPlain(std::string_view line, std::vector<Token>& tokens) {
  LineScanner<false>(state_, line, tokens).Run();
}

bool PascalLexer::LexSlice(std::string_view line, std::vector<Token>& tokens, std::size_t budget) {
  return LineScanner<false>(state_, line, tokens, resume_).RunSlice(budget, resume_);
}

}  // namespace vtx
