/*
 * Checks the progress text on its own, then the display through real descriptors: a pipe, which is
 * no terminal, and pseudo-terminals, comparing what reaches the other end. Each display goes out
 * of scope before its descriptor is closed, because the destructor may still write the final
 * clear.
 */
#include "cli/progress.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vtx::cli {
namespace {

TEST(FormatProgress, FitsTheLineAndKeepsTheEndOfLongNames) {
  struct Case {
    std::size_t done, total;
    const char* current;
    std::size_t columns;
    const char* expected;
  };
  // With "[1/9] " taking 6 of 19 bytes, a 13-byte name fits exactly and a 14-byte one is cut to
  // its last 10. At 6 columns the space is dropped too, leaving 5 bytes.
  const Case cases[] = {
      {0, 3, "a.pas", 80, "[0/3] a.pas"},
      {12, 120, "src/Unit1.pas", 80, "[12/120] src/Unit1.pas"},
      {3, 3, "", 80, "[3/3]"},
      // 20 columns leave 19 bytes: "[1/9] " then "..." then the last 10 bytes.
      {1, 9, "very/long/path/Unit1.pas", 20, "[1/9] .../Unit1.pas"},
      {1, 9, "abcdefghijklm", 20, "[1/9] abcdefghijklm"},
      {1, 9, "abcdefghijklmn", 20, "[1/9] ...efghijklmn"},
      {1, 9, "name", 6, "[1/9]"},
      {1, 9, "name", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string line = FormatProgress(c.done, c.total, c.current, c.columns);
    EXPECT_EQ(line, c.expected) << c.current << " in " << c.columns;
    if (c.columns > 0) {
      EXPECT_LT(line.size(), c.columns);
    }
  }
}

TEST(FormatProgress, NeverCutsInsideAUtf8Character) {
  // "\xC3\xA9" is one character; a cut that would leave its second byte first
  // skips it instead.
  const std::string line = FormatProgress(1, 9, "dir/\xC3\xA9t\xC3\xA9.pas", 18);
  // The name has 13 bytes and room for 8, so the cut falls at offset 5, a continuation byte, and
  // moves on to 6; the line is 16 bytes long instead of 17.
  EXPECT_EQ(line, "[1/9] ...t\xC3\xA9.pas");
}

TEST(ProgressDisplay, WritesNothingWhenNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ProgressDisplay progress(fds[1], true);
    EXPECT_FALSE(progress.active());
    progress.Show(0, 2, "a.pas");
    progress.Clear();
    progress.Show(1, 2, "b.pas");
  }
  ::close(fds[1]);
  char c;
  // With the write end closed, a read of 0 means end of file: nothing was ever written.
  EXPECT_EQ(::read(fds[0], &c, 1), 0);
  ::close(fds[0]);
}

TEST(ProgressDisplay, RedrawsOneLineOnATerminalAndClearsIt) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 40;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  {
    ProgressDisplay progress(slave, true);
    ASSERT_TRUE(progress.active());
    progress.Show(0, 2, "long-name.pas");
    progress.Show(1, 2, "b.pas");
  }
  ::close(slave);
  std::string got;
  char buffer[256];
  // The slave is closed by now, so the read ends with 0 or an error once the output is drained,
  // instead of waiting for more.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(master);
  const std::string expected = "\r[0/2] long-name.pas"
                               // the rest of the longer line is blanked
                               "\r[1/2] b.pas" + std::string(8, ' ') + "\r[1/2] b.pas" +
                               // and the last line cleared at the end
                               "\r" + std::string(11, ' ') + "\r";
  EXPECT_EQ(got, expected);
}

TEST(ProgressDisplay, SkipsRedrawsThatComeTooSoon) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 40;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  {
    ProgressDisplay progress(slave, true, std::chrono::hours(1));
    progress.Show(0, 3, "a.pas");
    progress.Show(1, 3, "b.pas");  // within the hour: not drawn
    progress.Clear();
    progress.Show(2, 3, "c.pas");  // after a clear the line is drawn again
  }
  ::close(slave);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(master);
  // Both drawn lines are 11 bytes, so one string serves for the explicit Clear and the
  // destructor's.
  const std::string blank = "\r" + std::string(11, ' ') + "\r";
  EXPECT_EQ(got, "\r[0/3] a.pas" + blank + "\r[2/3] c.pas" + blank);
}

TEST(ProgressDisplay, StaysSilentWhenDisabled) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    // The descriptor is a terminal here, so only the false flag keeps the display inactive.
    ProgressDisplay progress(slave, false);
    EXPECT_FALSE(progress.active());
    progress.Show(0, 1, "a.pas");
  }
  ::close(slave);
  char c;
  EXPECT_LE(::read(master, &c, 1), 0);
  ::close(master);
}

}  // namespace
}  // namespace vtx::cli
