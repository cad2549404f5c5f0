#include "isapi/request.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "engine/settings.h"
#include "engine/text_file.h"
#include "isapi/test_support.h"
#include "tests/support/velltext_stdout.h"

namespace vtx::isapi {
namespace {

using testing::EnginePage;
using testing::ExpectedHeader;
using testing::ExpectedIoBody;
using testing::ExpectedSyntaxBody;
using testing::ScopedChdir;
using testing::TempDir;
using testing::WriteFile;

TEST(RequestTexts, BodiesAndHeaderAreByteExact) {
  EXPECT_EQ(SyntaxErrorBody(), ExpectedSyntaxBody());
  EXPECT_EQ(SyntaxErrorBody().size(), 295 + kHomePageUrl.size());
  EXPECT_EQ(IoErrorBody("a<b>&c.pas"), ExpectedIoBody("a&#60;b&#62;&#38;c.pas"));
  EXPECT_EQ(HeaderBlock(0), "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n"
                            "Content:\r\n\r\n");
  EXPECT_EQ(HeaderBlock(1234567), ExpectedHeader(1234567));
}

TEST(AnswerQuery, EmptyQueryGivesSyntaxError) {
  EXPECT_EQ(AnswerQuery(""), ExpectedHeader(ExpectedSyntaxBody().size()) + ExpectedSyntaxBody());
}

TEST(AnswerQuery, ExistingFileGivesItsPageWithExactLength) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  WriteFile("test.pas", "begin\r\n  { note } x := 'a';\rend.");
  const std::string page = EnginePage("test.pas", "test.pas");
  EXPECT_EQ(AnswerQuery("test.pas"), ExpectedHeader(page.size()) + page);
}

TEST(AnswerQuery, MissingFileGivesIoErrorNamingIt) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  const std::string body = ExpectedIoBody("gone&#38;.pas");
  EXPECT_EQ(AnswerQuery("gone&.pas"), ExpectedHeader(body.size()) + body);
}

// The test program for Windows runs under Wine without velltext beside it:
// the html5 answers are checked by the POSIX one.
#ifdef VELLTEXT_PROGRAM
// What `velltext --stdout NAME` writes in the current folder.
std::string VelltextPage(const std::string& name) { return vtx::testing::VelltextStdout(VELLTEXT_PROGRAM, "", name); }

// With html5 asked for: velltext's html5 page, UTF-8 and said so, with its
// exact length, and errors with their own status; confined as ever.
TEST(AnswerQuery, Html5AnswersAreVelltextsPageOrANoticeWithItsStatus) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  WriteFile("utf8.pas", "unit Utf8;\n{ Vojt\xc4\x9b" "ch \xc4\x8c" "ih\xc3\xa1k }\ninterface\nimplementation\nend.\n");
  WriteFile("bin.pas", std::string("unit B;\0\0", 9));
  unsigned status = 0;
  const std::string page = VelltextPage("utf8.pas");
  EXPECT_EQ(AnswerQuery("utf8.pas", OpenConfinedSource, ServedFormat::kHtml5, &status),
            Html5HeaderBlock(200, "OK", page.size()) + page);
  EXPECT_EQ(status, 200u);
  EXPECT_TRUE(Html5HeaderBlock(404, "Not Found", 12).starts_with("HTTP/1.0 404 Not Found\r\n"
                                                                 "Content-Type: text/html; charset=utf-8\r\n"
                                                                 "Content-Length: 12\r\n\r\n"));
  struct Case {
    const char* query;
    unsigned status;
    const char* says;
  };
  const Case cases[] = {
      {"", 400, "<h1>No file named</h1>"},
      {"missing.pas", 404, "<h1>Cannot open missing.pas</h1>"},
      {"../utf8.pas", 404, "<h1>Cannot open ../utf8.pas</h1>"},
      {"bin.pas", 415, "<h1>Not a Pascal source: bin.pas</h1>"},
  };
  for (const Case& c : cases) {
    const std::string response = AnswerQuery(c.query, OpenConfinedSource, ServedFormat::kHtml5, &status);
    EXPECT_EQ(status, c.status) << c.query;
    const std::size_t body = response.find("\r\n\r\n") + 4;
    EXPECT_EQ(response.substr(0, body), Html5HeaderBlock(c.status, response.substr(13, response.find('\r') - 13),
                                                         response.size() - body))
        << c.query;
    EXPECT_TRUE(response.substr(body).starts_with("<!DOCTYPE html>")) << c.query;
    EXPECT_NE(response.find(c.says), std::string::npos) << c.query << ": " << response;
  }
  // The classic page is what it was, and always 200.
  EXPECT_EQ(AnswerQuery("missing.pas", OpenConfinedSource, ServedFormat::kClassic, &status),
            ExpectedHeader(ExpectedIoBody("missing.pas").size()) + ExpectedIoBody("missing.pas"));
  EXPECT_EQ(status, 200u);
}
#endif  // VELLTEXT_PROGRAM

// A source that delivers some lines, then fails the way a disk does.
int gLiveSources = 0;
int gFailAfter = 0;
bool gThrowForeign = false;

class FailingSource final : public SourceFile {
 public:
  FailingSource() { ++gLiveSources; }
  ~FailingSource() override { --gLiveSources; }
  bool ReadLine(std::string& line) override {
    if (read_++ < gFailAfter) {
      line = "begin";
      return true;
    }
    if (gThrowForeign) throw std::runtime_error("not an I/O error");
    throw IoError("read", "flaky.pas", EIO);
  }

 private:
  int read_ = 0;
};

std::unique_ptr<SourceFile> OpenFailing(const std::string&) {
  return std::make_unique<FailingSource>();
}

TEST(AnswerQuery, ReadFailurePartWayGivesIoErrorAndClosesTheSource) {
  for (const int failAfter : {0, 1, 50}) {
    gFailAfter = failAfter;
    gThrowForeign = false;
    const std::string body = ExpectedIoBody("dir/flaky.pas");
    EXPECT_EQ(AnswerQuery("dir/flaky.pas", OpenFailing), ExpectedHeader(body.size()) + body)
        << "failing after " << failAfter << " lines";
    EXPECT_EQ(gLiveSources, 0);
  }
}

TEST(AnswerQuery, OtherErrorsPropagateWithTheSourceClosed) {
  gFailAfter = 3;
  gThrowForeign = true;
  EXPECT_THROW(AnswerQuery("x.pas", OpenFailing), std::runtime_error);
  EXPECT_EQ(gLiveSources, 0);
  gThrowForeign = false;
  // The module-wide text is whole again on the next request.
  EXPECT_EQ(AnswerQuery(""), ExpectedHeader(ExpectedSyntaxBody().size()) + ExpectedSyntaxBody());
}

}  // namespace
}  // namespace vtx::isapi
