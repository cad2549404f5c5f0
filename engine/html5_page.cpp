// The html5 page writer. The whole page is built in one buffer that the
// writer owns and handed to the PartSink in large pieces: a piece goes out
// at the end of the line that filled it past kPieceSize, and only a line
// that outgrows the buffer is cut. Text is escaped through one table of
// byte rules; runs of bytes that need none are found 16 at a time and
// copied with one memcpy. Each line is first copied behind zero padding:
// the lexer and the escaping scan then need no bound, and short pieces are
// moved as fixed-size blocks.
#include "engine/html5_page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/settings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vtx {
namespace embedded {
extern const std::string_view kStyleSheet;
extern const std::string_view kLineScript;
}  // namespace embedded

std::string_view DefaultStyleSheet() { return embedded::kStyleSheet; }

std::string_view ThemeName(Theme theme) {
  switch (theme) {
    case Theme::kLight:
      return "light";
    case Theme::kDark:
      return "dark";
    case Theme::kAuto:
      break;
  }
  return "auto";
}


namespace {

// Output is handed on once this much is gathered, at a line end.
constexpr std::size_t kPieceSize = std::size_t{1} << 16;
// What the buffer holds; a line whose markup outgrows it goes out in parts.
constexpr std::size_t kBufferSize = 2 * kPieceSize;

// A short text stored in place and padded, so that a fixed-size copy of the
// whole array may always be made and the size then added.
template <std::size_t N>
struct Fixed {
  char text[N] = {};
  std::uint8_t size = 0;
};

template <std::size_t N>
constexpr Fixed<N> MakeFixed(std::string_view s) {
  Fixed<N> f;
  for (std::size_t i = 0; i < s.size() && i < N; ++i) f.text[i] = s[i];
  f.size = static_cast<std::uint8_t>(s.size());
  return f;
}

// What a byte of text becomes. kCopy bytes stand for themselves; a byte from
// 0x80 up starts a UTF-8 sequence that is checked as a whole.
enum class Rule : std::uint8_t { kCopy, kReplace, kSequence };

struct ByteRule {
  Rule rule = Rule::kCopy;
  Fixed<8> text;
};

// The rules of every byte in text (attribute false) or in a double-quoted
// attribute value (attribute true, where the quote needs its reference).
// Control characters other than TAB become their control pictures, U+2400
// plus the code (DEL U+2421): HTML does not allow them as text.
constexpr std::array<ByteRule, 256> MakeRules(bool attribute) {
  std::array<ByteRule, 256> rules{};
  for (unsigned c = 0; c < 0x20; ++c) {
    if (c == '\t') continue;
    rules[c].rule = Rule::kReplace;
    rules[c].text.text[0] = '\xE2';
    rules[c].text.text[1] = '\x90';
    rules[c].text.text[2] = static_cast<char>(0x80 + c);
    rules[c].text.size = 3;
  }
  rules[0x7F] = {Rule::kReplace, MakeFixed<8>("\xE2\x90\xA1")};
  rules['<'] = {Rule::kReplace, MakeFixed<8>("&lt;")};
  rules['>'] = {Rule::kReplace, MakeFixed<8>("&gt;")};
  rules['&'] = {Rule::kReplace, MakeFixed<8>("&amp;")};
  if (attribute) rules['"'] = {Rule::kReplace, MakeFixed<8>("&quot;")};
  for (unsigned c = 0x80; c < 0x100; ++c) rules[c].rule = Rule::kSequence;
  return rules;
}

constexpr std::array<ByteRule, 256> kTextRules = MakeRules(false);
constexpr std::array<ByteRule, 256> kAttributeRules = MakeRules(true);
constexpr Fixed<8> kReplacementCharacter = MakeFixed<8>("\xEF\xBF\xBD");  // U+FFFD

// Index of the first byte of [begin, end) whose rule is not kCopy, or
// end - begin. SSE2 looks at 16 bytes at a time: a signed compare with 0x20
// finds the controls and every byte from 0x80 up in one step.
template <bool kAttribute>
std::size_t FindSpecial(const char* begin, const char* end) {
  const char* p = begin;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i quote = _mm_set1_epi8('"');
  auto specials = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i low = _mm_andnot_si128(_mm_cmpeq_epi8(v, tab), _mm_cmplt_epi8(v, space));
    __m128i hit = _mm_or_si128(_mm_or_si128(low, _mm_cmpeq_epi8(v, del)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, lt),
                                            _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
    if constexpr (kAttribute) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quote));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  if (end - begin >= 16) {
    for (; end - p >= 16; p += 16) {
      const unsigned mask = specials(p);
      if (mask != 0) return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (p == end) return static_cast<std::size_t>(end - begin);
    // The last bytes: the 16 that end the text again, without those
    // already looked at.
    const char* const last = end - 16;
    const unsigned mask = specials(last) >> (p - last);
    if (mask != 0) return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(__builtin_ctz(mask));
    return static_cast<std::size_t>(end - begin);
  }
#endif
  const std::array<ByteRule, 256>& rules = kAttribute ? kAttributeRules : kTextRules;
  for (; p < end; ++p) {
    if (rules[static_cast<unsigned char>(*p)].rule != Rule::kCopy) break;
  }
  return static_cast<std::size_t>(p - begin);
}

// The same for text followed by a byte whose rule is not kCopy (the zero
// padding after a line): no bound is needed, and the offset of the first
// such byte from p is returned.
inline std::size_t FindSpecialPadded(const char* p) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i ltGt = _mm_set1_epi8('>');  // '<' | 2 == '>', and no other byte gives it
  const __m128i two = _mm_set1_epi8(2);
  const __m128i amp = _mm_set1_epi8('&');
  for (std::size_t at = 0;; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i low = _mm_andnot_si128(_mm_cmpeq_epi8(v, tab), _mm_cmplt_epi8(v, space));
    const __m128i hit = _mm_or_si128(_mm_or_si128(low, _mm_cmpeq_epi8(v, del)),
                                     _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, two), ltGt),
                                                  _mm_cmpeq_epi8(v, amp)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#else
  std::size_t at = 0;
  while (kTextRules[static_cast<unsigned char>(p[at])].rule == Rule::kCopy) ++at;
  return at;
#endif
}

// The UTF-8 sequence that starts at a byte from 0x80 up: its length, and
// whether it may stand as it is. A sequence that is not well-formed is one
// U+FFFD for its lead byte and the continuation bytes that fit it (at least
// one byte), as HTML decoders count them. Well-formed C1 controls and
// noncharacters are not allowed either: HTML forbids them in text.
struct Sequence {
  std::size_t length;
  bool allowed;
};

Sequence CheckSequence(const unsigned char* p, const unsigned char* end) {
  const unsigned lead = p[0];
  std::size_t need;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  char32_t code;
  if (lead < 0xC2) {
    return {1, false};  // a continuation byte, or the lead of an overlong form
  } else if (lead < 0xE0) {
    need = 2;
    code = lead & 0x1F;
  } else if (lead < 0xF0) {
    need = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead < 0xF5) {
    need = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (p + i == end) return {i, false};
    const unsigned byte = p[i];
    if (byte < low || byte > high) return {i, false};
    low = 0x80;
    high = 0xBF;
    code = (code << 6) | (byte & 0x3F);
  }
  const bool c1 = code < 0xA0;
  const bool nonCharacter = (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
  return {need, !c1 && !nonCharacter};
}

// The span that opens a token of each kind, indexed by TokenKind; empty for
// kText, which has none.
constexpr std::array<std::string_view, 14> kClassNames = {
    "", "k", "cm", "c1", "cp", "s1", "sc", "mi", "mf", "mh", "mb", "mo", "x", "off"};
static_assert(static_cast<std::size_t>(TokenKind::kInactive) + 1 == kClassNames.size());
static_assert(static_cast<std::size_t>(TokenKind::kComment) == 2 &&
              static_cast<std::size_t>(TokenKind::kHex) == 9);

using SpanOpen = Fixed<24>;

constexpr std::array<SpanOpen, kClassNames.size()> MakeSpanOpens() {
  std::array<SpanOpen, kClassNames.size()> opens{};
  for (std::size_t i = 1; i < kClassNames.size(); ++i) {
    constexpr std::string_view kFront = "<span class=\"";
    std::size_t n = 0;
    for (char c : kFront) opens[i].text[n++] = c;
    for (char c : kClassNames[i]) opens[i].text[n++] = c;
    opens[i].text[n++] = '"';
    opens[i].text[n++] = '>';
    opens[i].size = static_cast<std::uint8_t>(n);
  }
  return opens;
}

constexpr std::array<SpanOpen, kClassNames.size()> kSpanOpens = MakeSpanOpens();

// The end of a token's span by kind: nothing for kText.
constexpr std::array<Fixed<8>, kClassNames.size()> MakeSpanCloses() {
  std::array<Fixed<8>, kClassNames.size()> closes{};
  for (std::size_t i = 1; i < closes.size(); ++i) closes[i] = MakeFixed<8>("</span>");
  return closes;
}

constexpr std::array<Fixed<8>, kClassNames.size()> kSpanCloses = MakeSpanCloses();

// What one page writer keeps from page to page on its thread: the buffer and
// the token vector, so that a run of small pages allocates nothing. A page
// takes them and gives them back when done; a page written meanwhile on the
// same thread (from an observer) simply makes its own.
struct Scratch {
  std::unique_ptr<char[]> buffer;
  std::vector<Token> tokens;
  std::unique_ptr<char[]> line;  // the padded copy of the line being written
  std::size_t lineRoom = 0;      // its size, padding included
};

thread_local std::unique_ptr<Scratch> tSpare;

// The most tokens whose room a thread keeps between pages, and the longest
// padded line.
constexpr std::size_t kKeptTokens = std::size_t{1} << 14;
constexpr std::size_t kKeptLine = std::size_t{1} << 16;

// Copies n bytes to to. Most pieces are short tokens: they are copied with
// fixed-size moves (two that may overlap) rather than a call.
inline void CopyShort(char* to, const char* p, std::size_t n) {
  if (n > 32) {
    std::memcpy(to, p, n);
  } else if (n > 16) {
    std::memcpy(to, p, 16);
    std::memcpy(to + n - 16, p + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, p, 8);
    std::memcpy(to + n - 8, p + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, p, 4);
    std::memcpy(to + n - 4, p + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = p[i];
  }
}

// Puts text through the rules of text or attribute values to out, which is
// a PageBuffer or a Cursor.
template <bool kAttribute, class Out>
void PutEscaped(Out& out, std::string_view text) {
  const std::array<ByteRule, 256>& rules = kAttribute ? kAttributeRules : kTextRules;
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;  // start of the bytes not yet put that stand as they are
  for (;;) {
    p += FindSpecial<kAttribute>(p, end);
    if (p == end) break;
    const ByteRule& rule = rules[static_cast<unsigned char>(*p)];
    if (rule.rule == Rule::kSequence) {
      const Sequence s = CheckSequence(reinterpret_cast<const unsigned char*>(p),
                                       reinterpret_cast<const unsigned char*>(end));
      if (s.allowed) {
        p += s.length;
        continue;
      }
      out.Put(run, static_cast<std::size_t>(p - run));
      out.Put(kReplacementCharacter);
      p += s.length;
    } else {
      // kReplace; the scan passes over every kCopy byte, TAB included.
      out.Put(run, static_cast<std::size_t>(p - run));
      out.Put(rule.text);
      ++p;
    }
    run = p;
  }
  out.Put(run, static_cast<std::size_t>(end - run));
}

// The page as it is being written: a buffer that hands full pieces to out.
// Each Put checks for room; a line whose markup surely fits is written
// through a Cursor instead, which checks nothing.
class PageBuffer {
 public:
  explicit PageBuffer(PartSink& out) : out_(out), scratch_(std::move(tSpare)) {
    if (!scratch_) scratch_ = std::make_unique<Scratch>();
    if (!scratch_->buffer) scratch_->buffer.reset(new char[kBufferSize]);
    data_ = scratch_->buffer.get();
  }
  ~PageBuffer() {
    // A freak line's token vector is not kept for the pages after it.
    if (scratch_->tokens.capacity() > kKeptTokens) {
      std::vector<Token>().swap(scratch_->tokens);
    }
    scratch_->tokens.clear();
    if (scratch_->lineRoom > kKeptLine) {
      scratch_->line.reset();
      scratch_->lineRoom = 0;
    }
    tSpare = std::move(scratch_);
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  std::vector<Token>& tokens() { return scratch_->tokens; }

  // A copy of line followed by kLexPadding zero bytes, valid until the next
  // call.
  std::string_view Padded(std::string_view line) {
    if (scratch_->lineRoom < line.size() + kLexPadding) {
      scratch_->lineRoom = std::max(line.size() + kLexPadding, 2 * scratch_->lineRoom);
      scratch_->line.reset(new char[scratch_->lineRoom]);
    }
    char* const copy = scratch_->line.get();
    std::memcpy(copy, line.data(), line.size());
    std::memset(copy + line.size(), 0, kLexPadding);
    return {copy, line.size()};
  }

  void Put(std::string_view text) { Put(text.data(), text.size()); }
  void Put(const char* p, std::size_t n) {
    if (kBufferSize - used_ < n) {
      PutLarge(p, n);
      return;
    }
    CopyShort(data_ + used_, p, n);
    used_ += n;
  }
  template <std::size_t N>
  void Put(const Fixed<N>& fixed) {
    if (kBufferSize - used_ < N) Flush();
    std::memcpy(data_ + used_, fixed.text, N);
    used_ += fixed.size;
  }

  // Room for n bytes, n at most kPieceSize, at the returned address; what
  // was written there is taken with Commit.
  char* Reserve(std::size_t n) {
    if (kBufferSize - used_ < n) Flush();
    return data_ + used_;
  }
  void Commit(const char* end) { used_ = static_cast<std::size_t>(end - data_); }

  // The markup since the last EndLine, or the part of it not handed on.
  std::string_view Line() const { return {data_ + lineStart_, used_ - lineStart_}; }
  // Ends a line: hands the gathered output on once it is a piece.
  void EndLine() {
    if (used_ >= kPieceSize) Flush();
    lineStart_ = used_;
  }
  void Flush() {
    if (used_ > 0) out_.WritePart(std::string_view(data_, used_));
    used_ = 0;
    lineStart_ = 0;
  }

 private:
  [[gnu::noinline]] void PutLarge(const char* p, std::size_t n) {
    Flush();
    if (n >= kPieceSize) {
      out_.WritePart(std::string_view(p, n));
      return;
    }
    std::memcpy(data_, p, n);
    used_ = n;
  }

  PartSink& out_;
  std::unique_ptr<Scratch> scratch_;
  char* data_;
  std::size_t used_ = 0;
  std::size_t lineStart_ = 0;
};

// Writes through a bare pointer into room reserved beforehand. A local
// object whose address never escapes, so the pointer stays in a register
// instead of being read back after every byte stored.
struct Cursor {
  char* to;
  void Put(std::string_view text) { Put(text.data(), text.size()); }
  void Put(const char* p, std::size_t n) {
    CopyShort(to, p, n);
    to += n;
  }
  template <std::size_t N>
  void Put(const Fixed<N>& fixed) {
    if constexpr (N > kShortFixed) {
      // A line start is long only once its number has many digits.
      std::memcpy(to, fixed.text, kShortFixed);
      if (fixed.size > kShortFixed) std::memcpy(to + kShortFixed, fixed.text + kShortFixed, N - kShortFixed);
    } else {
      std::memcpy(to, fixed.text, N);
    }
    to += fixed.size;
  }
  static constexpr std::size_t kShortFixed = 64;
  // A short piece of a padded line is moved as one block of this size,
  // whatever its length.
  static constexpr std::size_t kOverCopy = 32;
};

// Puts text and the line end it needs to stand on lines of its own.
void PutBlock(PageBuffer& page, std::string_view text) {
  page.Put(text);
  if (!text.empty() && text.back() != '\n') page.Put("\n");
}

void PutHead(PageBuffer& page, std::string_view title, std::string_view heading,
             const Html5Options& options, const Html5Extras& extras) {
  page.Put("<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"");
  page.Put(ThemeName(options.theme));
  page.Put(
      "\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"Velltext ");
  PutEscaped<true>(page, kVersion);
  page.Put("\">\n<title>");
  PutEscaped<false>(page, title);
  page.Put("</title>\n");
  if (options.cssUrl.empty()) {
    page.Put("<style>\n");
    PutBlock(page, embedded::kStyleSheet);
    page.Put("</style>\n");
  } else {
    page.Put("<link rel=\"stylesheet\" href=\"");
    PutEscaped<true>(page, options.cssUrl);
    page.Put("\">\n");
  }
  page.Put("</head>\n<body>\n");
  PutBlock(page, extras.bar);
  if (options.header) {
    page.Put("<h1 class=\"vt-path\">");
    if (extras.heading.empty()) {
      PutEscaped<false>(page, heading);
    } else {
      page.Put(extras.heading);
    }
    page.Put("</h1>\n");
  }
  page.Put("<main id=\"vt-main\"><div class=\"highlight\" style=\"--vt-tab-size:");
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, options.tabSize);
  (void)ec;  // an unsigned always fits
  page.Put(std::string(digits, end));
  page.Put("\"><pre><code>");
}

void PutFoot(PageBuffer& page, const Html5Options& options, const Html5Extras& extras) {
  page.Put("</code></pre></div></main>\n");
  if (options.footer) {
    page.Put("<footer class=\"vt-footer\">Converted to HTML by <a href=\"");
    PutEscaped<true>(page, kMakerUrl);
    page.Put("\">Velltext</a> ");
    PutEscaped<false>(page, kVersion);
    page.Put(", the Pascal source highlighter.</footer>\n");
  }
  page.Put("<script>\n");
  PutBlock(page, embedded::kLineScript);
  page.Put("</script>\n");
  PutBlock(page, extras.scripts);
  page.Put("</body>\n</html>\n");
}

// The opening of a line element: its anchor and the line-number link, which
// holds no text (the sheet draws the number from its data-n) so that it is
// never copied with the code. The number stands in three places; going to
// the next line changes its last digits there in place, and only a number
// that grows a digit builds the text again.
// Lines come in blocks of this many, each a span of its own: a big page is
// ready sooner when the browser lays out only the blocks in view.
constexpr std::int64_t kBlockLines = 64;
constexpr char kBlockOpen[] = "<span class=\"vt-blk\">";
constexpr char kBlockBetween[] = "</span><span class=\"vt-blk\">";

class LineStart {
 public:
  LineStart() { Build(1); }

  const Fixed<144>& text() const { return text_; }

  void Next() {
    for (std::size_t i = digits_; i-- > 0;) {
      char& d = text_.text[places_[0] + i];
      if (d != '9') {
        const char next = static_cast<char>(d + 1);
        for (std::size_t place : places_) text_.text[place + i] = next;
        ++number_;
        return;
      }
      for (std::size_t place : places_) text_.text[place + i] = '0';
    }
    Build(number_ + 1);
  }

 private:
  void Build(std::int64_t number) {
    number_ = number;
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    (void)ec;  // an int64 always fits
    digits_ = static_cast<std::size_t>(end - digits);
    std::size_t n = 0;
    auto put = [&](std::string_view part) {
      for (char c : part) text_.text[n++] = c;
    };
    put("<span id=\"L");
    places_[0] = n;
    put({digits, digits_});
    put("\"><a href=\"#L");
    places_[1] = n;
    put({digits, digits_});
    // A way to link to the line, not a stop of the keyboard: thousands of
    // them would stand between a reader and the code's own links. The
    // number is an attribute the sheet draws, never text a copy takes.
    put("\" tabindex=\"-1\" aria-hidden=\"true\" data-n=\"");
    places_[2] = n;
    put({digits, digits_});
    put("\"></a>");
    text_.size = static_cast<std::uint8_t>(n);
  }

  Fixed<144> text_;
  std::int64_t number_ = 0;
  std::size_t digits_ = 0;
  std::size_t places_[3] = {};
};

// The most room a line's markup can take: each byte of text becomes at most
// 5 ("&amp;"), each token adds its span, and kLineSlack covers the line
// start, the line end and what fixed-size copies store past their end.
constexpr std::size_t kMaxGrowth = 5;
constexpr std::size_t kTokenMarkup = sizeof(SpanOpen::text) + 7;  // with "</span>"
constexpr std::size_t kLineSlack = sizeof(Fixed<144>::text) + Cursor::kOverCopy + 8;

// Writes the text of one line token by token. Only the tokens' lengths are
// used, each cut to what is left of the line, and whatever they leave
// uncovered is written as plain text by Finish: so every byte of the line is
// written once, in order, whatever the lexer gave. Tokens may come in
// several batches (the slices of a very long line). For the lines written
// through the checked buffer; the others take PutPaddedLine.
template <class Out>
class LineText {
 public:
  LineText(Out& out, std::string_view line)
      : out_(out),
        data_(line.data()),
        end_(line.data() + line.size()),
        size_(line.size()),
        // Where the next byte that needs escaping is: tokens before it are
        // copied as they are, and the line is scanned 16 bytes at a time,
        // not token by token.
        special_(FindSpecial<false>(data_, end_)) {}

  void Put(const std::vector<Token>& tokens) {
    for (const Token& token : tokens) {
      const std::size_t left = size_ - pos_;
      const std::size_t length = token.length < left ? token.length : left;
      if (length == 0) continue;
      const auto kind = static_cast<std::size_t>(token.kind);
      if (kind == 0 || kind >= kSpanOpens.size()) {
        PutText(length);
      } else {
        out_.Put(kSpanOpens[kind]);
        PutText(length);
        out_.Put(std::string_view("</span>"));
      }
    }
  }

  // The rest of the line, then the end of its element.
  void Finish(bool ended) {
    if (pos_ < size_) PutText(size_ - pos_);
    out_.Put(ended ? std::string_view("\n</span>") : std::string_view("</span>"));
  }

 private:
  void PutText(std::size_t length) {
    const std::size_t stop = pos_ + length;
    if (stop <= special_) {
      out_.Put(data_ + pos_, length);
    } else {
      PutEscaped<false>(out_, std::string_view(data_ + pos_, length));
      special_ = stop + FindSpecial<false>(data_ + stop, end_);
    }
    pos_ = stop;
  }

  Out& out_;
  const char* const data_;
  const char* const end_;
  const std::size_t size_;
  std::size_t special_;
  std::size_t pos_ = 0;
};

// The line element of line: its start, its tokens, its line end if ended.
template <class Out>
void PutLine(Out& out, const Fixed<144>& start, std::string_view line,
             const std::vector<Token>& tokens, bool ended) {
  out.Put(start);
  LineText<Out> text(out, line);
  text.Put(tokens);
  text.Finish(ended);
}

// The same for a line followed by kLexPadding zero bytes, through a cursor
// with room for the line's worst case: the padding ends every scan for a
// byte to escape, every piece of text up to 32 bytes is one fixed-size
// copy, and a token's span tags are stored whatever its kind (those of
// kText, or of a token cut to nothing, have length 0), so a token costs
// no branch on its kind.
void PutPaddedLine(Cursor& out, const Fixed<144>& start, std::string_view line,
                   const std::vector<Token>& tokens, bool ended) {
  out.Put(start);
  const char* const data = line.data();
  const std::size_t size = line.size();
  std::size_t special = FindSpecialPadded(data);  // the next byte to escape, or size
  std::size_t pos = 0;
  char* to = out.to;
  auto putText = [&](std::size_t length) {
    const std::size_t stop = pos + length;
    if (stop <= special) {
      if (length <= Cursor::kOverCopy) {
        std::memcpy(to, data + pos, Cursor::kOverCopy);
        to += length;
      } else {
        std::memcpy(to, data + pos, length);
        to += length;
      }
    } else {
      Cursor escaped{to};
      PutEscaped<false>(escaped, std::string_view(data + pos, length));
      to = escaped.to;
      special = stop + FindSpecialPadded(data + stop);
    }
    pos = stop;
  };
  for (const Token& token : tokens) {
    const std::size_t left = size - pos;
    const std::size_t length = token.length < left ? token.length : left;
    const auto kind = static_cast<std::size_t>(token.kind);
    const std::size_t tag = (length == 0 || kind >= kSpanOpens.size()) ? 0 : kind;
    std::memcpy(to, kSpanOpens[tag].text, sizeof(SpanOpen::text));
    to += kSpanOpens[tag].size;
    putText(length);
    std::memcpy(to, kSpanCloses[tag].text, sizeof(kSpanCloses[tag].text));
    to += kSpanCloses[tag].size;
  }
  if (pos < size) putText(size - pos);
  out.to = to;
  out.Put(ended ? std::string_view("\n</span>") : std::string_view("</span>"));
}

// Lines longer than this are lexed and written in slices of kSliceTokens
// tokens, so that a huge line (a minified or generated file) never has all
// its tokens in memory at once.
constexpr std::size_t kSliceLine = kLongLine;
constexpr std::size_t kSliceTokens = std::size_t{1} << 14;

template <class Out>
void PutLongLine(Out& out, const Fixed<144>& start, PascalLexer& lexer, std::string_view line,
                 std::vector<Token>& tokens, bool ended) {
  out.Put(start);
  LineText<Out> text(out, line);
  for (bool done = false; !done;) {
    tokens.clear();
    done = lexer.LexSlice(line, tokens, kSliceTokens);
    text.Put(tokens);
  }
  text.Finish(ended);
}

// The most a link's tags take besides its address: the opening tag up to
// the address, its end and the closing tag.
constexpr std::size_t kLinkMarkup = 40;

// The opening tag of a link of each kind, up to its href value.
std::string_view LinkOpen(CodeLink::Kind kind) {
  switch (kind) {
    case CodeLink::Kind::kDeclaration:
      return "<a class=\"vt-def\" href=\"";
    case CodeLink::Kind::kFile:
      return "<a class=\"vt-file\" href=\"";
    case CodeLink::Kind::kReference:
      break;
  }
  return "<a class=\"vt-ref\" href=\"";
}

// A line with links: written through the checked buffer, since the hrefs
// make its size unknown beforehand. A link is cut to the token it starts
// in, so that the elements always nest; one that starts before the end of
// the link before it is left out.
template <class Out>
void PutLinkedLine(Out& out, const Fixed<144>& start, std::string_view line,
                   const std::vector<Token>& tokens, const std::vector<CodeLink>& links, bool ended) {
  out.Put(start);
  std::size_t pos = 0;
  std::size_t next = 0;  // the first link not yet written or passed over
  auto putRange = [&](std::size_t from, std::size_t to) {
    // Bytes [from, to) of one token, with the links that start inside.
    while (from < to) {
      while (next < links.size() && (links[next].begin < from || links[next].length == 0)) ++next;
      if (next == links.size() || links[next].begin >= to) {
        PutEscaped<false>(out, line.substr(from, to - from));
        return;
      }
      const CodeLink& link = links[next++];
      PutEscaped<false>(out, line.substr(from, link.begin - from));
      const std::size_t end = link.begin + std::min(link.length, to - link.begin);
      out.Put(LinkOpen(link.kind));
      PutEscaped<true>(out, link.href);
      out.Put(std::string_view("\">"));
      PutEscaped<false>(out, line.substr(link.begin, end - link.begin));
      out.Put(std::string_view("</a>"));
      from = end;
    }
  };
  for (const Token& token : tokens) {
    const std::size_t left = line.size() - pos;
    const std::size_t length = token.length < left ? token.length : left;
    if (length == 0) continue;
    const auto kind = static_cast<std::size_t>(token.kind);
    if (kind == 0 || kind >= kSpanOpens.size()) {
      putRange(pos, pos + length);
    } else {
      out.Put(kSpanOpens[kind]);
      putRange(pos, pos + length);
      out.Put(std::string_view("</span>"));
    }
    pos += length;
  }
  if (pos < line.size()) putRange(pos, line.size());
  out.Put(ended ? std::string_view("\n</span>") : std::string_view("</span>"));
}

}  // namespace

bool WriteHtml5Page(PascalLexer& lexer, LineSource& source, PartSink& out, std::string_view title,
                    std::string_view heading, bool& stop, const Html5Options& options,
                    LineObserver* observer, const Html5Extras& extras) {
  lexer.Reset();
  PageBuffer page(out);
  PutHead(page, title, heading, options, extras);
  page.EndLine();

  std::vector<Token>& tokens = page.tokens();
  std::vector<CodeLink> links;
  std::size_t nextSwitch = 0;  // into extras.modeSwitches
  LineStart lineStart;
  std::string_view line;
  std::int64_t lines = 0;
  for (std::int64_t index = 0; source.ReadLine(line); ++index) {
    if (index % kBlockLines == 0) {
      // A block of lines the browser may leave unlaid while it is out of
      // view. Between lines, so that no line's markup holds it.
      page.Put(index == 0 ? std::string_view(kBlockOpen) : std::string_view(kBlockBetween));
      page.EndLine();
    }
    const bool ended = source.LastLineEnded();
    if (extras.decorator) extras.decorator->LineText(index, line);
    if (line.size() > kSliceLine) {
      PutLongLine(page, lineStart.text(), lexer, line, tokens, ended);
    } else {
      tokens.clear();
      const std::string_view padded = page.Padded(line);
      lexer.LexPadded(padded, tokens);
      if (extras.decorator) {
        links.clear();
        extras.decorator->LinksOf(index, line, tokens, links);
        extras.decorator->Recolour(tokens);
      }
      // A line is written unchecked where its worst case surely fits in a
      // piece (which is every line but the very long ones).
      const bool small = line.size() <= kPieceSize && tokens.size() <= kPieceSize;
      const std::size_t worst =
          small ? line.size() * kMaxGrowth + tokens.size() * kTokenMarkup + kLineSlack : kBufferSize;
      if (!links.empty()) {
        // Each link adds its tags and its escaped address.
        std::size_t linked = worst;
        for (const CodeLink& link : links) linked += link.href.size() * 6 + kLinkMarkup;
        if (small && linked <= kPieceSize) {
          Cursor cursor{page.Reserve(linked)};
          PutLinkedLine(cursor, lineStart.text(), line, tokens, links, ended);
          page.Commit(cursor.to);
        } else {
          PutLinkedLine(page, lineStart.text(), line, tokens, links, ended);
        }
        links.clear();
      } else if (worst <= kPieceSize) {
        Cursor cursor{page.Reserve(worst)};
        PutPaddedLine(cursor, lineStart.text(), padded, tokens, ended);
        page.Commit(cursor.to);
      } else {
        PutLine(page, lineStart.text(), line, tokens, ended);
      }
    }
    // Ready the next number now, long before its text is read again.
    lineStart.Next();
    while (nextSwitch < extras.modeSwitches.size() && extras.modeSwitches[nextSwitch].line <= index) {
      lexer.SwitchMode(extras.modeSwitches[nextSwitch++].mode);
    }
    if (observer) observer->OnLine(index, line, page.Line(), stop);
    if (stop) {
      page.Flush();
      return false;
    }
    page.EndLine();
    lines = index + 1;
  }
  if (lines > 0) page.Put(std::string_view("</span>"));
  PutFoot(page, options, extras);
  page.Flush();
  return true;
}

}  // namespace vtx
