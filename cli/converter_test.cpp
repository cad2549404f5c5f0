/*
 * Checks a FileConverter that writes classic pages to files and descriptors: what a failed
 * conversion leaves behind, and that nothing of one source reaches the next page. Each test runs
 * two conversions through one converter, because its buffers and highlighter are reused from call
 * to call.
 */
#include "cli/converter.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/test_support.h"

namespace vtx::cli {
namespace {

using testing::ListDirectory;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(FileConverter, AReadErrorMidPageLeavesTheEarlierPageAndNoTemporaryFile) {
  // Opening this file works; reading its first bytes fails with EIO, after
  // the page's head has already gone to the temporary file.
  const std::string failing = "/proc/self/mem";
  if (::access(failing.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << failing;
  TempDir dir;
  WriteFile(dir / "out/Mem.htm", "the page of an earlier run\n");
  FileConverter converter(PageOptions{});
  const Outcome outcome = converter.ConvertToFile(failing, dir / "out/Mem.htm", "mem");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "cannot read '/proc/self/mem': Input/output error");
  // The read error leaves ConvertToFile before Publish, so the name Mem.htm never stops pointing
  // at the earlier page.
  EXPECT_EQ(ReadFile(dir / "out/Mem.htm"), "the page of an earlier run\n");
  EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"Mem.htm"}));

  // The same object goes on converting the next file normally.
  WriteFile(dir / "Next.pas", "begin");
  // This works only if the failed call closed its source and discarded the output it had buffered;
  // otherwise the remains would end up in this page.
  const Outcome next = converter.ConvertToFile(dir / "Next.pas", dir / "out/Next.htm", "Next.pas");
  EXPECT_TRUE(next.ok) << next.error;
  EXPECT_NE(ReadFile(dir / "out/Next.htm").find("<B>begin</B>\r\n"), std::string::npos);
}

TEST(FileConverter, EveryPageStartsInPlainCodeWhateverThePreviousOneLeftOpen) {
  TempDir dir;
  // The brace comment is still open at the end of the source, so the highlighter finishes this
  // page in the middle of a comment.
  WriteFile(dir / "Open.pas", "{ never closed\n(* nor this");
  WriteFile(dir / "Next.pas", "begin");
  FileConverter converter(PageOptions{});
  ASSERT_TRUE(converter.ConvertToFile(dir / "Open.pas", dir / "Open.htm", "Open.pas").ok);
  ASSERT_TRUE(converter.ConvertToFile(dir / "Next.pas", dir / "Next.htm", "Next.pas").ok);
  // The keyword is bold only when read as code; a comment carried over from Open.pas would swallow
  // it.
  EXPECT_NE(ReadFile(dir / "Next.htm").find("<PRE><TT>\r\n<B>begin</B>\r\n"), std::string::npos);
}

TEST(FileConverter, StreamsAPageAndRefusesAStreamThatIsTheSource) {
  TempDir dir;
  WriteFile(dir / "U.pas", "unit U;");
  FileConverter converter(PageOptions{false, false});
  {
    // The input descriptor is passed as -1 below because it is used only for the source "-".
    const int out = ::open((dir / "page.htm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    const Outcome outcome = converter.ConvertToStream(dir / "U.pas", -1, out, "U.pas");
    ::close(out);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_NE(ReadFile(dir / "page.htm").find("<B>unit</B> U;\r\n</TT></PRE>\r\n</BODY>"), std::string::npos);
  }
  {
    // Opened without O_TRUNC, so the source keeps its text, and with O_APPEND, so a page written
    // by mistake would show up after it. The refusal compares device and inode, not names.
    const int out = ::open((dir / "U.pas").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(out, 0);
    const Outcome outcome = converter.ConvertToStream(dir / "U.pas", -1, out, "U.pas");
    ::close(out);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(ReadFile(dir / "U.pas"), "unit U;");
  }
}

}  // namespace
}  // namespace vtx::cli
