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

// Gives each test a fresh directory and a service object whose error box is a vector, so that a
// test can check which messages were reported and how many.
class ToolServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vtx-ide-services-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Removing the contents needs write and search rights on the directory, so the owner gets them
    // back first. This covers dir_ alone: a test that locks a subdirectory has to unlock it
    // itself.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::vector<std::string> reported_;
  // Declared after reported_, which its reporter writes to, so the vector is built before the
  // services and outlives them.
  IdeToolServices services_{[this](const std::string& m) { reported_.push_back(m); }};
};

TEST_F(ToolServicesTest, SaveFileIsTrueForAReadableUnitAndNamesTheReasonOtherwise) {
  std::ofstream(dir_ / "rw.pas") << "x";
  std::ofstream(dir_ / "ro.pas") << "x";
  ::chmod((dir_ / "ro.pas").c_str(), 0444);
  // The unit is created before its directory loses write permission, since afterwards an ordinary
  // user could not add it. Neither can then be written, yet SaveFile must accept the unit because
  // it can be read.
  fs::create_directories(dir_ / "locked");
  std::ofstream(dir_ / "locked/in.pas") << "x";
  ::chmod((dir_ / "locked/in.pas").c_str(), 0444);
  ::chmod((dir_ / "locked").c_str(), 0555);
  std::ofstream(dir_ / "secret.pas") << "x";
  ::chmod((dir_ / "secret.pas").c_str(), 0);
  // No process writes to this pipe, so a blocking open in SaveFile would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.pas").c_str(), 0666), 0);
  struct Case {
    std::string file;
    std::string refusal;  // empty: SaveFile says yes and reports nothing
    bool unprivilegedOnly = false;
  };
  const auto name = [this](const char* file) { return (dir_ / file).string(); };
  const Case cases[] = {
      {name("rw.pas"), ""},
      {name("ro.pas"), ""},
      {name("locked/in.pas"), ""},
      {name("missing.pas"), "cannot save '" + name("missing.pas") + "': No such file or directory"},
      {dir_.string(), "cannot save '" + dir_.string() + "': Is a directory"},
      {name("pipe.pas"), "cannot save '" + name("pipe.pas") + "': it is not a regular file"},
      {name("secret.pas"), "cannot save '" + name("secret.pas") + "': Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.unprivilegedOnly && ::geteuid() == 0) continue;  // root reads anything
    // The services and their vector are shared by the rows, so an earlier refusal would otherwise
    // count against the next row.
    reported_.clear();
    EXPECT_EQ(services_.SaveFile(c.file), c.refusal.empty());
    if (c.refusal.empty()) {
      EXPECT_TRUE(reported_.empty());
    } else {
      // Comparing the whole vector also proves that the refusal was reported exactly once.
      EXPECT_EQ(reported_, std::vector<std::string>{c.refusal});
    }
  }
  EXPECT_EQ(fs::file_size(dir_ / "rw.pas"), 1u);  // checked, not written
  ::chmod((dir_ / "locked").c_str(), 0755);
}

TEST_F(ToolServicesTest, ProjectNameAndEnumeration) {
  EXPECT_EQ(services_.GetProjectName(), "");
  int calls = 0;
  // The lambda captures nothing, so the counter travels through the untyped param and is cast back
  // here.
  auto count = [](void* param, const std::string&, const std::string&, const std::string&) {
    ++*static_cast<int*>(param);
    return true;
  };
  // Without a project the enumeration succeeds with no calls; it is not an error.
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
    // False asks the enumeration to stop. After "P" the size is 1 and it goes on, after "A" it is
    // 2 and it stops, so B and C are not visited and EnumProjectUnits returns false.
    return list.size() < 2;
  };
  EXPECT_FALSE(services_.EnumProjectUnits(firstTwo, &units));
  EXPECT_EQ(units, (std::vector<std::string>{"P", "A"}));

  // The list is read afresh: a project broken since it was opened is an error.
  std::ofstream(project) << "program P; uses A in";
  // The text ends where the file name should stand. The parser's exception passes through the
  // services to the caller and is not turned into a report.
  EXPECT_THROW(services_.EnumProjectUnits(count, &calls), ProjectError);
}

// Despite its name the call throws nothing: it hands the message unchanged to the reporter and
// returns.
TEST_F(ToolServicesTest, RaiseExceptionReachesTheReporter) {
  services_.RaiseException("it broke");
  EXPECT_EQ(reported_, std::vector<std::string>{"it broke"});
}

}  // namespace
}  // namespace vtx::ide
