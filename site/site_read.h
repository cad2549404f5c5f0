// The first reading of a site's source: the declaration scanner over the
// lexer's tokens, line by line, for what the source declares and uses. It
// runs on a worker's lexer, scanner and decoder; one source per call.
#pragma once

#include <optional>
#include <string>

#include "engine/decode.h"
#include "pascal/pascal_outline.h"
#include "site/site_stage.h"

namespace vtx::site {

// Reads entry's source into outline; the message when it cannot be read
// (outline is then left as it was).
std::optional<std::string> ReadOutline(Worker& worker, const SiteEntry& entry, const EncodingOptions& encoding,
                                       Outline& outline);

}  // namespace vtx::site
