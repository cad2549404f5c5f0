// The line highlighter: turns one line of Pascal source into one line of HTML.
//
// A Highlighter owns its mode flags and reads a TagSet that the caller owns
// and keeps alive. Objects are independent of each other, so any number of
// conversions may run at once, one per object; a single object is not
// thread-safe. The module-wide facade in velltext.h wraps one instance.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/tables.h"

namespace vtx {

// Takes the front of a long HTML line while the rest is still being made.
class PartSink {
 public:
  virtual void WritePart(std::string_view part) = 0;

 protected:
  ~PartSink() = default;
};

// About how much of one HTML line is held before it goes to a PartSink.
inline constexpr std::size_t kPartSize = std::size_t{1} << 20;

class Highlighter {
 public:
  constexpr explicit Highlighter(const TagSet& tags) : tags_(&tags) {}

  const TagSet& tags() const { return *tags_; }
  HighlightState& state() { return state_; }
  const HighlightState& state() const { return state_; }

  // Clears every mode flag, as at the start of a conversion.
  void Reset() { state_ = HighlightState{}; }

  // Appends the HTML text for line (given without its line end) to out.
  // Modes left open at the end of the line stay open for the next call.
  // With parts, whenever out would grow past about kPartSize bytes its text
  // goes to parts and out starts again empty, so that a long line is never
  // held whole; errors of parts propagate.
  void AppendLine(std::string_view line, std::string& out, PartSink* parts = nullptr);

  // Returns the HTML text for line; see AppendLine.
  std::string HighlightLine(std::string_view line);

  // The scanner step: fills separators (already marked up and translated) and
  // word (translated, not yet classified) with the token that starts at
  // position, and moves position past it. Both come back empty at the end.
  void NextToken(std::string_view line, std::size_t& position, std::string& separators,
                 std::string& word);

  // Returns word (as NextToken translated it) unchanged or wrapped in the
  // reserved-word tags; tracks assembler blocks and property declarations.
  std::string ClassifyWord(std::string_view word);

  // The same text as HighlightLine, made token by token with NextToken and
  // ClassifyWord: the plain reading of the rules, against which the fast
  // AppendLine is checked.
  std::string HighlightLineByTokens(std::string_view line);

 private:
  // Appends the separator run that starts at position; stops at the first
  // word character found while no block comment is open.
  void ScanSeparators(std::string_view line, std::size_t& position, std::string& out);

  const TagSet* tags_;
  HighlightState state_{};
};

// Appends text to out with each byte through TranslateChar.
void AppendTranslated(std::string_view text, std::string& out);

}  // namespace vtx
