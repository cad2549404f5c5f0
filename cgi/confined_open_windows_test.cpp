// The confined open on Windows: the table of the POSIX tests, read as
// Windows reads names, plus the names only Windows has (drives, streams,
// devices, "\" paths, junctions).
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cgi/confined_open.h"
#include "cgi/windows_names.h"
#include "cgi/windows_test_tree.h"
#include "cgi/windows_text.h"
#include "tests/support/temp_dir.h"

namespace vtx::cgi {
namespace {

using namespace std::string_literals;
using testing::WindowsTestTree;

// Compared by content, so a row whose outcome is this text accepts any errno.
constexpr const char* kRefused = "refused";  // any reason will do

// What the file opened by name holds, "errno N" when it is refused.
std::string Outcome(int directoryFd, const std::string& name, bool anyReason = false) {
  std::error_code error;
  UniqueFd fd = OpenConfined(directoryFd, name, error);
  // Even when any reason will do, error must be set: a refusal that leaves it clear gives "errno
  // 0" and fails the row.
  if (!fd) return anyReason && error ? kRefused : "errno " + std::to_string(error.value());
  EXPECT_FALSE(error);
  std::string text;
  char buffer[4096];
  // _read gives 0 at the end and -1 on failure, and both end the loop, so a failed read shows up
  // as text that is too short. The descriptor is in binary mode, which is why the expected texts
  // keep their "\r\n".
  for (int got; (got = ::_read(fd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

std::string Errno(int code) { return "errno " + std::to_string(code); }

struct Case {
  std::string name;
  std::string outcome;
};

// Returns void because ASSERT_TRUE needs it. A folder that does not open ends this helper only;
// the calling test goes on after it.
void ExpectOutcomes(const std::string& folder, const std::vector<Case>& cases) {
  std::error_code error;
  UniqueFd directory = OpenServingDirectory(folder, error);
  ASSERT_TRUE(directory) << folder << ": " << error.message();
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(directory.get(), c.name, c.outcome == kRefused), c.outcome) << "name: " << c.name;
  }
}

TEST(ConfinedOpenOnWindows, ReadsOnlyDiskFilesInsideTheFolder) {
  const WindowsTestTree tree;
  const std::string exdev = Errno(EXDEV);
  const std::string invalid = Errno(EINVAL);
  // Folders such as "dir" first fail with "access denied" and become EISDIR through their
  // attributes. The name of 5000 letters takes any reason, since the errno depends on which Win32
  // error the system picks. "test.pas::$DATA" is the file's own main stream, yet it is refused
  // like any name with a colon.
  ExpectOutcomes(tree.serve(), {
      {"test.pas", "begin\r\nend.\r\n"},
      {"TEST.PAS", "begin\r\nend.\r\n"},
      {"./test.pas", "begin\r\nend.\r\n"},
      {".\\test.pas", "begin\r\nend.\r\n"},
      {"sub/test.pas", "program Sub;\r\n"},
      {"sub\\test.pas", "program Sub;\r\n"},
      {"sub//./test.pas", "program Sub;\r\n"},
      {"my test.pas", "begin\r\n"},
      {"empty.pas", ""},
      {"missing.pas", Errno(ENOENT)},
      {"sub/missing/x.pas", Errno(ENOENT)},
      {"", Errno(ENOENT)},
      {"dir", Errno(EISDIR)},
      {"sub", Errno(EISDIR)},
      {".", Errno(EISDIR)},
      {"test.pas\0../outside.pas"s, Errno(EINVAL)},
      {std::string(5000, 'a'), kRefused},
      // Climbing, on either separator, even where it would come back in.
      {"../outside.pas", exdev},
      {"..\\outside.pas", exdev},
      {"..", exdev},
      {"sub/../../outside.pas", exdev},
      {"sub\\..\\test.pas", exdev},
      {"...", exdev},
      // Absolute, on a drive, in the long form, through a stream.
      {"/etc/passwd", exdev},
      {"\\outside.pas", exdev},
      {tree.root() + "\\outside.pas", exdev},
      {tree.serve() + "\\test.pas", exdev},
      {"C:\\x", exdev},
      {"C:x", exdev},
      {"\\\\?\\C:\\x", exdev},
      {"\\\\?\\" + tree.serve() + "\\test.pas", exdev},
      {"x.pas::$DATA", exdev},
      {"test.pas::$DATA", exdev},
      // Devices, whatever follows them, and characters no name holds.
      {"NUL", invalid},
      {"nul.pas", invalid},
      {"CON", invalid},
      {"aux.txt", invalid},
      {"COM1", invalid},
      {"lpt1.pas", invalid},
      {"sub/nul", invalid},
      {"a<b>&c.pas", invalid},
  });
}

TEST(ConfinedOpenOnWindows, AJunctionLeadingOutIsRefused) {
  const WindowsTestTree tree;
  std::string reason;
  // The second junction is tried only when the first one was made, so reason speaks of the one
  // that failed.
  if (!testing::MakeJunction(tree.serve() + "\\junction-out", tree.root(), reason) ||
      !testing::MakeJunction(tree.serve() + "\\junction-in", tree.serve() + "\\sub", reason)) {
    GTEST_SKIP() << reason << "; the link tree's folder link stands in for it";
  }
  // The names themselves hold nothing to refuse, so the opened file's final path decides:
  // junction-in resolves to a file in sub, below the folder, while junction-out/outside.pas
  // resolves to one beside it.
  ExpectOutcomes(tree.serve(), {
      {"junction-in/test.pas", "program Sub;\r\n"},
      {"junction-out/outside.pas", Errno(EXDEV)},
      {"junction-out/serve/test.pas", Errno(EXDEV)},
  });
}

TEST(ConfinedOpenOnWindows, LinksLeadingOutAreRefusedAndThoseInsideFollowed) {
  std::string reason;
  const auto links = testing::LinkTree(reason);
  if (!links) GTEST_SKIP() << reason;
  const std::string exdev = Errno(EXDEV);
  // The serving folder is one level below the link tree's root, which leaves room for targets
  // outside it. Only the requested name is checked for climbing; where a link goes is judged by
  // the final path of the file it opened.
  ExpectOutcomes(*links + "\\serve", {
      {"inside.pas", "inside\r\n"},
      {"link-in.pas", "inside\r\n"},
      {"sub/link-up-in.pas", "inside\r\n"},
      {"link-out.pas", exdev},
      {"link-abs-out.pas", exdev},
      {"dir-out/secret.pas", exdev},
      {"sub/link-up-out.pas", exdev},
      {"fifo.pas", Errno(EINVAL)},
  });
}

TEST(ConfinedOpenOnWindows, AFolderPastMaxPathServesAsAShortOneDoes) {
  const vtx::testing::TempDir dir;
  // A length of 300 is past MAX_PATH (260), so the first buffer in PlainPathOf is too small and
  // the opens below also go through its second try, with the size the system asked for.
  const std::string folder = testing::MakeLongFolder(dir.path(), 300);
  if (std::string reason; !testing::PlacesPathsPastMaxPath(folder, reason)) GTEST_SKIP() << reason;
  testing::WriteLongPathFile(folder + "\\test.pas", "begin\r\nend.\r\n");
  const std::string sub = testing::MakeLongFolder(folder, folder.size() + 1);  // one part more
  // Cuts off the folder and the separator after it, leaving the new part as a client would name
  // it, relative to the serving folder.
  const std::string subName = sub.substr(folder.size() + 1);
  testing::WriteLongPathFile(sub + "\\x.pas", "program Sub;\r\n");
  testing::WriteLongPathFile(dir / "outside.pas", "secret\r\n");
  // Windows takes a "\\?\" path as written, without dropping dots or turning "/" around. "test.pas
  // ." therefore opens only if the path was tidied before it got that prefix.
  ExpectOutcomes(folder, {
      {"test.pas", "begin\r\nend.\r\n"},
      {"TEST.PAS", "begin\r\nend.\r\n"},
      // Read as the Win32 layer reads a short path: "." parts and trailing
      // dots and spaces dropped, either separator.
      {"./test.pas", "begin\r\nend.\r\n"},
      {"test.pas.", "begin\r\nend.\r\n"},
      {"test.pas .", "begin\r\nend.\r\n"},
      {subName + "/x.pas", "program Sub;\r\n"},
      {subName + "\\.\\x.pas", "program Sub;\r\n"},
      {"missing.pas", Errno(ENOENT)},
      {subName, Errno(EISDIR)},
      {"../outside.pas", Errno(EXDEV)},
      {dir.path() + "\\outside.pas", Errno(EXDEV)},
      {"nul.pas", Errno(EINVAL)},
  });
}

TEST(ConfinedOpenOnWindows, PathsPastMaxPathAreOpenedWholeInTheExtendedForm) {
  const vtx::testing::TempDir dir;
  std::wstring base;
  ASSERT_TRUE(WidenAnsi(dir.path(), base));
  // Three such parts make 300 characters before any separator, so the paths built from them pass
  // MAX_PATH however short the temporary folder's own path is.
  const std::wstring part(100, L'p');
  const std::wstring shortPath = base + L"\\.\\x.pas.";
  EXPECT_EQ(OpenablePath(shortPath), shortPath);  // the Win32 layer makes it whole itself
  // Hides the Case above for this test, which compares UTF-16 paths and opens no file.
  struct Case {
    std::wstring path;
    std::wstring opened;
  };
  const std::wstring whole = L"\\\\?\\" + base + L"\\" + part + L"\\" + part + L"\\" + part + L"\\x.pas";
  // The second row mixes "/", a "." part, a doubled separator and a trailing ". ."; all of these
  // must vanish, giving the same path as the clean first row.
  const Case cases[] = {
      {base + L"\\" + part + L"\\" + part + L"\\" + part + L"\\x.pas", whole},
      {base + L"/" + part + L"/./" + part + L"\\\\" + part + L"\\x.pas. .", whole},
      {L"\\\\?\\" + base + L"\\" + part + L"\\.\\" + part + L"\\" + part + L"\\x.pas. .",
       L"\\\\?\\" + base + L"\\" + part + L"\\.\\" + part + L"\\" + part + L"\\x.pas. ."},  // taken as written
  };
  for (const Case& c : cases) EXPECT_EQ(OpenablePath(c.path), c.opened);
  // A relative one is made whole against the current directory.
  const std::wstring relative = part + L"\\" + part + L"\\" + part + L"\\x.pas";
  std::wstring current(32768, L'\0');
  // With a large enough buffer the call returns the length without the closing NUL, so the resize
  // leaves just the path.
  current.resize(::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data()));
  // A drive's root such as "C:\" already ends in a separator; other folders do not.
  if (current.back() != L'\\') current += L'\\';
  EXPECT_EQ(OpenablePath(relative), ExtendedLengthPath(current + relative));
}

TEST(ConfinedOpenOnWindows, TheServingFolderMustBeAFolder) {
  const WindowsTestTree tree;
  std::error_code error;
  EXPECT_FALSE(OpenServingDirectory(tree.root() + "\\gone", error));
  EXPECT_EQ(error.value(), ENOENT);
  EXPECT_FALSE(OpenServingDirectory(tree.serve() + "\\test.pas", error));
  EXPECT_EQ(error.value(), ENOTDIR);
  EXPECT_FALSE(OpenServingDirectory("", error));
  EXPECT_EQ(error.value(), ENOENT);
}

}  // namespace
}  // namespace vtx::cgi
