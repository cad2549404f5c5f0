#include "engine/text_file.h"

#include <fcntl.h>
#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/os/test_platform.h"
#include "tests/support/temp_dir.h"

namespace vtx {
namespace {

namespace fs = std::filesystem;

using vtx::testing::ReadFile;
using vtx::testing::TempDir;

std::vector<std::string> ReadAll(const std::string& path, std::size_t bufferSize) {
  TextInput in(bufferSize);
  EXPECT_FALSE(in.Open(path));
  std::vector<std::string> lines;
  std::string line;
  while (in.ReadLine(line)) lines.push_back(line);
  in.Close();
  return lines;
}

// The same through views into the buffer, each copied before the next read.
std::vector<std::string> ReadAllViews(const std::string& path, std::size_t bufferSize) {
  TextInput in(bufferSize);
  EXPECT_FALSE(in.Open(path));
  std::vector<std::string> lines;
  std::string_view line;
  while (in.ReadLine(line)) lines.emplace_back(line);
  in.Close();
  return lines;
}

TEST(TextInput, LineRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"CR alone", "a\rb\r", {"a", "b"}},
      {"LF alone", "a\nb\n", {"a", "b"}},
      {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"no final line end", "a\r\nb", {"a", "b"}},
      {"Ctrl-Z ends the input", "a\r\n\x1A" "b", {"a"}},
      {"Ctrl-Z inside a line", "ab\x1A" "cd\r\n", {"ab"}},
      {"starts with Ctrl-Z", "\x1A" "abc", {}},
      {"empty", "", {}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"CR then Ctrl-Z", "a\r\x1A", {"a"}},
      {"binary bytes are kept", std::string("a\0\xFF\x82 b\r\n", 7), {std::string("a\0\xFF\x82 b", 6)}},
      {"long line", std::string(100000, 'x') + "\r\ny", {std::string(100000, 'x'), "y"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("case.pas", c.bytes);
    for (std::size_t bufferSize : {1u, 2u, 3u, 7u, 8192u}) {
      EXPECT_EQ(ReadAll(path, bufferSize), c.lines) << c.name << ", buffer " << bufferSize;
      EXPECT_EQ(ReadAllViews(path, bufferSize), c.lines) << c.name << ", views, buffer " << bufferSize;
    }
  }
}

TEST(TextInput, ReadBytesGoesOnRightAfterTheLastLine) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t lines;  // read by lines first
    std::string rest;   // then what ReadBytes gives, to the end
  };
  const std::vector<Case> cases = {
      {"nothing read", "a\r\nb", 0, "a\r\nb"},
      {"after an LF", "a\nb\nc", 1, "b\nc"},
      {"the LF of a CR LF is the line's", "a\r\nb", 1, "b"},
      {"a lone CR", "a\rb", 1, "b"},
      {"after a Ctrl-Z nothing", "a\x1A" "b", 1, ""},
      {"a Ctrl-Z further on is the caller's", "a\n\x1A" "b", 1, "\x1A" "b"},
      {"a CR LF split by the buffer", "ab\r\ncd", 1, "cd"},
      {"all read", "a\n", 1, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("case.pas", c.bytes);
    for (std::size_t bufferSize : {1u, 2u, 3u, 8192u}) {
      TextInput in(bufferSize);
      ASSERT_FALSE(in.Open(path));
      std::string line;
      for (std::size_t i = 0; i < c.lines; ++i) ASSERT_TRUE(in.ReadLine(line)) << c.name;
      std::string rest;
      char chunk[5];
      for (std::size_t n; (n = in.ReadBytes(chunk, sizeof chunk)) != 0;) rest.append(chunk, n);
      EXPECT_EQ(rest, c.rest) << c.name << ", buffer " << bufferSize;
    }
  }
}

TEST(TextInput, AtEndWithoutReading) {
  TempDir dir;
  TextInput in(2);
  ASSERT_FALSE(in.Open(dir.Write("a", "x\r\n")));
  EXPECT_FALSE(in.AtEnd());
  std::string line;
  EXPECT_TRUE(in.ReadLine(line));
  EXPECT_TRUE(in.AtEnd());
  EXPECT_FALSE(in.ReadLine(line));
}

TEST(TextInput, OpenFailsForMissingFilesAndDirectories) {
  TempDir dir;
  TextInput in;
  EXPECT_EQ(in.Open(dir / "missing.pas").value(), ENOENT);
  EXPECT_FALSE(in.IsOpen());
  EXPECT_EQ(in.Open(dir.path()).value(), EISDIR);
  EXPECT_FALSE(in.IsOpen());
}

#ifndef _WIN32
// What TextInput::Open gives for path, opened in a child process so that an
// open that waits (a FIFO without a writer) fails the test instead of
// hanging it: the error's value, or none when the child did not answer
// within seconds. stillOpen says whether a failed Open left the input open.
std::optional<int> OpenInChild(const std::string& path, bool& stillOpen, int seconds = 10) {
  int answer[2];
  if (::pipe(answer) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(answer[0]);
    TextInput in;
    const int reply[2] = {in.Open(path).value(), in.IsOpen() ? 1 : 0};
    const bool sent = ::write(answer[1], reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
    ::_exit(sent ? 0 : 1);
  }
  ::close(answer[1]);
  pollfd wait{answer[0], POLLIN, 0};
  int reply[2] = {0, 0};
  const bool answered = pid > 0 && ::poll(&wait, 1, seconds * 1000) == 1 &&
                        ::read(answer[0], reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
  ::close(answer[0]);
  if (pid > 0) {
    if (!answered) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (!answered) return std::nullopt;
  stillOpen = reply[1] != 0;
  return reply[0];
}

#endif

TEST(TextInput, OpenRefusesWhatIsNotARegularFileWithoutWaiting) {
  VTX_LINUX_ONLY("FIFOs, /dev/zero and a child process to time out");
#ifndef _WIN32
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.pas").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe.pas", dir / "link.pas");
  struct Case {
    const char* what;
    std::string path;
    int code;
  };
  const Case cases[] = {
      {"a FIFO without a writer", dir / "pipe.pas", kNotRegularFile},
      {"a link to it", dir / "link.pas", kNotRegularFile},
      {"a device without an end", "/dev/zero", kNotRegularFile},
      {"a device without text", "/dev/null", kNotRegularFile},
      {"a directory", dir.path(), EISDIR},
      {"a missing file", dir / "missing.pas", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool stillOpen = true;
    EXPECT_EQ(OpenInChild(c.path, stillOpen), c.code);
    EXPECT_FALSE(stillOpen);
  }
#endif
}

TEST(TextInput, OpenKeepsARegularFileWithPlainBlockingReads) {
  VTX_LINUX_ONLY("descriptor flags and /dev/zero");
#ifndef _WIN32
  TempDir dir;
  const std::string path = dir.Write("unit.pas", "unit A;\r\nend.");
  InputFile file;
  ASSERT_FALSE(OpenInputFile(path, file));
  const int flags = ::fcntl(file.fd, F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_NE(::fcntl(file.fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(file.size, 13);
  EXPECT_EQ(file.id, FileIdOf(path));
  ::close(file.fd);

  // A refusal leaves what the caller had as it was.
  InputFile kept{-7, {1, 2}, 3};
  EXPECT_EQ(OpenInputFile("/dev/zero", kept), NotRegularFileError());
  EXPECT_EQ(kept.fd, -7);
  EXPECT_EQ(kept.size, 3);
#endif
}

TEST(FailureText, NamesTheFileAndAReasonThatReadsWell) {
  struct Case {
    const char* action;
    const char* path;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"open", "x.pas", kNotRegularFile, "cannot open 'x.pas': Not a regular file"},
      {"open", "src", EISDIR, "cannot open 'src': Is a directory"},
      {"read", "it's.pas", EIO, "cannot read 'it'\\''s.pas': Input/output error"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureText(c.action, c.path, c.code), c.text);
  EXPECT_EQ(NotRegularFileError().message(), "Not a regular file");
  EXPECT_EQ(NotRegularFileError().value(), kNotRegularFile);
  EXPECT_EQ(IoError("open", "x.pas", kNotRegularFile).what(), std::string("cannot open 'x.pas': Not a regular file"));
}

TEST(TextInput, ReadErrorNamesTheFileAndTheReason) {
  VTX_LINUX_ONLY("a directory cannot be opened as a file on Windows");
#ifndef _WIN32
  TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  TextInput in;
  in.AttachDescriptor(fd, "unit.pas");
  std::string line;
  try {
    in.ReadLine(line);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.path(), "unit.pas");
    EXPECT_EQ(e.code(), EISDIR);
    EXPECT_STREQ(e.what(), "cannot read 'unit.pas': Is a directory");
  }
  ::close(fd);
#endif
}

TEST(TextInput, ReadingAClosedFileIsAnError) {
  TextInput in;
  std::string line;
  EXPECT_THROW(in.ReadLine(line), IoError);
}

TEST(TextOutput, WritesLinesWithCrLf) {
  TempDir dir;
  const std::string path = (dir / "out.htm");
  for (std::size_t bufferSize : {1u, 5u, 8192u}) {
    TextOutput out(bufferSize);
    ASSERT_FALSE(out.Open(path));
    out.WriteLine("<HTML>");
    out.WriteLine("");
    out.Write(std::string(20, 'x'));
    out.WriteLine("!");
    out.Close();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "<HTML>\r\n\r\n" + std::string(20, 'x') + "!\r\n") << bufferSize;
  }
}

TEST(TextOutput, OpenEmptiesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.Write("out.htm", "old content");
  TextOutput out;
  ASSERT_FALSE(out.Open(path));
  out.Close();
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(TextOutput, FullDiskIsAnErrorAtTheWriteThatFails) {
  VTX_LINUX_ONLY("/dev/full");
  TextOutput out(16);
  ASSERT_FALSE(out.Open("/dev/full"));
  out.Write("0123456789");  // still in the buffer
  try {
    out.Write("0123456789");
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), ENOSPC);
    EXPECT_STREQ(e.what(), "cannot write '/dev/full': No space left on device");
  }
}

TEST(TextOutput, WriteThroughKeepsTheOrderOfWhatWasBuffered) {
  TempDir dir;
  const std::string path = (dir / "out.html");
  TextOutput out(8);
  ASSERT_FALSE(out.Open(path));
  out.Write("ab");                          // held in the buffer
  out.WriteThrough(std::string(20, 'p'));  // after it, straight to the file
  out.Write("cd");
  out.Close();
  EXPECT_EQ(ReadFile(path), "ab" + std::string(20, 'p') + "cd");

  VTX_LINUX_ONLY("/dev/full");
  TextOutput full(8);
  ASSERT_FALSE(full.Open("/dev/full"));
  EXPECT_THROW(full.WriteThrough("piece"), IoError);
}

TEST(TextOutput, CloseReportsWhatTheBufferCouldNotWrite) {
  VTX_LINUX_ONLY("/dev/full");
  TextOutput out;
  ASSERT_FALSE(out.Open("/dev/full"));
  out.WriteLine("x");
  EXPECT_THROW(out.Close(), IoError);
  EXPECT_FALSE(out.IsOpen());
}

TEST(TextOutput, OpenFailsInAMissingDirectory) {
  TempDir dir;
  TextOutput out;
  EXPECT_EQ(out.Open(dir / "no/x.htm").value(), ENOENT);
}

TEST(FileId, SameFileThroughLinks) {
  VTX_LINUX_ONLY("symbolic links need a privilege on Windows");
  TempDir dir;
  const std::string a = dir.Write("a.pas", "x");
  const std::string b = dir.Write("b.pas", "x");
  fs::create_symlink(a, dir / "link.pas");
  fs::create_hard_link(a, dir / "hard.pas");
  EXPECT_EQ(FileIdOf(a), FileIdOf(dir / "link.pas"));
  EXPECT_EQ(FileIdOf(a), FileIdOf(dir / "hard.pas"));
  EXPECT_NE(FileIdOf(a), FileIdOf(b));
  EXPECT_FALSE(FileIdOf(dir / "none").has_value());
  TextInput in;
  ASSERT_FALSE(in.Open(a));
  EXPECT_EQ(in.id(), FileIdOf(a));
}

}  // namespace
}  // namespace vtx
