// The progress line a batch shows on a terminal: files done of the total and
// the file being converted, redrawn in place on one line of stderr.
//
// ProgressDisplay writes only when its descriptor is a terminal; elsewhere
// every call does nothing, so logs and pipes never see it. Used by the
// thread that runs the batch only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vtx::cli {

// The text of the progress line, at most columns - 1 bytes long (so the
// cursor never wraps): "[done/total] current", the current path cut from
// its front, behind "...", when it does not fit.
std::string FormatProgress(std::size_t done, std::size_t total, std::string_view current,
                           std::size_t columns);

class ProgressDisplay {
 public:
  // Shows progress on fd when fd is a terminal and enabled is true; redraws
  // at most once per minInterval, so that thousands of small files do not
  // wait for a slow terminal.
  ProgressDisplay(int fd, bool enabled,
                  std::chrono::milliseconds minInterval = std::chrono::milliseconds(0));
  ~ProgressDisplay();  // clears the line
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  bool active() const { return active_; }
  // Redraws the line, unless the last redraw was less than minInterval ago.
  void Show(std::size_t done, std::size_t total, std::string_view current);
  // Blanks the line and puts the cursor at its start, so that a message can
  // be written; the next Show draws it again.
  void Clear();

 private:
  void Put(const std::string& text);

  int fd_;
  bool active_;
  std::chrono::milliseconds minInterval_;
  std::chrono::steady_clock::time_point lastShown_{};
  std::size_t shown_ = 0;  // length of the text on the line now
};

}  // namespace vtx::cli
