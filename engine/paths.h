// Path and text helpers shared by every front end: the file-name part that
// titles a page, the extension change and directory joining that name its
// output file, and the escaping of a name echoed on an error page.
// Pure functions over 8-bit text; no file-system access.
#pragma once

#include <string>
#include <string_view>

namespace vtx {

// The separator JoinDirectory writes on this platform, and whether its file
// names are told apart regardless of letter case (Windows: "Unit1.pas" and
// "UNIT1.PAS" name one file).
#ifdef _WIN32
inline constexpr char kDirSeparator = '\\';
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr char kDirSeparator = '/';
inline constexpr bool kNamesIgnoreCase = false;
#endif

// True for the characters that separate the folders of a path on this
// platform: "/", and on Windows "\" as well. Every place that splits or
// joins a path on the file system asks this (IsPathDelimiter, below, is the
// wider rule for the name part of a title).
constexpr bool IsDirSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Where the last separator of path is; npos when it has none.
std::size_t LastDirSeparator(std::string_view path);

// True for an absolute path: "/..." on POSIX; on Windows also one from a
// drive's root ("C:\..." or "C:/...") and a UNC path ("\\server\share").
bool IsAbsolutePath(std::string_view path);

// Longest file-name part taken from a path.
inline constexpr std::size_t kMaxFileNamePart = 255;

// True for the characters that end a directory part: backslash, colon, and
// the slash that separates directories on this platform.
constexpr bool IsPathDelimiter(char c) { return c == '\\' || c == ':' || c == '/'; }

// The text after the last backslash, colon or slash (the whole text when it
// holds none), cut to its first kMaxFileNamePart characters.
std::string_view FileNamePart(std::string_view path);

// path with the text from its last "." after the last delimiter replaced by
// extension (which includes its dot); without such a ".", extension appended.
std::string ChangeExtension(std::string_view path, std::string_view extension);

// directory, then kDirSeparator unless directory is empty or already ends
// in a separator, then name.
std::string JoinDirectory(std::string_view directory, std::string_view name);

// name with each "<", ">" and "&" written as its CharEntities reference.
std::string HtmlEscapeName(std::string_view name);

// A file name for a message, quoted as GNU coreutils quote names ('NAME';
// a quote written '\'' and a control character as $'\n' or $'\001'), so that
// a message stays one line whatever the name holds.
std::string QuotedName(std::string_view name);
// The same for a list of names (velltext -v): a name of characters that a
// shell takes as they are (the platform's separator among them) is given
// bare, any other is quoted as above.
std::string ShellEscapedName(std::string_view name);

// Copies with only the ASCII letters changed.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// True when a and b differ at most in the case of ASCII letters, as Pascal
// compares names.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace vtx
