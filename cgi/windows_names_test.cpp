// The rules by which a requested name is read as Windows reads it, and by
// which an opened file's final path is placed: pure, so tested on every
// build machine.
#include "cgi/windows_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vtx::cgi {
namespace {

std::string Narrow(std::wstring_view text) {
  std::string out;
  for (const wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

TEST(WindowsNames, RefusesWhatWouldLeaveTheFolderOrReachADevice) {
  struct Case {
    std::wstring name;
    int refusal;
  };
  const Case cases[] = {
      {L"test.pas", 0},
      {L"./test.pas", 0},
      {L".\\test.pas", 0},
      {L"sub/test.pas", 0},
      {L"sub\\test.pas", 0},
      {L"sub//./test.pas", 0},
      {L"my test.pas", 0},
      {L"..pas", 0},
      {L"a..b.pas", 0},
      {L"x.pas.", 0},  // trailing dots are the system's to drop
      {L"nullify.pas", 0},
      {L"console.pas", 0},
      {L"COM10", 0},
      {L"LPT", 0},
      {L"COMX.pas", 0},
      {L" nul.pas", 0},  // leading spaces are kept: no device
      {L"\u00E9t\u00E9.pas", 0},
      {L"", ENOENT},
      // Absolute, on a drive, through a stream, or climbing, on either separator.
      {L"/etc/passwd", EXDEV},
      {L"\\Windows\\win.ini", EXDEV},
      {L"\\\\?\\C:\\x", EXDEV},
      {L"\\\\server\\share\\x.pas", EXDEV},
      {L"//?/C:/x", EXDEV},
      {L"C:\\x", EXDEV},
      {L"C:x", EXDEV},
      {L"c:", EXDEV},
      {L"x.pas::$DATA", EXDEV},
      {L"x.pas:secret", EXDEV},
      {L"sub/x.pas:$DATA", EXDEV},
      {L"..", EXDEV},
      {L"..\\outside.pas", EXDEV},
      {L"../outside.pas", EXDEV},
      {L"sub\\..\\test.pas", EXDEV},
      {L"sub/../test.pas", EXDEV},
      {L"sub\\..", EXDEV},
      {L"...", EXDEV},
      {L".. ", EXDEV},
      {L". .", EXDEV},
      {L"sub\\... \\x.pas", EXDEV},
      {L"nul/../x.pas", EXDEV},  // leaving outranks the device
      // Devices, in any part, any case, with spaces or an extension.
      {L"NUL", EINVAL},
      {L"nul", EINVAL},
      {L"nul.pas", EINVAL},
      {L"Nul.tar.gz", EINVAL},
      {L"NUL.", EINVAL},
      {L"nul .pas", EINVAL},
      {L"nul  ", EINVAL},
      {L"CON", EINVAL},
      {L"con.txt", EINVAL},
      {L"PRN", EINVAL},
      {L"aux.pas", EINVAL},
      {L"COM1", EINVAL},
      {L"com9.pas", EINVAL},
      {L"COM0", EINVAL},
      {L"LPT1", EINVAL},
      {L"lpt9.log", EINVAL},
      {L"COM\u00B9", EINVAL},
      {L"lpt\u00B3.pas", EINVAL},
      {L"CONIN$", EINVAL},
      {L"conout$.txt", EINVAL},
      {L"sub/nul", EINVAL},
      {L"sub\\CON\\x.pas", EINVAL},
      // Characters no file name holds.
      {L"a<b>&c.pas", EINVAL},
      {L"what?.pas", EINVAL},
      {L"*.pas", EINVAL},
      {L"a|b", EINVAL},
      {L"\"quoted\"", EINVAL},
      {L"tab\there", EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusalOfWindowsName(c.name), c.refusal) << "name: " << Narrow(c.name);
  }
}

TEST(WindowsNames, FinalPathsTakeTheirOrdinaryForm) {
  struct Case {
    std::wstring finalPath;
    std::wstring plain;
  };
  const Case cases[] = {
      {L"\\\\?\\C:\\serve\\test.pas", L"C:\\serve\\test.pas"},
      {L"\\\\?\\z:\\tmp", L"z:\\tmp"},
      {L"\\\\?\\C:\\", L"C:\\"},
      {L"\\\\?\\UNC\\server\\share\\x.pas", L"\\\\server\\share\\x.pas"},
      {L"\\\\?\\UNC\\", L""},
      {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x.pas", L""},
      {L"\\\\?\\GLOBALROOT\\Device\\Null", L""},
      {L"\\\\?\\C:", L""},
      {L"C:\\serve\\test.pas", L""},
      {L"\\\\.\\NUL", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlainFinalPath(c.finalPath), c.plain) << "path: " << Narrow(c.finalPath);
  }
}

bool SameAsciiIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

TEST(WindowsNames, APathLiesBelowAFolderOnlyPastItsSeparator) {
  struct Case {
    std::wstring path;
    std::wstring folder;
    bool below;
  };
  const Case cases[] = {
      {L"C:\\serve\\test.pas", L"C:\\serve", true},
      {L"C:\\serve\\sub\\test.pas", L"C:\\serve", true},
      {L"c:\\SERVE\\test.pas", L"C:\\serve", true},  // as the file system compares names
      {L"C:\\x.pas", L"C:\\", true},
      {L"\\\\server\\share\\x.pas", L"\\\\server\\share", true},
      {L"C:\\serve", L"C:\\serve", false},
      {L"C:\\serve\\", L"C:\\serve", false},
      {L"C:\\served\\test.pas", L"C:\\serve", false},
      {L"C:\\serve.pas", L"C:\\serve", false},
      {L"C:\\outside\\test.pas", L"C:\\serve", false},
      {L"D:\\serve\\test.pas", L"C:\\serve", false},
      {L"C:\\", L"C:\\", false},
      {L"", L"C:\\serve", false},
      {L"C:\\serve\\test.pas", L"", false},  // a folder that could not be placed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiesBelow(c.path, c.folder, SameAsciiIgnoringCase), c.below)
        << Narrow(c.path) << " below " << Narrow(c.folder);
  }
}

TEST(WindowsNames, FullPathsTakeTheirExtendedLengthForm) {
  struct Case {
    std::wstring fullPath;
    std::wstring extended;
  };
  const Case cases[] = {
      {L"C:\\inetpub\\scripts", L"\\\\?\\C:\\inetpub\\scripts"},
      {L"c:\\", L"\\\\?\\c:\\"},
      {L"C:/inetpub/scripts", L"\\\\?\\C:\\inetpub\\scripts"},  // the extended form takes no "/"
      {L"\\\\server\\share\\scripts", L"\\\\?\\UNC\\server\\share\\scripts"},
      {L"\\\\?\\C:\\inetpub", L"\\\\?\\C:\\inetpub"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\.\\NUL", L""},
      {L"\\\\", L""},
      {L"C:", L""},
      {L"C:scripts", L""},
      {L"scripts", L""},
      {L"\\scripts", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtendedLengthPath(c.fullPath), c.extended) << "path: " << Narrow(c.fullPath);
  }
}

TEST(WindowsNames, TheFolderOfAFileKeepsADrivesRoot) {
  struct Case {
    std::wstring path;
    std::wstring folder;
  };
  const Case cases[] = {
      {L"C:\\inetpub\\scripts\\VTXISAPI.dll", L"C:\\inetpub\\scripts"},
      {L"C:\\VTXISAPI.dll", L"C:\\"},
      {L"\\\\?\\C:\\VTXISAPI.dll", L"\\\\?\\C:\\"},
      {L"\\\\?\\C:\\a\\VTXISAPI.dll", L"\\\\?\\C:\\a"},
      {L"\\\\server\\share\\VTXISAPI.dll", L"\\\\server\\share"},
      {L"\\\\?\\UNC\\server\\share\\VTXISAPI.dll", L"\\\\?\\UNC\\server\\share"},
      {L"C:/inetpub/scripts/VTXISAPI.dll", L"C:/inetpub/scripts"},
      {L"C:/VTXISAPI.dll", L"C:/"},
      {L"\\VTXISAPI.dll", L"\\"},
      {L"C:VTXISAPI.dll", L""},
      {L"VTXISAPI.dll", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderOfFile(c.path), c.folder) << "path: " << Narrow(c.path);
  }
}

}  // namespace
}  // namespace vtx::cgi
