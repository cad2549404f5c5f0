// vtxide with the built add-in: the Tools menu, a whole run from the menu
// over the repository's examples (from a read-only checkout too), host
// errors and units that cannot be saved shown in the "Error" box, and the
// --list-experts listing of the program itself.
#include "addin/vtxide/main_window.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "addin/ui_script.h"
#include "addin/vtxide/expert_host.h"
#include "addin/vtxide/tool_services.h"
#include "engine/velltext.h"
#include "wizard/message_box.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scratch_mount.h"

namespace vtx::ide {
namespace {

namespace fs = std::filesystem;
using vtx::testing::Child;
using vtx::testing::QueueClick;
using vtx::testing::UiScript;
using vtx::testing::VisibleWindow;

using vtx::testing::ReadFile;

// The page the engine writes for source, made here with this program's own
// copy of the engine.
std::string ExpectedPage(const fs::path& source) {
  TextInput input;
  EXPECT_FALSE(input.Open(source.string()));
  const fs::path out = fs::temp_directory_path() / ("vtx-expected-" + std::to_string(::getpid()) + ".htm");
  {
    TextOutput output;
    EXPECT_FALSE(output.Open(out.string()));
    bool stop = false;
    ConvertTextFile(output, input, nullptr, source.filename().string(), stop);
    output.Close();
  }
  std::string page = ReadFile(out);
  fs::remove(out);
  return page;
}

// A step of a UiScript: once the run's progress window offers "OK" (all its
// units converted), clicks it.
bool EndTheRunWithOk() {
  QWidget* progress = VisibleWindow("ProgressForm");
  auto* button = Child<QPushButton>(progress, "CancelButton");
  if (!button || button->text() != QLatin1String("OK")) return false;
  QueueClick(progress, "CancelButton");
  return true;
}

class IdeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vtxide-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    previousDir_ = fs::current_path();
    fs::current_path(dir_);
    // A private copy, so that every test meets a freshly loaded module.
    fs::copy_file(VTX_EXPERT_MODULE, dir_ / "VTXEXPRT.so");
    window_ = std::make_unique<IdeWindow>();
    window_->LoadExpertModule((dir_ / "VTXEXPRT.so").string());
    fs::remove(dir_ / "VTXEXPRT.so");
    window_->show();
    ui::SetMessageHandler([this](ui::MessageIcon icon, const QString& caption, const QString& text) {
      messages_.push_back({icon, caption.toStdString(), text.toStdString()});
    });
  }
  void TearDown() override {
    ui::SetMessageHandler({});
    window_.reset();
    fs::current_path(previousDir_);
    fs::remove_all(dir_);
  }

  QAction* VelltextAction() {
    const auto actions = window_->toolsMenu()->actions();
    for (QAction* action : actions) {
      if (action->text() == QLatin1String("Velltext")) return action;
    }
    return nullptr;
  }
  // Opens and closes the Tools menu, as the user does before picking.
  void OpenToolsMenu() {
    window_->toolsMenu()->popup(window_->mapToGlobal(QPoint(0, 0)));
    window_->toolsMenu()->hide();
  }

  struct Message {
    ui::MessageIcon icon;
    std::string caption;
    std::string text;
  };
  fs::path dir_;
  fs::path previousDir_;
  std::unique_ptr<IdeWindow> window_;
  std::vector<Message> messages_;
};

TEST_F(IdeWindowTest, ToolsEntryFollowsTheExpertStateEachTimeTheMenuOpens) {
  QAction* action = VelltextAction();
  ASSERT_NE(action, nullptr);
  OpenToolsMenu();
  EXPECT_FALSE(action->isEnabled());
  ASSERT_TRUE(window_->OpenProject(QStringLiteral(VTX_EXAMPLES_DIR "/Demo.dpr")));
  EXPECT_FALSE(action->isEnabled()) << "the state is asked when the menu opens";
  OpenToolsMenu();
  EXPECT_TRUE(action->isEnabled());
  window_->toolServices().SetProject("");
  OpenToolsMenu();
  EXPECT_FALSE(action->isEnabled());
}

TEST_F(IdeWindowTest, RunFromTheMenuConvertsTheExamplesIntoTheChosenDirectory) {
  const fs::path examples = VTX_EXAMPLES_DIR;
  ASSERT_TRUE(window_->OpenProject(QString::fromStdString((examples / "Demo.dpr").string())));
  EXPECT_EQ(window_->findChild<QListWidget*>(QStringLiteral("ProjectUnits"))->count(), 4);
  QStringList listed;
  QString caption;
  UiScript script({[&] {
                     QWidget* form = VisibleWindow("VTXExpertForm");
                     if (!form || QApplication::activeModalWidget() != form) return false;
                     caption = form->windowTitle();
                     auto* list = Child<QListWidget>(form, "FileListbox");
                     for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
                     list->selectAll();
                     QueueClick(form, "OkButton");
                     return true;
                   },
                   EndTheRunWithOk});
  OpenToolsMenu();
  QAction* action = VelltextAction();
  ASSERT_TRUE(action && action->isEnabled());
  action->trigger();
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(caption, QStringLiteral("Velltext 2.2  for project Demo.dpr"));
  EXPECT_EQ(listed, (QStringList{"Demo", "MainForm", "Shapes", "AsmUtils"}));
  EXPECT_TRUE(messages_.empty());
  struct Page {
    const char* source;
    const char* page;
  };
  const Page pages[] = {{"Demo.dpr", "Demo.HTM"},
                        {"MainForm.pas", "MainForm.HTM"},
                        {"Shapes.pas", "Shapes.HTM"},
                        {"AsmUtils.pas", "AsmUtils.HTM"}};
  for (const Page& p : pages) {
    SCOPED_TRACE(p.page);
    ASSERT_TRUE(fs::exists(dir_ / p.page));
    EXPECT_EQ(ReadFile(dir_ / p.page), ExpectedPage(examples / p.source));
  }
}

TEST_F(IdeWindowTest, RunConvertsAReadOnlyCheckoutIntoAWritableFolder) {
  struct Case {
    const char* name;
    bool readOnlyFileSystem;  // besides read-only modes, which root does not feel
  };
  const Case cases[] = {{"read-only modes", false}, {"read-only file system", true}};
  const fs::path examples = VTX_EXAMPLES_DIR;
  const char* const files[] = {"Demo.dpr", "MainForm.pas", "Shapes.pas", "AsmUtils.pas", "Settings.inc"};
  const std::pair<const char*, const char*> pages[] = {{"Demo.dpr", "Demo.HTM"},
                                                       {"MainForm.pas", "MainForm.HTM"},
                                                       {"Shapes.pas", "Shapes.HTM"},
                                                       {"AsmUtils.pas", "AsmUtils.HTM"}};
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path checkout = dir_ / "checkout";
    fs::create_directories(checkout);
    std::unique_ptr<vtx::test::ScratchMount> mount;
    if (c.readOnlyFileSystem) {
      mount = std::make_unique<vtx::test::ScratchMount>(checkout.string(), 1 << 20);
      if (!mount->mounted()) {
        skipped = mount->reason();
        continue;
      }
    }
    // Gives the folder its write permission back, however the case ends.
    struct Unlock {
      fs::path folder;
      ~Unlock() {
        std::error_code ec;  // the read-only file system refuses; it goes with its mount
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
      }
    } unlock{checkout};
    for (const char* file : files) {
      fs::copy_file(examples / file, checkout / file);
      fs::permissions(checkout / file, fs::perms::all, fs::perm_options::remove);
      fs::permissions(checkout / file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    fs::permissions(checkout, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (mount) {
      ASSERT_TRUE(mount->RemountReadOnly());
    }
    ASSERT_TRUE(window_->OpenProject(QString::fromStdString((checkout / "Demo.dpr").string())));
    UiScript script({[] {
                       QWidget* form = VisibleWindow("VTXExpertForm");
                       if (!form || QApplication::activeModalWidget() != form) return false;
                       Child<QListWidget>(form, "FileListbox")->selectAll();
                       QueueClick(form, "OkButton");
                       return true;
                     },
                     EndTheRunWithOk});
    OpenToolsMenu();
    VelltextAction()->trigger();
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(messages_.empty()) << (messages_.empty() ? "" : messages_[0].text);
    for (const auto& [source, page] : pages) {
      SCOPED_TRACE(page);
      EXPECT_EQ(ReadFile(dir_ / page), ExpectedPage(examples / source));
      fs::remove(dir_ / page);
    }
    mount.reset();
    fs::permissions(checkout, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(checkout);
  }
  if (!skipped.empty()) GTEST_SKIP() << "the read-only file system: " << skipped;
}

TEST_F(IdeWindowTest, AUnitThatCannotBeSavedIsNamedInTheIdesBoxAndNothingIsConverted) {
  const fs::path project = dir_ / "proj" / "P.dpr";
  fs::create_directories(project.parent_path());
  std::ofstream(project) << "program P; uses A in 'a.pas', Gone in 'gone.pas', B in 'b.pas';";
  std::ofstream(dir_ / "proj" / "a.pas") << "unit A;";
  std::ofstream(dir_ / "proj" / "b.pas") << "unit B;";
  ASSERT_TRUE(window_->OpenProject(QString::fromStdString(project.string())));
  UiScript script({[] {
    QWidget* form = VisibleWindow("VTXExpertForm");
    if (!form || QApplication::activeModalWidget() != form) return false;
    Child<QListWidget>(form, "FileListbox")->selectAll();
    QueueClick(form, "OkButton");
    return true;
  }});
  OpenToolsMenu();
  VelltextAction()->trigger();
  EXPECT_TRUE(script.Finished());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].icon, ui::MessageIcon::Error);
  EXPECT_EQ(messages_[0].caption, "Error");
  EXPECT_EQ(messages_[0].text,
            "cannot save '" + (dir_ / "proj" / "gone.pas").string() + "': No such file or directory");
  EXPECT_EQ(vtx::testing::CountWindows("VTXExpertForm"), 0);
  EXPECT_EQ(vtx::testing::CountWindows("ProgressForm"), 0);
  for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_NE(entry.path().extension(), ".HTM") << entry.path();
}

TEST_F(IdeWindowTest, HostErrorDuringARunIsShownInTheErrorBox) {
  const fs::path project = dir_ / "Broken.dpr";
  std::ofstream(project) << "program Broken; uses A in 'a.pas';";
  ASSERT_TRUE(window_->OpenProject(QString::fromStdString(project.string())));
  std::ofstream(project) << "program Broken; uses A in";  // broken after opening
  OpenToolsMenu();
  VelltextAction()->trigger();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].icon, ui::MessageIcon::Error);
  EXPECT_EQ(messages_[0].caption, "Error");
  EXPECT_EQ(messages_[0].text,
            project.string() + ":1: expected the unit's file name in quotes, found the end of the file");
  EXPECT_EQ(vtx::testing::CountWindows("VTXExpertForm"), 0);
}

TEST_F(IdeWindowTest, UnparseableProjectIsNotOpened) {
  const fs::path project = dir_ / "Unit1.pas";
  std::ofstream(project) << "unit Unit1;\ninterface\nimplementation\nend.\n";
  EXPECT_FALSE(window_->OpenProject(QString::fromStdString(project.string())));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].caption, "Error");
  EXPECT_EQ(messages_[0].text, project.string() + ":1: expected 'program', 'library' or 'package', found 'unit'");
  EXPECT_EQ(window_->toolServices().GetProjectName(), "");
}

// Runs vtxide without a display.
struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};
Outcome RunVtxide(const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(VTXIDE_PROGRAM), arguments);
  process.waitForFinished(60000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

TEST(VtxideProgram, ListExpertsPrintsTheIdentityWithoutAWindow) {
  const Outcome outcome = RunVtxide({QStringLiteral("--list-experts"), QStringLiteral(VTX_EXPERT_MODULE)});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "GetName: MENVO Velltext\n"
            "GetAuthor: MENVO, D.E. Tovrin\n"
            "GetComment: Velltext converter\n"
            "GetPage: MENVO\n"
            "GetIDString: MENVO.Velltext\n"
            "GetMenuText: Velltext\n"
            "GetStyle: esStandard\n"
            "GetGlyph: 0\n"
            "GetVersion: 2\n");
}

TEST(VtxideProgram, ModulesThatDoNotLoadOrStartAreNamedOnStderr) {
  struct Case {
    QStringList arguments;
    std::string errorStart;
    int exitCode;
  };
  const Case cases[] = {
      {{"--list-experts", "/nonexistent/X.so"}, "vtxide: cannot load '/nonexistent/X.so': ", 1},
      {{"--list-experts", VTX_EXPERT_MODULE, VTX_EXPERT_MODULE},
       std::string("vtxide: '") + VTX_EXPERT_MODULE + "' refused to start", 1},
      {{"--list-experts"}, "usage: vtxide", 2},
      {{"--bogus"}, "vtxide: unknown option '--bogus'", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const Outcome outcome = RunVtxide(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.err.substr(0, c.errorStart.size()), c.errorStart) << outcome.err;
  }
}

}  // namespace
}  // namespace vtx::ide
