/*
 * Carries narrow text and paths over to the wide Win32 calls and turns error codes into messages.
 * OpenablePath resolves a long path with FullPathName before giving it the extended form, because
 * Windows takes that form literally and would not resolve relative parts in it. Failed system
 * calls come back as values: false, an empty string, the path unchanged or a bare error number.
 */
#include "cgi/windows_text.h"

#include <algorithm>
#include <climits>

#include "cgi/windows_names.h"

namespace vtx::cgi {

bool WidenAnsi(std::string_view text, std::wstring& wide) {
  wide.clear();
  // MultiByteToWideChar fails for a length of 0, so empty text has to succeed here.
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) return false;
  wide.resize(static_cast<std::size_t>(size));
  return ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size) == size;
}

std::wstring FullPathName(const std::wstring& path) {
  if (path.empty()) return {};
  std::wstring full(std::max<std::size_t>(path.size() + 1, MAX_PATH), L'\0');
  // The second round has the size the first one reported; a path that still does not fit gives an
  // empty result.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: length is the size it needs, its end included
  }
  return {};
}

std::wstring OpenablePath(const std::wstring& path) {
  // One in the extended form already is taken as written, as CreateFileW
  // takes it.
  if (path.size() < MAX_PATH || path.starts_with(L"\\\\?\\")) return path;
  const std::wstring extended = ExtendedLengthPath(FullPathName(path));
  return extended.empty() ? path : extended;
}

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text ? std::string(text, length) : std::string();
  // FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate text, so it is freed here, after the
  // copy.
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace vtx::cgi
