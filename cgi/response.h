// The fixed parts of a vtxcgi response: the header that opens every
// response, and the two error pages that stand in for a converted page.
//
// Each function writes whole lines, CR LF ended, to the response stream the
// caller owns; a failed write throws vtx::IoError from the stream.
#pragma once

#include <string_view>

namespace vtx {
class TextOutput;
}

namespace vtx::cgi {

// The status line, the two header lines and the empty line after them.
void WriteResponseHeader(TextOutput& response);

// The page for a request that names no file.
void WriteSyntaxErrorPage(TextOutput& response);

// The page for a file that cannot be opened; names the parameter, escaped.
void WriteIoErrorPage(TextOutput& response, std::string_view parameter);

}  // namespace vtx::cgi
