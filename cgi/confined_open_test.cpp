// Confinement of requested names to the serving directory, by both roads.
#include "cgi/confined_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "cgi/test_tree.h"

namespace vtx::cgi {
namespace {

using testing::TestTree;

// Runs each test once per ConfineBy value listed in the suite below. The fixture is built anew for
// each run, so files a test adds to the tree do not reach the next one.
class ConfinedOpen : public ::testing::TestWithParam<ConfineBy> {
 protected:
  TestTree tree_;
};

// What the file opened by name holds, or "errno N" when it is refused.
std::string Outcome(int directoryFd, const std::string& name, ConfineBy method) {
  std::error_code error;
  UniqueFd fd = OpenConfined(directoryFd, name, error, method);
  if (!fd) return "errno " + std::to_string(error.value());
  EXPECT_FALSE(error);
  // OpenConfined opens with O_NONBLOCK and must clear it again before it hands the file over.
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << name;
  return testing::ReadFd(fd.get());
}

// Both roads must give the same answer for each row. "sub/../test.pas" goes to depth 1 and back to
// 0, so it is served; "sub/../../outside.pas" falls to -1 and is refused. "../serve/test.pas" is
// refused too, though it would end inside, because its first step already leaves the directory.
TEST_P(ConfinedOpen, ReadsOnlyRegularFilesInsideTheDirectory) {
  using namespace std::string_literals;
  const std::string exdev = "errno " + std::to_string(EXDEV);
  struct Case {
    std::string name;
    std::string outcome;
  };
  // The s suffix on the row with a NUL keeps the text behind it; as a plain literal the name would
  // end at the NUL and open test.pas.
  const Case cases[] = {
      {"test.pas", "begin\r\nend.\r\n"},
      {"./test.pas", "begin\r\nend.\r\n"},
      {"sub/test.pas", "program Sub;\r\n"},
      {"sub/../test.pas", "begin\r\nend.\r\n"},
      {"sub//./test.pas", "program Sub;\r\n"},
      {"link-in.pas", "program Sub;\r\n"},
      {"my test.pas", "begin\r\n"},
      {"missing.pas", "errno " + std::to_string(ENOENT)},
      {"", "errno " + std::to_string(ENOENT)},
      {"dir", "errno " + std::to_string(EISDIR)},
      {"sub", "errno " + std::to_string(EISDIR)},
      {".", "errno " + std::to_string(EISDIR)},
      {"fifo.pas", "errno " + std::to_string(EINVAL)},
      {"test.pas\0../outside.pas"s, "errno " + std::to_string(EINVAL)},
      {"../outside.pas", exdev},
      {"..", exdev},
      {"sub/../../outside.pas", exdev},
      {"../serve/test.pas", exdev},
      {"link-out.pas", exdev},
      {"link-abs-out.pas", exdev},
      {"up/outside.pas", exdev},
      {"passwd", exdev},
      {"/etc/passwd", exdev},
      {tree_.serve().string() + "/test.pas", exdev},
      {std::string(5000, 'a'), "errno " + std::to_string(ENAMETOOLONG)},
  };
  std::error_code error;
  UniqueFd directory = OpenServingDirectory(tree_.serve().string(), error);
  ASSERT_TRUE(directory) << error.message();
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(directory.get(), c.name, GetParam()), c.outcome) << "name: " << c.name;
  }
}

TEST_P(ConfinedOpen, RefusesAFileWithoutReadPermission) {
  tree_.Write("unreadable.pas", "begin\r\n");
  ASSERT_EQ(::chmod((tree_.serve() / "unreadable.pas").c_str(), 0), 0);
  if (::access((tree_.serve() / "unreadable.pas").c_str(), R_OK) == 0) {
    GTEST_SKIP() << "this user reads files without read permission (root)";
  }
  std::error_code error;
  UniqueFd directory = OpenServingDirectory(tree_.serve().string(), error);
  EXPECT_EQ(Outcome(directory.get(), "unreadable.pas", GetParam()),
            "errno " + std::to_string(EACCES));
}

TEST_P(ConfinedOpen, NamesWithDotDotOpenWhileTheSystemRenamesFiles) {
  // The kernel gives up on a ".." walk when any rename happens on the
  // system meanwhile (EAGAIN); a busy server renames files all the time, and
  // a name that stays inside must still be served.
  tree_.Write("spin-a", "");
  // Both names lie beside the requested file, which itself never moves, so a refusal can only come
  // from the renaming going on around it.
  const std::string from = (tree_.root() / "serve" / "spin-a").string();
  const std::string to = (tree_.root() / "serve" / "spin-b").string();
  std::atomic<bool> done{false};
  std::thread renamer([&] {
    while (!done) {
      std::rename(from.c_str(), to.c_str());
      std::rename(to.c_str(), from.c_str());
    }
  });
  std::error_code error;
  UniqueFd directory = OpenServingDirectory(tree_.serve().string(), error);
  // Refusals are counted and judged after the join: an ASSERT that left the loop early would
  // destroy a running std::thread, which ends the whole program.
  int refused = 0;
  int lastError = 0;
  // The kernel road has no fallback here, so a name is refused once 32 walks in a row are broken
  // off.
  for (int i = 0; i < 20000; ++i) {
    UniqueFd file = OpenConfined(directory.get(), "sub/../test.pas", error, GetParam());
    if (!file) {
      ++refused;
      lastError = error.value();
    }
  }
  // Must come before the join, or the renamer would loop on and the join would never return.
  done = true;
  renamer.join();
  EXPECT_EQ(refused, 0) << "last refusal: errno " << lastError;
}

// kBest turns to the check only when openat2 fails in certain ways, so each road is named outright
// to have both tested.
INSTANTIATE_TEST_SUITE_P(BothRoads, ConfinedOpen,
                         ::testing::Values(ConfineBy::kKernel, ConfineBy::kCheck),
                         [](const auto& info) {
                           return info.param == ConfineBy::kKernel ? "Kernel" : "Check";
                         });

TEST(OpenServingDirectory, FailsForAMissingDirectory) {
  std::error_code error;
  EXPECT_FALSE(OpenServingDirectory("/nonexistent-vtxcgi-dir", error));
  EXPECT_EQ(error.value(), ENOENT);
}

}  // namespace
}  // namespace vtx::cgi
