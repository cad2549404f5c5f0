// A PartSink that hands each part of a page straight to a TextOutput: the
// parts are large (an html5 page's pieces, a long classic line's front),
// so they go to the file without a second copy. Header only.
#pragma once

#include <string_view>

#include "engine/highlighter.h"
#include "engine/text_file.h"

namespace vtx {

class OutputParts : public PartSink {
 public:
  explicit OutputParts(TextOutput& output) : output_(output) {}
  void WritePart(std::string_view part) override { output_.WriteThrough(part); }

 protected:
  TextOutput& output() { return output_; }

 private:
  TextOutput& output_;
};

}  // namespace vtx
