// The console on Windows: a descriptor is a terminal when its handle is a
// console; the width is the console window's; text goes in as UTF-16, so
// that it shows the same whatever the console's code page.
#include "engine/os/console.h"

#include <io.h>
#include <windows.h>

#include <string>

namespace vtx::os {
namespace {

HANDLE ConsoleOf(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) == 0) return nullptr;
  return handle;
}

}  // namespace

bool IsTerminal(int fd) { return ConsoleOf(fd) != nullptr; }

std::size_t TerminalColumns(int fd) {
  const HANDLE console = ConsoleOf(fd);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == nullptr || ::GetConsoleScreenBufferInfo(console, &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

bool WriteToTerminal(int fd, std::string_view text) {
  const HANDLE console = ConsoleOf(fd);
  if (console == nullptr) return false;
  std::wstring wide(text.size(), L'\0');
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                           static_cast<int>(wide.size()));
  if (length <= 0 && !text.empty()) return false;
  DWORD done = 0;
  for (int at = 0; at < length; at += static_cast<int>(done)) {
    if (::WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(length - at), &done, nullptr) == 0 ||
        done == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace vtx::os
