// How Windows reads a requested name and the path of an opened file, apart
// from any file system: which names must never reach CreateFileW, the
// ordinary and the extended-length form of a path, the folder holding a
// file, and whether a path lies below a folder.
//
// Pure functions on UTF-16 text (wchar_t), no state. They are compiled on
// every platform, so that the rules are tested on each build machine.
#pragma once

#include <string>
#include <string_view>

namespace vtx::cgi {

// 0 when name may be opened below the serving folder, else the errno value
// it is refused with: ENOENT for an empty name; EXDEV for a name that is
// absolute or leaves the folder: a leading "/" or "\", any ":" (a drive or a
// stream), a part ".." or one of dots and spaces only, with either separator;
// EINVAL for a character no file name holds (controls and <>"|?*) and for a
// device name in any part: NUL, CON, PRN, AUX, COM0-9, LPT0-9 (also with a
// superscript digit), CONIN$ and CONOUT$, in any case, also followed by
// spaces or by an extension.
int RefusalOfWindowsName(std::wstring_view name);

// The ordinary form of a path as GetFinalPathNameByHandleW gives it:
// "\\?\C:\x" is "C:\x", "\\?\UNC\server\share\x" is "\\server\share\x".
// Empty for any other form (a volume GUID path, a device), which no check
// here can place.
std::wstring PlainFinalPath(std::wstring_view finalPath);

// True when path lies strictly below folder, both in ordinary form as the
// same system gave them; sameIgnoringCase compares two stretches of equal
// length as the file system compares names.
using SameIgnoringCase = bool (*)(std::wstring_view, std::wstring_view);
bool LiesBelow(std::wstring_view path, std::wstring_view folder, SameIgnoringCase same);

// The extended-length form of a full path, which the wide calls take past
// MAX_PATH: "C:\x" is "\\?\C:\x", "\\server\share\x" is
// "\\?\UNC\server\share\x", a path already in that form is kept. Empty for
// anything else (relative, on a drive without its root, a device), which
// has no such form.
std::wstring ExtendedLengthPath(std::wstring_view fullPath);

// The folder holding the file at path: what comes before its last "\" or
// "/", keeping that separator when the folder is a drive's root ("C:\",
// "\\?\C:\"). Empty when path names no folder.
std::wstring FolderOfFile(std::wstring_view path);

}  // namespace vtx::cgi
