// The code of the lines that use declarations, as the where-used lists
// show it: each such line of a page once, trimmed of its indentation and
// cut to a readable length, kept in one block of text per page so that a
// tree's millions of uses cost a few bytes each beyond their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::site {

class ByteReader;

// The longest code line a list shows, in bytes; a longer one ends in "…".
inline constexpr std::size_t kUseLineBytes = 160;

class UseLines {
 public:
  // Keeps line number line (from 0, each at most once, in rising order)
  // with its text as shown: see ShownCode.
  void Add(std::uint32_t line, std::string_view text);
  // The shown text of line, or empty when it was not kept.
  std::string_view Of(std::uint32_t line) const;
  // Whether line was the last one kept.
  bool EndsWith(std::uint32_t line) const { return !lines_.empty() && lines_.back() == line; }

  // Gives back the room its lists grew ahead, once the last line is in (a
  // tree's pages are all kept until the lists are written).
  void Fit();

  // Appends what it holds to out as site_bytes records; Load reads them
  // back in place of what it held, false (and empty) for bytes Save did
  // not write.
  void Save(std::string& out) const;
  bool Load(ByteReader& in);

 private:
  std::vector<std::uint32_t> lines_;
  std::vector<std::uint32_t> ends_;  // where each line's text ends in text_
  std::string text_;
};

// A line of code as a list shows it, appended to out: without the blanks
// around it, tabs as spaces, at most kUseLineBytes bytes (cut at a
// character's start, then "…"), and with what HTML text may not hold
// (control characters, bytes that are not UTF-8) as U+FFFD.
void AppendShownCode(std::string& out, std::string_view line);

}  // namespace vtx::site
