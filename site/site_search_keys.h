// The keys the search box finds a declaration by, besides its whole name:
// the parts its capitals and underscores cut it into (WMPaint: WM, Paint;
// UTF8Length: UTF8, Length; TCustomForm: T, Custom, Form) and their
// initials (TCF). Pure functions of the name; the box's script cuts a name
// by the same rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::site {

// ASCII letters in lower case; other bytes as they are.
std::string FoldAscii(std::string_view text);

// Where each part of name starts, in order: at the first character that
// is not '_', after each run of '_', before a capital that follows a small
// letter or a digit, and before the last capital of a run of capitals
// followed by a small letter (HTMLParser: HTML, Parser).
std::vector<std::uint32_t> NamePartStarts(std::string_view name);

// One key of a declaration: its folded text and how it comes from the name.
struct SearchKey {
  enum class Kind : std::uint8_t { kName, kPart, kInitials };
  std::string text;
  Kind kind = Kind::kName;
  std::uint32_t from = 0;  // kPart: where in the name the part starts
};

// The keys of name, its whole name first; then the rest of the name from
// each of its parts but the first (the part and what follows it, so that
// "Form" and "FormCreate" both find TFormCreate's "FormCreate"), when two
// bytes or longer; then its initials, when it has two parts or more.
void AppendSearchKeys(std::string_view name, std::vector<SearchKey>& keys);

}  // namespace vtx::site
