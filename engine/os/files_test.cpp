#include "engine/os/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/text_file.h"
#include "tests/support/temp_dir.h"

namespace vtx::os {
namespace {

using vtx::testing::ReadFile;
using vtx::testing::TempDir;

std::string ReadAll(const std::string& path) {
  const int fd = OpenToRead(path);
  if (fd < 0) return "<cannot open>";
  std::string bytes;
  char buffer[7];  // small, so that reads end in the middle of line ends
  for (std::int64_t got; (got = Read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  Close(fd);
  return bytes;
}

TEST(Files, BytesGoInAndOutUnchanged) {
  // Windows' text mode would write CR LF for LF and read CR LF as LF, and
  // stop reading at a Ctrl-Z.
  TempDir dir;
  const std::string bytes("a\nb\r\nc\r\r\n\x1A" "d\n", 11);
  const std::string path = dir / "page.html";
  const int fd = OpenToWrite(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Write(fd, bytes.data(), bytes.size()), static_cast<std::int64_t>(bytes.size()));
  ASSERT_EQ(Close(fd), 0);
  EXPECT_EQ(ReadFile(path), bytes);
  EXPECT_EQ(ReadAll(path), bytes);
}

TEST(Files, IdentityIsTheSameFileWhateverThePath) {
  TempDir dir;
  const std::string a = dir.Write("sub/a.pas", "x");
  const std::string b = dir.Write("sub/b.pas", "x");
  FileStatus byPath, bySpelling, other, open;
  ASSERT_EQ(StatusOf(a, true, byPath), 0);
  ASSERT_EQ(StatusOf(dir / "sub/./a.pas", true, bySpelling), 0);
  ASSERT_EQ(StatusOf(b, true, other), 0);
  const int fd = OpenToRead(a);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(StatusOf(fd, open), 0);
  Close(fd);
  for (const FileStatus* s : {&byPath, &bySpelling, &other, &open}) {
    EXPECT_TRUE(s->hasIdentity);
    EXPECT_EQ(s->kind, FileKind::kRegular);
    EXPECT_EQ(s->size, 1);
  }
  // Windows' own stat says 0 for every inode: identity must come from the
  // file index there.
  EXPECT_EQ(std::pair(byPath.device, byPath.inode), std::pair(bySpelling.device, bySpelling.inode));
  EXPECT_EQ(std::pair(byPath.device, byPath.inode), std::pair(open.device, open.inode));
  EXPECT_NE(std::pair(byPath.device, byPath.inode), std::pair(other.device, other.inode));
  EXPECT_NE(byPath.inode, 0u);
}

TEST(Files, KindsAndErrorsOfPaths) {
  TempDir dir;
  dir.Write("sub/file.pas", "x");
  FileStatus status;
  ASSERT_EQ(StatusOf(dir / "sub", true, status), 0);
  EXPECT_EQ(status.kind, FileKind::kDirectory);
  EXPECT_EQ(StatusOf(dir / "missing", true, status), ENOENT);
  EXPECT_EQ(StatusOf(dir / "missing/file.pas", false, status), ENOENT);
  errno = 0;
  EXPECT_LT(OpenToRead(dir / "missing.pas"), 0);
  EXPECT_EQ(errno, ENOENT);
  const int fd = OpenToRead(dir / "sub");
  // POSIX opens a folder to read and says what it is at the first read;
  // Windows refuses at once, and the refusal is taken as POSIX's word.
  if (fd >= 0) {
    Close(fd);
  } else {
    EXPECT_EQ(errno, EISDIR);
  }
  EXPECT_EQ(MakeDirectory(dir / "sub"), EEXIST);
  EXPECT_EQ(MakeDirectory(dir / "missing/sub"), ENOENT);
  EXPECT_EQ(MakeDirectory(dir / "new"), 0);
  EXPECT_LT(CreateNew(dir / "sub/file.pas"), 0);
  EXPECT_EQ(errno, EEXIST);
}

TEST(Files, RenameReplacesAndTheOtherRenameRefuses) {
  TempDir dir;
  const std::string page = dir.Write("page.html", "old");
  const std::string first = dir.Write(".page.html.1-0", "first");
  const std::string second = dir.Write(".page.html.1-1", "second");
  const int refused = RenameNoReplace(first, page);
  if (refused == EINVAL) GTEST_SKIP() << "this file system has no rename that refuses to replace";
  EXPECT_EQ(refused, EEXIST);
  EXPECT_EQ(ReadFile(page), "old");
  EXPECT_EQ(ReadFile(first), "first");
  // POSIX rename replaces; the C library's rename on Windows refuses, which
  // is why the programs go through this one.
  EXPECT_EQ(Rename(first, page), 0);
  EXPECT_EQ(ReadFile(page), "first");
  EXPECT_EQ(RenameNoReplace(second, dir / "new.html"), 0);
  EXPECT_EQ(ReadFile(dir / "new.html"), "second");
  FileStatus status;
  EXPECT_EQ(StatusOf(first, true, status), ENOENT);
  EXPECT_EQ(StatusOf(second, true, status), ENOENT);
  EXPECT_EQ(RemoveFile(page), 0);
  EXPECT_EQ(RemoveFile(page), ENOENT);
}

TEST(Files, ListingsGiveNamesAndKindsAsUtf8) {
  TempDir dir;
  // Names beyond ASCII and beyond the ANSI code pages: "tést-Ж.pas".
  const std::string name = "t\xC3\xA9st-\xD0\x96.pas";
  const std::string path = dir / name;
  const int fd = OpenToWrite(path);
  ASSERT_GE(fd, 0) << "errno " << errno;
  Close(fd);
  dir.Write("folder/inner.pas", "");
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(ListDirectory(dir.path(), entries), 0);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "folder");
  EXPECT_EQ(entries[0].kind == FileKind::kDirectory || entries[0].kind == FileKind::kUnknown, true);
  EXPECT_EQ(entries[1].name, name);
  FileStatus status;
  EXPECT_EQ(StatusOf(path, true, status), 0);
  EXPECT_EQ(NameOf(PathOf(path).filename()), name);
  EXPECT_EQ(ListDirectory(dir / "missing", entries), ENOENT);
  EXPECT_EQ(ListDirectory(path, entries), ENOTDIR);
}

TEST(Files, RemoveBelowRemovesFilesAndEmptyFoldersOnly) {
  TempDir dir;
  dir.Write("site/a/page.html", "x");
  dir.Write("site/a/b/other.html", "x");
  const std::string top = dir / "site";
  EXPECT_EQ(RemoveBelow(top, "a/page.html", false), 0);
  EXPECT_EQ(RemoveBelow(top, "a/page.html", false), 0);  // gone already
  EXPECT_EQ(RemoveBelow(top, "a/missing/page.html", false), 0);
  EXPECT_EQ(RemoveBelow(top, "a/b", false), 0);  // a folder is not a file
  EXPECT_NE(RemoveBelow(top, "a", true), 0);      // not empty
  EXPECT_EQ(RemoveBelow(top, "a/b/other.html", false), 0);
  EXPECT_EQ(RemoveBelow(top, "a/b", true), 0);
  EXPECT_EQ(RemoveBelow(top, "a", true), 0);
  FileStatus status;
  EXPECT_EQ(StatusOf(dir / "site/a", true, status), ENOENT);
  EXPECT_EQ(RemoveBelow(dir / "no-site", "a/page.html", false), 0);
}

TEST(Files, ProcessesThatAreGone) {
  EXPECT_GT(ProcessId(), 0);
  EXPECT_FALSE(ProcessIsGone(ProcessId()));
  EXPECT_FALSE(ProcessIsGone(0));
  // No system hands out ids this high.
  EXPECT_TRUE(ProcessIsGone(999999999));
}

}  // namespace
}  // namespace vtx::os
