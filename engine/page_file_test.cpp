#include "engine/page_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/os/files.h"
#include "tests/support/temp_dir.h"

namespace vtx {
namespace {

using testing::ReadFile;
using testing::TempDir;

std::vector<std::string> ListDirectory(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

void Put(PageFile& page, const std::string& text) {
  ASSERT_EQ(::write(page.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Both forms: the unnamed file, and the temporary name of a file system
// without unnamed files.
TEST(PageFile, AppearsUnderItsNameOnlyWhenComplete) {
  for (const bool unnamed : {true, false}) {
    const std::string form = unnamed ? "unnamed" : "named";
    TempDir dir;
    const std::string path = dir / "A.htm";
    {
      PageFile page(unnamed);
      ASSERT_FALSE(page.Open(path)) << form;
      Put(page, "new page");
      EXPECT_FALSE(Exists(path)) << form << ": seen before it was complete";
      ASSERT_FALSE(page.Publish()) << form;
    }
    EXPECT_EQ(ReadFile(path), "new page") << form;
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"A.htm"}) << form;

    {
      // The name is taken: Publish leaves it; Replace puts the new one in.
      PageFile page(unnamed);
      ASSERT_FALSE(page.Open(path)) << form;
      Put(page, "second page");
      EXPECT_EQ(page.Publish(), std::errc::file_exists) << form;
      EXPECT_EQ(ReadFile(path), "new page") << form;
      ASSERT_FALSE(page.Replace()) << form;
    }
    EXPECT_EQ(ReadFile(path), "second page") << form;
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"A.htm"}) << form;

    {
      // Given up (a failed conversion): nothing of it stays.
      PageFile page(unnamed);
      ASSERT_FALSE(page.Open(dir / "B.htm")) << form;
      Put(page, "half a page");
    }
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"A.htm"}) << form;
  }
}

TEST(PageFile, OpenInAMissingFolderFails) {
  TempDir dir;
  PageFile page;
  EXPECT_EQ(page.Open(dir / "missing/A.htm"), std::errc::no_such_file_or_directory);
}

// A process id that no process has: the highest ids of nine digits are
// beyond what a system hands out.
long GonePid() {
  long pid = 999999999;
  while (!os::ProcessIsGone(pid)) --pid;
  return pid;
}

TEST(RemoveLeftoverPages, RemovesOnlyPagesOfRunsThatAreGone) {
  const std::string gone = std::to_string(GonePid());
  const std::string self = std::to_string(os::ProcessId());
  struct Case {
    std::string name;
    bool removed;
  };
  std::vector<Case> cases = {
      {".A.htm." + gone + "-1", true},
      {".A.pas.html." + gone + "-12", true},
      {".Main.HTM." + gone + "-1", true},  // the add-in's pages
      {".B.Html." + gone + "-3", true},
      {".A.htm." + self + "-1", false},  // this run's own
      {".A.pas." + gone + "-1", false},  // not a page
      {".A.htm." + gone, false},         // no serial
      {".A.htm." + gone + "-x", false},
      {"A.htm." + gone + "-1", false},  // not hidden
      {".htm." + gone + "-1", false},
  };
#ifndef _WIN32
  cases.push_back({".A.htm.1-1", false});  // a run still going: process 1 always is
#endif
  TempDir dir;
  for (const Case& c : cases) {
    std::ofstream(dir / c.name) << "part of a page";
  }
  RemoveLeftoverPages(dir.path());
  for (const Case& c : cases) {
    EXPECT_EQ(Exists(dir / c.name), !c.removed) << c.name;
  }
}

}  // namespace
}  // namespace vtx
