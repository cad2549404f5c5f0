// The built VTXEXPRT.so, loaded with dlopen as a host loads it: the entry
// point, the expert's identity and state, and runs through its real Qt
// windows on the offscreen platform. Each test loads a private copy of the
// module, so each starts from a freshly loaded module's state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "addin/ToolIntf.h"
#include "addin/mock_tool_services.h"
#include "addin/ui_script.h"
#include "tests/support/page_lines.h"
#include "tests/support/temp_dir.h"

namespace vtx::addin {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using vtx::testing::Child;
using vtx::testing::QueueClick;
using vtx::testing::UiScript;
using vtx::testing::VisibleWindow;

std::vector<TIExpert*> gRegistered;

bool Register(TIExpert* expert) {
  gRegistered.push_back(expert);
  return true;
}

void SentinelTerminate() {}

fs::path MakeTempDir() {
  char pattern[] = "/tmp/vtx-addin-module-XXXXXX";
  if (!mkdtemp(pattern)) return {};
  return pattern;
}

// Loads a private copy of the module and returns its entry point. The copy
// stays loaded; its file is removed at once.
TExpertInitProc LoadFreshModule() {
  const fs::path dir = MakeTempDir();
  const fs::path copy = dir / "VTXEXPRT.so";
  fs::copy_file(VTX_EXPERT_MODULE, copy);
  void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  fs::remove_all(dir);
  if (!module) {
    ADD_FAILURE() << dlerror();
    return nullptr;
  }
  return reinterpret_cast<TExpertInitProc>(dlsym(module, kExpertEntryPoint));
}

using vtx::testing::ReadFile;

using vtx::testing::PageLines;

std::string NumberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "x := " + std::to_string(i) + ";\r\n";
  return text;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gRegistered.clear();
    init_ = LoadFreshModule();
    ASSERT_NE(init_, nullptr);
  }
  void TearDown() override {
    for (TIExpert* expert : gRegistered) expert->Release();
    gRegistered.clear();
  }

  TExpertInitProc init_ = nullptr;
};

TEST_F(ModuleTest, SecondCallIsRefusedAndLeavesTheOutParameterAlone) {
  NiceMock<MockToolServices> first;
  EXPECT_CALL(first, GetParentHandle()).WillOnce(Return(0));
  TExpertTerminateProc terminate = nullptr;
  ASSERT_TRUE(init_(&first, Register, &terminate));
  ASSERT_NE(terminate, nullptr);
  terminate();  // does nothing, and the module stays registered
  EXPECT_EQ(gRegistered.size(), 1u);

  NiceMock<MockToolServices> second;
  EXPECT_CALL(second, GetParentHandle()).Times(0);
  TExpertTerminateProc untouched = SentinelTerminate;
  EXPECT_FALSE(init_(&second, Register, &untouched));
  EXPECT_EQ(untouched, &SentinelTerminate);
  EXPECT_EQ(gRegistered.size(), 1u);
}

TEST_F(ModuleTest, HostErrorWhileStartingRefusesTheCallAndKeepsTheEntryOpen) {
  NiceMock<MockToolServices> failing;
  EXPECT_CALL(failing, GetParentHandle()).WillOnce(::testing::Throw(std::runtime_error("no window")));
  TExpertTerminateProc untouched = SentinelTerminate;
  EXPECT_FALSE(init_(&failing, Register, &untouched));
  EXPECT_EQ(untouched, &SentinelTerminate);
  EXPECT_TRUE(gRegistered.empty());

  // The refused call stored nothing, so the next host is accepted.
  NiceMock<MockToolServices> host;
  TExpertTerminateProc terminate = nullptr;
  EXPECT_TRUE(init_(&host, Register, &terminate));
  EXPECT_NE(terminate, nullptr);
  ASSERT_EQ(gRegistered.size(), 1u);
  EXPECT_CALL(host, GetProjectName()).WillOnce(Return("P.dpr"));
  EXPECT_CALL(failing, GetProjectName()).Times(0);
  EXPECT_EQ(gRegistered[0]->GetState(), static_cast<TExpertState>(esEnabled));
}

TEST_F(ModuleTest, NullToolServicesIsAcceptedAndLeavesTheEntryOpen) {
  TExpertTerminateProc terminate = nullptr;
  ASSERT_TRUE(init_(nullptr, Register, &terminate));
  ASSERT_EQ(gRegistered.size(), 1u);
  EXPECT_NE(terminate, nullptr);
  EXPECT_EQ(gRegistered[0]->GetState(), 0u);
  const int windowsBefore = static_cast<int>(QApplication::topLevelWidgets().size());
  gRegistered[0]->Execute();
  EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), windowsBefore);

  EXPECT_TRUE(init_(nullptr, Register, &terminate));
  EXPECT_EQ(gRegistered.size(), 2u);
  NiceMock<MockToolServices> host;
  EXPECT_TRUE(init_(&host, Register, &terminate));
  EXPECT_EQ(gRegistered.size(), 3u);
  EXPECT_FALSE(init_(&host, Register, &terminate));
  EXPECT_EQ(gRegistered.size(), 3u);
}

TEST_F(ModuleTest, ExpertIdentity) {
  ASSERT_TRUE(init_(nullptr, Register, nullptr));
  TIExpert& expert = *gRegistered.at(0);
  struct Case {
    const char* operation;
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"GetName", expert.GetName(), "MENVO Velltext"},
      {"GetAuthor", expert.GetAuthor(), "MENVO, D.E. Tovrin"},
      {"GetComment", expert.GetComment(), "Velltext converter"},
      {"GetPage", expert.GetPage(), "MENVO"},
      {"GetIDString", expert.GetIDString(), "MENVO.Velltext"},
      {"GetMenuText", expert.GetMenuText(), "Velltext"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.operation;
  EXPECT_EQ(expert.GetGlyph(), 0u);
  EXPECT_EQ(expert.GetStyle(), TExpertStyle::esStandard);
  EXPECT_EQ(expert.GetVersion(), 2);
}

TEST_F(ModuleTest, ReferenceCountStartsAtOne) {
  ASSERT_TRUE(init_(nullptr, Register, nullptr));
  TIExpert* expert = gRegistered.at(0);
  EXPECT_EQ(expert->AddRef(), 2);
  EXPECT_EQ(expert->AddRef(), 3);
  EXPECT_EQ(expert->Release(), 2);
  EXPECT_EQ(expert->Release(), 1);
  EXPECT_EQ(expert->Release(), 0);  // destroyed here; the leak checker watches
  gRegistered.clear();
}

TEST_F(ModuleTest, GetStateAsksForTheProjectEveryTime) {
  NiceMock<MockToolServices> host;
  ASSERT_TRUE(init_(&host, Register, nullptr));
  EXPECT_CALL(host, GetProjectName())
      .WillOnce(Return("C:\\WORK\\DEMO.DPR"))
      .WillOnce(Return(""))
      .WillOnce(Return("x"));
  TIExpert& expert = *gRegistered.at(0);
  EXPECT_EQ(expert.GetState(), static_cast<TExpertState>(esEnabled));
  EXPECT_EQ(expert.GetState(), 0u);
  EXPECT_EQ(expert.GetState(), static_cast<TExpertState>(esEnabled));
}

TEST_F(ModuleTest, GetStateHandsAHostErrorBack) {
  NiceMock<MockToolServices> host;
  ASSERT_TRUE(init_(&host, Register, nullptr));
  EXPECT_CALL(host, GetProjectName()).WillOnce(::testing::Throw(std::runtime_error("no project service")));
  EXPECT_CALL(host, RaiseException("no project service"));
  EXPECT_EQ(gRegistered.at(0)->GetState(), 0u);
}

// Runs of the real windows over files in a private directory, which is also
// the process's current directory so that DirListBox starts there.
class ModuleRunTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    previousDir_ = fs::current_path();
    fs::current_path(dir_);
    owner_ = std::make_unique<QWidget>();
    owner_->setObjectName(QStringLiteral("HostWindow"));
    ON_CALL(host_, GetParentHandle()).WillByDefault(Return(static_cast<TWindowHandle>(owner_->winId())));
    ON_CALL(host_, GetProjectName()).WillByDefault(Return("C:\\WORK\\DEMO.DPR"));
    ON_CALL(host_, SaveFile(_)).WillByDefault(Return(true));
    ForgetKeptSettings();
    ASSERT_TRUE(init_(&host_, Register, nullptr));
    expert_ = gRegistered.at(0);
  }

  // What the add-in keeps between runs (the test program has a settings
  // folder of its own): each test starts as on a first run.
  static void ForgetKeptSettings() { QSettings(QStringLiteral("Velltext"), QStringLiteral("VTXEXPRT")).clear(); }
  void TearDown() override {
    fs::current_path(previousDir_);
    fs::remove_all(dir_);
    ModuleTest::TearDown();
    owner_.reset();
  }

  std::vector<std::string> AddUnits(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<ProjectEntry> entries;
    std::vector<std::string> paths;
    for (const auto& [name, text] : files) {
      const fs::path path = dir_ / "src" / name;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << text;
      entries.push_back({path.string(), path.stem().string(), ""});
      paths.push_back(path.string());
    }
    ON_CALL(host_, EnumProjectUnits(_, _)).WillByDefault(Invoke(DeliverEntries(entries)));
    return paths;
  }

  // Steps that pick every unit and press "O&k".
  static UiScript::Step SelectAllAndOk() {
    return [] {
      QWidget* form = VisibleWindow("VTXExpertForm");
      if (!form || QApplication::activeModalWidget() != form) return false;
      Child<QListWidget>(form, "FileListbox")->selectAll();
      QueueClick(form, "OkButton");
      return true;
    };
  }
  // A step that waits for the "OK" state and presses the button.
  static UiScript::Step PressOkWhenDone() {
    return [] {
      QWidget* progress = VisibleWindow("ProgressForm");
      auto* button = Child<QPushButton>(progress, "CancelButton");
      if (!button || button->text() != QLatin1String("OK")) return false;
      QueueClick(progress, "CancelButton");
      return true;
    };
  }

  fs::path dir_;
  fs::path previousDir_;
  std::unique_ptr<QWidget> owner_;
  NiceMock<MockToolServices> host_;
  TIExpert* expert_ = nullptr;
};

TEST_F(ModuleRunTest, UnitWindowShowsItsControlsAndEscEndsItWithoutSaving) {
  AddUnits({{"Main.pas", "begin\r\n"}, {"Other.pas", "end.\r\n"}});
  EXPECT_CALL(host_, SaveFile(_)).Times(0);
  struct Control {
    const char* name;
    QRect geometry;
    const char* text;
  };
  const Control controls[] = {
      {"FileListbox", {8, 24, 177, 217}, nullptr},
      {"DirListBox", {192, 24, 193, 193}, nullptr},
      {"DriveComboBox1", {192, 222, 193, 19}, nullptr},
      {"OkButton", {392, 8, 75, 25}, "O&k"},
      {"CancelButton", {392, 40, 75, 25}, "Cancel"},
      {"SettingsButton", {392, 216, 75, 25}, "&Settings"},
      {"PageChoice", {8, 248, 377, 45}, nullptr},
  };
  UiScript script({[&] {
    QWidget* form = VisibleWindow("VTXExpertForm");
    if (!form || QApplication::activeModalWidget() != form) return false;
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Velltext 2.2  for project DEMO.DPR"));
    EXPECT_EQ(form->size(), QSize(471, 300));
    EXPECT_EQ(form->parentWidget(), owner_.get());
    for (const Control& c : controls) {
      QWidget* control = Child<QWidget>(form, c.name);
      if (!control) {
        ADD_FAILURE() << "no control " << c.name;
        continue;
      }
      EXPECT_EQ(control->geometry(), c.geometry) << c.name;
      if (c.text) {
        EXPECT_EQ(qobject_cast<QPushButton*>(control)->text(), QLatin1String(c.text)) << c.name;
      }
    }
    EXPECT_EQ(Child<QLabel>(form, "Label1")->text(), QStringLiteral("Units in project:"));
    EXPECT_EQ(Child<QLabel>(form, "Label1")->pos(), QPoint(8, 8));
    EXPECT_EQ(Child<QLabel>(form, "Label2")->text(), QStringLiteral("Output directory:"));
    EXPECT_EQ(Child<QLabel>(form, "Label2")->pos(), QPoint(192, 8));
    auto* list = Child<QListWidget>(form, "FileListbox");
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Main"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Other"));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(Child<QPushButton>(form, "OkButton")->isDefault());
    // The classic page is the first run's; the tag texts are its alone.
    auto* classic = Child<QRadioButton>(form, "ClassicPage");
    auto* html5 = Child<QRadioButton>(form, "Html5Page");
    EXPECT_EQ(classic->text(), QStringLiteral("&Classic (the original page)"));
    EXPECT_EQ(html5->text(), QStringLiteral("&HTML5 (UTF-8, light and dark)"));
    EXPECT_TRUE(classic->isChecked());
    auto* settings = Child<QPushButton>(form, "SettingsButton");
    EXPECT_TRUE(settings->isEnabled());
    html5->click();
    EXPECT_FALSE(settings->isEnabled());
    classic->click();
    EXPECT_TRUE(settings->isEnabled());
    list->selectAll();
    QTest::keyClick(form, Qt::Key_Escape);
    return true;
  }});
  expert_->Execute();
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(vtx::testing::CountWindows("VTXExpertForm"), 0);
  EXPECT_EQ(vtx::testing::CountWindows("ProgressForm"), 0);
}

TEST_F(ModuleRunTest, RunSavesConvertsAndWaitsInTheOkState) {
  owner_->setGeometry(120, 90, 800, 560);
  owner_->show();
  const auto files = AddUnits({{"First.pas", NumberedLines(15)}, {"Second.pas", NumberedLines(10)}});
  {
    InSequence order;
    EXPECT_CALL(host_, SaveFile(files[0])).WillOnce(Return(true));
    EXPECT_CALL(host_, SaveFile(files[1])).WillOnce(Return(true));
  }
  UiScript script({SelectAllAndOk(), [&] {
                     QWidget* progress = VisibleWindow("ProgressForm");
                     auto* button = Child<QPushButton>(progress, "CancelButton");
                     if (!button || button->text() != QLatin1String("OK")) return false;
                     EXPECT_EQ(progress->windowTitle(), QStringLiteral("Converting to HTML ..."));
                     EXPECT_EQ(progress->size(), QSize(464, 89));
                     // Over the IDE's window, with the focus.
                     const QPoint off = progress->frameGeometry().center() - owner_->frameGeometry().center();
                     // (Each centre rounds, and a frame may add a pixel or two.)
                     EXPECT_LE(off.manhattanLength(), 6) << off.x() << "," << off.y();
                     EXPECT_EQ(QApplication::activeWindow(), progress);
                     EXPECT_FALSE(progress->isModal());
                     EXPECT_EQ(button->geometry(), QRect(200, 60, 75, 25));
                     struct Label {
                       const char* name;
                       QPoint pos;
                       QString text;
                     };
                     const Label labels[] = {
                         {"Label1", {8, 2}, QStringLiteral("Current filename:")},
                         {"CurFileName", {94, 2}, QString::fromStdString(files[1])},
                         {"Label2", {8, 2}, QStringLiteral("Current line:")},
                         // The last unit's last line and the exact total,
                         // though no seventh line reached them.
                         {"CurLine", {78, 2}, QStringLiteral("9")},
                         {"Label4", {8, 2}, QStringLiteral("Total lines:")},
                         {"CurTotal", {70, 2}, QStringLiteral("25")},
                     };
                     for (const Label& l : labels) {
                       auto* label = Child<QLabel>(progress, l.name);
                       EXPECT_EQ(label->text(), l.text) << l.name;
                       EXPECT_EQ(label->pos(), l.pos) << l.name;
                     }
                     EXPECT_EQ(Child<QWidget>(progress, "Panel1")->geometry(), QRect(8, 8, 449, 19));
                     EXPECT_EQ(Child<QWidget>(progress, "Panel2")->geometry(), QRect(8, 32, 233, 19));
                     EXPECT_EQ(Child<QWidget>(progress, "Panel3")->geometry(), QRect(248, 32, 209, 19));
                     QueueClick(progress, "CancelButton");
                     return true;
                   }});
  expert_->Execute();
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(PageLines(ReadFile(dir_ / "First.HTM")).size(), 15u + 17u);
  EXPECT_EQ(PageLines(ReadFile(dir_ / "Second.HTM")).size(), 10u + 17u);
  EXPECT_EQ(vtx::testing::CountWindows("ProgressForm"), 0);
  EXPECT_EQ(vtx::testing::CountWindows("VTXExpertForm"), 0);
}

TEST_F(ModuleRunTest, OkStateEndsByEscOrTheCloseButtonToo) {
  AddUnits({{"Main.pas", "begin\r\n"}});
  using Ender = std::function<void(QWidget*)>;
  const std::pair<const char*, Ender> enders[] = {
      {"Esc", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
      {"close", [](QWidget* w) { QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection); }},
  };
  for (const auto& [name, end] : enders) {
    SCOPED_TRACE(name);
    UiScript script({SelectAllAndOk(), [&end] {
                       QWidget* progress = VisibleWindow("ProgressForm");
                       auto* button = Child<QPushButton>(progress, "CancelButton");
                       if (!button || button->text() != QLatin1String("OK")) return false;
                       end(progress);
                       return true;
                     }});
    expert_->Execute();
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(fs::exists(dir_ / "Main.HTM"));
  }
}

TEST_F(ModuleRunTest, CancelKeepsTheEarlierPageAndSaysSo) {
  AddUnits({{"Long.pas", NumberedLines(40)}, {"Later.pas", NumberedLines(3)}});
  std::ofstream(dir_ / "Long.HTM", std::ios::binary) << "the whole page from before";
  bool hiddenAtOnce = false;
  QString shownText;
  UiScript script({SelectAllAndOk(),
                   [&] {
                     QWidget* progress = VisibleWindow("ProgressForm");
                     auto* line = Child<QLabel>(progress, "CurLine");
                     if (!line || line->text() != QLatin1String("7")) return false;
                     Child<QPushButton>(progress, "CancelButton")->click();  // returns at once: no modal loop
                     hiddenAtOnce = !progress->isVisible();
                     return true;
                   },
                   [&] {
                     auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                     if (!box) return false;
                     shownText = box->text();
                     EXPECT_EQ(box->windowTitle(), QStringLiteral("Information"));
                     QMetaObject::invokeMethod(box->buttons().at(0), &QAbstractButton::click, Qt::QueuedConnection);
                     return true;
                   }});
  expert_->Execute();
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(hiddenAtOnce);
  EXPECT_EQ(ReadFile(dir_ / "Long.HTM"), "the whole page from before");
  EXPECT_FALSE(fs::exists(dir_ / "Later.HTM"));
  EXPECT_EQ(shownText.toStdString(), "Cancelled before " + (dir_ / "Long.HTM").string() +
                                         " was finished: the page that was there before is kept.");
}

TEST_F(ModuleRunTest, TheOutputFolderAndThePageAreKeptForTheNextRun) {
  AddUnits({{"Main.pas", "begin\r\n"}});
  const fs::path pages = dir_ / "pages";
  fs::create_directory(pages);
  // First run: another folder and the html5 page.
  UiScript first({[&] {
                    QWidget* form = VisibleWindow("VTXExpertForm");
                    if (!form || QApplication::activeModalWidget() != form) return false;
                    Child<QWidget>(form, "DirListBox")->setProperty("directory", QString::fromStdString(pages.string()));
                    Child<QRadioButton>(form, "Html5Page")->click();
                    Child<QListWidget>(form, "FileListbox")->selectAll();
                    QueueClick(form, "OkButton");
                    return true;
                  },
                  PressOkWhenDone()});
  expert_->Execute();
  EXPECT_TRUE(first.Finished());
  EXPECT_TRUE(fs::exists(pages / "Main.pas.html"));

  // The next run starts where the last one ended; a kept folder that has
  // gone gives way to the current one.
  for (const bool folderGone : {false, true}) {
    SCOPED_TRACE(folderGone ? "folder gone" : "folder there");
    if (folderGone) fs::remove_all(pages);
    QString shownFolder;
    bool html5Checked = false;
    bool settingsEnabled = true;
    UiScript next({[&] {
      QWidget* form = VisibleWindow("VTXExpertForm");
      if (!form || QApplication::activeModalWidget() != form) return false;
      shownFolder = Child<QWidget>(form, "DirListBox")->property("directory").toString();
      html5Checked = Child<QRadioButton>(form, "Html5Page")->isChecked();
      settingsEnabled = Child<QPushButton>(form, "SettingsButton")->isEnabled();
      QTest::keyClick(form, Qt::Key_Escape);
      return true;
    }});
    expert_->Execute();
    EXPECT_TRUE(next.Finished());
    EXPECT_EQ(shownFolder.toStdString(), folderGone ? dir_.string() : pages.string());
    EXPECT_TRUE(html5Checked);
    EXPECT_FALSE(settingsEnabled);
  }
}

TEST_F(ModuleRunTest, ALongPathGivesWayInTheMiddleSoThatTheFileNameShows) {
  const std::string folder(60, 'f');
  const auto files = AddUnits({{folder + "/" + folder + "/" + folder + "/Deepest.pas", "begin\r\n"}});
  QString shown;
  QString tip;
  int room = 0;
  int width = 0;
  UiScript script({SelectAllAndOk(), [&] {
                     QWidget* progress = VisibleWindow("ProgressForm");
                     auto* button = Child<QPushButton>(progress, "CancelButton");
                     if (!button || button->text() != QLatin1String("OK")) return false;
                     auto* label = Child<QLabel>(progress, "CurFileName");
                     shown = label->text();
                     tip = label->toolTip();
                     room = label->width();
                     width = label->fontMetrics().horizontalAdvance(shown);
                     QueueClick(progress, "CancelButton");
                     return true;
                   }});
  expert_->Execute();
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(shown.endsWith(QStringLiteral("/Deepest.pas"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(width, room);
  EXPECT_EQ(tip.toStdString(), files[0]);
}

TEST_F(ModuleRunTest, OpenFailuresShowAnErrorBoxAndEndTheRun) {
  struct Case {
    const char* name;
    bool removeInput;
    std::string outputDir;
    std::string message;
  };
  const auto files = AddUnits({{"MAIN.PAS", "begin\r\n"}});
  const Case cases[] = {
      {"input", true, "", "Unable to open input file: " + files[0]},
      {"output", false, "missing", "Unable to open ouput file: " + (dir_ / "missing" / "MAIN.HTM").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetKeptSettings();  // DirListBox is to open the current directory
    AddUnits({{"MAIN.PAS", "begin\r\n"}});
    if (c.removeInput) fs::remove(files[0]);
    fs::path output = dir_;
    if (!c.outputDir.empty()) {
      // DirListBox opens the current directory; make it one that is then removed.
      fs::create_directory(dir_ / c.outputDir);
      fs::current_path(dir_ / c.outputDir);
    }
    QString shownText;
    QString shownTitle;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    UiScript script({[&] {
                       if (!SelectAllAndOk()()) return false;
                       if (!c.outputDir.empty()) {
                         fs::current_path(dir_);
                         fs::remove(dir_ / c.outputDir);
                       }
                       return true;
                     },
                     [&] {
                       auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                       if (!box) return false;
                       shownText = box->text();
                       shownTitle = box->windowTitle();
                       shownIcon = box->icon();
                       EXPECT_EQ(box->buttons().size(), 1);
                       QMetaObject::invokeMethod(box->buttons().at(0), &QAbstractButton::click,
                                                 Qt::QueuedConnection);
                       return true;
                     }});
    expert_->Execute();
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(shownText.toStdString(), c.message);
    EXPECT_EQ(shownTitle, QStringLiteral("Error"));
    EXPECT_EQ(shownIcon, QMessageBox::Critical);
    EXPECT_EQ(vtx::testing::CountWindows("ProgressForm"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "MAIN.HTM"));
  }
}

TEST_F(ModuleRunTest, SettingsButtonEditsTheTagsTheRunUses) {
  AddUnits({{"Main.pas", "begin\r\n"}});
  UiScript script({[] {
                     QWidget* form = VisibleWindow("VTXExpertForm");
                     if (!form || QApplication::activeModalWidget() != form) return false;
                     QueueClick(form, "SettingsButton");
                     return true;
                   },
                   [] {
                     QWidget* dialog = QApplication::activeModalWidget();
                     if (!dialog || dialog->objectName() != QLatin1String("EditHTMLTags")) return false;
                     EXPECT_EQ(dialog->parentWidget(), VisibleWindow("VTXExpertForm"));
                     Child<QLineEdit>(dialog, "KWStart")->setText(QStringLiteral("<STRONG>"));
                     Child<QLineEdit>(dialog, "KWEnd")->setText(QStringLiteral("</STRONG>"));
                     QueueClick(dialog, "Button1");
                     return true;
                   },
                   SelectAllAndOk(), PressOkWhenDone()});
  expert_->Execute();
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(PageLines(ReadFile(dir_ / "Main.HTM")).at(10), "<STRONG>begin</STRONG>");
}

TEST_F(ModuleRunTest, HostErrorIsReportedAfterTheWindowsAreGone) {
  AddUnits({{"Main.pas", "begin\r\n"}});
  ON_CALL(host_, SaveFile(_)).WillByDefault(::testing::Throw(std::runtime_error("cannot save Main.pas")));
  int windowsLeft = -1;
  EXPECT_CALL(host_, RaiseException("cannot save Main.pas")).WillOnce([&](const std::string&) {
    windowsLeft = vtx::testing::CountWindows("VTXExpertForm") + vtx::testing::CountWindows("ProgressForm");
  });
  UiScript script({SelectAllAndOk()});
  EXPECT_NO_THROW(expert_->Execute());
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(windowsLeft, 0);
}

// The host destroys its window, which owns the run's windows, at a point of
// the run; the run must end without using or deleting a window that has
// gone with it.
class HostWindowGoneTest : public ModuleRunTest {
 protected:
  void RunUntilHostWindowGoes(bool pickUnits, const std::function<bool()>& reached) {
    std::vector<UiScript::Step> steps;
    if (pickUnits) steps.push_back(SelectAllAndOk());
    steps.push_back([&] {
      if (!reached()) return false;
      owner_.reset();
      return true;
    });
    UiScript script(steps, 5000);
    expert_->Execute();
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(vtx::testing::CountWindows("VTXExpertForm"), 0);
    EXPECT_EQ(vtx::testing::CountWindows("ProgressForm"), 0);
  }
};

TEST_F(HostWindowGoneTest, WhileTheUnitWindowIsShown) {
  AddUnits({{"Main.pas", "begin\r\n"}});
  EXPECT_CALL(host_, SaveFile(_)).Times(0);
  RunUntilHostWindowGoes(false, [] {
    QWidget* form = VisibleWindow("VTXExpertForm");
    return form && QApplication::activeModalWidget() == form;
  });
  EXPECT_FALSE(fs::exists(dir_ / "Main.HTM"));
}

TEST_F(HostWindowGoneTest, WhileAnErrorBoxIsShown) {
  const auto files = AddUnits({{"Main.pas", "begin\r\n"}});
  fs::remove(files[0]);
  RunUntilHostWindowGoes(true, [] {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
  });
  EXPECT_FALSE(fs::exists(dir_ / "Main.HTM"));
}

TEST_F(HostWindowGoneTest, WhileTheRunWaitsForOk) {
  AddUnits({{"Main.pas", "begin\r\n"}});
  RunUntilHostWindowGoes(true, [] {
    auto* button = Child<QPushButton>(VisibleWindow("ProgressForm"), "CancelButton");
    return button && button->text() == QLatin1String("OK");
  });
  EXPECT_TRUE(fs::exists(dir_ / "Main.HTM"));
}

TEST_F(ModuleRunTest, SecondExecuteDuringARunIsTurnedAway) {
  AddUnits({{"Main.pas", "begin\r\n"}});
  UiScript script({[&] {
                     QWidget* form = VisibleWindow("VTXExpertForm");
                     if (!form || QApplication::activeModalWidget() != form) return false;
                     expert_->Execute();  // returns at once
                     EXPECT_EQ(vtx::testing::CountWindows("VTXExpertForm"), 1);
                     EXPECT_TRUE(form->isVisible());
                     return true;
                   },
                   SelectAllAndOk(), PressOkWhenDone()});
  expert_->Execute();
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(fs::exists(dir_ / "Main.HTM"));
}

}  // namespace
}  // namespace vtx::addin
