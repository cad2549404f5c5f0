// A source file opened for the page a desktop program was asked for: read
// as its bytes for the classic page, decoded to UTF-8 (as velltext reads
// it) for the html5 page, and converted with the line progress both pages
// report. One object is one source, used by one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/decode.h"
#include "engine/page.h"
#include "engine/page_format.h"
#include "engine/text_file.h"
#include "engine/velltext.h"

namespace vtx {

class PageSource {
 public:
  // classicBufferSize: the reads of the classic page's source.
  explicit PageSource(PageFormat format, std::size_t classicBufferSize = kDefaultBufferSize)
      : format_(format), bytes_(classicBufferSize) {}

  // Opens path; false when it cannot be read (missing, unreadable, not a
  // regular file). Throws IoError when reading fails while the html5 page's
  // encoding is decided.
  [[nodiscard]] bool Open(const std::string& path);
  // For the html5 page, a binary file (a NUL byte near its start): no
  // Pascal source, so no page. Always false for the classic page, which
  // takes any bytes.
  bool binary() const;
  // Identity of the open file, as TextInput::id().
  std::optional<FileId> id() const;

  // Writes the page to output (see ConvertTextFile and ConvertHtml5File),
  // title as its file name. Throws IoError when reading or writing fails.
  void Convert(TextOutput& output, LineProgress progress, std::string_view title, bool& stop,
               const PageOptions& options = {});
  // Closes the source; throws IoError when closing the classic page's
  // source fails.
  void Close();

 private:
  PageFormat format_;
  TextInput bytes_;
  std::optional<DecodedInput> decoded_;  // for the html5 page only
};

}  // namespace vtx
