// The spool of one answer: an unnamed temporary file that holds the bytes a
// connection's memory window has no room for, so that the extension hands
// over a large page at once instead of waiting for a slow client.
//
// Owns the file and closes it when destroyed; having no name (on Windows, a
// name of its own that the system deletes with the last handle), it is gone
// then, and after a crash as well. One form per platform
// (host_spool_posix.cpp, host_spool_windows.cpp). One thread appends, another reads back
// what was appended before; the object has no lock of its own, so the
// caller publishes each appended size to the reader under its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vtx::isapi {

class SpoolFile {
 public:
  // Makes an empty unnamed file in directory. Returns it, or null with error
  // set to the system's reason (no such folder, read-only, unnamed files not
  // supported there, ...).
  static std::unique_ptr<SpoolFile> Create(const std::string& directory, std::string& error);
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Sets aside room for size more bytes past what was appended, so that a
  // file system without that much room says so before any of them is
  // taken. False with error set when it has not the room (or refuses the
  // file); true also where file systems cannot set room aside, where only
  // Append can tell.
  bool Reserve(std::uint64_t size, std::string& error);

  // Appends bytes at the end of the file. Returns how many it took: all of
  // them, or fewer with error set when the file system refused the rest
  // (full, read-only, an I/O error); what it took stays readable.
  std::size_t Append(std::string_view bytes, std::string& error);

  // Reads size bytes from offset, all of them appended before, into out.
  // False with error set when the file cannot give them back.
  bool Read(std::uint64_t offset, char* out, std::size_t size, std::string& error) const;

 private:
  explicit SpoolFile(int descriptor) : descriptor_(descriptor) {}

  int descriptor_;
  std::uint64_t size_ = 0;  // appended so far, on the appending thread
};

}  // namespace vtx::isapi
