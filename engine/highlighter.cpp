// Line highlighter. The scanner works on views of the line and appends to
// one output buffer; comment text is copied in runs up to its closing
// delimiter, since nothing inside a block comment is looked at but that.
#include "engine/highlighter.h"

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

}  // namespace

void AppendTranslated(std::string_view text, std::string& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (HasEntity(c)) {
      out.append(text.data() + start, i - start);
      Append(out, detail::kEntityText[c]);
      start = i + 1;
    }
  }
  out.append(text.data() + start, text.size() - start);
}

void Highlighter::ScanSeparators(std::string_view line, std::size_t& position, std::string& out) {
  const std::size_t n = line.size();
  HighlightState& s = state_;
  const TagSet& t = *tags_;
  std::size_t pos = position;

  while (pos < n) {
    if (s.InBraceComment) {
      // Everything up to the first "}" is comment text.
      std::size_t end = pos;
      while (end < n && line[end] != '}') ++end;
      AppendTranslated(line.substr(pos, end - pos), out);
      pos = end;
      if (pos == n) break;
      out += '}';
      Append(out, t.CommentEnd);
      s.InBraceComment = false;
      ++pos;
      continue;
    }
    if (s.InParenComment) {
      // Up to the ")" of the first "*)"; the "*" of the opening "(*" counts.
      std::size_t end = pos;
      while (end < n && !(line[end] == ')' && end > 0 && line[end - 1] == '*')) ++end;
      AppendTranslated(line.substr(pos, end - pos), out);
      pos = end;
      if (pos == n) break;
      out += ')';
      Append(out, t.CommentEnd);
      s.InParenComment = false;
      ++pos;
      continue;
    }

    const auto c = static_cast<unsigned char>(line[pos]);
    if (!IsSeparator(c)) break;

    if (s.InCharConst && !IsDigit(c)) {
      Append(out, t.StrEnd);
      s.InCharConst = false;
    }
    const bool hasNext = pos + 1 < n;
    if (!s.InString && hasNext && c == '/' && line[pos + 1] == '/') {
      Append(out, t.CommentStart);
      AppendTranslated(line.substr(pos), out);
      Append(out, t.CommentEnd);
      pos = n;
      break;
    }
    if (!s.InString && hasNext && c == '(' && line[pos + 1] == '*') {
      Append(out, t.CommentStart);
      out += '(';
      s.InParenComment = true;
      ++pos;
      continue;
    }
    switch (c) {
      case '\'':
        if (s.InString) {
          out += '\'';
          Append(out, t.StrEnd);
        } else {
          Append(out, t.StrStart);
          out += '\'';
        }
        s.InString = !s.InString;
        break;
      case '#':
        if (!s.InString) {
          Append(out, t.StrStart);
          s.InCharConst = true;
        }
        out += '#';
        break;
      case '{':
        if (!s.InString) {
          Append(out, t.CommentStart);
          s.InBraceComment = true;
        }
        out += '{';
        break;
      case ';':
        if (!s.InString) s.InProperty = false;
        out += ';';
        break;
      default:
        Append(out, TranslateChar(c));
        break;
    }
    ++pos;
  }
  position = pos;
}

namespace {

// Classifies word and appends it; translated says whether word already went
// through TranslateChar. A word holding a translated character matches no
// entry, and neither does the raw word it came from, so matching on either
// form gives the same answer.
void AppendClassified(std::string_view word, bool translated, HighlightState& s, const TagSet& t,
                      std::string& out) {
  auto appendWord = [&] {
    if (translated) {
      Append(out, word);
    } else {
      AppendTranslated(word, out);
    }
  };
  if (s.InString || word.empty()) {
    appendWord();
    return;
  }
  const int index = ReservedWordIndex(word);
  if (index >= 0) {
    if (index == kEnd && s.InAsm) {
      Append(out, t.AsmEnd);
      s.InAsm = false;
    }
    Append(out, t.KWStart);
    Append(out, word);  // letters only: nothing to translate
    Append(out, t.KWEnd);
    if (index == kAsm) {
      Append(out, t.AsmStart);
      s.InAsm = true;
    } else if (index == kProperty) {
      s.InProperty = true;
    }
    return;
  }
  if (s.InProperty && IsPropertyDirective(word)) {
    Append(out, t.KWStart);
    Append(out, word);
    Append(out, t.KWEnd);
    return;
  }
  appendWord();
}

}  // namespace

void Highlighter::AppendWord(std::string_view raw, std::string& out) {
  AppendClassified(raw, /*translated=*/false, state_, *tags_, out);
}

void Highlighter::AppendLine(std::string_view line, std::string& out) {
  const std::size_t n = line.size();
  std::size_t pos = 0;
  while (pos < n) {
    ScanSeparators(line, pos, out);
    const std::size_t start = pos;
    while (pos < n && !IsSeparator(static_cast<unsigned char>(line[pos]))) ++pos;
    if (pos > start) AppendWord(line.substr(start, pos - start), out);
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
  std::string out;
  AppendClassified(word, /*translated=*/true, state_, *tags_, out);
  return out;
}

}  // namespace vtx
