// Buffered 8-bit text files: the line reader and writer every front end uses.
//
// A TextInput cuts its file into lines at CR, CR LF or LF and stops at the
// end of the file or at the first Ctrl-Z; a TextOutput ends each line with
// CR LF. Each object owns its buffer (size chosen by the caller) and the
// descriptor it opened; one object is used by one thread at a time. Opening
// reports by result; reads, writes and closes that fail throw IoError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vtx {

// The buffer size the desktop programs use; the batch tools use larger ones.
inline constexpr std::size_t kSmallBufferSize = 8192;
inline constexpr std::size_t kDefaultBufferSize = 1 << 16;

// The reason a named input that is neither a regular file nor a directory
// (a FIFO, a device, a socket) is refused: reading one could wait for a
// writer forever, or never reach an end. Its value lies beyond every errno
// value, so that it survives being passed on as a plain int.
inline constexpr int kNotRegularFile = 0x10000;

// kNotRegularFile as an error code, whose message() is "Not a regular file".
std::error_code NotRegularFileError();

// "cannot ACTION 'PATH': REASON", REASON being the system's text for
// errorCode (or "Not a regular file" for kNotRegularFile): how every program
// of the system words a failed file operation.
std::string FailureText(std::string_view action, std::string_view path, int errorCode);

// A read, write or close that failed: names the file and the system's reason.
class IoError : public std::runtime_error {
 public:
  IoError(std::string_view action, std::string path, int errorCode);
  const std::string& path() const { return path_; }
  int code() const { return code_; }

 private:
  std::string path_;
  int code_;
};

// Identity of a file on disk, so that callers can tell whether two paths
// (through links or not) are the same file: device and inode on POSIX, the
// volume's serial number and the file index on Windows.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of the file path names (links followed), or none when it
// cannot be examined.
std::optional<FileId> FileIdOf(const std::string& path);

// A named input as OpenInputFile leaves it.
struct InputFile {
  int fd = -1;            // open for reading, blocking again; the caller's to close
  FileId id;
  std::int64_t size = 0;  // bytes, as the file's size said when it was opened
};

// Opens path for reading as every named input is opened: without waiting
// (a FIFO with no writer, a terminal line), and kept only when it is a
// regular file, the only kind whose end is sure to come. Returns the
// system's reason, EISDIR for a directory or kNotRegularFile for any other
// file that is not a regular one, and then leaves file as it was.
[[nodiscard]] std::error_code OpenInputFile(const std::string& path, InputFile& file);

// Reads up to size bytes (size > 0) from fd, retrying when a signal
// interrupts. left, when not negative, counts the bytes the file's size
// says are still to come: at 0 the end is known without asking the system
// once more. Returns 0 at the end; throws IoError naming name when reading
// fails.
std::size_t ReadUpToSize(int fd, char* buffer, std::size_t size, std::int64_t& left, const std::string& name);

// Where a TextInput takes its bytes when they do not come straight from a
// descriptor (decoded text, for one): the line rules stay in one place.
class ByteSource {
 public:
  // Puts up to size bytes (size > 0) into buffer and returns how many; 0
  // only when nothing is left. Throws IoError when reading fails.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;

 protected:
  ~ByteSource() = default;
};

class TextInput {
 public:
  explicit TextInput(std::size_t bufferSize = kDefaultBufferSize);
  ~TextInput();  // closes the file if still open, ignoring errors
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  // Opens path for reading, by OpenInputFile: fails (and stays closed) for
  // a missing or unreadable file, a directory (EISDIR) and anything else
  // that is not a regular file (kNotRegularFile), and never waits on it.
  [[nodiscard]] std::error_code Open(const std::string& path);
  // Reads from an already open descriptor that this object does not own.
  void AttachDescriptor(int fd, std::string name);
  // Reads from source, which must outlive its use here; name is the name
  // errors give. Close (or another Open or Attach) lets go of it.
  void AttachSource(ByteSource& source, std::string name);

  bool IsOpen() const { return fd_ >= 0 || source_ != nullptr; }
  const std::string& name() const { return name_; }
  std::size_t capacity() const { return capacity_; }
  // Identity of the open file.
  std::optional<FileId> id() const;

  // True when no line is left. Throws IoError when reading fails.
  bool AtEnd();
  // Reads the next line, without its line end, into line; false when no line
  // is left. Throws IoError when reading fails or the file is not open.
  bool ReadLine(std::string& line);
  // The same, but line refers to the text in this object's buffer, valid
  // until the next read: no copy for a line that fits in the buffer.
  bool ReadLine(std::string_view& line);
  // Reads up to size raw bytes (size > 0) for a reader that cuts lines
  // itself: the bytes after the last line ReadLine gave, its line end
  // taken (nothing once a Ctrl-Z ended the lines; a Ctrl-Z further on is
  // the caller's to find). 0 only at the end of the file. Throws IoError
  // when reading fails.
  std::size_t ReadBytes(char* buffer, std::size_t size);
  // True once the input has ended: at the end of the file or at a Ctrl-Z.
  // Right after ReadLine gave a line, true means the input ended right
  // after its text, false that a line end followed it.
  bool InputEnded() const { return ended_; }
  // Closes the file. Throws IoError when closing fails.
  void Close();

 private:
  bool Fill();
  std::size_t ReadRaw(char* buffer, std::size_t size);
  void TakeLineEnd(std::size_t at);

  int fd_ = -1;
  bool ownsFd_ = false;
  ByteSource* source_ = nullptr;  // when set, bytes come from it, not from fd_
  std::string name_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;    // end of file or Ctrl-Z seen
  bool skipLf_ = false;   // the last line ended in CR: an LF right after it belongs to it
  std::string spill_;     // a line that did not fit in the buffer
  std::optional<FileId> id_;  // known once Open has looked at the file
  // Bytes left by the size Open saw, for a regular file: once they are in,
  // the end is known without one more read. -1: not known.
  std::int64_t left_ = -1;
};

class TextOutput {
 public:
  explicit TextOutput(std::size_t bufferSize = kDefaultBufferSize);
  ~TextOutput();  // closes the file if still open, ignoring errors
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  // Creates path, or empties it when it exists, for writing.
  [[nodiscard]] std::error_code Open(const std::string& path);
  // Writes to an already open descriptor that this object does not own.
  void AttachDescriptor(int fd, std::string name);

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

  // Write text as it is / text then CR LF. Throw IoError when writing fails.
  void Write(std::string_view text);
  void WriteLine(std::string_view text);
  // Writes what the buffer holds, then text straight to the file: for large
  // pieces that a caller has already gathered, which need no second copy.
  // Throws IoError when writing fails.
  void WriteThrough(std::string_view text);
  // Hands the buffer to the system. Throws IoError when writing fails.
  void Flush();
  // For a writer that fills the buffer itself: Unused gives the part of the
  // buffer not yet holding text (Flush makes it the whole buffer), Commit
  // counts the first size bytes of it as written.
  char* Unused(std::size_t& size) {
    size = capacity_ - used_;
    return buffer_.get() + used_;
  }
  void Commit(std::size_t size) { used_ += size; }
  std::size_t capacity() const { return capacity_; }
  // Flushes and closes. Throws IoError when either fails.
  void Close();
  // Drops what the buffer holds and lets go of the file without writing it:
  // after a failure, so that nothing more goes out. Never throws.
  void Discard();

 private:
  void WriteAll(const char* data, std::size_t size);

  int fd_ = -1;
  bool ownsFd_ = false;
  std::string name_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace vtx
