// Cutting one command-line string into parameters, and taking argv as given.
#include "cgi/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtx::cgi {
namespace {

using Parameters = std::vector<std::string>;

TEST(SplitCommandLine, CutsParametersByTheCommandLineRules) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    Parameters expected;
  };
  const Case cases[] = {
      {"", {}},
      {"vtxcgi.exe", {}},
      {"vtxcgi.exe test.pas", {"test.pas"}},
      {"vtxcgi.exe test.pas other.pas", {"test.pas", "other.pas"}},
      {"vtxcgi.exe \"my test.pas\"", {"my test.pas"}},
      {"vtxcgi.exe \"\"", {}},
      {"vtxcgi.exe \"\" test.pas", {"test.pas"}},
      {"vtxcgi.exe \"\"\"\"test.pas", {"test.pas"}},
      {"\"C:\\Program Files\\vtxcgi.exe\" test.pas", {"test.pas"}},
      {"  vtxcgi.exe\t\x01\x1f test.pas \r\n", {"test.pas"}},
      {"vtxcgi.exe a\"b c\"d e", {"ab cd", "e"}},
      {"vtxcgi.exe \"open to the end", {"open to the end"}},
      {"vtxcgi.exe \"\"\"", {}},  // the pair is skipped; the third quote opens nothing
      {"vtxcgi.exe a \"\"\" b", {"a", " b"}},
      {"vtxcgi.exe \"\"\"\" \"\"", {}},
      {"vtxcgi.exe ..\\src\\test.pas", {"..\\src\\test.pas"}},
      {"vtxcgi.exe a\0b"s, {"a"}},
      {"vtxcgi.exe \x80\xff.pas", {"\x80\xff.pas"}},
      {"vtxcgi.exe !\x21~", {"!!~"}},  // 33 is the first byte that is not a separator
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.expected) << "command line: " << c.line;
  }
}

TEST(ParametersFromArguments, StopsAtTheFirstEmptyArgument) {
  struct Case {
    std::vector<const char*> argv;
    Parameters expected;
  };
  const Case cases[] = {
      {{"vtxcgi"}, {}},
      {{"vtxcgi", "test.pas"}, {"test.pas"}},
      {{"vtxcgi", "test.pas", "other.pas"}, {"test.pas", "other.pas"}},
      {{"vtxcgi", "my test.pas"}, {"my test.pas"}},
      {{"vtxcgi", ""}, {}},
      {{"vtxcgi", "", "test.pas"}, {}},
      {{"vtxcgi", "a", "", "b"}, {"a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParametersFromArguments(static_cast<int>(c.argv.size()), c.argv.data()), c.expected);
  }
  EXPECT_EQ(ParametersFromArguments(0, nullptr), Parameters{});
}

}  // namespace
}  // namespace vtx::cgi
