// A converted page as a browser shows it: headless Chromium loads it from the
// private Apache instance, and a harness page reports the text of the
// preformatted block and the computed styles of its B and I elements.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "apache_server.h"
#include "child_process.h"

namespace vtx::cgi::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChromium = "/usr/bin/chromium";

std::string UriDecode(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      result += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

struct Rendered {
  std::string preText;
  std::vector<std::pair<std::string, std::string>> bold;    // font-weight, text
  std::vector<std::pair<std::string, std::string>> italic;  // font-style, text
};

// Reads the records the harness left in the dumped DOM.
bool ParseRecords(const std::string& dom, Rendered& rendered) {
  const std::string open = "<pre id=\"result\">";
  const std::size_t start = dom.find(open);
  if (start == std::string::npos) return false;
  const std::size_t end = dom.find("</pre>", start);
  std::istringstream records(dom.substr(start + open.size(), end - start - open.size()));
  std::string kind;
  bool sawText = false;
  while (records >> kind) {
    std::string first;
    std::string second;
    if (kind == "TEXT") {
      records >> first;
      rendered.preText = UriDecode(first);
      sawText = true;
    } else if (kind == "B" || kind == "I") {
      records >> first >> second;
      (kind == "B" ? rendered.bold : rendered.italic).emplace_back(first, UriDecode(second));
    } else {
      return false;  // still "pending": the page never loaded
    }
  }
  return sawText;
}

// Loads path from the server in a fresh headless Chromium, kept off the
// network, and returns what it printed (the DOM after the page has run).
ChildResult RunBrowser(int port, const std::string& path) {
  std::string pattern = (fs::temp_directory_path() / "vtxcgi-chromium-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  const fs::path profile = pattern;
  std::vector<std::string> argv = {kChromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-default-apps",
                                   "--disable-extensions",
                                   "--user-data-dir=" + profile.string(),
                                   "--virtual-time-budget=10000",
                                   "--dump-dom"};
  if (::geteuid() == 0) argv.push_back("--no-sandbox");  // Chromium refuses root otherwise
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  // The browser keeps crash reports and settings under the home directory,
  // whatever --user-data-dir says: give it the profile as its home too.
  ChildResult run = RunChild(argv, profile, std::chrono::seconds(90),
                             {{"HOME", profile.string()},
                              {"XDG_CONFIG_HOME", (profile / ".config").string()},
                              {"XDG_CACHE_HOME", (profile / ".cache").string()}});
  std::error_code ignored;
  fs::remove_all(profile, ignored);
  return run;
}

TEST(ChromiumPage, ShowsTheSourceTextWithBoldReservedWordsAndItalicComments) {
  if (::access(kChromium, X_OK) != 0) {
    GTEST_SKIP() << kChromium << " is not installed (scripts/install-deps cgi installs it)";
  }
  if (const std::string missing = ApacheServer::Missing(); !missing.empty()) {
    GTEST_SKIP() << "Apache httpd is not available: " << missing;
  }
  ApacheServer server(VTXCGI_PROGRAM);
  ASSERT_TRUE(server.ok()) << server.ErrorLog();
  std::ifstream harness(fs::path(VTX_CGI_FIXTURES) / "htdocs" / "harness.html", std::ios::binary);
  server.WriteFile("htdocs/harness.html", {std::istreambuf_iterator<char>(harness), {}});
  // Code page 437 letters and the three HTML specials, which the page writes
  // as character references, in a comment, a string and plain code.
  server.WriteFile("scripts/browser.pas",
                   "program Browser;\r\n"
                   "{ Caf\x82 \x84rger \x15 5\xF8 }\r\n"
                   "const Sign = 'a<b> & c \x9F \xC4 stra\xE1" "e';\r\n"
                   "begin if a<b then c := a & b end.\r\n");
  // What the browser shows for them (&#131; and &#151; are read as
  // windows-1252, as HTML prescribes for references from 128 to 159).
  const std::string shown =
      "program Browser;\n"
      "{ Caf\u00e9 \u00e4rger \u00a7 5\u00b0 }\n"
      "const Sign = 'a<b> & c \u0192 \u2014 stra\u00dfe';\n"
      "begin if a<b then c := a & b end.\n";

  Rendered rendered;
  ChildResult run;
  // A browser on a loaded machine may give up before the frame has loaded;
  // that is no fault of the page, so it gets two more tries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    run = RunBrowser(server.port(), "/harness.html?browser.pas");
    ASSERT_TRUE(run.exited && run.code == 0) << "chromium failed (" << run.code << "):\n" << run.err;
    rendered = Rendered{};
    if (ParseRecords(run.out, rendered)) break;
  }
  ASSERT_FALSE(rendered.preText.empty()) << run.out << "\n" << run.err;
  // The line end after "<PRE><TT>" is text of the TT element (a browser
  // drops only a line end right after the PRE tag), hence the leading "\n".
  EXPECT_EQ(rendered.preText, "\n" + shown);

  std::map<std::string, std::string> weightOf;
  for (const auto& [weight, text] : rendered.bold) weightOf[text] = weight;
  for (const std::string word : {"program", "const", "begin", "if", "then", "end."}) {
    ASSERT_TRUE(weightOf.count(word)) << word << " is not in a B element";
    EXPECT_GE(std::atoi(weightOf[word].c_str()), 700) << word;
  }
  ASSERT_EQ(rendered.italic.size(), 1u);
  EXPECT_EQ(rendered.italic[0].first, "italic");
  EXPECT_EQ(rendered.italic[0].second, "{ Caf\u00e9 \u00e4rger \u00a7 5\u00b0 }");
}

TEST(ChromiumPage, WritesNothingOutsideItsOwnProfile) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  if (const std::string missing = ApacheServer::Missing(); !missing.empty()) {
    GTEST_SKIP() << "Apache httpd is not available: " << missing;
  }
  ApacheServer server(VTXCGI_PROGRAM);
  ASSERT_TRUE(server.ok()) << server.ErrorLog();
  // A home of its own for this test, so that what the browser would leave in
  // the home of whoever runs the tests shows up here.
  std::string pattern = (fs::temp_directory_path() / "vtxcgi-home-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  std::map<std::string, std::string> saved;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    if (const char* value = std::getenv(name)) saved[name] = value;
    ::unsetenv(name);
  }
  ::setenv("HOME", home.c_str(), 1);
  const ChildResult run = RunBrowser(server.port(), "/scripts/nph-vtxcgi");
  ::unsetenv("HOME");
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    left.push_back(entry.path().string());
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  EXPECT_TRUE(run.exited && run.code == 0) << run.err;
  EXPECT_NE(run.out.find("Velltext Syntax Error"), std::string::npos) << run.out;
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace vtx::cgi::testing
