// One worker's conversion of a source into a page file or a stream.
//
// A FileConverter owns a highlighter over its own tag set and the two large
// file buffers, and reuses them for every file it converts. One object is
// used by one thread at a time; run several objects for files in parallel.
// Nothing is thrown out of it: each call returns what went wrong as text.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "engine/highlighter.h"
#include "engine/page.h"
#include "engine/tables.h"
#include "engine/text_file.h"

namespace vtx::cli {

// The buffer size of each input and output file: large, so that a big source
// costs few system calls.
inline constexpr std::size_t kFileBufferSize = 1 << 20;

// The result of one conversion: ok, or the message naming what failed
// (without the program-name prefix).
struct Outcome {
  bool ok = false;
  std::string error;
};

class FileConverter {
 public:
  // interrupt, when given, is read after each line; once it is set the page
  // being written is abandoned.
  explicit FileConverter(const PageOptions& options, const std::atomic<bool>* interrupt = nullptr);

  // Writes the page of source to pagePath, creating its directory. A page
  // that replaces an earlier one goes to a temporary file beside pagePath
  // that replaces it only when complete; a new page is written in place. A
  // failure removes what it wrote, so any earlier page stays as it was.
  // Refuses a pagePath that is the source file itself (also through links).
  Outcome ConvertToFile(const std::string& source, const std::string& pagePath,
                        std::string_view title);

  // Writes the page of source ("-": the input descriptor inputFd) to the
  // descriptor outputFd, which it does not close. Refuses when the output is
  // the source file itself.
  Outcome ConvertToStream(const std::string& source, int inputFd, int outputFd,
                          std::string_view title);

 private:
  // Converts input_ into output_; false when the interrupt stopped it.
  bool WriteWholePage(std::string_view title);

  TagSet tags_;
  Highlighter highlighter_;
  PageOptions options_;
  const std::atomic<bool>* interrupt_;
  TextInput input_;
  TextOutput output_;
  std::string madeDirectory_;  // the page directory made (or found) last
};

}  // namespace vtx::cli
