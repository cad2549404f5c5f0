// The page file's parts that every platform shares: the temporary names and
// the removal of what killed runs left. How a file is opened, named and put
// in place is the platform's (page_file_posix.cpp, page_file_windows.cpp).
#include "engine/page_file.h"

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/os/files.h"
#include "engine/paths.h"

namespace vtx {
namespace {

// The temporary names of this process: ".NAME.PID-N".
std::string TemporaryName(const std::string& folder, std::string_view name) {
  static std::atomic<unsigned> serial{0};
  static const std::string pid = std::to_string(os::ProcessId());
  std::string temp = folder == "." ? std::string() : JoinDirectory(folder, "");
  temp += '.';
  temp += name;
  temp += '.';
  temp += pid;
  temp += '-';
  temp += std::to_string(serial.fetch_add(1, std::memory_order_relaxed));
  return temp;
}

}  // namespace

PageFile::~PageFile() {
  if (fd_ >= 0) os::Close(fd_);
  if (!temp_.empty()) os::RemoveFile(temp_);
}

void PageFile::SetPage(const std::string& pagePath) {
  page_ = pagePath;
  const std::size_t slash = LastDirSeparator(pagePath);
  folder_ = slash == std::string::npos ? "." : slash == 0 ? pagePath.substr(0, 1) : pagePath.substr(0, slash);
}

std::error_code PageFile::TakeTemporaryName(const std::function<int(const std::string&)>& make) {
  const std::size_t slash = LastDirSeparator(page_);
  const std::string_view name = std::string_view(page_).substr(slash == std::string::npos ? 0 : slash + 1);
  // Another run's leftover may hold a name: take the next number.
  for (;;) {
    temp_ = TemporaryName(folder_, name);
    const int code = make(temp_);
    if (code == 0) return {};
    temp_.clear();
    if (code != EEXIST) return {code, std::generic_category()};
  }
}

std::error_code PageFile::OpenNamed() {
  return TakeTemporaryName([this](const std::string& temp) {
    fd_ = os::CreateNew(temp);
    return fd_ >= 0 ? 0 : errno;
  });
}

std::error_code PageFile::CloseFile() {
  const int fd = fd_;
  fd_ = -1;
  return os::Close(fd) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}

std::error_code PageFile::PutInPlace() {
  const std::error_code ec = Publish();
  return ec == std::errc::file_exists ? Replace() : ec;
}

namespace {

// Pages of the add-in are named *.HTM: a leftover is known by its
// extension in any case.
bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  const std::string_view tail = text.substr(text.size() - end.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(tail[i]);
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != static_cast<unsigned char>(end[i])) return false;
  }
  return true;
}

}  // namespace

bool IsDirectoryName(const std::string& path) {
  os::FileStatus status;
  return os::StatusOf(path, false, status) == 0 && status.kind == os::FileKind::kDirectory;
}

void RemoveLeftoverPages(const std::string& folder) {
  std::vector<os::DirectoryEntry> entries;
  os::ListDirectory(folder.empty() ? "." : folder, entries);
  const long self = os::ProcessId();
  for (const os::DirectoryEntry& entry : entries) {
    const std::string_view name = entry.name;
    if (name.size() < 4 || name[0] != '.') continue;
    // ".PAGE.PID-N": N, then "-", then PID, then ".", all from the end.
    const std::size_t dash = name.rfind('-');
    const std::size_t dot = name.rfind('.', dash == std::string_view::npos ? 0 : dash);
    if (dash == std::string_view::npos || dot == std::string_view::npos || dot == 0 || dash + 1 == name.size() ||
        dash <= dot + 1) {
      continue;
    }
    const std::string_view serial = name.substr(dash + 1);
    const std::string_view pidText = name.substr(dot + 1, dash - dot - 1);
    const std::string_view page = name.substr(1, dot - 1);
    const auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
    if (!digits(serial) || !digits(pidText) || pidText.size() > 9) continue;
    if (!EndsWithIgnoringCase(page, ".htm") && !EndsWithIgnoringCase(page, ".html")) continue;
    const long pid = std::strtol(std::string(pidText).c_str(), nullptr, 10);
    // Only a process that is gone: a run going on beside this one keeps its own.
    if (pid == self || !os::ProcessIsGone(pid)) continue;
    os::RemoveFile(JoinDirectory(folder.empty() ? "." : folder, entry.name));
  }
}

}  // namespace vtx
