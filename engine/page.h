// The page writer: pulls source lines from a LineSource, highlights them and
// pushes a complete HTML page to a LineSink.
//
// Reentrant: everything a conversion touches is passed in, so independent
// conversions may run at once on different objects. The page writer catches
// nothing; errors of the source, the sink or the observer unwind through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/highlighter.h"

namespace vtx {

// Delivers source lines without their line ends.
class LineSource {
 public:
  // Returns true and the next line, or false when there are no more. The
  // text line refers to stays valid until the next call.
  virtual bool ReadLine(std::string_view& line) = 0;
  // True when the last line given was followed by a line end; a source that
  // cannot tell says true.
  virtual bool LastLineEnded() const { return true; }

 protected:
  ~LineSource() = default;
};

// Takes page lines; adds whatever line end its medium needs.
class LineSink {
 public:
  virtual void WriteLine(std::string_view line) = 0;
  // A sink that can take a long line in parts returns where they go; it then
  // gets the front of such a line as parts and the rest through WriteLine.
  virtual PartSink* parts() { return nullptr; }

 protected:
  ~LineSink() = default;
};

// Told of each source line after its output line has been written; may set
// stop to end the page after that line. For a line that went out in parts,
// html holds only its last part.
class LineObserver {
 public:
  virtual void OnLine(std::int64_t index, std::string_view source, std::string_view html,
                      bool& stop) = 0;

 protected:
  ~LineObserver() = default;
};

// The two parts of the frame a page may leave out.
struct PageOptions {
  bool header = true;  // the heading that names the file
  bool footer = true;  // the rule and the credit after the source
};

// The lines before the first source line and after the last one, through
// sink: for a writer that makes the source lines its own way.
void WritePageHead(LineSink& sink, std::string_view title, const PageOptions& options);
void WritePageFoot(LineSink& sink, const PageOptions& options);

// Writes one page: clears the highlighter's flags, writes the head, then each
// source line highlighted, then the footer. stop is read after each line;
// when it is set the page ends at once, without its closing lines. Returns
// true when the page was written whole, false when stop ended it.
bool WritePage(Highlighter& highlighter, LineSource& source, LineSink& sink,
               std::string_view title, bool& stop, const PageOptions& options = {},
               LineObserver* observer = nullptr);

}  // namespace vtx
