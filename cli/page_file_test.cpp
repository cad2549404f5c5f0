#include "cli/page_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/test_support.h"

namespace vtx::cli {
namespace {

using testing::ListDirectory;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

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
      EXPECT_FALSE(testing::Exists(path)) << form << ": seen before it was complete";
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

}  // namespace
}  // namespace vtx::cli
