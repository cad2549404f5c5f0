// BuildSite as a library: a caller that goes on after the build (the
// default) gets what it held freed, one that ends its process
// (endsProcess, as velltext) has it left to the system. Both make the same
// site, a first time and as an update; under the sanitizers this is also
// where the freeing is checked for leaks and for use after free.
#include "site/site_build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vtx::site {
namespace {

namespace fs = std::filesystem;

class QuietReporter final : public SiteReporter {
 public:
  void PageMade(const std::string&, const std::string&) override { ++pages; }
  void Failed(const std::string& message) override { failures.push_back(message); }
  void Warned(const std::string&) override {}
  void Progress(std::size_t, std::size_t, std::string_view) override {}

  int pages = 0;
  std::vector<std::string> failures;
};

// Every file under folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesUnder(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = vtx::testing::ReadFile(entry.path().string());
    }
  }
  return files;
}

TEST(BuildSite, ACallerThatGoesOnAndOneThatEndsItsProcessGetTheSameSite) {
  vtx::testing::TempDir dir;
  const std::vector<SiteInput> sources = {
      {dir.Write("src/Shapes.pas",
                 "unit Shapes;\ninterface\ntype TShape = class\n  procedure Draw;\nend;\n"
                 "implementation\nprocedure TShape.Draw;\nbegin\nend;\nend.\n"),
       "Shapes.pas.html"},
      {dir.Write("src/Demo.dpr",
                 "program Demo;\nuses Shapes;\nvar S: TShape;\nbegin\n  S := TShape.Create;\n  S.Draw;\nend.\n"),
       "Demo.dpr.html"},
  };
  std::map<std::string, std::string> sites[2];
  for (const bool endsProcess : {false, true}) {
    SCOPED_TRACE(endsProcess ? "ends its process" : "goes on");
    SiteSettings settings;
    settings.outputDir = dir / (endsProcess ? "ends" : "goes-on");
    settings.name = "Demo";
    settings.jobs = 2;
    settings.endsProcess = endsProcess;
    QuietReporter first;
    const SiteSummary made = BuildSite(sources, settings, first);
    EXPECT_TRUE(first.failures.empty());
    EXPECT_EQ(made.pages, 2u);
    EXPECT_GT(made.identifierLinks, 0u);
    // An update after a line changed, from the store the first run left.
    dir.Write("src/Demo.dpr",
              "program Demo;\nuses Shapes;\nvar S: TShape;\nbegin\n  S := TShape.Create;\n  S.Draw; S.Draw;\nend.\n");
    QuietReporter update;
    const SiteSummary updated = BuildSite(sources, settings, update);
    EXPECT_TRUE(update.failures.empty());
    EXPECT_EQ(updated.reused, 1u);
    sites[endsProcess ? 1 : 0] = FilesUnder(settings.outputDir);
    dir.Write("src/Demo.dpr",
              "program Demo;\nuses Shapes;\nvar S: TShape;\nbegin\n  S := TShape.Create;\n  S.Draw;\nend.\n");
  }
  EXPECT_FALSE(sites[0].empty());
  for (const auto& [path, bytes] : sites[0]) {
    // These two name each source's time and identity, and the sources were
    // written again between the two builds.
    if (path == ".velltext-site-stamp" || path == ".velltext-site-store/index") continue;
    const auto other = sites[1].find(path);
    EXPECT_TRUE(other != sites[1].end() && other->second == bytes) << path;
  }
  EXPECT_EQ(sites[0].size(), sites[1].size());
}

}  // namespace
}  // namespace vtx::site
