// The terminal a program's progress line goes to: whether a descriptor is
// one, how wide it is, and writing to it (through the console API on
// Windows, so that the line shows the same characters as on a POSIX
// terminal). Functions only; used by the thread that shows the progress.
#pragma once

#include <cstddef>
#include <string_view>

namespace vtx::os {

// True when fd is a terminal (a console on Windows).
bool IsTerminal(int fd);
// The columns of the terminal fd; 0 when it does not say.
std::size_t TerminalColumns(int fd);
// Writes UTF-8 text to the terminal fd; false when it fails.
bool WriteToTerminal(int fd, std::string_view text);

}  // namespace vtx::os
