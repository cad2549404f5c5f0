// vtxcgi behind a real Apache httpd: requests from a real HTTP client, the
// server's own query splitting, and the bytes that reach the client.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apache_server.h"
#include "cgi/expected_pages.h"
#include "engine/settings.h"
#include "child_process.h"
#include "http_get.h"

namespace vtx::cgi::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

using vtx::cgi::testing::IoErrorPage;
using vtx::cgi::testing::kHeader;

std::string Fixture(const std::string& name) {
  std::ifstream in(fs::path(VTX_CGI_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ApacheCgi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = ApacheServer::Missing(); !missing.empty()) {
      GTEST_SKIP() << "Apache httpd is not available: " << missing
                   << " (scripts/install-deps cgi installs it)";
    }
    server_ = std::make_unique<ApacheServer>(VTXCGI_PROGRAM);
    ASSERT_TRUE(server_->ok()) << "apache2 did not start:\n" << server_->ErrorLog();
    server_->WriteFile("secret.pas", "secret outside the scripts directory\r\n");
    server_->WriteFile("scripts/test.pas", Fixture("test.pas"));
    server_->MakeDirectory("scripts/sub");
    server_->WriteFile("scripts/sub/test.pas", Fixture("sub/test.pas"));
    server_->WriteFile("scripts/my test.pas", "begin\r\nend.\r\n");
    server_->MakeDirectory("scripts/dir");
    fs::create_symlink("../secret.pas", server_->scripts() / "link-out.pas");
    server_->WriteFile("scripts/unreadable.pas", "begin\r\n");
    ::chmod((server_->scripts() / "unreadable.pas").c_str(), 0);
  }

  // What the program itself writes for arguments, run where the server runs it.
  std::string Direct(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{VTXCGI_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ChildResult run = RunChild(argv, server_->scripts(), seconds(30));
    EXPECT_TRUE(run.exited && run.code == 0) << run.err;
    return run.out;
  }

  std::string Get(const std::string& query) {
    return HttpGet(server_->port(), "/scripts/nph-vtxcgi" + query);
  }

  std::unique_ptr<ApacheServer> server_;
};


TEST_F(ApacheCgi, PassesTheProgramsResponseUnchanged) {
  struct Case {
    std::string query;
    std::vector<std::string> arguments;  // what the server should hand the program
    std::string mustHold;
  };
  const Case cases[] = {
      {"?test.pas", {"test.pas"}, "   <TITLE>Pascal source file: test.pas</TITLE>\r\n"},
      {"?sub/test.pas", {"sub/test.pas"}, "<B>unit</B> Sub;\r\n"},
      {"?my%20test.pas", {"my test.pas"}, "<H1>Pascal source: MY TEST.PAS</H1>\r\n"},
      {"?test.pas+sub/test.pas", {"test.pas"}, "<B>program</B> Test;\r\n"},
      {"", {}, "<TITLE>Velltext Syntax Error</TITLE>\r\n"},
      {"?", {}, "<TITLE>Velltext Syntax Error</TITLE>\r\n"},
      {"?file=test.pas", {}, "<TITLE>Velltext Syntax Error</TITLE>\r\n"},  // "=": no arguments
  };
  for (const Case& c : cases) {
    const std::string response = Get(c.query);
    EXPECT_EQ(response, Direct(c.arguments)) << c.query;
    EXPECT_EQ(response.substr(0, kHeader.size()), kHeader) << c.query;
    EXPECT_NE(response.find(c.mustHold), std::string::npos) << c.query << "\n" << response;
  }
}

TEST_F(ApacheCgi, AnswersFilesItCannotOpenWithTheIoErrorPage) {
  const std::string longName(4000, 'x');
  struct Case {
    std::string query;
    std::string shownName;  // line 6 of the page, between the parentheses
  };
  const Case cases[] = {
      {"?missing.pas", "missing.pas"},
      {"?missing.pas+test.pas", "missing.pas"},
      // Apache puts a backslash before each shell metacharacter of an argument.
      {"?a%3Cb%3E%26c.pas", "a\\&#60;b\\&#62;\\&#38;c.pas"},
      {"?%80%E9%FF.pas", "\x80\xe9\xff.pas"},
      {"?" + longName, longName},
      {"?dir", "dir"},
      {"?unreadable.pas", "unreadable.pas"},
      // Nothing outside the scripts directory is served.
      {"?../secret.pas", "../secret.pas"},
      {"?sub/../../secret.pas", "sub/../../secret.pas"},
      {"?%2Fetc%2Fpasswd", "/etc/passwd"},
      {"?link-out.pas", "link-out.pas"},
  };
  for (const Case& c : cases) {
    const std::string response = Get(c.query);
    EXPECT_EQ(response, kHeader + IoErrorPage(c.shownName)) << c.query;
    EXPECT_EQ(response.find("secret outside"), std::string::npos) << c.query;
  }
}

TEST_F(ApacheCgi, ConvertsBinaryAndLargeSourcesWhole) {
  std::string binary;
  for (int i = 0; i < 256; ++i) {
    if (i != 0x1A) binary += static_cast<char>(i);  // Ctrl-Z would end the text
  }
  server_->WriteFile("scripts/binary.bin", binary + binary);
  std::string large;
  const std::string program = Fixture("test.pas");
  while (large.size() < 2'000'000) large += program;
  server_->WriteFile("scripts/large.pas", large);
  for (const std::string name : {"binary.bin", "large.pas"}) {
    const std::string response = Get("?" + name);
    EXPECT_EQ(response, Direct({name})) << name;
    EXPECT_EQ(response.substr(response.size() - 9), "</HTML>\r\n") << name;
  }
}

TEST_F(ApacheCgi, ClientLeavingMidPageLeavesTheServerAnswering) {
  // The program ends on the failed write (the process tests check its exit
  // code and report); here the server must go on serving whole pages.
  std::string large;
  const std::string program = Fixture("test.pas");
  while (large.size() < 8'000'000) large += program;  // far more than the pipes hold
  server_->WriteFile("scripts/large.pas", large);
  large.clear();
  for (int i = 0; i < 3; ++i) {
    const std::string start =
        HttpGetAndHangUp(server_->port(), "/scripts/nph-vtxcgi?large.pas", 1);
    ASSERT_EQ(start.substr(0, 8), "HTTP/1.0");
  }
  EXPECT_EQ(Get("?test.pas"), Direct({"test.pas"}));
}

TEST_F(ApacheCgi, CurlReadsTheResponseAsAnHtmlPage) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
  const fs::path body = server_->root() / "curl-body";
  const ChildResult run = RunChild(
      {"/usr/bin/curl", "--silent", "--show-error", "--http1.0", "--output", body.string(),
       "--write-out", "%{http_code} %{content_type}",
       "http://127.0.0.1:" + std::to_string(server_->port()) + "/scripts/nph-vtxcgi?test.pas"},
      server_->root(), seconds(30));
  ASSERT_TRUE(run.exited && run.code == 0) << run.err;
  EXPECT_EQ(run.out, "200 TEXT/HTML");
  std::ifstream in(body, std::ios::binary);
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(kHeader + page, Direct({"test.pas"}));
}


// With VELLTEXT_FORMAT=html5 set for the program, as the configuration
// snippet shows: UTF-8 pages and statuses that say what an error is, and
// still nothing read outside the scripts folder.
TEST(ApacheCgiHtml5, AnswersWithUtf8PagesAndRealStatuses) {
  if (const std::string missing = ApacheServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  ApacheServer server(VTXCGI_PROGRAM, 0, "SetEnv VELLTEXT_FORMAT html5\n");
  ASSERT_TRUE(server.ok()) << "apache2 did not start:\n" << server.ErrorLog();
  server.WriteFile("secret.pas", "secret outside the scripts directory\r\n");
  server.WriteFile("scripts/utf8.pas", "unit Utf8;\n{ Vojt\xc4\x9b" "ch \xc4\x8c" "ih\xc3\xa1k }\nend.\n");
  fs::create_symlink("../secret.pas", server.scripts() / "link-out.pas");
  struct Case {
    std::string query;
    std::string status;
    std::string mustHold;
  };
  const Case cases[] = {
      {"?utf8.pas", "HTTP/1.1 200 OK", "Vojt\xc4\x9b" "ch \xc4\x8c" "ih\xc3\xa1k"},
      {"", "HTTP/1.1 400 Bad Request", "<h1>No file named</h1>"},
      {"?missing.pas", "HTTP/1.1 404 Not Found", "<h1>Cannot open missing.pas</h1>"},
      {"?../secret.pas", "HTTP/1.1 404 Not Found", "<h1>Cannot open ../secret.pas</h1>"},
      {"?link-out.pas", "HTTP/1.1 404 Not Found", "<h1>Cannot open link-out.pas</h1>"},
  };
  for (const Case& c : cases) {
    const std::string response = HttpGet(server.port(), "/scripts/nph-vtxcgi" + c.query);
    EXPECT_TRUE(response.starts_with(c.status + "\r\n") || response.starts_with(
                    "HTTP/1.0" + c.status.substr(8) + "\r\n")) << c.query << ": " << response.substr(0, 80);
    EXPECT_NE(response.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << c.query;
    EXPECT_NE(response.find("<!DOCTYPE html>"), std::string::npos) << c.query;
    EXPECT_NE(response.find(c.mustHold), std::string::npos) << c.query;
    EXPECT_EQ(response.find("secret outside"), std::string::npos) << c.query;
  }
}
}  // namespace
}  // namespace vtx::cgi::testing
