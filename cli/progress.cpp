/*
 * Builds the text of a progress counter and redraws it in place on a terminal. Show drops calls
 * that come too soon, looks up the width again for each redraw, lets FormatProgress fit the text
 * and sends it through Put. shown_, the byte length of the text last drawn, tells Show and Clear
 * how much to blank. A failed write turns active_ off for good, and both then return at once.
 */
#include "cli/progress.h"

#include "engine/os/console.h"

namespace vtx::cli {
namespace {

constexpr std::size_t kDefaultColumns = 80;
constexpr std::string_view kEllipsis = "...";

std::size_t TerminalColumns(int fd) {
  const std::size_t columns = os::TerminalColumns(fd);
  return columns > 0 ? columns : kDefaultColumns;
}

// Moves start forward past UTF-8 continuation bytes, so a cut name never
// begins in the middle of a character.
std::size_t CharacterStart(std::string_view text, std::size_t start) {
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return start;
}

}  // namespace

std::string FormatProgress(std::size_t done, std::size_t total, std::string_view current,
                           std::size_t columns) {
  std::string line = "[";
  line += std::to_string(done);
  line += '/';
  line += std::to_string(total);
  line += ']';
  const std::size_t width = columns > 0 ? columns - 1 : 0;
  if (!current.empty()) {
    line += ' ';
    if (line.size() + current.size() <= width) {
      line += current;
    } else if (line.size() + kEllipsis.size() < width) {
      // This cannot underflow below: the name did not fit, so it is longer than room.
      // CharacterStart can only shorten the tail, so width still holds.
      const std::size_t room = width - line.size() - kEllipsis.size();
      line += kEllipsis;
      line += current.substr(CharacterStart(current, current.size() - room));
    } else {
      line.pop_back();
    }
  }
  if (line.size() > width) line.resize(width);
  return line;
}

ProgressDisplay::ProgressDisplay(int fd, bool enabled, std::chrono::milliseconds minInterval)
    : fd_(fd), active_(enabled && os::IsTerminal(fd)), minInterval_(minInterval) {}

ProgressDisplay::~ProgressDisplay() { Clear(); }

void ProgressDisplay::Show(std::size_t done, std::size_t total, std::string_view current) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ > 0 && now - lastShown_ < minInterval_) return;
  // Set only for a redraw, so dropped calls do not push the next one back.
  lastShown_ = now;
  const std::string text = FormatProgress(done, total, current, TerminalColumns(fd_));
  std::string out = "\r" + text;
  // Blank what is left of a longer earlier line.
  if (shown_ > text.size()) out.append(shown_ - text.size(), ' ').append("\r").append(text);
  shown_ = text.size();
  Put(out);
}

void ProgressDisplay::Clear() {
  if (!active_ || shown_ == 0) return;
  std::string out = "\r";
  out.append(shown_, ' ');
  out += '\r';
  // With 0 here a second Clear, such as the destructor's, writes nothing, and the next Show
  // ignores minInterval_.
  shown_ = 0;
  Put(out);
}

void ProgressDisplay::Put(const std::string& text) {
  // A terminal that fails is not worth a message.
  if (!os::WriteToTerminal(fd_, text)) active_ = false;
}

}  // namespace vtx::cli
