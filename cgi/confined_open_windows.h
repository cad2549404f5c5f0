// The Windows opener's entry for a serving folder named in UTF-16, for a
// caller whose folder comes from the system rather than from a command line
// or a server (a module's own folder, as GetModuleFileNameW gives it), so
// that no ANSI code page has to spell it.
//
// Windows only; no state, like the rest of the opener (cgi/confined_open.h).
#pragma once

#include <string>
#include <system_error>

#include "cgi/confined_open.h"

namespace vtx::cgi {

// Opens the folder at path (any form CreateFileW takes, the extended-length
// "\\?\" one included) as the directory that names are resolved against.
// On failure returns no descriptor and sets error: ENOENT, ENOTDIR for a
// file that is no folder, or the system's reason.
UniqueFd OpenServingFolder(const std::wstring& path, std::error_code& error);

}  // namespace vtx::cgi
