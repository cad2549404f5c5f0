// Line highlighter. The scanner works on views of the line and appends to
// one output buffer; comment text is copied in runs up to its closing
// delimiter, since nothing inside a block comment is looked at but that.
#include "engine/highlighter.h"

#include <cstring>

#include "engine/scan.h"

namespace vtx {
namespace {

constexpr int IndexOf(std::string_view word) {
  for (std::size_t i = 0; i < ReservedWords.size(); ++i) {
    if (ReservedWords[i] == word) return static_cast<int>(i);
  }
  return -1;
}

constexpr int kAsm = IndexOf("ASM");
constexpr int kEnd = IndexOf("END");
constexpr int kProperty = IndexOf("PROPERTY");
static_assert(kAsm >= 0 && kEnd >= 0 && kProperty >= 0);

constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

void Append(std::string& out, std::string_view text) { out.append(text.data(), text.size()); }

// Appends to a string through a raw pointer: the string is grown ahead in
// large steps and cut back to what was written when the Emitter goes, which
// keeps the per-token cost of std::string::append out of the hot loop.
class Emitter {
 public:
  Emitter(std::string& out, std::size_t expected, PartSink* parts = nullptr)
      : out_(out), parts_(parts), used_(out.size()) {
    if (parts_ && expected > kPartSize) expected = kPartSize;
    out_.resize(used_ + expected);
    base_ = out_.data();
    limit_ = out_.size();
  }
  ~Emitter() { out_.resize(used_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void Put(char c) {
    Room(1);
    base_[used_++] = c;
  }
  void Put(std::string_view text) {
    const std::size_t n = text.size();
    Room(n);
    char* to = base_ + used_;
    const char* from = text.data();
    // Most pieces are tags and short words: copy them with fixed-size moves
    // (two that may overlap) rather than a call.
    if (n > 16 && n <= 32) {
      std::memcpy(to, from, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
    used_ += n;
  }
  // text with each byte through TranslateChar.
  void PutTranslated(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
      const std::size_t run = scan::FindEntity(p, end);
      Put(std::string_view(p, run));
      p += run;
      if (p == end) return;
      Put(detail::kEntityText[static_cast<unsigned char>(*p)]);
      ++p;
    }
  }

 private:
  void Room(std::size_t n) {
    if (limit_ - used_ < n) Grow(n);
  }
  [[gnu::noinline]] void Grow(std::size_t n) {
    if (parts_ && used_ > 0 && used_ + n > kPartSize) {
      parts_->WritePart(std::string_view(base_, used_));
      used_ = 0;
      if (limit_ >= n) return;
    }
    const std::size_t want = used_ + n;
    out_.resize(want > 2 * limit_ ? want : 2 * limit_);
    base_ = out_.data();
    limit_ = out_.size();
  }

  std::string& out_;
  PartSink* parts_;
  char* base_;
  std::size_t used_;
  std::size_t limit_;
};

}  // namespace

void AppendTranslated(std::string_view text, std::string& out) {
  Emitter emit(out, text.size());
  emit.PutTranslated(text);
}

void Highlighter::ScanSeparators(std::string_view line, std::size_t& position, std::string& out) {
  // Character by character, exactly as the token rules read; AppendLine is
  // the fast form of the same rules and is checked against this one.
  const std::size_t n = line.size();
  HighlightState& s = state_;
  const TagSet& t = *tags_;
  std::size_t pos = position;
  for (; pos < n; ++pos) {
    const auto c = static_cast<unsigned char>(line[pos]);
    const bool blockOpen = s.InBraceComment || s.InParenComment;
    if (!blockOpen && !IsSeparator(c)) break;
    if (s.InCharConst && !IsDigit(c)) {
      Append(out, t.StrEnd);
      s.InCharConst = false;
    }
    const bool hasNext = pos + 1 < n;
    const bool plain = !s.InString && !s.InBraceComment && !s.InParenComment;
    if (plain && hasNext && c == '/' && line[pos + 1] == '/') {
      Append(out, t.CommentStart);
      AppendTranslated(line.substr(pos), out);
      Append(out, t.CommentEnd);
      pos = n;
      break;
    }
    if (plain && hasNext && c == '(' && line[pos + 1] == '*') {
      Append(out, t.CommentStart);
      out += '(';
      s.InParenComment = true;
      continue;
    }
    if (pos > 0 && !s.InString && !s.InBraceComment && s.InParenComment && line[pos - 1] == '*' &&
        c == ')') {
      out += ')';
      Append(out, t.CommentEnd);
      s.InParenComment = false;
      continue;
    }
    const bool blockNow = s.InBraceComment || s.InParenComment;
    if (c == '\'' && !blockNow) {
      if (s.InString) {
        out += '\'';
        Append(out, t.StrEnd);
      } else {
        Append(out, t.StrStart);
        out += '\'';
      }
      s.InString = !s.InString;
    } else if (c == '#' && !blockNow && !s.InString) {
      Append(out, t.StrStart);
      out += '#';
      s.InCharConst = true;
    } else if (c == '{' && !blockNow && !s.InString) {
      Append(out, t.CommentStart);
      out += '{';
      s.InBraceComment = true;
    } else if (c == '}' && s.InBraceComment && !s.InString && !s.InParenComment) {
      out += '}';
      Append(out, t.CommentEnd);
      s.InBraceComment = false;
    } else if (c == ';' && !blockNow && !s.InString) {
      out += ';';
      s.InProperty = false;
    } else {
      Append(out, TranslateChar(c));
    }
  }
  position = pos;
}

namespace {

// Appends a word that is marked: the reserved word ReservedWords[index], or a
// property directive when index is negative. Such words hold only letters
// and dots, so their text needs no translation.
void AppendMarkedWord(std::string_view word, int index, HighlightState& s, const TagSet& t,
                      Emitter& out) {
  if (index == kEnd && s.InAsm) {
    out.Put(t.AsmEnd);
    s.InAsm = false;
  }
  out.Put(t.KWStart);
  out.Put(word);
  out.Put(t.KWEnd);
  if (index == kAsm) {
    out.Put(t.AsmStart);
    s.InAsm = true;
  } else if (index == kProperty) {
    s.InProperty = true;
  }
}

}  // namespace

namespace {

// Index of the ")" that closes a paren-star comment searched from pos: the
// first ")" right after a "*" (which may be the "*" of the opening "(*").
std::size_t FindParenClose(std::string_view line, std::size_t pos) {
  const char* data = line.data();
  const std::size_t n = line.size();
  while (pos < n) {
    const void* hit = std::memchr(data + pos, ')', n - pos);
    if (!hit) return n;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (at > 0 && data[at - 1] == '*') return at;
    pos = at + 1;
  }
  return n;
}

std::size_t FindByte(std::string_view line, std::size_t pos, char c) {
  const void* hit = std::memchr(line.data() + pos, c, line.size() - pos);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - line.data()) : line.size();
}

}  // namespace

void Highlighter::AppendLine(std::string_view line, std::string& out, PartSink* parts) {
  // The same rules as NextToken and ClassifyWord, in one pass: comment and
  // string text is copied up to its closing delimiter, and in code the bytes
  // that stand for themselves are copied in runs, flushed only where a tag or
  // an entity has to go in between.
  const char* const data = line.data();
  const std::size_t n = line.size();
  HighlightState& s = state_;
  const TagSet& t = *tags_;
  std::size_t pos = 0;
  Emitter emit(out, n + 32, parts);

  while (pos < n) {
    if (s.InBraceComment) {
      const std::size_t end = FindByte(line, pos, '}');
      emit.PutTranslated(std::string_view(data + pos, end - pos));
      if (end == n) return;
      emit.Put('}');
      emit.Put(t.CommentEnd);
      s.InBraceComment = false;
      pos = end + 1;
      continue;
    }
    if (s.InParenComment) {
      const std::size_t end = FindParenClose(line, pos);
      emit.PutTranslated(std::string_view(data + pos, end - pos));
      if (end == n) return;
      emit.Put(')');
      emit.Put(t.CommentEnd);
      s.InParenComment = false;
      pos = end + 1;
      continue;
    }
    if (s.InString) {
      // Words and separators alike are plain text until the closing quote.
      const std::size_t end = FindByte(line, pos, '\'');
      emit.PutTranslated(std::string_view(data + pos, end - pos));
      if (end == n) return;
      emit.Put('\'');
      emit.Put(t.StrEnd);
      s.InString = false;
      pos = end + 1;
      continue;
    }

    // Code. [pending, pos) is output that equals its input and is not yet
    // appended.
    std::size_t pending = pos;
    auto flush = [&](std::size_t upTo) { emit.Put(std::string_view(data + pending, upTo - pending)); };
    bool modeChanged = false;
    while (pos < n && !modeChanged) {
      const auto c = static_cast<unsigned char>(data[pos]);
      const std::uint8_t klass = detail::kByteClass[c];
      if (!(klass & detail::kSeparator)) {
        const std::size_t start = pos;
        std::uint8_t seen = klass;
        for (++pos; pos < n; ++pos) {
          const std::uint8_t k = detail::kByteClass[static_cast<unsigned char>(data[pos])];
          if (k & detail::kSeparator) break;
          seen |= k;
        }
        const std::string_view word = std::string_view(data + start, pos - start);
        if (seen & detail::kEntity) {
          // A word holding a translated character matches no entry.
          flush(start);
          emit.PutTranslated(word);
          pending = pos;
        } else if (const int index = ReservedWordIndex(word);
                   index >= 0 || (s.InProperty && IsPropertyDirective(word))) {
          flush(start);
          AppendMarkedWord(word, index, s, t, emit);
          pending = pos;
        }
        continue;
      }
      // Any separator ends a character constant: it is never a digit.
      if (s.InCharConst) {
        flush(pos);
        emit.Put(t.StrEnd);
        s.InCharConst = false;
        pending = pos;
      }
      constexpr std::uint8_t kPlainMask = detail::kPlainSeparator | detail::kEntity;
      if ((klass & kPlainMask) == detail::kPlainSeparator) {
        // Indentation, operators and punctuation: stay in the pending run.
        do {
          ++pos;
        } while (pos < n &&
                 (detail::kByteClass[static_cast<unsigned char>(data[pos])] & kPlainMask) ==
                     detail::kPlainSeparator);
        continue;
      }
      flush(pos);
      const bool hasNext = pos + 1 < n;
      switch (c) {
        case '\'':
          emit.Put(t.StrStart);
          emit.Put('\'');
          s.InString = true;
          modeChanged = true;
          break;
        case '#':
          emit.Put(t.StrStart);
          emit.Put('#');
          s.InCharConst = true;
          break;
        case '{':
          emit.Put(t.CommentStart);
          emit.Put('{');
          s.InBraceComment = true;
          modeChanged = true;
          break;
        case ';':
          emit.Put(';');
          s.InProperty = false;
          break;
        case '/':
          if (hasNext && data[pos + 1] == '/') {
            emit.Put(t.CommentStart);
            emit.PutTranslated(std::string_view(data + pos, n - pos));
            emit.Put(t.CommentEnd);
            return;
          }
          emit.Put('/');
          break;
        case '(':
          if (hasNext && data[pos + 1] == '*') {
            emit.Put(t.CommentStart);
            emit.Put('(');
            s.InParenComment = true;
            modeChanged = true;
          } else {
            emit.Put('(');
          }
          break;
        default:  // a separator with an entity: "<" or ">"
          emit.Put(detail::kEntityText[c]);
          break;
      }
      ++pos;
      pending = pos;
    }
    if (!modeChanged) flush(pos);
  }
}

std::string Highlighter::HighlightLine(std::string_view line) {
  std::string out;
  out.reserve(line.size() + line.size() / 4 + 16);
  AppendLine(line, out);
  return out;
}

void Highlighter::NextToken(std::string_view line, std::size_t& position, std::string& separators,
                            std::string& word) {
  separators.clear();
  word.clear();
  if (position >= line.size()) return;
  ScanSeparators(line, position, separators);
  const std::size_t start = position;
  while (position < line.size() && !IsSeparator(static_cast<unsigned char>(line[position]))) {
    ++position;
  }
  AppendTranslated(line.substr(start, position - start), word);
}

std::string Highlighter::ClassifyWord(std::string_view word) {
  // A translated word holds "&" where it held a translated character, so it
  // matches no entry, just as the raw word would not.
  std::string out;
  if (!state_.InString && !word.empty()) {
    const int index = ReservedWordIndex(word);
    if (index >= 0 || (state_.InProperty && IsPropertyDirective(word))) {
      Emitter emit(out, word.size() + 16);
      AppendMarkedWord(word, index, state_, *tags_, emit);
      return out;
    }
  }
  out.assign(word);
  return out;
}

std::string Highlighter::HighlightLineByTokens(std::string_view line) {
  std::string result;
  std::string separators;
  std::string word;
  std::size_t position = 0;
  for (;;) {
    NextToken(line, position, separators, word);
    if (separators.empty() && word.empty()) return result;
    result += separators;
    result += ClassifyWord(word);
  }
}

}  // namespace vtx
