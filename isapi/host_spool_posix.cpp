#include "isapi/host_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vtx::isapi {
namespace {

// An unnamed file, open for reading and writing, that only this process can
// reach: it never appears in directory, so nothing is left behind when the
// process ends in any way. -1 with errno set when it cannot be made.
int OpenUnnamedFile(const std::string& directory) {
  return ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Writes bytes at offset; returns how many went in before the first failure
// (errno set) or all of them.
std::size_t WriteAt(int descriptor, std::string_view bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(descriptor, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;  // a file system that takes nothing more
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return done;
}

// Reads size bytes at offset; false with errno set when they are not all
// there.
bool ReadAt(int descriptor, char* out, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(descriptor, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // shorter than what was written to it
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void CloseFile(int descriptor) { ::close(descriptor); }

// Allocates the file's blocks for size bytes at offset; true when done, or
// when this file system has no such call.
bool Allocate(int descriptor, std::uint64_t offset, std::uint64_t size) {
  int result;
  do {
    result = ::fallocate(descriptor, 0, static_cast<off_t>(offset), static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

}  // namespace

std::unique_ptr<SpoolFile> SpoolFile::Create(const std::string& directory, std::string& error) {
  const int descriptor = OpenUnnamedFile(directory);
  if (descriptor < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SpoolFile>(new SpoolFile(descriptor));
}

SpoolFile::~SpoolFile() { CloseFile(descriptor_); }

bool SpoolFile::Reserve(std::uint64_t size, std::string& error) {
  if (size == 0 || Allocate(descriptor_, size_, size)) return true;
  error = std::strerror(errno);
  return false;
}

std::size_t SpoolFile::Append(std::string_view bytes, std::string& error) {
  const std::size_t put = WriteAt(descriptor_, bytes, size_);
  if (put < bytes.size()) error = std::strerror(errno);
  size_ += put;
  return put;
}

bool SpoolFile::Read(std::uint64_t offset, char* out, std::size_t size, std::string& error) const {
  if (ReadAt(descriptor_, out, size, offset)) return true;
  error = std::strerror(errno);
  return false;
}

}  // namespace vtx::isapi
