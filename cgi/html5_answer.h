// The html5 answer of vtxcgi: velltext's html5 page of the named file, as
// `velltext --stdout NAME` writes it in the served folder, after a status
// line and a UTF-8 content type; or, with a status that says what went
// wrong, a short html5 page about it. The classic answer is cgi_run's.
#pragma once

#include <string>
#include <vector>

namespace vtx {
class TextOutput;
}

namespace vtx::cgi {

// Writes the whole answer for parameters (the first names a file inside
// workingDirectory). Throws IoError on the first failed read, write or
// close after the status line is out.
void AnswerHtml5(TextOutput& response, const std::vector<std::string>& parameters,
                 const std::string& workingDirectory);

}  // namespace vtx::cgi
