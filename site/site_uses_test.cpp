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

// The places of the files wanted are those a gathering of every file has,
// in file and line order; the others' are only counted.
TEST(SiteUses, PlacesAreGatheredForTheFilesWantedAndCountedForAll) {
  std::vector<SiteSource> tree(3);
  for (std::size_t f = 0; f < tree.size(); ++f) tree[f].outline.declarations.resize(2 + f);
  // Uses by file: each (file, declaration) used on a line.
  const std::vector<std::vector<UseRecord>> uses = {
      {{{2, 3}, 0, 4}, {{1, 0}, 0, 5}, {{2, 3}, 0, 9}},
      {{{0, 1}, 1, 2}, {{2, 0}, 1, 2}},
      {{{2, 3}, 2, 1}, {{1, 0}, 2, 7}, {{0, 1}, 2, 8}},
  };
  auto gather = [&](std::vector<std::uint8_t> wanted) {
    std::vector<std::vector<UseRecord>> copy = uses;
    return GatherUses(tree, copy, 2, wanted);
  };
  const UsePlaces all = gather({});
  const UsePlaces some = gather({1, 0, 1});
  auto placesOf = [](const UsePlaces& places, std::uint32_t file, std::uint32_t decl) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const UsePlaceRef& place : places.Of(file, places.firstDecl[file] + decl)) {
      out.emplace_back(place.file, place.line);
    }
    return out;
  };
  using Places = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(placesOf(all, 2, 3), (Places{{0, 4}, {0, 9}, {2, 1}}));
  EXPECT_EQ(placesOf(all, 1, 0), (Places{{0, 5}, {2, 7}}));
  EXPECT_EQ(placesOf(all, 0, 1), (Places{{1, 2}, {2, 8}}));
  for (const auto& [file, decl] : Places{{0, 0}, {0, 1}, {2, 0}, {2, 3}}) {
    EXPECT_EQ(placesOf(some, file, decl), placesOf(all, file, decl)) << file << "." << decl;
  }
  EXPECT_EQ(some.places.size(), 6u);  // not file 1's two
  EXPECT_EQ(some.placesFrom, all.placesFrom);
  EXPECT_EQ(some.CountOf(some.firstDecl[1] + 0), 2u);
}

}  // namespace
}  // namespace vtx::site
