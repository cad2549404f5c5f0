#include "engine/source_input.h"

#include "engine/paths.h"
#include "engine/text_file.h"

namespace vtx {

std::optional<std::string> OpenDecoded(DecodedInput& input, const std::string& source, int inputFd,
                                       const EncodingOptions& encoding) {
  const bool standardInput = source == "-";
  const std::string name = standardInput ? "standard input" : source;
  try {
    if (standardInput) {
      input.Attach(inputFd, name, encoding);
    } else if (const std::error_code ec = input.Open(source, encoding)) {
      return FailureText("open", source, ec.value());
    }
  } catch (const IoError& error) {
    input.Close();
    return error.what();
  }
  if (input.detection().binary) {
    input.Close();
    return "not converting " + QuotedName(name) + ": it is a binary file (a NUL byte in its first " +
           std::to_string(kBinaryProbe / 1024) + " KiB)";
  }
  return std::nullopt;
}

}  // namespace vtx
