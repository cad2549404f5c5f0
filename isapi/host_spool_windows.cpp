#include "isapi/host_spool.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "cgi/windows_text.h"

namespace vtx::isapi {
namespace {

// Windows has no file without a name: the spool is a file of a name no one
// else takes, opened for this process alone and deleted by the system when
// its last handle closes, which a crash or TerminateProcess does too.
// Returns a C library descriptor, or -1 with error set.
int OpenUnnamedFile(const std::string& directory, std::string& error) {
  std::wstring folder;
  if (!cgi::WidenAnsi(directory, folder) || folder.empty()) {
    error = "not a folder name";
    return -1;
  }
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = folder + L"vtxisapi-spool-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1)) + L".tmp";
    const HANDLE handle = ::CreateFileW(cgi::OpenablePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      error = cgi::SystemMessage(code);
      return -1;
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (descriptor < 0) {
      ::CloseHandle(handle);
      error = "no descriptor left";
      return -1;
    }
    return descriptor;
  }
  error = "no free name";
  return -1;
}

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)); }

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

std::unique_ptr<SpoolFile> SpoolFile::Create(const std::string& directory, std::string& error) {
  const int descriptor = OpenUnnamedFile(directory, error);
  if (descriptor < 0) return nullptr;
  return std::unique_ptr<SpoolFile>(new SpoolFile(descriptor));
}

SpoolFile::~SpoolFile() { ::_close(descriptor_); }

bool SpoolFile::Reserve(std::uint64_t size, std::string& error) {
  if (size == 0) return true;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size_ + size);
  if (::SetFileInformationByHandle(HandleOf(descriptor_), FileAllocationInfo, &allocation, sizeof allocation)) {
    return true;
  }
  const DWORD code = ::GetLastError();
  // Where the call is not there (Wine has none), only the writes can tell.
  if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
      code == ERROR_CALL_NOT_IMPLEMENTED) {
    return true;
  }
  error = cgi::SystemMessage(code);
  return false;
}

std::size_t SpoolFile::Append(std::string_view bytes, std::string& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at = At(size_ + done);
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, INT_MAX));
    DWORD put = 0;
    if (!::WriteFile(HandleOf(descriptor_), bytes.data() + done, ask, &put, &at) || put == 0) {
      error = cgi::SystemMessage(::GetLastError());
      break;
    }
    done += put;
  }
  size_ += done;
  return done;
}

bool SpoolFile::Read(std::uint64_t offset, char* out, std::size_t size, std::string& error) const {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, INT_MAX));
    DWORD got = 0;
    if (!::ReadFile(HandleOf(descriptor_), out + done, ask, &got, &at)) {
      error = cgi::SystemMessage(::GetLastError());
      return false;
    }
    if (got == 0) {
      error = "the spool is shorter than what was written to it";
      return false;
    }
    done += got;
  }
  return true;
}

}  // namespace vtx::isapi
