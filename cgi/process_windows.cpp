#include "cgi/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include "cgi/command_line.h"

namespace vtx::cgi {

std::vector<std::string> ProcessParameters(int, const char* const*) {
  // The runtime's own argv follows other quoting rules than the ones the
  // server's command line was written for.
  return SplitCommandLine(::GetCommandLineA());
}

void PrepareStandardStreams() {
  // A write to a pipe whose reader has gone fails by itself on Windows; what
  // is left is the runtime's text mode, which would turn each LF into CR LF.
  ::_setmode(1, _O_BINARY);
}

bool IsWritable(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  PUBLIC_OBJECT_BASIC_INFORMATION info{};
  if (!NT_SUCCESS(::NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, nullptr))) {
    return true;  // the access cannot be told: the first write will
  }
  return (info.GrantedAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

}  // namespace vtx::cgi
