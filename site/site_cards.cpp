/*
 * Gathers, for a chosen set of declarations, the source line and nearby comment of each, and packs
 * them into one string. Want sorts the declarations by line and resets the state; Line then takes
 * the page's lines in ascending order, moving one cursor through that list while holding the
 * comment text seen just above. Each note stores just two end offsets into the shared string, so a
 * note begins where the one before it ends, and indexing, saving and loading all rest on that.
 * Load replaces the notes and detaches the outline, after which Line does nothing until Want is
 * called again.
 */
#include "site/site_cards.h"

#include <algorithm>

#include "site/site_bytes.h"
#include "site/site_use_lines.h"

namespace vtx::site {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsComment(TokenKind kind) { return kind == TokenKind::kComment || kind == TokenKind::kLineComment; }

// Appends text to a card's comment, a line at a time (each shown as code
// lines are), within its bound.
void AppendBounded(std::string& comment, std::string_view text) {
  // The size is tested before a line is added, not after: at 399 bytes one more whole line still
  // goes in, at 400 none does.
  while (!text.empty() && comment.size() < kCardCommentBytes) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trimmed(text.substr(0, end));
    // The last line has no newline to skip, so the step past it is capped at what is left.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty()) continue;
    if (!comment.empty()) comment += '\n';
    AppendShownCode(comment, line);  // each line within its own bound, so the whole stays near this one
  }
}

}  // namespace

void AppendCommentText(std::string& out, std::string_view comment) {
  // The longer marker must be tried first, or "///" would lose two slashes and keep the third.
  if (comment.starts_with("///")) {
    comment.remove_prefix(3);
  } else if (comment.starts_with("//")) {
    comment.remove_prefix(2);
  } else {
    // Each end is tested separately, so a piece holding just the opening or just the closing
    // marker is handled too.
    if (comment.starts_with("{")) comment.remove_prefix(1);
    if (comment.starts_with("(*")) comment.remove_prefix(2);
    if (comment.ends_with("}")) comment.remove_suffix(1);
    if (comment.ends_with("*)")) comment.remove_suffix(2);
  }
  // <summary>, <param name="x"> and the like say nothing to a reader.
  std::string text;
  bool inTag = false;
  for (const char c : comment) {
    if (c == '<') inTag = true;
    if (!inTag) text += c;
    // Tested after the append, so the closing bracket goes with its tag: "<b>x</b>" leaves "x".
    if (c == '>') inTag = false;
  }
  out += Trimmed(text);
}

void CardNotes::Want(const Outline& outline, std::vector<std::uint32_t> wanted) {
  outline_ = &outline;
  // Line's cursor moves forward only, so this order is required; declarations sharing a line keep
  // the order they were given in.
  std::stable_sort(wanted.begin(), wanted.end(), [&](std::uint32_t a, std::uint32_t b) {
    return outline.declarations[a].at.line < outline.declarations[b].at.line;
  });
  wanted_ = std::move(wanted);
  next_ = 0;
  above_.clear();
  notes_.clear();
  text_.clear();
}

void CardNotes::Fit() {
  wanted_ = {};
  above_ = {};
  notes_.shrink_to_fit();
  text_.shrink_to_fit();
}

void CardNotes::Save(std::string& out) const {
  PutVarint(out, notes_.size());
  std::uint32_t from = 0;
  for (const Stored& note : notes_) {
    PutVarint(out, note.decl);
    // Lengths are written instead of offsets: ends (10, 14) and (20, 20) become 10, 4 and 6, 0.
    PutVarint(out, note.codeEnd - from);
    PutVarint(out, note.commentEnd - note.codeEnd);
    from = note.commentEnd;
  }
  PutBytes(out, text_);
}

bool CardNotes::Load(ByteReader& in) {
  outline_ = nullptr;
  wanted_.clear();
  next_ = 0;
  above_.clear();
  notes_.clear();
  text_.clear();
  const std::uint64_t count = in.Number();
  std::uint64_t end = 0;
  for (std::uint64_t k = 0; k < count && in.ok(); ++k) {
    Stored note{};
    note.decl = in.Number32();
    end += in.Number();
    note.codeEnd = static_cast<std::uint32_t>(end);
    end += in.Number();
    note.commentEnd = static_cast<std::uint32_t>(end);
    if (end > 0xFFFFFFFFu) in.Fail();
    notes_.push_back(note);
  }
  text_ = in.Bytes();
  // The last end must match the size of the text exactly; with no notes the text must be empty.
  if (!in.ok() || (notes_.empty() ? 0 : notes_.back().commentEnd) != text_.size()) {
    in.Fail();
    notes_.clear();
    text_.clear();
    return false;
  }
  return true;
}

CardNote CardNotes::operator[](std::size_t k) const {
  const Stored& stored = notes_[k];
  const std::uint32_t from = k == 0 ? 0 : notes_[k - 1].commentEnd;
  const std::string_view text(text_);
  return {stored.decl, text.substr(from, stored.codeEnd - from),
          text.substr(stored.codeEnd, stored.commentEnd - stored.codeEnd)};
}

void CardNotes::Line(std::uint32_t lineNo, std::string_view line, const std::vector<Token>& tokens) {
  if (!outline_) return;
  // What of the line is comment, and whether anything else is on it.
  std::string comment;
  bool code = false;
  std::size_t at = 0;
  for (const Token& token : tokens) {
    const std::size_t begin = std::min(token.begin, line.size());
    const std::size_t end = std::min(token.begin + token.length, line.size());
    // Text between tokens counts as code unless blank; the guard covers a token that starts before
    // the previous one ended.
    if (!Trimmed(line.substr(at, begin > at ? begin - at : 0)).empty()) code = true;
    if (IsComment(token.kind)) {
      std::string text;
      AppendCommentText(text, line.substr(begin, end - begin));
      if (!text.empty()) {
        if (!comment.empty()) comment += ' ';
        comment += text;
      }
    } else if (!Trimmed(line.substr(begin, end - begin)).empty()) {
      code = true;
    }
    at = std::max(at, end);
  }
  if (at < line.size() && !Trimmed(line.substr(at)).empty()) code = true;

  bool declares = false;
  while (next_ < wanted_.size() && outline_->declarations[wanted_[next_]].at.line < lineNo) ++next_;
  // Declarations sharing a line each get their own note, with their own copy of the code and
  // comment.
  for (; next_ < wanted_.size() && outline_->declarations[wanted_[next_]].at.line == lineNo; ++next_) {
    declares = true;
    AppendShownCode(text_, line);
    const auto codeEnd = static_cast<std::uint32_t>(text_.size());
    // Built apart from text_ because AppendBounded measures the string it is given, and text_
    // already holds the earlier notes. The comment above goes first, so it has first claim on the
    // room.
    std::string noteComment;
    AppendBounded(noteComment, above_);
    AppendBounded(noteComment, comment);  // beside it
    text_ += noteComment;
    notes_.push_back({wanted_[next_], codeEnd, static_cast<std::uint32_t>(text_.size())});
  }
  // A comment belongs to the declaration right below it: a blank line or
  // a line of code in between parts them.
  if (!code && !comment.empty()) {
    AppendBounded(above_, comment);
  } else if (code || Trimmed(line).empty() || declares) {
    // A line with only an empty comment, such as a bare "//", does not get here, so the text
    // gathered above it survives.
    above_.clear();
  }
}

}  // namespace vtx::site
