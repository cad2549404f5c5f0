#include "engine/html5_file.h"

#include <limits>

#include "engine/html5_page.h"
#include "engine/output_parts.h"
#include "pascal/pascal_lexer.h"

namespace vtx {
namespace {

// Hands each finished line to the progress callback, whose index is an int
// (a source of more lines than that counts on at its largest value).
class ProgressLines final : public LineObserver {
 public:
  explicit ProgressLines(LineProgress progress) : progress_(progress) {}
  void OnLine(std::int64_t index, std::string_view source, std::string_view html, bool& stop) override {
    constexpr std::int64_t kLargest = std::numeric_limits<int>::max();
    progress_(static_cast<int>(index < kLargest ? index : kLargest), source, html, stop);
  }

 private:
  LineProgress progress_;
};

}  // namespace

std::string Html5PageName(std::string_view source) { return std::string(source) + ".html"; }

bool ConvertHtml5File(TextOutput& output, DecodedInput& input, std::string_view name, LineProgress progress,
                      bool& stop, const PageOptions& options) {
  PascalLexer lexer;
  lexer.SetStartMode(DefaultMode(name));
  Html5Options html5;
  html5.header = options.header;
  html5.footer = options.footer;
  OutputParts parts(output);
  ProgressLines lines(progress);
  return WriteHtml5Page(lexer, input, parts, name, name, stop, html5, progress ? &lines : nullptr);
}

}  // namespace vtx
