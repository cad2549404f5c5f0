// The file-system calls of the engine and the programs, in one place per
// platform: files_posix.cpp, and files_windows.cpp, which opens everything in
// binary mode and not inherited, takes names as UTF-8 (wide calls inside),
// tells a file's identity by volume serial number and file index, and
// renames over an existing file where POSIX rename would.
//
// Descriptors are the C library's (int); every function reports failure by
// its result (-1 with errno set, or an errno value) and never throws. Safe
// to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::os {

// kUnknown only in a directory listing that does not tell (some POSIX file
// systems): StatusOf without following links does.
enum class FileKind : std::uint8_t { kRegular, kDirectory, kLink, kOther, kUnknown };

// What examining a file tells.
struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::int64_t size = 0;        // bytes, for a regular file
  std::int64_t modified = 0;    // last change of the content, ns since 1970
  std::uint64_t device = 0;     // with inode: the file's identity (POSIX
  std::uint64_t inode = 0;      // device and inode; Windows volume and index)
  bool hasIdentity = false;     // false where the system gives none (a pipe on Windows)
};

// Opens path to read without waiting on it (a FIFO with no writer, a
// terminal line, which must not become the controlling terminal either);
// -1 with errno set when it cannot (EISDIR for a directory, also where the
// system says only "access denied"). MakeBlocking makes its reads wait
// for data again.
int OpenToRead(const std::string& path);
// 0, or an errno value; nothing to do on Windows, whose opens do not wait.
int MakeBlocking(int fd);
// Opens path to read only when it is a regular file itself: not a link to
// one, nor a fifo or a device (which could block); -1 with errno set
// otherwise.
int OpenRegularToRead(const std::string& path);
// Creates path, or empties it, to write (mode 0666 less the umask).
int OpenToWrite(const std::string& path);
// Creates path to write only when nothing has that name (EEXIST otherwise).
int CreateNew(const std::string& path);
// Closes fd; 0, or -1 with errno set.
int Close(int fd);

// Reads up to size bytes; the count (0 at the end), or -1 with errno set.
std::int64_t Read(int fd, char* buffer, std::size_t size);
// Writes up to size bytes; the count written, or -1 with errno set.
std::int64_t Write(int fd, const char* data, std::size_t size);
// Moves the file position as lseek does; the new position, or -1 with
// errno set (a pipe or terminal cannot seek).
std::int64_t Seek(int fd, std::int64_t offset, int whence);

// Examines an open file; 0, or an errno value.
int StatusOf(int fd, FileStatus& status);
// Examines the file path names, following links or not; 0, or an errno value.
int StatusOf(const std::string& path, bool followLinks, FileStatus& status);
// Makes standard input, output and error carry bytes unchanged (Windows
// text mode would add a CR before each LF); nothing to do on POSIX.
void UseBinaryStandardStreams();

// Makes one directory; 0, or an errno value (EEXIST when the name is taken).
int MakeDirectory(const std::string& path);
// Removes a file (not a directory) / an empty directory; 0, or an errno value.
int RemoveFile(const std::string& path);
int RemoveDirectory(const std::string& path);
// Gives from the name to, replacing a file that has it, in one step; 0, or
// an errno value.
int Rename(const std::string& from, const std::string& to);
// The same, but EEXIST (and nothing changed) when something has the name
// to; EINVAL where the file system cannot tell in one step.
int RenameNoReplace(const std::string& from, const std::string& to);

// Removes what relative ("/"-separated, on Windows "\\" too; no "." or ".."
// parts) names inside the folder top, following no link on the way: a
// regular file or a link (folder false), or an empty folder (folder true).
// 0 when it is removed or is not there (a part missing or not a folder;
// something else than a file under the name); ELOOP when a folder on the
// way is a link; otherwise the errno value of what failed.
int RemoveBelow(const std::string& top, std::string_view relative, bool folder);

struct DirectoryEntry {
  std::string name;
  // kLink for a symbolic link (a reparse point on Windows), not followed;
  // kOther for fifos, sockets and devices.
  FileKind kind;
};
// The entries of the directory path, "." and ".." left out, in no order;
// 0, or an errno value (the entries read so far are kept).
int ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries);

// A path the C++ library takes, from (and back to) the UTF-8 names the
// programs use: on Windows its narrow strings are not UTF-8.
std::filesystem::path PathOf(const std::string& name);
std::string NameOf(const std::filesystem::path& path);

// The id of this process, and whether the process of that id (> 0) has
// ended: for the temporary names of pages, which
// name the process that made them.
long ProcessId();
bool ProcessIsGone(long pid);

}  // namespace vtx::os
