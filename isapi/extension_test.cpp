// The module as a server sees it: loaded by the platform's module loader,
// called through the control block, answered through WriteClient. The same
// answers on every platform; extension_posix_test.cpp and
// extension_windows_test.cpp hold what only one platform can ask.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "isapi/extension_calls.h"
#include "isapi/httpext.h"
#include "isapi/test_module.h"
#include "isapi/test_support.h"

namespace vtx::isapi {
namespace {

using testing::Call;
using testing::Extension;
using testing::EnginePage;
using testing::ExpectedIoBody;
using testing::ExpectedSyntaxBody;
using testing::Page;
using testing::Request;
using testing::Response;
using testing::SampleSource;
using testing::WriteFile;

TEST_F(Extension, VersionFillsAllDescriptionBytes) {
  HSE_VERSION_INFO info;
  // Bytes the module leaves alone keep 0xAA, so the zero check on the tail proves that it clears
  // the whole field.
  std::memset(&info, 0xAA, sizeof info);
  EXPECT_EQ(module_.GetExtensionVersion(&info), TRUE);
  EXPECT_EQ(info.dwExtensionVersion, 0x10000u);
  const std::string description = "MENVO Velltext ISAPI version 2.2 ";
  // The trailing space counts towards the 33, which leaves 256 - 33 = 223 zero bytes to check.
  ASSERT_EQ(description.size(), 33u);
  EXPECT_EQ(std::string(info.lpszExtensionDesc, 33), description);
  EXPECT_EQ(std::string(info.lpszExtensionDesc + 33, 256 - 33), std::string(256 - 33, '\0'));
}

TEST_F(Extension, EveryOutcomeSetsStatusLogTextAndWritesOnce) {
  WriteFile("test.pas", "begin\r\n");
  // The text has 14 characters, so 66 zero bytes must follow it in the 80-byte field.
  const std::string logData = std::string("Delphi DLL Log") + std::string(80 - 14, '\0');
  // One query for each kind of answer: syntax error, page and I/O error. The status is 200 for all
  // three, since the extension sets it before it looks at the query.
  for (const char* query : {"", "test.pas", "missing.pas"}) {
    const Call call = Request(module_, query);
    EXPECT_EQ(call.result, static_cast<DWORD>(HSE_STATUS_SUCCESS)) << query;
    EXPECT_EQ(call.status, 200u) << query;
    EXPECT_EQ(call.logData, logData) << query;
    EXPECT_EQ(call.writes.size(), 1u) << query;
    EXPECT_TRUE(call.reservedWasZero) << query;
  }
}

TEST_F(Extension, EmptyOrMissingQueryGivesTheSyntaxErrorResponse) {
  const std::string expected = Page(ExpectedSyntaxBody());
  // Pins the length of the expected body itself, 295 bytes plus the home URL, so a change in the
  // helper cannot pass unnoticed along with one in the module.
  ASSERT_EQ(ExpectedSyntaxBody().size(), 295 + std::strlen(VTXISAPI_HOME_URL));
  EXPECT_EQ(Response(Request(module_, "")), expected);
  // HttpExtensionProc turns a null query into an empty one, so both take the same path.
  EXPECT_EQ(Response(Request(module_, nullptr)), expected);
}

TEST_F(Extension, ExistingFileGivesItsPage) {
  WriteFile("test.pas", "program Test;\r\nbegin\r\n  WriteLn('<&>'); { done }\r\nend.\r\n");
  const std::string response = Response(Request(module_, "test.pas"));
  const std::string page = EnginePage("test.pas", "test.pas");
  EXPECT_EQ(response, Page(page));
  // These two searches run on the expected page; the equality above carries them over to the
  // response.
  EXPECT_NE(page.find("\r\n   <TITLE>Pascal source file: test.pas</TITLE>\r\n"), std::string::npos);
  EXPECT_NE(page.find("\r\n</HEAD>\r\n\r\n<BODY"), std::string::npos);
}

TEST_F(Extension, TitlesAreTheNamePartAfterTheLastSeparator) {
  std::filesystem::create_directory("dir");
  WriteFile("dir/Unit1.pas", "begin\r\n");
  WriteFile("dir\\Unit1.pas", "begin\r\n");  // on POSIX one name, holding a backslash
  // The title shows the name in lower case and the heading in upper case, both without the folder,
  // whichever separator the query uses.
  for (const char* query : {"dir/Unit1.pas", "dir\\Unit1.pas"}) {
    const std::string response = Response(Request(module_, query));
    EXPECT_NE(response.find("<TITLE>Pascal source file: unit1.pas</TITLE>"), std::string::npos)
        << query;
    EXPECT_NE(response.find("<H1>Pascal source: UNIT1.PAS</H1>"), std::string::npos) << query;
    EXPECT_EQ(response, Page(EnginePage(query, "Unit1.pas"))) << query;
  }
}

TEST_F(Extension, QueryIsLookedUpExactlyAsWritten) {
  // The order matters: the first request must fail while only the name with a real space exists,
  // and the same query must succeed once a file with the literal name is there.
  WriteFile("my test.pas", "begin\r\n");
  // Not decoded: "%20" stays three characters and names no file.
  EXPECT_EQ(Response(Request(module_, "my%20test.pas")), Page(ExpectedIoBody("my%20test.pas")));
  WriteFile("my%20test.pas", "end\r\n");
  EXPECT_EQ(Response(Request(module_, "my%20test.pas")),
            Page(EnginePage("my%20test.pas", "my%20test.pas")));
  // Nor split at "+" or trimmed.
  WriteFile("a+b.pas ", "begin\r\n");
  EXPECT_EQ(Response(Request(module_, "a+b.pas ")), Page(EnginePage("a+b.pas ", "a+b.pas ")));
}

TEST_F(Extension, EchoedNameIsEscaped) {
  const std::string response = Response(Request(module_, "a<b>&c.pas"));
  // The markup characters come back as decimal references: 60 for <, 62 for > and 38 for &.
  EXPECT_EQ(response, Page(ExpectedIoBody("a&#60;b&#62;&#38;c.pas")));
  EXPECT_NE(response.find("(a&#60;b&#62;&#38;c.pas)"), std::string::npos);
}

TEST_F(Extension, LongPageLeavesNothingInTheNextResponse) {
  WriteFile("long.pas", SampleSource(1, 5000));
  // Makes sure the first answer really is long; otherwise the two short answers after it could not
  // reveal leftover text.
  ASSERT_GT(Response(Request(module_, "long.pas")).size(), 300000u);
  EXPECT_EQ(Response(Request(module_, "")), Page(ExpectedSyntaxBody()));
  EXPECT_EQ(Response(Request(module_, "missing.pas")), Page(ExpectedIoBody("missing.pas")));
}

TEST_F(Extension, UnclosedCommentDoesNotReachTheNextRequest) {
  WriteFile("open.pas", "begin { this comment never ends\r\n");
  WriteFile("next.pas", "begin\r\n");
  // Taken before open.pas is requested, as the baseline for the same request afterwards.
  const std::string alone = Response(Request(module_, "next.pas"));
  // The answer is dropped; this call only serves to leave the module in whatever state an unclosed
  // comment produces.
  Request(module_, "open.pas");
  EXPECT_EQ(Response(Request(module_, "next.pas")), alone);
  // Guards the baseline: equal answers would prove nothing if both had been rendered as comment
  // text.
  EXPECT_NE(alone.find("\r\n<B>begin</B>\r\n"), std::string::npos);
}

TEST_F(Extension, FailingWriteClientIsStillSuccess) {
  // The callback records the text before it reports failure with a count of 0, so Response still
  // finds the one full write.
  const Call call = Request(module_, "", FALSE);
  EXPECT_EQ(call.result, static_cast<DWORD>(HSE_STATUS_SUCCESS));
  EXPECT_EQ(Response(call), Page(ExpectedSyntaxBody()));
  // And the module keeps answering.
  EXPECT_EQ(Response(Request(module_, "")), Page(ExpectedSyntaxBody()));
}

TEST_F(Extension, NullControlBlockIsRefused) {
  // The null check comes before the lock and before any access to the block.
  EXPECT_EQ(module_.HttpExtensionProc(nullptr), static_cast<DWORD>(HSE_STATUS_ERROR));
}

// Concurrent requests, checked the way a careless module would fail them:
// each response must equal the one its file gets alone, and no two
// WriteClient calls may overlap (the lock is held through the write).
TEST_F(Extension, ConcurrentRequestsEachGetTheirOwnWholeResponse) {
  // 16 threads times 12 rounds make 192 requests, 24 for each of the 8 names. Zero means that no
  // answer differed and no two writes overlapped.
  EXPECT_EQ(testing::IncoherentResponses(module_, testing::RaceFiles(), 16, 12), 0);
}

}  // namespace
}  // namespace vtx::isapi
