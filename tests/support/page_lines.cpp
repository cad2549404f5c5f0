#include "tests/support/page_lines.h"

#include <gtest/gtest.h>

namespace vtx::testing {

std::vector<std::string> PageLines(const std::string& page) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < page.size()) {
    std::size_t end = page.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the page does not end in CR LF";
      end = page.size();
    }
    std::string line = page.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a stray line end in: " << line;
    lines.push_back(std::move(line));
    start = end + 2;
  }
  return lines;
}

}  // namespace vtx::testing
