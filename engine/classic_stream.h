// The classic page written straight from a byte stream: the source is read
// in large blocks and scanned in one pass, line ends being one more kind of
// byte, and the page goes straight into the output's buffer. No line is
// ever held on its own, so memory stays the same whatever the lengths of
// the lines.
//
// It makes exactly the page that WritePage makes of the same bytes cut into
// lines by a TextInput (which stays the plain reading of the rules that
// this one is checked against). A ClassicPageStream owns its block buffer
// and serves one conversion at a time; objects are independent.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/highlighter.h"
#include "engine/page.h"
#include "engine/text_file.h"

namespace vtx {

// Where the stream writer puts page bytes: it fills [at, end) through the
// pointer and calls Drain when it needs more room.
class PageWindow {
 public:
  char* at = nullptr;
  char* end = nullptr;

  // Hands on what was written before at, so that at least room bytes
  // (room <= capacity()) are free. Throws what the medium throws.
  virtual void Drain(std::size_t room) = 0;
  // The most room Drain can give.
  virtual std::size_t capacity() const = 0;
  // Hands on what was written, then text itself: for a piece larger than
  // the window.
  virtual void WriteDirect(std::string_view text) = 0;

 protected:
  ~PageWindow() = default;
};

// A window over a TextOutput's buffer. Drained by the writer as it goes;
// call Done() before the TextOutput is flushed or closed.
class TextOutputWindow final : public PageWindow {
 public:
  explicit TextOutputWindow(TextOutput& output);
  void Drain(std::size_t room) override;
  std::size_t capacity() const override { return output_.capacity(); }
  void WriteDirect(std::string_view text) override;
  // Counts what was written as the TextOutput's.
  void Done();

 private:
  void Open();
  TextOutput& output_;
  char* start_ = nullptr;
};

// A window that appends to a string.
class StringWindow final : public PageWindow {
 public:
  explicit StringWindow(std::string& out);
  ~StringWindow();  // cuts the string back to what was written
  StringWindow(const StringWindow&) = delete;
  StringWindow& operator=(const StringWindow&) = delete;
  void Drain(std::size_t room) override;
  std::size_t capacity() const override { return std::size_t{1} << 30; }
  void WriteDirect(std::string_view text) override;

 private:
  std::string& out_;
};

// The bytes of a TextInput as they are, for the stream writer.
class TextInputBytes final : public ByteSource {
 public:
  explicit TextInputBytes(TextInput& input) : input_(input) {}
  std::size_t Read(char* buffer, std::size_t size) override { return input_.ReadBytes(buffer, size); }

 private:
  TextInput& input_;
};

// The least room a PageWindow must be able to give: the scanner's fixed-size
// moves need it.
inline constexpr std::size_t kMinimumWindow = 256;

// The block size velltext reads with.
inline constexpr std::size_t kStreamBlockSize = std::size_t{1} << 20;

class ClassicPageStream {
 public:
  // blockSize: how many source bytes one read asks for (at least 64).
  explicit ClassicPageStream(std::size_t blockSize = kStreamBlockSize);

  // Clears the highlighter's flags and writes the page of what source gives
  // (up to its end or a Ctrl-Z) to out, whose capacity() must be at least
  // kMinimumWindow (std::length_error otherwise). stop, when given, is read after
  // each block; once it is set the page ends at once, without its closing
  // lines, and the result is false. Errors of source and out propagate.
  bool Write(Highlighter& highlighter, ByteSource& source, PageWindow& out, std::string_view title,
             const PageOptions& options = {}, const std::atomic<bool>* stop = nullptr);

 private:
  std::size_t blockSize_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace vtx
