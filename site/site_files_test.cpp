/*
 * Runs the site's file functions on real files in temporary folders and judges them by what is on
 * disk afterwards. To tell a file left alone from one rewritten with the same bytes, a test first
 * sets its modification time far back and then looks whether it moved. Folder listings show
 * temporary files too, so a leftover fails the comparison. Tests that rely on permission bits
 * leave those checks out when run as root.
 */
#include "site/site_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vtx::site {
namespace {

using vtx::testing::ReadFile;
using vtx::testing::TempDir;
namespace fs = std::filesystem;

constexpr time_t kOldTime = 1000000000;  // 2001

void SetOldTime(const std::string& path) {
  const timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
  // A failed ASSERT returns from this helper only; the test that called it goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

time_t ModifiedAt(const std::string& path) {
  struct stat info {};
  // EXPECT and not ASSERT, which needs a function returning void. Only whole seconds are returned,
  // which is enough to tell kOldTime from a time of today.
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mtim.tv_sec;
}

// The names in folder, temporary files included.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The iterator gives entries in no fixed order, so they are sorted to be compared with a list.
  std::sort(names.begin(), names.end());
  return names;
}

// Root is not held back by permission bits, so a read-only folder would not make a write or a
// removal fail.
bool RunningAsRoot() { return ::geteuid() == 0; }

TEST(SiteFiles, UnchangedWriteLeavesTheFileAndItsTime) {
  const TempDir dir;
  const std::string big(300000, 'x');  // more than one chunk of the comparison
  // With full reads, the big string is compared in five steps, four of 65536 bytes and one of
  // 37856. The empty one skips the comparison loop and rests on the last read finding the end of
  // the file.
  for (const std::string& bytes : {std::string("same bytes"), big, std::string()}) {
    const std::string path = dir.Write("a/page.html", bytes);
    SetOldTime(path);
    // Starts as the opposite of the expected value, so the check below proves that the call set
    // it.
    WriteResult result = WriteResult::kWritten;
    // An error_code is true when it holds an error, so ASSERT_FALSE means success.
    ASSERT_FALSE(WriteIfChanged(path, bytes, result));
    EXPECT_EQ(result, WriteResult::kUnchanged);
    EXPECT_EQ(ModifiedAt(path), kOldTime);
    EXPECT_EQ(ReadFile(path), bytes);
  }
  EXPECT_EQ(Names(dir / "a"), std::vector<std::string>{"page.html"});
}

TEST(SiteFiles, ChangedWriteReplacesTheFile) {
  struct Case {
    std::string_view before;
    std::string_view after;
  };
  // Three full chunks end at byte 196608, so the changed byte, at index 199999, lies in the
  // fourth. Both strings must outlive the cases, which only hold views of them.
  const std::string longer(200000, 'y');
  std::string lastByte = longer;
  lastByte.back() = 'z';
  const Case cases[] = {
      {"old", "new"},            // same size, other bytes
      {"old", "older"},          // longer
      {"older", "old"},          // shorter
      {"", "x"},
      {longer, lastByte},        // differs only past the first chunk
  };
  const TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("p.html", c.before);
    SetOldTime(path);
    WriteResult result = WriteResult::kUnchanged;
    ASSERT_FALSE(WriteIfChanged(path, c.after, result));
    EXPECT_EQ(result, WriteResult::kWritten);
    EXPECT_EQ(ReadFile(path), c.after);
    EXPECT_NE(ModifiedAt(path), kOldTime);
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"p.html"}) << "no temporary file left";
}

TEST(SiteFiles, WriteMakesTheFoldersItNeeds) {
  const TempDir dir;
  const std::string path = dir / "deep/er/still/x.pas.html";
  WriteResult result = WriteResult::kUnchanged;
  ASSERT_FALSE(WriteIfChanged(path, "text", result));
  EXPECT_EQ(result, WriteResult::kWritten);
  EXPECT_EQ(ReadFile(path), "text");
}

TEST(SiteFiles, WriteHonoursTheUmask) {
  const TempDir dir;
  // The mask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  const mode_t old = ::umask(027);
  WriteResult result = WriteResult::kUnchanged;
  const std::error_code ec = WriteIfChanged(dir / "m.html", "text", result);
  ::umask(old);
  ASSERT_FALSE(ec);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "m.html").c_str(), &info), 0);
  // 0666 without the bits of 027 is 0640. The rename keeps the temporary file's mode, so that file
  // must be created with the ordinary mode and not a private one such as 0600.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(SiteFiles, WriteReplacesALinkNotTheFileItPointsTo) {
  const TempDir dir;
  const std::string target = dir.Write("outside.txt", "keep me");
  const std::string link = dir / "site/page.html";
  fs::create_directories(dir / "site");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  WriteResult result = WriteResult::kUnchanged;
  // Even bytes equal to the target's are written: the link is not the site's file.
  ASSERT_FALSE(WriteIfChanged(link, "keep me", result));
  EXPECT_EQ(result, WriteResult::kWritten);
  EXPECT_EQ(ReadFile(target), "keep me");
  // The first write has already put a regular file in the link's place, so this one replaces that
  // file.
  ASSERT_FALSE(WriteIfChanged(link, "new page", result));
  EXPECT_EQ(ReadFile(target), "keep me");
  EXPECT_EQ(ReadFile(link), "new page");
  EXPECT_FALSE(fs::is_symlink(link));
}

TEST(SiteFiles, FailedWriteLeavesTheOldFile) {
  const TempDir dir;
  // A parent that is a file: nothing can be made below it.
  const std::string file = dir.Write("plain", "a file");
  WriteResult result = WriteResult::kWritten;
  EXPECT_TRUE(WriteIfChanged(file + "/x.html", "bytes", result));
  EXPECT_EQ(ReadFile(file), "a file");

  // A read-only folder: the temporary file cannot be made.
  if (!RunningAsRoot()) {
    const std::string path = dir.Write("ro/page.html", "old page");
    // 0555 still allows reading and searching, so the old page can be compared, but no name can be
    // added to the folder. The mode is put back before the checks, so that the folder can be
    // emptied at the end.
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
    const std::error_code ec = WriteIfChanged(path, "new page", result);
    ::chmod((dir / "ro").c_str(), 0755);
    EXPECT_EQ(ec, std::errc::permission_denied);
    EXPECT_EQ(ReadFile(path), "old page");
    EXPECT_EQ(Names(dir / "ro"), std::vector<std::string>{"page.html"});
  }

  // A folder where the file should be: the rename fails, the temporary goes.
  fs::create_directories(dir / "f/page.html/inside");
  EXPECT_TRUE(WriteIfChanged(dir / "f/page.html", "bytes", result));
  EXPECT_TRUE(fs::is_directory(dir / "f/page.html/inside"));
  EXPECT_EQ(Names(dir / "f"), std::vector<std::string>{"page.html"});
}

TEST(SiteFiles, ManifestRoundTripsOddNames) {
  const TempDir dir;
  // The names cover each character the manifest escapes: a newline or carriage return would split
  // or change a line, and a backslash starts an escape. "trailing\\" ends in a single backslash,
  // which must be written doubled, since a lone one at the end of a line is refused on reading.
  const std::set<std::string> files = {
      "index.html",         "a/b/c.pas.html",        "with space/x.html",  "back\\slash.html",
      "new\nline.html",     "back\\n-literal.html",  "cr\rname.html",      "\xC3\xA9t\xC3\xA9/x.html",
      "_velltext/site.css", "trailing\\",
  };
  ASSERT_FALSE(WriteManifest(dir.path(), files));
  const std::string text = ReadFile(dir / std::string(kManifestFile));
  EXPECT_TRUE(text.starts_with("# velltext site manifest 1\n")) << text;
  // The newline becomes a backslash and an n. The name that really holds those two characters gets
  // its backslash doubled, which keeps the two apart on reading.
  EXPECT_NE(text.find("\nnew\\nline.html\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nback\\\\n-literal.html\n"), std::string::npos) << text;
  EXPECT_EQ(ReadManifest(dir.path()), files);

  // Written again unchanged, the manifest keeps its time.
  SetOldTime(dir / std::string(kManifestFile));
  ASSERT_FALSE(WriteManifest(dir.path(), files));
  EXPECT_EQ(ModifiedAt(dir / std::string(kManifestFile)), kOldTime);
}

TEST(SiteFiles, ManifestWithoutItsHeaderIsIgnored) {
  struct Case {
    std::string_view text;
  };
  // No first line here equals the header, not even the one that differs only in its number, so the
  // names below it are not taken as files this site may remove.
  const Case cases[] = {
      {""},
      {"a.html\nb.html\n"},
      {"# velltext site manifest 2\na.html\n"},
      {"# some other program\na.html\n"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    dir.Write(std::string(kManifestFile), c.text);
    EXPECT_TRUE(ReadManifest(dir.path()).empty()) << c.text;
  }
  const TempDir none;
  EXPECT_TRUE(ReadManifest(none.path()).empty());
}

// A pipe with no writer would block a plain open for ever, and /dev/zero
// would be read for ever: neither is a manifest.
TEST(SiteFiles, AManifestThatIsNotARegularFileIsIgnoredWithoutWaiting) {
  struct Case {
    std::string_view what;
  };
  // The text both picks what is put in the manifest's place and names the case when a check fails.
  const Case cases[] = {{"fifo"}, {"link to /dev/zero"}, {"directory"}};
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string manifest = dir / std::string(kManifestFile);
    if (c.what == "fifo") {
      ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
    } else if (c.what == "directory") {
      ASSERT_EQ(::mkdir(manifest.c_str(), 0700), 0);
    } else {
      ASSERT_EQ(::symlink("/dev/zero", manifest.c_str()), 0);
    }
    EXPECT_TRUE(ReadManifest(dir.path()).empty()) << c.what;
  }
}

TEST(SiteFiles, ManifestEntriesThatLeaveTheTopAreIgnored) {
  const TempDir dir;
  dir.Write(std::string(kManifestFile),
            "# velltext site manifest 1\n"
            "good.html\n"
            "/etc/passwd\n"
            "../outside.html\n"
            "a/../../outside.html\n"
            "a/..\n"
            "./x.html\n"
            "a//b.html\n"
            "\n"
            "bad\\escape.html\n"
            "sub/ok.html\n"
            "a/..b.html\n");
  // A bad line is dropped alone, and good ones after it still count. "a//b.html" has an empty
  // part, and "\e" is no escape the writer makes. "a/..b.html" stays because its last part only
  // begins with two dots and is not "..".
  EXPECT_EQ(ReadManifest(dir.path()), (std::set<std::string>{"good.html", "sub/ok.html", "a/..b.html"}));
}

TEST(SiteFiles, RemoveStaleRemovesOnlyListedFilesAndEmptyFolders) {
  const TempDir dir;
  const std::string top = dir / "site";
  dir.Write("site/keep.html", "k");
  dir.Write("site/old.html", "o");
  dir.Write("site/gone/deep/er/x.html", "x");   // every folder becomes empty
  dir.Write("site/mixed/old.html", "o");
  dir.Write("site/mixed/users-notes.txt", "n");  // not the site's: the folder stays
  dir.Write("site/still/new.html", "n");
  dir.Write("site/still/old.html", "o");
  // The last entry has neither file nor folder on disk: a file already gone must not be reported
  // as an error.
  const std::set<std::string> before = {"keep.html", "old.html", "gone/deep/er/x.html", "mixed/old.html",
                                        "still/old.html", "still/new.html", "missing/already.html"};
  const std::set<std::string> after = {"keep.html", "still/new.html"};
  std::vector<std::string> errors;
  RemoveStale(top, before, after, [&](const std::string& message) { errors.push_back(message); });
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(fs::exists(top + "/keep.html"));
  EXPECT_FALSE(fs::exists(top + "/old.html"));
  // Removing x.html makes gone/deep/er, gone/deep and gone candidates. They are tried deepest
  // first, since each is empty only once the one inside it has gone.
  EXPECT_FALSE(fs::exists(top + "/gone"));
  EXPECT_FALSE(fs::exists(top + "/mixed/old.html"));
  EXPECT_TRUE(fs::exists(top + "/mixed/users-notes.txt"));
  EXPECT_TRUE(fs::exists(top + "/still/new.html"));
  EXPECT_FALSE(fs::exists(top + "/still/old.html"));
  EXPECT_TRUE(fs::is_directory(top)) << "the top stays, even when empty";
}

TEST(SiteFiles, RemoveStaleNeverLeavesTheTop) {
  const TempDir dir;
  const std::string top = dir / "site";
  dir.Write("outside.html", "o");
  dir.Write("elsewhere/victim.html", "v");
  dir.Write("site/folder/child.html", "c");
  fs::create_directories(top + "/empty-folder");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (top + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside.html").c_str(), (top + "/link.html").c_str()), 0);
  const std::set<std::string> before = {"../outside.html", "/" + dir.path() + "/outside.html", "linked/victim.html",
                                        "link.html", "folder", "empty-folder"};
  std::vector<std::string> errors;
  RemoveStale(top, before, {}, [&](const std::string& message) { errors.push_back(message); });
  EXPECT_TRUE(fs::exists(dir / "outside.html"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere/victim.html")) << "a link to a folder is not followed";
  EXPECT_FALSE(fs::is_symlink(top + "/link.html")) << "a link itself is removed";
  EXPECT_TRUE(fs::exists(top + "/folder/child.html")) << "a folder is never removed as a file";
  // Not tried as a folder either: only the parents of stale files are, and no entry lies below
  // this one.
  EXPECT_TRUE(fs::is_directory(top + "/empty-folder"));
  // As the parent of linked/victim.html, "linked" is also tried in the pass that removes empty
  // folders, and the link must survive that too.
  EXPECT_TRUE(fs::is_symlink(top + "/linked"));
  // Only the path through the link is reported. The two entries that point outside are dropped
  // before any removal, without a message, and the two that name folders must not produce one
  // either.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "cannot remove '" + top + "/linked/victim.html': a folder on its path is a symbolic link");
}

TEST(SiteFiles, RemoveStaleReportsWhatItCannotRemove) {
  if (RunningAsRoot()) GTEST_SKIP() << "root may remove files from a read-only folder";
  const TempDir dir;
  const std::string top = dir / "site";
  dir.Write("site/ro/old.html", "o");
  // Removing a file needs write permission on its folder, not on the file, so the folder is the
  // one made read-only.
  ASSERT_EQ(::chmod((top + "/ro").c_str(), 0555), 0);
  std::vector<std::string> errors;
  RemoveStale(top, {"ro/old.html"}, {}, [&](const std::string& message) { errors.push_back(message); });
  ::chmod((top + "/ro").c_str(), 0755);
  // One message, though two removals are tried: the folder "ro" is attempted after its file, and
  // the result of that pass is ignored.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "cannot remove '" + top + "/ro/old.html': Permission denied");
  EXPECT_TRUE(fs::exists(top + "/ro/old.html"));
}

}  // namespace
}  // namespace vtx::site
