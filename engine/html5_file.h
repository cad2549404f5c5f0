// The html5 page of one source file for the desktop programs: the page
// `velltext NAME` writes in the source's folder, made with the same line
// progress the classic conversion reports, so that the wizard and the
// add-in can offer either page. No state; one page per call.
#pragma once

#include <string>
#include <string_view>

#include "engine/decode.h"
#include "engine/page.h"
#include "engine/text_file.h"
#include "engine/velltext.h"

namespace vtx {

// The html5 page's name for a source: the whole name with ".html" added
// ("forms.pas" gives "forms.pas.html"), so that it never meets a classic
// ".htm" page of the same folder, nor the page of "forms.pp".
std::string Html5PageName(std::string_view source);

// Writes the html5 page of input (opened by the caller, not binary) to
// output. name is the file name the page shows as its title and heading;
// options says whether it has them. progress (may be null) hears of each
// line once its markup is made, with the line's 0-based index, and may set
// stop. Returns true when the page was written whole, false when stop ended
// it; output then holds a cut page that the caller must not keep. Throws
// IoError when reading or writing fails. Opens and closes nothing.
bool ConvertHtml5File(TextOutput& output, DecodedInput& input, std::string_view name, LineProgress progress,
                      bool& stop, const PageOptions& options = {});

}  // namespace vtx
