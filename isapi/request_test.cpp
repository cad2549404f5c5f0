#include "isapi/request.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "engine/settings.h"
#include "engine/text_file.h"
#include "isapi/test_support.h"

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
