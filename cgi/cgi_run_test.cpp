// The response bytes of every path of one run, and its exit codes.
#include "cgi/cgi_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "cgi/confined_open.h"
#include "cgi/expected_pages.h"
#include "cgi/test_tree.h"
#include "tests/support/velltext_stdout.h"
#include "engine/settings.h"
#include "engine/velltext.h"

namespace vtx::cgi {
namespace {

using testing::ReadFd;
using testing::TestTree;

using testing::IoErrorPage;
using testing::kHeader;
using testing::SyntaxErrorPage;

// A converted page; the titles as the page shows them, body lines CR LF ended.
std::string Page(const std::string& lowerTitle, const std::string& upperTitle,
                 const std::string& body) {
  return "<HTML>\r\n"
         "<HEAD>\r\n"
         "   <TITLE>Pascal source file: " + lowerTitle + "</TITLE>\r\n"
         "   <META NAME=\"GENERATOR\" CONTENT=\"Velltext/2.2  [MENVO]\">\r\n"
         "</HEAD>\r\n"
         "\r\n"
         "<BODY BGCOLOR=\"#FFFFFF\">\r\n"
         "<BR>\r\n"
         "<H1>Pascal source: " + upperTitle + "</H1>\r\n"
         "<PRE><TT>\r\n" +
         body +
         "</TT></PRE>\r\n"
         "<HR><I><FONT SIZE=\"-1\">\r\n"
         "Converted to HTML by VELLTEXT, the Pascal source highlighter from \r\n"
         "<A HREF=" + std::string(kMakerUrl) + ">MENVO</A>.\r\n"
         "</FONT></I><BR>\r\n"
         "</BODY>\r\n"
         "</HTML>\r\n";
}

struct Result {
  int exitCode;
  std::string response;
  std::string errors;
};

class CgiRun : public ::testing::Test {
 protected:
  // Runs the core with a fresh file as its response and error streams.
  Result Run(const std::vector<std::string>& parameters, ServedFormat format = ServedFormat::kClassic) {
    const int out = OpenScratch("response");
    const int err = OpenScratch("errors");
    Result result;
    result.exitCode = RunCgi(parameters, tree_.serve().string(), out, err, format);
    result.response = ReadBack(out);
    result.errors = ReadBack(err);
    return result;
  }

  Result Run(const std::string& name, ServedFormat format) { return Run(std::vector<std::string>{name}, format); }

  int OpenScratch(const std::string& name) {
    return ::open((tree_.root() / name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  static std::string ReadBack(int fd) {
    ::lseek(fd, 0, SEEK_SET);
    std::string bytes = ReadFd(fd);
    ::close(fd);
    return bytes;
  }

  TestTree tree_;
};

TEST_F(CgiRun, AnswersEachPathByteForByte) {
  using namespace std::string_literals;
  const std::string testPage = Page("test.pas", "TEST.PAS", "<B>begin</B>\r\n<B>end.</B>\r\n");
  const std::string subPage = Page("test.pas", "TEST.PAS", "<B>program</B> Sub;\r\n");
  const std::string longName(3000, 'n');
  struct Case {
    std::vector<std::string> parameters;
    std::string body;  // what follows the header
  };
  const Case cases[] = {
      {{}, SyntaxErrorPage()},
      {{"test.pas"}, testPage},
      {{"test.pas", "other.pas"}, testPage},
      {{"./test.pas"}, testPage},
      {{"sub/test.pas"}, subPage},  // "/" separates: the title is the name part
      {{"link-in.pas"}, Page("link-in.pas", "LINK-IN.PAS", "<B>program</B> Sub;\r\n")},
      {{"my test.pas"}, Page("my test.pas", "MY TEST.PAS", "<B>begin</B>\r\n")},
      {{"a&b.pas"}, Page("a&#38;b.pas", "A&#38;B.PAS", "<B>begin</B>\r\n")},
      {{"..\\src\\test.pas"}, Page("test.pas", "TEST.PAS", "<B>begin</B>\r\n")},
      {{"C:test.pas"}, Page("test.pas", "TEST.PAS", "<B>begin</B>\r\n")},
      {{"empty.pas"}, Page("empty.pas", "EMPTY.PAS", "")},
      {{"missing.pas"}, IoErrorPage("missing.pas")},
      {{"missing.pas", "test.pas"}, IoErrorPage("missing.pas")},
      {{"a<b>&c.pas"}, IoErrorPage("a&#60;b&#62;&#38;c.pas")},
      {{"\x80\xff.pas"}, IoErrorPage("\x80\xff.pas")},
      {{longName}, IoErrorPage(longName)},
      {{"dir"}, IoErrorPage("dir")},
      {{"fifo.pas"}, IoErrorPage("fifo.pas")},
      {{"test.pas\0x"s}, IoErrorPage("test.pas\0x"s)},
      // Nothing outside the serving directory is read.
      {{"../outside.pas"}, IoErrorPage("../outside.pas")},
      {{"sub/../../outside.pas"}, IoErrorPage("sub/../../outside.pas")},
      {{"link-out.pas"}, IoErrorPage("link-out.pas")},
      {{"link-abs-out.pas"}, IoErrorPage("link-abs-out.pas")},
      {{"up/outside.pas"}, IoErrorPage("up/outside.pas")},
      {{"/etc/passwd"}, IoErrorPage("/etc/passwd")},
      {{tree_.serve().string() + "/test.pas"}, IoErrorPage(tree_.serve().string() + "/test.pas")},
  };
  for (const Case& c : cases) {
    const std::string label = c.parameters.empty() ? "(none)" : c.parameters.front();
    const Result result = Run(c.parameters);
    EXPECT_EQ(result.exitCode, 0) << label;
    EXPECT_EQ(result.response, kHeader + c.body) << label;
    EXPECT_EQ(result.errors, "") << label;
  }
}

// What `velltext --stdout NAME` writes in the served folder.
std::string VelltextPage(const std::string& folder, const std::string& name) {
  return vtx::testing::VelltextStdout(VELLTEXT_PROGRAM, folder, name);
}

// With html5 asked for: velltext's html5 page of the file, UTF-8 and said
// so, and statuses that tell an error from a page; nothing outside the
// folder is read, as for the classic page.
TEST_F(CgiRun, TheHtml5AnswerIsVelltextsPageAndErrorsHaveTheirStatus) {
  tree_.Write("utf8.pas", "unit Utf8;\n{ Vojt\xc4\x9b" "ch \xc4\x8c" "ih\xc3\xa1k }\ninterface\nimplementation\nend.\n");
  tree_.Write("binary.pas", std::string("unit B;\0\0\0", 10));
  const std::string ok = "HTTP/1.0 200 OK\r\nServer: MENVO Intranet Webserver 1.0\r\n"
                         "Content-Type: text/html; charset=utf-8\r\n\r\n";
  for (const std::string name : {"test.pas", "sub/test.pas", "utf8.pas", "empty.pas", "link-in.pas"}) {
    const Result result = Run(name, ServedFormat::kHtml5);
    EXPECT_EQ(result.exitCode, 0) << name;
    EXPECT_EQ(result.response, ok + VelltextPage(tree_.serve().string(), name)) << name;
    EXPECT_EQ(result.errors, "") << name;
  }
  EXPECT_NE(Run("utf8.pas", ServedFormat::kHtml5).response.find("Vojt\xc4\x9b" "ch \xc4\x8c" "ih\xc3\xa1k"),
            std::string::npos);
  struct Case {
    std::vector<std::string> parameters;
    std::string status;  // the status line
    std::string says;    // what its page says
  };
  const Case cases[] = {
      {{}, "HTTP/1.0 400 Bad Request", "<h1>No file named</h1>"},
      {{"missing.pas"}, "HTTP/1.0 404 Not Found", "<h1>Cannot open missing.pas</h1>"},
      {{"a<b>.pas"}, "HTTP/1.0 404 Not Found", "<h1>Cannot open a&#60;b&#62;.pas</h1>"},
      {{"dir"}, "HTTP/1.0 404 Not Found", "<h1>Cannot open dir</h1>"},
      {{"fifo.pas"}, "HTTP/1.0 404 Not Found", "<h1>Cannot open fifo.pas</h1>"},
      {{"../outside.pas"}, "HTTP/1.0 404 Not Found", "<h1>Cannot open ../outside.pas</h1>"},
      {{"link-out.pas"}, "HTTP/1.0 404 Not Found", "<h1>Cannot open link-out.pas</h1>"},
      {{"passwd"}, "HTTP/1.0 404 Not Found", "<h1>Cannot open passwd</h1>"},
      {{"binary.pas"}, "HTTP/1.0 415 Unsupported Media Type", "<h1>Not a Pascal source: binary.pas</h1>"},
  };
  for (const Case& c : cases) {
    const std::string label = c.parameters.empty() ? "(none)" : c.parameters.front();
    const int out = OpenScratch("response");
    const int err = OpenScratch("errors");
    const int code = RunCgi(c.parameters, tree_.serve().string(), out, err, ServedFormat::kHtml5);
    const std::string response = ReadBack(out);
    EXPECT_EQ(code, 0) << label;
    EXPECT_TRUE(response.starts_with(c.status + "\r\n")) << label << ": " << response.substr(0, 60);
    EXPECT_NE(response.find("Content-Type: text/html; charset=utf-8\r\n\r\n<!DOCTYPE html>"), std::string::npos)
        << label;
    EXPECT_NE(response.find(c.says), std::string::npos) << label << ": " << response;
    EXPECT_EQ(ReadBack(err), "") << label;
  }
}

TEST_F(CgiRun, EveryConversionStartsFromClearedModes) {
  // A source that ends inside a comment must not colour the next request.
  tree_.Write("open.pas", "{ never closed\r\n");
  Run({"open.pas"});
  const Result result = Run({"test.pas"});
  EXPECT_EQ(result.response,
            kHeader + Page("test.pas", "TEST.PAS", "<B>begin</B>\r\n<B>end.</B>\r\n"));
}

TEST_F(CgiRun, ConvertsABinaryFileByteForByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    if (i != 0x1A) bytes += static_cast<char>(i);
  }
  tree_.Write("binary.bin", bytes + bytes + "\x1A" + "after the end");
  const Result result = Run({"binary.bin"});
  EXPECT_EQ(result.exitCode, 0);
  // Same as the engine's own page for those bytes: nothing dropped or added.
  TextInput in;
  ASSERT_FALSE(in.Open((tree_.serve() / "binary.bin").string()));
  TextOutput out;
  ASSERT_FALSE(out.Open((tree_.root() / "engine.htm").string()));
  bool stop = false;
  ConvertTextFile(out, in, nullptr, "binary.bin", stop);
  out.Close();
  EXPECT_EQ(result.response, kHeader + testing::ReadFile(tree_.root() / "engine.htm"));
  EXPECT_NE(result.response.find(std::string("\0\x01\x02", 3)), std::string::npos);
  EXPECT_NE(result.response.find("\xfe\xff"), std::string::npos);
  EXPECT_EQ(result.response.find("after the end"), std::string::npos);  // Ctrl-Z ends the text
}

TEST_F(CgiRun, UnreadableFileGetsTheIoErrorPage) {
  tree_.Write("unreadable.pas", "begin\r\n");
  ASSERT_EQ(::chmod((tree_.serve() / "unreadable.pas").c_str(), 0), 0);
  if (::access((tree_.serve() / "unreadable.pas").c_str(), R_OK) == 0) {
    GTEST_SKIP() << "this user reads files without read permission (root)";
  }
  const Result result = Run({"unreadable.pas"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.response, kHeader + IoErrorPage("unreadable.pas"));
}

TEST_F(CgiRun, MissingServingDirectoryGetsTheIoErrorPage) {
  const int out = OpenScratch("response");
  const int err = OpenScratch("errors");
  EXPECT_EQ(RunCgi({"test.pas"}, (tree_.root() / "gone").string(), out, err), 0);
  EXPECT_EQ(ReadBack(out), kHeader + IoErrorPage("test.pas"));
  EXPECT_EQ(ReadBack(err), "");
}

TEST_F(CgiRun, FullDiskFailsWithExitCodeOneAndOneLineOnTheErrorStream) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const int err = OpenScratch("errors");
  for (const std::vector<std::string>& parameters :
       {std::vector<std::string>{}, {"missing.pas"}, {"test.pas"}}) {
    ASSERT_EQ(::ftruncate(err, 0), 0);
    ::lseek(err, 0, SEEK_SET);
    EXPECT_EQ(RunCgi(parameters, tree_.serve().string(), full, err), 1);
    ::lseek(err, 0, SEEK_SET);
    EXPECT_EQ(ReadFd(err), "vtxcgi: cannot write 'standard output': No space left on device\n");
  }
  ::close(full);
  ::close(err);
}

TEST_F(CgiRun, UnusableResponseStreamWritesTheFallbackNoticeWhereItCan) {
  // A descriptor open only for reading is no response stream; the notice goes
  // to it all the same, and when that fails too the run ends with 1.
  const int readOnly = ::open((tree_.serve() / "test.pas").c_str(), O_RDONLY | O_CLOEXEC);
  const int err = OpenScratch("errors");
  EXPECT_EQ(RunCgi({"test.pas"}, tree_.serve().string(), readOnly, err), 1);
  ::close(readOnly);
  EXPECT_EQ(ReadBack(err), "vtxcgi: cannot write 'standard output': Bad file descriptor\n");
  EXPECT_EQ(testing::ReadFile(tree_.serve() / "test.pas"), "begin\r\nend.\r\n");
}

}  // namespace
}  // namespace vtx::cgi
