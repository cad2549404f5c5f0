// The text-file layer, over the descriptors of the platform's file calls
// (engine/os/files.h).
#include "engine/text_file.h"

#include "engine/os/files.h"
#include "engine/paths.h"
#include "engine/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vtx {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1A';

constexpr const char* kNotRegularFileText = "Not a regular file";

std::error_code LastError() { return {errno, std::generic_category()}; }

// The system's errors, and kNotRegularFile with its own text.
class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vtx.file"; }
  std::string message(int code) const override {
    return code == kNotRegularFile ? kNotRegularFileText : std::strerror(code);
  }
};

}  // namespace

std::error_code NotRegularFileError() {
  static const FileCategory category;
  return {kNotRegularFile, category};
}

std::string FailureText(std::string_view action, std::string_view path, int errorCode) {
  std::string text = "cannot ";
  text.append(action);
  text += ' ';
  text += QuotedName(path);
  text += ": ";
  text += errorCode == kNotRegularFile ? kNotRegularFileText : std::strerror(errorCode);
  return text;
}

IoError::IoError(std::string_view action, std::string path, int errorCode)
    : std::runtime_error(FailureText(action, path, errorCode)), path_(std::move(path)), code_(errorCode) {}

std::optional<FileId> FileIdOf(const std::string& path) {
  os::FileStatus status;
  if (os::StatusOf(path, true, status) != 0 || !status.hasIdentity) return std::nullopt;
  return FileId{status.device, status.inode};
}

std::error_code OpenInputFile(const std::string& path, InputFile& file) {
  // Opened without waiting: a FIFO with no writer would hold a plain open
  // for ever. Only a regular file is kept, the one kind whose end is sure
  // to come (/dev/zero has none); its reads wait for data again.
  const int fd = os::OpenToRead(path);
  if (fd < 0) return LastError();
  os::FileStatus status;
  std::error_code ec;
  if (const int code = os::StatusOf(fd, status); code != 0) {
    ec = {code, std::generic_category()};
  } else if (status.kind == os::FileKind::kDirectory) {
    ec = {EISDIR, std::generic_category()};
  } else if (status.kind != os::FileKind::kRegular) {
    ec = NotRegularFileError();
  } else if (const int blocking = os::MakeBlocking(fd); blocking != 0) {
    ec = {blocking, std::generic_category()};
  }
  if (ec) {
    os::Close(fd);
    return ec;
  }
  file.fd = fd;
  file.id = FileId{status.device, status.inode};
  file.size = status.size;
  return {};
}

// ---- TextInput -----------------------------------------------------------

TextInput::TextInput(std::size_t bufferSize)
    : capacity_(bufferSize == 0 ? 1 : bufferSize), buffer_(new char[capacity_]) {}

TextInput::~TextInput() {
  if (ownsFd_ && fd_ >= 0) os::Close(fd_);
}

std::error_code TextInput::Open(const std::string& path) {
  if (ownsFd_ && fd_ >= 0) os::Close(fd_);
  fd_ = -1;
  InputFile file;
  if (const std::error_code ec = OpenInputFile(path, file)) return ec;
  AttachDescriptor(file.fd, path);
  ownsFd_ = true;
  // A size of 0 may still hide text (files of /proc): only a size above it
  // is taken as the end.
  if (file.size > 0) left_ = file.size;
  id_ = file.id;
  return {};
}

void TextInput::AttachDescriptor(int fd, std::string name) {
  fd_ = fd;
  ownsFd_ = false;
  source_ = nullptr;
  name_ = std::move(name);
  begin_ = end_ = 0;
  ended_ = skipLf_ = false;
  id_.reset();
  left_ = -1;
  // Do not keep the memory of one very long line for the next file.
  if (spill_.capacity() > capacity_) std::string().swap(spill_);
}

void TextInput::AttachSource(ByteSource& source, std::string name) {
  AttachDescriptor(-1, std::move(name));
  source_ = &source;
}

std::optional<FileId> TextInput::id() const {
  if (id_) return id_;
  os::FileStatus status;
  if (fd_ < 0 || os::StatusOf(fd_, status) != 0 || !status.hasIdentity) return std::nullopt;
  return FileId{status.device, status.inode};
}

std::size_t TextInput::ReadBytes(char* buffer, std::size_t size) {
  // Lines may have been read before: go on right after the last one.
  if (ended_) return 0;
  if (skipLf_) {
    if (begin_ == end_ && !Fill()) return 0;
    skipLf_ = false;
    if (buffer_[begin_] == kLf) ++begin_;
  }
  if (begin_ < end_) {
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(buffer, buffer_.get() + begin_, n);
    begin_ += n;
    return n;
  }
  return ReadRaw(buffer, size);
}

std::size_t ReadUpToSize(int fd, char* buffer, std::size_t size, std::int64_t& left, const std::string& name) {
  // A regular file that has given all the bytes its size said is at its
  // end: that saves the read that would only say so.
  if (left == 0) return 0;
  for (;;) {
    const std::int64_t got = os::Read(fd, buffer, size);
    if (got >= 0) {
      if (left > 0) left = got >= left || got == 0 ? 0 : left - got;
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) throw IoError("read", name, errno);
  }
}

std::size_t TextInput::ReadRaw(char* buffer, std::size_t size) {
  if (source_ != nullptr) return source_->Read(buffer, size);
  if (fd_ < 0) throw IoError("read", name_, EBADF);
  return ReadUpToSize(fd_, buffer, size, left_, name_);
}

bool TextInput::Fill() {
  const std::size_t got = ReadRaw(buffer_.get(), capacity_);
  if (got == 0) return false;
  begin_ = 0;
  end_ = got;
  return true;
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

void TextInput::TakeLineEnd(std::size_t at) {
  if (buffer_[at] == kCtrlZ) {
    begin_ = at;
    ended_ = true;
  } else {
    begin_ = at + 1;
    skipLf_ = (buffer_[at] == kCr);
  }
}

bool TextInput::ReadLine(std::string_view& line) {
  if (AtEnd()) return false;
  const char* data = buffer_.get();
  std::size_t at = begin_ + scan::FindLineEnd(data + begin_, data + end_);
  if (at < end_) {
    line = std::string_view(data + begin_, at - begin_);
    TakeLineEnd(at);
    return true;
  }
  // The line goes on past the buffer: gather it.
  spill_.assign(data + begin_, end_ - begin_);
  for (;;) {
    begin_ = end_;
    if (!Fill()) {
      ended_ = true;
      break;  // the last line, without a line end
    }
    data = buffer_.get();
    at = begin_ + scan::FindLineEnd(data + begin_, data + end_);
    spill_.append(data + begin_, at - begin_);
    if (at < end_) {
      TakeLineEnd(at);
      break;
    }
  }
  line = spill_;
  return true;
}

bool TextInput::ReadLine(std::string& line) {
  std::string_view view;
  if (!ReadLine(view)) {
    line.clear();
    return false;
  }
  line.assign(view.data(), view.size());
  return true;
}

void TextInput::Close() {
  id_.reset();
  source_ = nullptr;
  const int fd = fd_;
  const bool owned = ownsFd_;
  fd_ = -1;
  ownsFd_ = false;
  if (owned && fd >= 0 && os::Close(fd) != 0) throw IoError("close", name_, errno);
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
  if (ownsFd_) os::Close(fd_);
}

std::error_code TextOutput::Open(const std::string& path) {
  if (ownsFd_ && fd_ >= 0) os::Close(fd_);
  fd_ = -1;
  const int fd = os::OpenToWrite(path);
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
    const std::int64_t put = os::Write(fd_, data, size);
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

void TextOutput::WriteThrough(std::string_view text) {
  Flush();
  WriteAll(text.data(), text.size());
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
    if (ownsFd_) os::Close(fd_);
    fd_ = -1;
    ownsFd_ = false;
    throw;
  }
  const int fd = fd_;
  const bool owned = ownsFd_;
  fd_ = -1;
  ownsFd_ = false;
  if (owned && os::Close(fd) != 0) throw IoError("close", name_, errno);
}

void TextOutput::Discard() {
  used_ = 0;
  if (ownsFd_ && fd_ >= 0) os::Close(fd_);
  fd_ = -1;
  ownsFd_ = false;
}

}  // namespace vtx
