/*
 * Open picks the input by format_; from then on, whether decoded_ holds a value, not format_,
 * sends each call to the decoded html5 source or to the raw bytes.
 */
#include "engine/page_source.h"

#include "engine/html5_file.h"
#include "engine/source_input.h"

namespace vtx {

bool PageSource::Open(const std::string& path) {
  if (format_ == PageFormat::kClassic) return !bytes_.Open(path);
  // emplace drops the input of an earlier Open; decoded_ stays set even when this one fails.
  decoded_.emplace(kFileBufferSize);  // as velltext reads it: a {$codepage} is looked for as far
  return !decoded_->Open(path, EncodingOptions{});
}

bool PageSource::binary() const { return decoded_ && decoded_->detection().binary; }

std::optional<FileId> PageSource::id() const { return decoded_ ? decoded_->id() : bytes_.id(); }

void PageSource::Convert(TextOutput& output, LineProgress progress, std::string_view title, bool& stop,
                         const PageOptions& options) {
  if (decoded_) {
    ConvertHtml5File(output, *decoded_, title, progress, stop, options);
  } else {
    ConvertTextFile(output, bytes_, progress, title, stop, options);
  }
}

void PageSource::Close() {
  if (decoded_) return decoded_->Close();
  bytes_.Close();
}

}  // namespace vtx
