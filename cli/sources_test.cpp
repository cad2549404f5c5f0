/*
 * Checks source discovery in two parts: the name rules as tables of plain strings, and the walk on
 * small real trees built under a temporary folder. The fixture runs a whole discovery and gathers
 * its error messages, so a test can check what was found and what was reported side by side.
 * Expected lists are compared in full and in order, because the walk promises a fixed order. The
 * last test drives the walk step by step and then holds it against the one-call form.
 */
#include "cli/sources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/test_support.h"

namespace vtx::cli {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(IsSourceName, KnowsTheSourceExtensionsInAnyCase) {
  struct Case {
    const char* name;
    bool source;
  };
  // The name must be longer than the extension, so ".pas" alone is no source. Only the tail
  // counts: "a.pas.bak" fails, and "a.ppp" fails because its last three characters are "ppp", not
  // ".pp".
  const Case cases[] = {
      {"a.pas", true},     {"A.PAS", true},   {"Demo.dpr", true},  {"Pkg.DpK", true},
      {"Settings.inc", true}, {"x.pp", true}, {"Proj.lpr", true},  {"Unit1.Pas", true},
      {"a.pas.bak", false}, {"a.htm", false}, {"readme", false},   {".pas", false},
      {"apas", false},     {"a.p", false},    {"a.ppp", false},    {"a.dfm", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSourceName(c.name), c.source) << c.name;
}

TEST(PagePathFor, ChangesOnlyTheExtensionOfTheFileName) {
  struct Case {
    const char* source;
    const char* page;
  };
  // The directory part is split off before the extension is changed, so the dot in "a.b/c" stays
  // and "c" gains ".htm". Only the last extension goes: "x.tar.pas" keeps ".tar".
  const Case cases[] = {
      {"Demo.dpr", "Demo.htm"},          {"sub/Unit1.pas", "sub/Unit1.htm"},
      {"a.b/c", "a.b/c.htm"},            {"x.tar.pas", "x.tar.htm"},
      {"noext", "noext.htm"},            {"deep/er/U.PAS", "deep/er/U.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(PagePathFor(c.source), c.page) << c.source;
}

TEST(PagePathFor, Html5PagesKeepTheWholeSourceName) {
  struct Case {
    const char* source;
    const char* page;
  };
  // The two systems files would both become "sub/systems.htm" as classic pages; the kept extension
  // holds them apart.
  const Case cases[] = {
      {"Demo.dpr", "Demo.dpr.html"},        {"sub/systems.inc", "sub/systems.inc.html"},
      {"sub/systems.pas", "sub/systems.pas.html"}, {"noext", "noext.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(PagePathFor(c.source, PageFormat::kHtml5), c.page) << c.source;
}

class DiscoverSourcesTest : public ::testing::Test {
 protected:
  std::vector<SourceFile> Discover(const std::vector<std::string>& operands) {
    // Starts each discovery with an empty list, so errors_ tells of the latest call only.
    errors_.clear();
    return DiscoverSources(operands, [this](const std::string& m) { errors_.push_back(m); });
  }

  TempDir dir_;
  std::vector<std::string> errors_;
};

TEST_F(DiscoverSourcesTest, WalksDirectoriesSortedAndKeepsTheirLayout) {
  const std::string root = dir_ / "proj";
  // Written out of name order, so the expected order can only come from the walk's sort.
  // "e.lpr.orig" has a source extension in the middle, which does not count.
  for (const char* name : {"b.pas", "A.DPR", "notes.txt", "Form.dfm", "sub/c.Inc", "sub/deeper/d.pp",
                           "sub/e.lpr.orig", "z/Pkg.dpk"}) {
    WriteFile(root + "/" + name, "x");
  }
  const std::vector<SourceFile> found = Discover({root});
  EXPECT_TRUE(errors_.empty());
  // SourceFile has no equality operator; pairs let the whole list be compared at once.
  std::vector<std::pair<std::string, std::string>> got;
  for (const SourceFile& s : found) got.emplace_back(s.path, s.page);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {root + "/A.DPR", "A.htm"},
      {root + "/b.pas", "b.htm"},
      {root + "/sub/c.Inc", "sub/c.htm"},
      {root + "/sub/deeper/d.pp", "sub/deeper/d.htm"},
      {root + "/z/Pkg.dpk", "z/Pkg.htm"},
  };
  EXPECT_EQ(got, expected);
}

TEST_F(DiscoverSourcesTest, FileOperandsKeepTheirOrderAndAnyNameAndLandAtTheTop) {
  WriteFile(dir_ / "src/deep/Unit1.pas", "x");
  WriteFile(dir_ / "notes.txt", "x");
  // Operands skip the extension check, which is why "notes.txt" is kept. Their pages come from the
  // base name alone, so "src/deep/" does not appear.
  const std::vector<SourceFile> found =
      Discover({dir_ / "src/deep/Unit1.pas", dir_ / "notes.txt", dir_ / "missing.pas"});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].page, "Unit1.htm");
  EXPECT_EQ(found[1].page, "notes.htm");
  // A missing file stays in the list, to be reported when it is opened.
  EXPECT_EQ(found[2].path, dir_ / "missing.pas");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(DiscoverSourcesTest, FollowsFileLinksButNotDirectoryLinks) {
  WriteFile(dir_ / "real/Unit1.pas", "x");
  WriteFile(dir_ / "tree/Own.pas", "x");
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "tree/linked");
  // This link leads back to its own parent; a walk that followed it would find the same files
  // again at every level.
  std::filesystem::create_directory_symlink(dir_ / "tree", dir_ / "tree/loop");
  // A file link is looked at through its target but named after itself, so the page is
  // "Alias.htm", not "Unit1.htm".
  std::filesystem::create_symlink(dir_ / "real/Unit1.pas", dir_ / "tree/Alias.pas");
  std::filesystem::create_symlink(dir_ / "nowhere.pas", dir_ / "tree/Broken.pas");
  const std::vector<SourceFile> found = Discover({dir_ / "tree"});
  std::vector<std::string> pages;
  for (const SourceFile& s : found) pages.push_back(s.page);
  // The broken link is kept so that opening it reports the problem.
  EXPECT_EQ(pages, (std::vector<std::string>{"Alias.htm", "Broken.htm", "Own.htm"}));
}

TEST_F(DiscoverSourcesTest, ReportsAnUnreadableDirectoryAndGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  WriteFile(dir_ / "tree/a.pas", "x");
  WriteFile(dir_ / "tree/locked/b.pas", "x");
  ASSERT_EQ(::chmod((dir_ / "tree/locked").c_str(), 0), 0);
  // A folder that cannot be listed is never pushed on the walk's stack, and its parent has already
  // stepped past it, so the walk goes on without trying it again.
  const std::vector<SourceFile> found = Discover({dir_ / "tree"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].page, "a.htm");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "cannot read directory '" + (dir_ / "tree/locked") + "': Permission denied");
}

TEST_F(DiscoverSourcesTest, AWalkHandsOutTheFilesBetweenTwoSubfoldersTogether) {
  const std::string root = dir_ / "tree";
  // "a.pas" sorts before "a2.pp" because '.' comes before '2'. Folder "d" holds no source, so the
  // same call that enters it goes on into "e/f" and returns "g.pas".
  for (const char* name : {"a.pas", "a2.pp", "b/x.pas", "b/y.inc", "c.pas", "d/notes.txt", "e/f/g.pas",
                           "e/h.pas"}) {
    WriteFile(root + "/" + name, "x");
  }
  WriteFile(dir_ / "Single.dpr", "x");
  SourceWalk walk({root, dir_ / "Single.dpr"}, [this](const std::string& m) { errors_.push_back(m); });
  std::vector<std::vector<std::string>> runs;
  std::vector<SourceFile> all;
  // Next appends to what it is given, so run is emptied between calls to keep each batch apart.
  for (std::vector<SourceFile> run; walk.Next(run); run.clear()) {
    runs.emplace_back();
    for (const SourceFile& source : run) runs.back().push_back(source.page);
    all.insert(all.end(), run.begin(), run.end());
  }
  std::vector<SourceFile> more;
  EXPECT_FALSE(walk.Next(more)) << "a walk that has ended stays ended";
  EXPECT_TRUE(more.empty());
  // Folder by folder in name order; an empty folder gives no run.
  const std::vector<std::vector<std::string>> expected = {
      {"a.htm", "a2.htm"}, {"b/x.htm", "b/y.htm"}, {"c.htm"}, {"e/f/g.htm"}, {"e/h.htm"}, {"Single.htm"}};
  EXPECT_EQ(runs, expected);
  // Taken run by run, the walk is the whole list DiscoverSources gives.
  const std::vector<SourceFile> whole = Discover({root, dir_ / "Single.dpr"});
  ASSERT_EQ(all.size(), whole.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].path, whole[i].path);
    EXPECT_EQ(all[i].page, whole[i].page);
  }
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace vtx::cli
