/*
 * Cuts, joins and rewrites path text, and makes names fit for HTML or for a one-line message. The
 * splitting functions scan backwards with an index one past the byte they test, so the unsigned
 * counter can stop at zero. FileNamePart and ChangeExtension stop at a backslash, colon or slash
 * on every platform, while LastDirSeparator, IsAbsolutePath and JoinDirectory follow the
 * platform's own separators. ShellEscapedName hands what it can't give bare to QuotedName, which
 * leaves control bytes to AppendControl.
 */
#include "engine/paths.h"

#include <algorithm>

#include "engine/tables.h"

namespace vtx {

// The result is a view into path's own text, so it must not outlive it. For "dir/" start equals
// the size, which substr accepts and answers with an empty view.
std::string_view FileNamePart(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathDelimiter(path[i - 1])) {
      start = i;
      break;
    }
  }
  return path.substr(start, kMaxFileNamePart);
}

std::string ChangeExtension(std::string_view path, std::string_view extension) {
  std::size_t cut = path.size();
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    // A delimiter ends the search before a dot in a folder name can count: "/src.v2/README" keeps
    // its whole text and gets the extension appended.
    if (IsPathDelimiter(c)) break;
    if (c == '.') {
      cut = i - 1;
      break;
    }
  }
  std::string result(path.substr(0, cut));
  result.append(extension);
  return result;
}

std::size_t LastDirSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsDirSeparator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && IsDirSeparator(path.front())) return true;
#ifdef _WIN32
  // The size test comes first because path[1] and path[2] are read below. "C:a.pas" fails there:
  // it has no separator after the colon, so it is relative to the drive's current directory.
  const bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (letter && path[1] == ':' && IsDirSeparator(path[2])) return true;
#endif
  return false;
}

std::string JoinDirectory(std::string_view directory, std::string_view name) {
  std::string result(directory);
  const bool endsInSeparator =
      !directory.empty() && IsDirSeparator(directory.back());
  if (!directory.empty() && !endsInSeparator) result += kDirSeparator;
  result.append(name);
  return result;
}

std::string HtmlEscapeName(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  for (char c : name) {
    if (c == '<' || c == '>' || c == '&') {
      result.append(TranslateChar(static_cast<unsigned char>(c)));
    } else {
      result += c;
    }
  }
  return result;
}

std::string AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return result;
}

std::string AsciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return result;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
    if (x != y) return false;
  }
  return true;
}

}  // namespace vtx

namespace vtx {
namespace {

void AppendControl(std::string& out, unsigned char c) {
  out += "$'";
  switch (c) {
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    default: {
      // Three octal digits hold any byte: 0x7F gives 1, 7, 7 and so \177.
      const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
      out.append(digits, sizeof digits);
    }
  }
  out += '\'';
}

}  // namespace

std::string QuotedName(std::string_view name) {
  std::string out;
  bool open = false;
  for (const char ch : name) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\'' || c < 0x20 || c == 0x7F) {
      // Nothing can be escaped inside single quotes, so the open run is closed first and the next
      // plain byte opens a new one.
      if (open) out += '\'';
      open = false;
      if (c == '\'') {
        out += "\\'";
      } else {
        AppendControl(out, c);
      }
      continue;
    }
    if (!open) out += '\'';
    open = true;
    out += ch;
  }
  if (open) out += '\'';
  if (out.empty()) out = "''";
  return out;
}

std::string ShellEscapedName(std::string_view name) {
  // The separator of this platform's paths is bare too: "\\" on Windows,
  // whose shells take it as it is.
  const auto bare = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
           c == static_cast<unsigned char>(kDirSeparator) ||
           std::string_view("_./+-:,@%=^").find(static_cast<char>(c)) != std::string_view::npos;
  };
  // all_of is true for an empty range, so an empty name is sent on to QuotedName to appear as ''.
  if (!name.empty() && std::all_of(name.begin(), name.end(), [&](char c) { return bare(static_cast<unsigned char>(c)); })) {
    return std::string(name);
  }
  return QuotedName(name);
}

}  // namespace vtx
