#include "cgi/windows_names.h"

#include <cerrno>

namespace vtx::cgi {
namespace {

// Names the Win32 layer turns into a device wherever they stand in a path.
constexpr std::wstring_view kDeviceNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
// These take one digit: 0 to 9, or a superscript one, two or three.
constexpr std::wstring_view kNumberedDevices[] = {L"COM", L"LPT"};
constexpr std::wstring_view kDeviceDigits = L"0123456789\u00B9\u00B2\u00B3";

constexpr std::wstring_view kSeparators = L"/\\";
// Characters that CreateFileW refuses or reads as a wildcard, besides the
// controls; refused here so that every Windows answers alike.
constexpr std::wstring_view kForbidden = L"<>\"|?*";

constexpr wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; }

bool SameAsciiIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// True when part names a device: its text before the first dot, trailing
// spaces dropped, is a device name.
bool IsDeviceName(std::wstring_view part) {
  std::wstring_view base = part.substr(0, part.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  for (const std::wstring_view device : kDeviceNames) {
    if (SameAsciiIgnoringCase(base, device)) return true;
  }
  if (base.size() != 4 || kDeviceDigits.find(base[3]) == std::wstring_view::npos) return false;
  for (const std::wstring_view device : kNumberedDevices) {
    if (SameAsciiIgnoringCase(base.substr(0, 3), device)) return true;
  }
  return false;
}

// True for "..", and for any other part of dots and spaces only but ".":
// the Win32 layer drops trailing dots and spaces, so "...", ".. " or ". ."
// may come to mean the folder above or the folder itself.
bool MayLeave(std::wstring_view part) {
  if (part.empty() || part == L".") return false;
  return part.find_first_not_of(L". ") == std::wstring_view::npos;
}

}  // namespace

int RefusalOfWindowsName(std::wstring_view name) {
  if (name.empty()) return ENOENT;
  if (kSeparators.find(name.front()) != std::wstring_view::npos) return EXDEV;
  if (name.find(L':') != std::wstring_view::npos) return EXDEV;
  // Leaving the folder outranks the other refusals.
  int refusal = 0;
  for (const wchar_t c : name) {
    if (c < 32 || kForbidden.find(c) != std::wstring_view::npos) refusal = EINVAL;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of(kSeparators, start);
    if (end == std::wstring_view::npos) end = name.size();
    const std::wstring_view part = name.substr(start, end - start);
    if (MayLeave(part)) return EXDEV;
    if (IsDeviceName(part)) refusal = EINVAL;
    start = end + 1;
  }
  return refusal;
}

std::wstring PlainFinalPath(std::wstring_view finalPath) {
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  if (finalPath.starts_with(kUnc)) {
    const std::wstring_view rest = finalPath.substr(kUnc.size());
    return rest.empty() ? std::wstring() : L"\\\\" + std::wstring(rest);
  }
  if (!finalPath.starts_with(kLocal)) return {};
  const std::wstring_view rest = finalPath.substr(kLocal.size());
  const bool drive = rest.size() >= 3 && AsciiUpper(rest[0]) >= L'A' && AsciiUpper(rest[0]) <= L'Z' &&
                     rest[1] == L':' && rest[2] == L'\\';
  return drive ? std::wstring(rest) : std::wstring();
}

bool LiesBelow(std::wstring_view path, std::wstring_view folder, SameIgnoringCase same) {
  if (folder.empty() || path.size() <= folder.size()) return false;
  // A folder that is a drive's root ("C:\") already ends with its separator.
  std::size_t nameStart = folder.size();
  if (folder.back() != L'\\') {
    if (path[nameStart] != L'\\') return false;
    ++nameStart;
  }
  if (path.size() <= nameStart) return false;  // the folder itself, written with a separator
  return same(path.substr(0, folder.size()), folder);
}

std::wstring ExtendedLengthPath(std::wstring_view fullPath) {
  constexpr std::wstring_view kExtended = L"\\\\?\\";
  if (fullPath.starts_with(kExtended)) return std::wstring(fullPath);
  // The extended form is taken as written, so it must hold only "\".
  std::wstring path(fullPath);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  const bool drive = path.size() >= 3 && AsciiUpper(path[0]) >= L'A' && AsciiUpper(path[0]) <= L'Z' &&
                     path[1] == L':' && path[2] == L'\\';
  if (drive) return std::wstring(kExtended) + path;
  // "\\server\share\...", but not "\\.\" (a device) nor a bare "\\".
  const bool share = path.size() > 2 && path.starts_with(L"\\\\") && path[2] != L'\\' && path[2] != L'.' &&
                     path[2] != L'?';
  return share ? L"\\\\?\\UNC\\" + path.substr(2) : std::wstring();
}

std::wstring FolderOfFile(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(kSeparators);
  if (separator == std::wstring_view::npos) return {};
  const std::wstring_view folder = path.substr(0, separator);
  // "C:" alone is the drive's current folder, not its root.
  if (folder.empty() || folder.back() == L':') return std::wstring(path.substr(0, separator + 1));
  return std::wstring(folder);
}

}  // namespace vtx::cgi
