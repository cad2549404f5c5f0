// vtxide's tool services: saving checks, the project name and the unit
// enumeration, and where errors go.
#include "addin/vtxide/tool_services.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "addin/vtxide/project.h"

namespace vtx::ide {
namespace {

namespace fs = std::filesystem;

class ToolServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vtx-ide-services-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::vector<std::string> reported_;
  IdeToolServices services_{[this](const std::string& m) { reported_.push_back(m); }};
};

TEST_F(ToolServicesTest, SaveFileIsTrueOnlyForAnExistingWritableFile) {
  std::ofstream(dir_ / "rw.pas") << "x";
  std::ofstream(dir_ / "ro.pas") << "x";
  ::chmod((dir_ / "ro.pas").c_str(), 0444);
  EXPECT_TRUE(services_.SaveFile((dir_ / "rw.pas").string()));
  EXPECT_FALSE(services_.SaveFile((dir_ / "missing.pas").string()));
  EXPECT_FALSE(services_.SaveFile(dir_.string()));
  if (::geteuid() != 0) {  // root may write anything
    EXPECT_FALSE(services_.SaveFile((dir_ / "ro.pas").string()));
  }
  EXPECT_EQ(fs::file_size(dir_ / "rw.pas"), 1u);  // checked, not written
}

TEST_F(ToolServicesTest, ProjectNameAndEnumeration) {
  EXPECT_EQ(services_.GetProjectName(), "");
  int calls = 0;
  auto count = [](void* param, const std::string&, const std::string&, const std::string&) {
    ++*static_cast<int*>(param);
    return true;
  };
  EXPECT_TRUE(services_.EnumProjectUnits(count, &calls));
  EXPECT_EQ(calls, 0);

  const std::string project = (dir_ / "P.dpr").string();
  std::ofstream(project) << "program P; uses A in 'a.pas', B in 'b.pas', C in 'c.pas';";
  services_.SetProject(project);
  EXPECT_EQ(services_.GetProjectName(), project);
  std::vector<std::string> units;
  auto firstTwo = [](void* param, const std::string&, const std::string& unit, const std::string&) {
    auto& list = *static_cast<std::vector<std::string>*>(param);
    list.push_back(unit);
    return list.size() < 2;
  };
  EXPECT_FALSE(services_.EnumProjectUnits(firstTwo, &units));
  EXPECT_EQ(units, (std::vector<std::string>{"P", "A"}));

  // The list is read afresh: a project broken since it was opened is an error.
  std::ofstream(project) << "program P; uses A in";
  EXPECT_THROW(services_.EnumProjectUnits(count, &calls), ProjectError);
}

TEST_F(ToolServicesTest, RaiseExceptionReachesTheReporter) {
  services_.RaiseException("it broke");
  EXPECT_EQ(reported_, std::vector<std::string>{"it broke"});
}

}  // namespace
}  // namespace vtx::ide
