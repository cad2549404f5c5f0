// The extension's request logic: turns a query string into the complete
// response bytes (header block and body), without anything of the server.
//
// The response text, the open source file and the engine's highlighter are
// module-wide, as the engine's plain-function reader and writer require, so
// at most one AnswerQuery may run at a time: the caller holds the module's
// request lock around it and around every use of the returned text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/served_format.h"
#include "isapi/source_file.h"

namespace vtx::isapi {

// The body sent for an empty query string.
std::string SyntaxErrorBody();
// The body sent when fileName cannot be opened or read; the name is escaped.
std::string IoErrorBody(std::string_view fileName);
// The status line and headers for a body of bodyLength bytes.
std::string HeaderBlock(std::size_t bodyLength);

// Builds the whole response for the query fileName in the module-wide
// response text and returns it; valid until the next call. The source is
// opened with open and always closed before returning. A source that cannot
// be opened, or whose reading fails part-way, gives the I/O-error body.
// With format html5: velltext's html5 page, or a short html5 page of what
// went wrong, with a header of its own; status (when given) gets the HTTP
// status of the answer (always 200 for the classic page). Throws only what
// allocation throws.
const std::string& AnswerQuery(std::string_view fileName, SourceOpener open = OpenConfinedSource,
                               ServedFormat format = ServedFormat::kClassic, unsigned* status = nullptr);

// The status line and headers of an html5 answer of bodyLength bytes.
std::string Html5HeaderBlock(unsigned status, std::string_view reason, std::size_t bodyLength);

// Frees the module-wide response text, so that a page of many megabytes is
// not kept between requests; AnswerQuery's last result is then empty.
void ReleaseAnswer();

}  // namespace vtx::isapi
