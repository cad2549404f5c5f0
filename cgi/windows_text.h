// Text at the edge of the Win32 calls, for the Windows builds only: bytes of
// the ANSI code page as the wide-character calls take them, paths as the
// file calls take them, also past MAX_PATH, and the system's own words for
// an error code.
//
// Pure functions apart from asking the system; no state.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vtx::cgi {

// text, read in the ANSI code page (as command lines and a server's query
// strings arrive), as UTF-16 in wide. False, wide unspecified, for bytes
// that are no text in that code page.
bool WidenAnsi(std::string_view text, std::wstring& wide);

// The full path of path, made as the Win32 layer makes it before opening a
// file (against the current directory, "/" as "\", "." parts and trailing
// dots and spaces dropped); empty when the system makes none.
std::wstring FullPathName(const std::wstring& path);

// path as CreateFileW opens it: unchanged while it is shorter than MAX_PATH
// or in the extended-length form ("\\?\C:\...") already; a longer one,
// which the plain form cannot reach where a program has not opted into long
// paths, as its full path in that form, or unchanged when it has none.
std::wstring OpenablePath(const std::wstring& path);

// The system's message for error, without its line end, in the ANSI code
// page; "error N" when the system has none.
std::string SystemMessage(DWORD error);

}  // namespace vtx::cgi
