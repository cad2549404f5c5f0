#include "site/site_uses.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vtx::site {
namespace {

// A page's uses as the tests write them: each a declaration (file, number)
// used on a line whose code is given.
struct Use {
  std::uint32_t file;
  std::uint32_t decl;
  std::uint32_t line;
  const char* code;
};

struct Page {
  std::vector<UseRecord> uses;
  UseLines lines;
};

Page PageOf(const std::vector<Use>& uses) {
  Page page;
  for (const Use& use : uses) page.uses.push_back({{use.file, use.decl}, 9, use.line});
  std::vector<Use> byLine = uses;
  std::sort(byLine.begin(), byLine.end(), [](const Use& a, const Use& b) { return a.line < b.line; });
  for (std::size_t k = 0; k < byLine.size(); ++k) {
    if (k == 0 || byLine[k].line != byLine[k - 1].line) page.lines.Add(byLine[k].line, byLine[k].code);
  }
  return page;
}

// A list shows each use with its line and the line's code: the lists that
// change are those of the declarations whose places are not the same ones.
TEST(SiteUses, TheListsThatChangeAreThoseOfTheDeclarationsWhosePlacesChanged) {
  struct Case {
    const char* what;
    std::vector<Use> before;
    std::vector<Use> after;
    std::vector<std::uint32_t> changed;  // the files whose lists change, each once
  };
  const std::vector<Case> cases = {
      {"nothing changed", {{1, 0, 5, "A;"}, {2, 3, 6, "B;"}}, {{1, 0, 5, "A;"}, {2, 3, 6, "B;"}}, {}},
      {"the same uses in another order", {{1, 0, 5, "A; B;"}, {2, 3, 5, "A; B;"}},
       {{2, 3, 5, "A; B;"}, {1, 0, 5, "A; B;"}}, {}},
      {"the code of a line changed", {{1, 0, 5, "A;"}, {2, 3, 6, "B;"}}, {{1, 0, 5, "A; { now }"}, {2, 3, 6, "B;"}},
       {1}},
      {"a use taken out", {{1, 0, 5, "A; C;"}, {4, 1, 5, "A; C;"}}, {{1, 0, 5, "A; C;"}}, {4}},
      {"a use added", {{1, 0, 5, "A;"}}, {{1, 0, 5, "A;"}, {3, 2, 7, "D;"}}, {3}},
      {"a second use on the same line", {{1, 0, 5, "A(A);"}}, {{1, 0, 5, "A(A);"}, {1, 0, 5, "A(A);"}}, {1}},
      {"a use moved to another line", {{1, 0, 5, "A;"}, {2, 0, 6, "B;"}}, {{1, 0, 6, "B;"}, {2, 0, 6, "B;"}}, {1}},
      {"another declaration of the same file", {{1, 0, 5, "A;"}}, {{1, 1, 5, "A;"}}, {1}},
      {"every line moved down", {{1, 0, 5, "A;"}, {2, 0, 6, "B;"}}, {{1, 0, 6, "A;"}, {2, 0, 7, "B;"}}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Page before = PageOf(c.before);
    const Page after = PageOf(c.after);
    std::vector<std::uint32_t> files;
    ChangedListFiles(before.uses, before.lines, after.uses, after.lines, files);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    EXPECT_EQ(files, c.changed);
  }
}

}  // namespace
}  // namespace vtx::site
