#include "isapi/source_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "isapi/test_support.h"

namespace vtx::isapi {
namespace {

using testing::ScopedChdir;
using testing::TempDir;
using testing::WriteFile;

// A serving directory root/ with files inside, links leading in and out, and
// a secret beside it that no name may reach.
class Confinement : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = top_ / "root";
    std::filesystem::create_directories(root_ + "/sub");
    WriteFile(top_ / "secret.pas", "secret\r\n");
    WriteFile(root_ + "/inside.pas", "inside\r\n");
    WriteFile(root_ + "/sub/x.pas", "sub x\r\n");
    WriteFile(root_ + "/back\\slash.pas", "back\r\n");
    std::filesystem::create_symlink("inside.pas", root_ + "/link_in");
    std::filesystem::create_symlink("../inside.pas", root_ + "/sub/link_up_in");
    std::filesystem::create_symlink("../secret.pas", root_ + "/link_out");
    std::filesystem::create_symlink(top_ / "secret.pas", root_ + "/link_abs_out");
    std::filesystem::create_symlink("..", root_ + "/dir_out");
    std::filesystem::create_symlink("../../secret.pas", root_ + "/sub/link_up_out");
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    cd_.emplace(root_);
  }
  void TearDown() override { cd_.reset(); }

  TempDir top_;
  std::string root_;
  std::optional<ScopedChdir> cd_;
};

TEST_F(Confinement, OpensOnlyRegularFilesInsideTheCurrentDirectory) {
  struct Case {
    std::string name;
    const char* firstLine;  // null: must not open
  };
  const Case cases[] = {
      {"inside.pas", "inside"},
      {"./inside.pas", "inside"},
      {"sub/x.pas", "sub x"},
      {"sub//x.pas", "sub x"},
      {"back\\slash.pas", "back"},
      {"link_in", "inside"},
      {"sub/link_up_in", "inside"},
      {"link_out", nullptr},
      {"link_abs_out", nullptr},
      {"dir_out/secret.pas", nullptr},
      {"sub/link_up_out", nullptr},
      {"../secret.pas", nullptr},
      {"sub/../inside.pas", nullptr},
      {"..", nullptr},
      {root_ + "/inside.pas", nullptr},
      {"/etc/passwd", nullptr},
      {"sub", nullptr},
      {".", nullptr},
      {"fifo", nullptr},  // must neither open nor wait for a writer
      {"missing.pas", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto source = OpenConfinedSource(c.name);
    if (!c.firstLine) {
      EXPECT_EQ(source, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(source, nullptr) << c.name;
    std::string line;
    ASSERT_TRUE(source->ReadLine(line)) << c.name;
    EXPECT_EQ(line, c.firstLine) << c.name;
    EXPECT_FALSE(source->ReadLine(line)) << c.name;
  }
}

TEST_F(Confinement, UnreadableFileDoesNotOpen) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteFile(root_ + "/locked.pas", "x\r\n");
  ASSERT_EQ(::chmod((root_ + "/locked.pas").c_str(), 0), 0);
  EXPECT_EQ(OpenConfinedSource("locked.pas"), nullptr);
}

TEST_F(Confinement, SourceClosesItsDescriptor) {
  const auto countOpen = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t before = countOpen();
  for (int i = 0; i < 50; ++i) {
    auto source = OpenConfinedSource("inside.pas");
    ASSERT_NE(source, nullptr);
    OpenConfinedSource("link_out");  // refused after opening: closed as well
  }
  EXPECT_EQ(countOpen(), before);
}

}  // namespace
}  // namespace vtx::isapi
