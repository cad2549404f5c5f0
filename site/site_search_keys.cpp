/*
 * Cuts a declaration's name into the texts it is searched by: AppendSearchKeys folds the name,
 * whose length stays the same, so the positions NamePartStarts finds in the name also serve in the
 * folded text.
 */
#include "site/site_search_keys.h"

namespace vtx::site {

namespace {

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }
// Bytes from 0x80 up count as small letters, so no cut falls inside a UTF-8 character, and a
// capital after one starts a part.
bool IsSmall(char c) { return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string FoldAscii(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (IsCapital(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::vector<std::uint32_t> NamePartStarts(std::string_view name) {
  std::vector<std::uint32_t> starts;
  bool inPart = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') {
      inPart = false;
      continue;
    }
    bool startsHere = !inPart;
    if (inPart && IsCapital(c)) {
      const char before = name[i - 1];
      if (IsSmall(before) || IsDigit(before)) startsHere = true;
      // In HTMLParser the P at 4 follows a capital and precedes a small letter, so it starts a
      // part.
      if (IsCapital(before) && i + 1 < name.size() && IsSmall(name[i + 1])) startsHere = true;
    }
    if (startsHere) starts.push_back(static_cast<std::uint32_t>(i));
    inPart = true;
  }
  return starts;
}

void AppendSearchKeys(std::string_view name, std::vector<SearchKey>& keys) {
  const std::string folded = FoldAscii(name);
  keys.push_back({folded, SearchKey::Kind::kName, 0});
  const std::vector<std::uint32_t> starts = NamePartStarts(name);
  for (std::size_t k = 1; k < starts.size(); ++k) {
    if (name.size() - starts[k] < 2) continue;
    keys.push_back({folded.substr(starts[k]), SearchKey::Kind::kPart, starts[k]});
  }
  if (starts.size() >= 2) {
    std::string initials;
    for (const std::uint32_t at : starts) initials += folded[at];
    keys.push_back({std::move(initials), SearchKey::Kind::kInitials, 0});
  }
}

}  // namespace vtx::site
