// What a declaration's card shows when a reader points at a name that
// leads to it: the declaration's line as code and the comment just above
// it or beside it, as text. CardNotes gathers them while a page is linked,
// line by line; the card script of the page is written once the uses are
// counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pascal/pascal_lexer.h"
#include "pascal/pascal_outline.h"

namespace vtx::site {

class ByteReader;

// About the longest comment a card shows, in bytes: lines past it are left
// out, and each line is cut as code lines are.
inline constexpr std::size_t kCardCommentBytes = 400;

struct CardNote {
  std::uint32_t decl = 0;
  std::string_view code;     // its line, as lists show code
  std::string_view comment;  // the comment above or beside it, as text; may be empty
};

// The notes of one page. A tree has hundreds of thousands of declarations:
// their texts share one block, not a string each.
class CardNotes {
 public:
  // Notes are taken for the declarations numbered in wanted (in any order).
  void Want(const Outline& outline, std::vector<std::uint32_t> wanted);
  // Line number lineNo (from 0) of the page, with its tokens, in order.
  void Line(std::uint32_t lineNo, std::string_view line, const std::vector<Token>& tokens);
  std::size_t size() const { return notes_.size(); }
  // Note number k, in line order; its texts live as long as this object
  // and until the next Want or Line.
  CardNote operator[](std::size_t k) const;

  // Gives back the room its lists grew ahead, once the last line is in.
  void Fit();

  // Appends its notes to out as site_bytes records; Load reads them back
  // in place of what it held (and takes no more lines), false (and empty)
  // for bytes Save did not write.
  void Save(std::string& out) const;
  bool Load(ByteReader& in);

 private:
  struct Stored {
    std::uint32_t decl;
    std::uint32_t codeEnd;     // in text_, where its code ends (and its comment starts)
    std::uint32_t commentEnd;
  };
  const Outline* outline_ = nullptr;
  std::vector<std::uint32_t> wanted_;  // by line
  std::size_t next_ = 0;
  std::string above_;  // the comment lines just above this one
  std::vector<Stored> notes_;
  std::string text_;
};

// The text of a comment token as a reader reads it: without its markers
// ("{", "}", "(*", "*)", "//", "///"), without the XML tags of a Delphi
// documentation comment, trimmed. Appended to out.
void AppendCommentText(std::string& out, std::string_view comment);

}  // namespace vtx::site
