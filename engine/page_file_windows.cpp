// The page file on Windows, which has no unnamed files: always a temporary
// name beside the page, given the page's name when complete by MoveFileExW,
// which refuses a name that is taken (Publish) or replaces what has it in
// one step (Replace, with MOVEFILE_REPLACE_EXISTING).
#include "engine/page_file.h"

#include <cerrno>

#include "engine/os/files.h"

namespace vtx {

std::error_code PageFile::Open(const std::string& pagePath) {
  SetPage(pagePath);
  return OpenNamed();
}

std::error_code PageFile::Publish() {
  if (const std::error_code ec = CloseFile()) return ec;  // the temporary goes with the object
  if (const int code = os::RenameNoReplace(temp_, page_); code != 0) return {code, std::generic_category()};
  temp_.clear();
  return {};
}

std::error_code PageFile::Replace() {
  if (fd_ >= 0) {  // a file that Publish found taken is closed already
    if (const std::error_code ec = CloseFile()) return ec;
  }
  if (const int code = os::Rename(temp_, page_); code != 0) return {code, std::generic_category()};
  temp_.clear();
  return {};
}

}  // namespace vtx
