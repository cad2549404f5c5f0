// POSIX implementation of the text-file layer. This is the only engine file
// that talks to the operating system; a port replaces it.
#include "engine/text_file.h"

#include "engine/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vtx {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1A';

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

std::string FailureText(std::string_view action, std::string_view path, int errorCode) {
  std::string text = "cannot ";
  text.append(action);
  text += " '";
  text.append(path);
  text += "': ";
  text += std::strerror(errorCode);
  return text;
}

IoError::IoError(std::string_view action, std::string path, int errorCode)
    : std::runtime_error(FailureText(action, path, errorCode)), path_(std::move(path)), code_(errorCode) {}

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// ---- TextInput -----------------------------------------------------------

TextInput::TextInput(std::size_t bufferSize)
    : capacity_(bufferSize == 0 ? 1 : bufferSize), buffer_(new char[capacity_]) {}

TextInput::~TextInput() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

std::error_code TextInput::Open(const std::string& path) {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return {code, std::generic_category()};
  }
  AttachDescriptor(fd, path);
  ownsFd_ = true;
  return {};
}

void TextInput::AttachDescriptor(int fd, std::string name) {
  fd_ = fd;
  ownsFd_ = false;
  name_ = std::move(name);
  begin_ = end_ = 0;
  ended_ = skipLf_ = false;
}

std::optional<FileId> TextInput::id() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool TextInput::Fill() {
  if (fd_ < 0) throw IoError("read", name_, EBADF);
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.get(), capacity_);
    if (got > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) throw IoError("read", name_, errno);
  }
}

bool TextInput::AtEnd() {
  if (ended_) return true;
  if (begin_ == end_ && !Fill()) return ended_ = true;
  if (skipLf_) {
    skipLf_ = false;
    if (buffer_[begin_] == kLf && ++begin_ == end_ && !Fill()) return ended_ = true;
  }
  if (buffer_[begin_] == kCtrlZ) return ended_ = true;
  return false;
}

bool TextInput::ReadLine(std::string& line) {
  line.clear();
  if (AtEnd()) return false;
  for (;;) {
    const char* data = buffer_.get();
    const std::size_t i = begin_ + scan::FindLineEnd(data + begin_, data + end_);
    line.append(data + begin_, i - begin_);
    if (i < end_) {
      const char c = data[i];
      if (c == kCtrlZ) {
        begin_ = i;
        ended_ = true;
      } else {
        begin_ = i + 1;
        skipLf_ = (c == kCr);
      }
      return true;
    }
    begin_ = end_;
    if (!Fill()) {
      ended_ = true;
      return true;  // the last line, without a line end
    }
  }
}

void TextInput::Close() {
  const int fd = fd_;
  const bool owned = ownsFd_;
  fd_ = -1;
  ownsFd_ = false;
  if (owned && fd >= 0 && ::close(fd) != 0) throw IoError("close", name_, errno);
}

// ---- TextOutput ----------------------------------------------------------

TextOutput::TextOutput(std::size_t bufferSize)
    : capacity_(bufferSize == 0 ? 1 : bufferSize), buffer_(new char[capacity_]) {}

TextOutput::~TextOutput() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (const IoError&) {
    // Destruction cannot report; callers that care call Close().
  }
  if (ownsFd_) ::close(fd_);
}

std::error_code TextOutput::Open(const std::string& path) {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  AttachDescriptor(fd, path);
  ownsFd_ = true;
  return {};
}

void TextOutput::AttachDescriptor(int fd, std::string name) {
  fd_ = fd;
  ownsFd_ = false;
  name_ = std::move(name);
  used_ = 0;
}

void TextOutput::WriteAll(const char* data, std::size_t size) {
  if (fd_ < 0) throw IoError("write", name_, EBADF);
  while (size > 0) {
    const ssize_t put = ::write(fd_, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw IoError("write", name_, errno);
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void TextOutput::Write(std::string_view text) {
  if (fd_ < 0) throw IoError("write", name_, EBADF);
  if (text.size() > capacity_ - used_) {
    Flush();
    if (text.size() >= capacity_) {
      WriteAll(text.data(), text.size());
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

void TextOutput::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void TextOutput::Flush() {
  if (used_ == 0) return;
  const std::size_t size = used_;
  used_ = 0;  // a failed flush drops the buffer: the error says what was lost
  WriteAll(buffer_.get(), size);
}

void TextOutput::Close() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (...) {
    if (ownsFd_) ::close(fd_);
    fd_ = -1;
    ownsFd_ = false;
    throw;
  }
  const int fd = fd_;
  const bool owned = ownsFd_;
  fd_ = -1;
  ownsFd_ = false;
  if (owned && ::close(fd) != 0) throw IoError("close", name_, errno);
}

void TextOutput::Discard() {
  used_ = 0;
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ownsFd_ = false;
}

}  // namespace vtx
