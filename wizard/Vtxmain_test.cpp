// The wizard window on Qt's offscreen platform: its page states, the batch
// over temporary directories, the failures that end the program, pages that
// survive a full or read-only disk, progress, and the guard around its
// handlers.
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/settings.h"
#include "engine/velltext.h"
#include "wizard/EditHTMLTags.h"
#include "wizard/Vtxmain.h"
#include "wizard/directory_tree.h"
#include "wizard/drive_list.h"
#include "wizard/file_list.h"
#include "wizard/link_label.h"
#include "wizard/page_choice.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/velltext_command.h"
#include "wizard/test_support.h"
#include "wizard/wizard_application.h"

using vtx::test::ReadFile;
using vtx::test::WriteFile;
using vtx::ui::MessageIcon;

namespace {

const QString kReady = QStringLiteral("Ready, all files are converted!");
const QString kNoSelection = QStringLiteral("You should select at least 1 input file!");

// The values are the indices of the form's pages in Wizard, in the order its constructor adds
// them. The checks wrap them in int() because QCOMPARE wants the same type on both sides.
enum Page { kInput = 0, kOutput = 1, kGenerating = 2 };

// Notes each text LineNr takes while events are delivered during a run.
class LabelWatcher : public QObject {
 public:
  // A filter on qApp sees each event before its receiver does, whichever object that is. So the
  // label is sampled whenever UpdateLineNr lets pending events run, without a hook in the form.
  explicit LabelWatcher(QLabel* label) : label_(label) { qApp->installEventFilter(this); }
  ~LabelWatcher() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent*) override {
    // A text is noted only when it differs from the last one noted: many events between two
    // changes give one entry. A value set and replaced with no event between them is not seen.
    if (seen.isEmpty() || seen.last() != label_->text()) seen.append(label_->text());
    // False passes the event on to its receiver; true would swallow it and stall the window under
    // test.
    return false;
  }
  QStringList seen;

 private:
  QLabel* label_;
};

// Throws from its event handler, as a faulty handler would.
class Thrower : public QObject {
 public:
  // QEvent::User is the trigger, since Qt sends no event of that type by itself. Other events take
  // the normal path, so the object can be made and destroyed without throwing.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("handler failed");
    return QObject::event(event);
  }
};

// Everything in dir, hidden names too: what a failed page may not leave.
QStringList AllEntries(const QString& dir) {
  // QDir::System adds what a plain listing drops, such as named pipes and dangling links. The
  // names come sorted with capitals before small letters, so "Huge.htm", "Next.htm", "filler" is
  // the order the checks must spell out.
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The system's text for errorCode, as the error boxes give it.
QString Reason(int errorCode) { return QString::fromLocal8Bit(std::strerror(errorCode)); }

// A source of count lines, large enough for a page of many buffers.
QByteArray NumberedLines(int count) {
  QByteArray text;
  for (int i = 1; i <= count; ++i) text += "x := 'line " + QByteArray::number(i) + "'; { a comment }\r\n";
  return text;
}

}  // namespace

// QTest runs the private slots as tests, in the order declared, with init() before and cleanup()
// after each test and each data row. A slot ending in _data fills the table for the test of the
// same name. A typical test writes sources into in_, points the form at in_ and out_, selects
// entries, walks to the last page and clicks Finish, then compares the files in out_ with the
// boxes and exit codes that seams_ noted.
class VtxmainTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void startsOnInputWithBackDisabled();
  void nextWithoutSelectionStaysOnInput();
  void nextAndBackWalkThePages();
  void enterPressesNext();
  void cancelEscOrCloseEndWithoutWriting_data();
  void cancelEscOrCloseEndWithoutWriting();

  void tabOrderRunsThroughPagesThenButtons();
  void driveChoiceMovesTreeAndList();
  void listFollowsFilterAndDirectoryAndDropsSelection();
  void batchConvertsSelectedEntriesInListOrder();
  void allFilesFilterGivesPageForNameWithoutExtension();
  void headerAndFooterBoxesShapeThePage_data();
  void headerAndFooterBoxesShapeThePage();
  void lineNrShowsEverySeventhIndex();
  void updateLineNrClearsStopAndShowsMultiplesOfSeven();
  void closeIsRefusedWhileBatchRuns();

  void vanishedInputEndsProgramAndKeepsOldPage();
  void unopenableOutputEndsProgram();
  void pageThatIsItsOwnSourceIsRefused_data();
  void pageThatIsItsOwnSourceIsRefused();
  void writeErrorIsReportedAndBatchCanRunAgain();
  void fullDiskKeepsEarlierPagesWholeAndLeavesNoPart_data();
  void fullDiskKeepsEarlierPagesWholeAndLeavesNoPart();
  void readErrorKeepsTheEarlierPageAndLeavesNoPart();
  void readOnlyOutputFolderIsReportedWithItsReasonAndBatchCanRunAgain();
  void startsWithTheFocusOnTheFileList();
  void html5PagesAreVelltextsPagesAndTheChoiceIsKept_data();
  void html5PagesAreVelltextsPagesAndTheChoiceIsKept();
  void typeAheadStartsAfreshInADirectoryJustOpened();
  void aLongPathGivesWayInTheMiddleSoThatTheFileNameShows();
  void pageNameHeldByALinkOrSpecialFileIsReplaced_data();
  void pageNameHeldByALinkOrSpecialFileIsReplaced();
  void leftoverOfAKilledRunIsRemovedByTheNextBatch();
  void errorEscapingAnEventIsShownAndProgramGoesOn();

  void endProgramLeavesTheEventLoopWithItsCode();
  void tagDialogChangesTheNextConversion();
  void homePageLinkOpensTheUrl();

 public slots:
  // Has to be a slot because QDesktopServices calls its handler by name, and a public one because
  // QTest would take a private slot for a test.
  void openUrl(const QUrl& url) { openedUrls_.append(url); }

 private:
  // Lists dir in the input page and picks out as the output directory.
  void PointAt(const QString& dir, const QString& out);
  void Select(const QStringList& names);
  QStringList Entries() const;
  void RunToGenerating();

  std::unique_ptr<QTemporaryDir> temp_;
  QString in_;
  QString out_;
  // Holds the message boxes and exit codes of the running test in place of real dialogs and a real
  // program exit, so a batch can be driven to its end without anyone at the screen.
  std::unique_ptr<vtx::test::SeamRecorder> seams_;
  std::unique_ptr<TVelltextForm> form_;
  QList<QUrl> openedUrls_;
  std::unique_ptr<vtx::test::ScratchMount> mount_;  // over out_, for the tests that need one
};

// The order matters: the form reads the kept page format while it is constructed and may show
// boxes from then on, so the folders, the recorder, the tag texts and the cleared settings must
// all be in place before it is made.
void VtxmainTest::init() {
  temp_ = std::make_unique<QTemporaryDir>();
  QVERIFY(temp_->isValid());
  in_ = temp_->filePath(QStringLiteral("src"));
  out_ = temp_->filePath(QStringLiteral("web"));
  QVERIFY(QDir().mkpath(in_));
  QVERIFY(QDir().mkpath(out_));
  seams_ = std::make_unique<vtx::test::SeamRecorder>();
  // The tag texts belong to the process, not to the form. They are set back here and in cleanup(),
  // so that tags changed by one test do not shape the pages of the next.
  vtx::ModuleTags() = vtx::TagSet{};
  // What an earlier test chose is not kept for this one (the test program
  // has a settings folder of its own).
  QSettings(QStringLiteral("Velltext"), QStringLiteral("vtxwizard")).clear();
  form_ = std::make_unique<TVelltextForm>();
  form_->show();
  // The window must really be up before a test starts: the checks of isVisible(), the key clicks
  // and the focus depend on it.
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void VtxmainTest::cleanup() {
  // The form goes first, while the recorder it reports to still exists. The mount goes before
  // temp_, because a folder with a file system mounted on it cannot be removed.
  form_.reset();
  seams_.reset();
  mount_.reset();
  temp_.reset();
  vtx::ModuleTags() = vtx::TagSet{};
}

// Only the two trees are set. The file list follows the input tree through its directoryChanged
// signal, the same way it does when a user opens a folder.
void VtxmainTest::PointAt(const QString& dir, const QString& out) {
  form_->InputDirectory->setDirectory(dir);
  form_->OutputDirectory->setDirectory(out);
}

// Sets the state of each entry, so entries not named lose their selection. The comparison is exact
// and case-sensitive, and a name that is not in the list is passed over without a failure.
void VtxmainTest::Select(const QStringList& names) {
  for (int i = 0; i < form_->InputFileList->count(); ++i) {
    QListWidgetItem* item = form_->InputFileList->item(i);
    item->setSelected(names.contains(item->text()));
  }
}

// Gives the names in list order, which is also the order in which the batch converts them.
QStringList VtxmainTest::Entries() const {
  QStringList names;
  for (int i = 0; i < form_->InputFileList->count(); ++i) names.append(form_->InputFileList->item(i)->text());
  return names;
}

// Needs the form on the input page with an entry selected, otherwise NextButtonClick shows its
// error and stays. A failed QCOMPARE here returns from this helper only; the calling test is
// marked as failed but runs on.
void VtxmainTest::RunToGenerating() {
  form_->NextButton->click();
  form_->NextButton->click();
  QCOMPARE(form_->Wizard->currentIndex(), int(kGenerating));
}

void VtxmainTest::startsOnInputWithBackDisabled() {
  QCOMPARE(form_->windowTitle(), QStringLiteral("Velltext conversion assistent version 2.2 "));
  QCOMPARE(form_->size(), QSize(473, 279));
  QCOMPARE(form_->Wizard->currentIndex(), int(kInput));
  QVERIFY(!form_->BackButton->isEnabled());
  QVERIFY(form_->NextButton->isVisible());
  QVERIFY(!form_->FinishButton->isVisible());
  QVERIFY(form_->CancelButton->isEnabled());
  QCOMPARE(form_->InputFileList->mask(), QStringLiteral("*.pas;*.dpr;*.inc;*.dpk"));
  // The filter text splits at "|" into twelve parts, taken in pairs of description and mask, which
  // gives six entries. Index 5 is therefore the pair of parts 10 and 11, "All files (*.*)", which
  // other tests choose by that number.
  QCOMPARE(form_->FilterComboBox->count(), 6);
  QCOMPARE(form_->FilterComboBox->itemText(5), QStringLiteral("All files (*.*)"));
  QCOMPARE(form_->InputDirectory->directory(), QDir::currentPath());
  QCOMPARE(form_->OutputDirectory->directory(), QDir::currentPath());
  QVERIFY(form_->UseHeader->isChecked() && form_->UseFooter->isChecked());
  // The constructor publishes the form here; UpdateLineNr has no other way to reach it.
  QCOMPARE(VelltextForm, form_.get());
}

void VtxmainTest::nextWithoutSelectionStaysOnInput() {
  WriteFile(in_ + "/a.pas", "begin\r\n");
  PointAt(in_, out_);
  // The list does hold a.pas, but nothing is selected. NextButtonClick looks at the selection and
  // not at the number of entries, so it must refuse.
  form_->NextButton->click();
  QCOMPARE(form_->Wizard->currentIndex(), int(kInput));
  QVERIFY(!form_->BackButton->isEnabled());
  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].icon, MessageIcon::Error);
  QCOMPARE(seams_->boxes[0].caption, QStringLiteral("Error"));
  QCOMPARE(seams_->boxes[0].text, kNoSelection);
}

void VtxmainTest::nextAndBackWalkThePages() {
  WriteFile(in_ + "/a.pas", "begin\r\n");
  PointAt(in_, out_);
  Select({"a.pas"});

  // One click and the state it must lead to. The button is a pointer to a member, so the table can
  // name it apart from any form; the last two fields hold for the moment after the click.
  struct Step {
    QPushButton* TVelltextForm::*button;
    Page page;
    bool backEnabled;
    bool nextShown;
  };
  const Step steps[] = {
      {&TVelltextForm::NextButton, kOutput, true, true},
      {&TVelltextForm::NextButton, kGenerating, true, false},
      {&TVelltextForm::BackButton, kOutput, true, true},
      {&TVelltextForm::BackButton, kInput, false, true},
      {&TVelltextForm::NextButton, kOutput, true, true},
  };
  // The rows build on each other, since each click starts from the page the one before reached.
  // The walk goes to the last page, back to the first and forward once more, which shows that Next
  // comes back and still works after Finish had taken its place.
  for (const Step& step : steps) {
    (form_.get()->*step.button)->click();
    QCOMPARE(form_->Wizard->currentIndex(), int(step.page));
    QCOMPARE(form_->BackButton->isEnabled(), step.backEnabled);
    QCOMPARE(form_->NextButton->isVisible(), step.nextShown);
    // NextButton and FinishButton share one position in the window, so exactly one of them may be
    // visible at a time.
    QCOMPARE(form_->FinishButton->isVisible(), !step.nextShown);
    QVERIFY(form_->CancelButton->isEnabled());
  }
  QVERIFY(seams_->boxes.empty());
}

void VtxmainTest::enterPressesNext() {
  WriteFile(in_ + "/a.pas", "begin\r\n");
  PointAt(in_, out_);
  Select({"a.pas"});
  form_->InputFileList->setFocus();
  // The list has no use for Enter, so the key goes up to the dialog, which presses its default
  // button, NextButton.
  QTest::keyClick(form_->InputFileList, Qt::Key_Return);
  QCOMPARE(form_->Wizard->currentIndex(), int(kOutput));
  QTest::keyClick(form_.get(), Qt::Key_Enter, Qt::KeypadModifier);  // the keypad's Enter
  QCOMPARE(form_->Wizard->currentIndex(), int(kGenerating));
  // On this page FinishButton is the default, so an Enter that got through to the dialog would
  // start the batch instead of going back.
  QTest::keyClick(form_->BackButton, Qt::Key_Return);  // a focused button takes Enter itself
  QCOMPARE(form_->Wizard->currentIndex(), int(kOutput));
}

void VtxmainTest::cancelEscOrCloseEndWithoutWriting_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<QString>("how");
  // Three pages times three ways of leaving give nine rows, named like "page 0 cancel". Each row
  // gets a fresh form from init().
  for (int page : {int(kInput), int(kOutput), int(kGenerating)}) {
    for (const char* how : {"cancel", "esc", "close"}) {
      QTest::addRow("page %d %s", page, how) << page << QString::fromLatin1(how);
    }
  }
}

void VtxmainTest::cancelEscOrCloseEndWithoutWriting() {
  QFETCH(int, page);
  QFETCH(QString, how);
  WriteFile(in_ + "/a.pas", "begin\r\n");
  PointAt(in_, out_);
  Select({"a.pas"});
  // The page index equals the number of clicks needed to reach it: none for the input page, two
  // for the last one.
  for (int i = 0; i < page; ++i) form_->NextButton->click();
  QCOMPARE(form_->Wizard->currentIndex(), page);

  if (how == "cancel") {
    QTest::mouseClick(form_->CancelButton, Qt::LeftButton);
  } else if (how == "esc") {
    QTest::keyClick(form_.get(), Qt::Key_Escape);
  } else {
    // close() returns whether the window accepted it. QDialog answers the close event by calling
    // reject() and refuses if it is still visible afterwards, so true means that FormCloseQuery
    // allowed it.
    QVERIFY(form_->close());
  }
  QVERIFY(!form_->isVisible());
  QVERIFY(seams_->boxes.empty());
  QVERIFY(QDir(out_).isEmpty());
}

void VtxmainTest::tabOrderRunsThroughPagesThenButtons() {
  // Moves on at least one widget, then past those Tab does not stop at, such as labels, group
  // boxes and the pages themselves. Visibility is not looked at, so the controls of hidden pages
  // count too. The chain is a ring, so the loop ends as long as one widget in it takes Tab.
  auto nextTabStop = [](QWidget* widget) {
    do widget = widget->nextInFocusChain();
    while (!(widget->focusPolicy() & Qt::TabFocus));
    return widget;
  };
  const char* order[] = {"InputFileList", "FilterComboBox", "InputDrive", "InputDirectory",
                         "OutputDirectory", "OutputDrive", "UseHeader", "UseFooter", "SetTags",
                         "ClassicPage", "Html5Page", "BackButton", "NextButton", "CancelButton",
                         "FinishButton"};
  QWidget* widget = form_->InputFileList;
  // Compares first and steps afterwards, so the first name is checked against the starting widget
  // itself. The step after FinishButton leads round the ring, and its result is not used.
  for (const char* name : order) {
    QCOMPARE(widget->objectName(), QString::fromLatin1(name));
    widget = nextTabStop(widget);
  }
}

void VtxmainTest::driveChoiceMovesTreeAndList() {
  WriteFile(in_ + "/a.pas", "");
  PointAt(in_, out_);
  QCOMPARE(form_->InputFileList->directory(), in_);
  const QString drive = DriveList::DriveOf(QDir::currentPath());
  const int index = form_->InputDrive->findText(drive);
  QVERIFY(index >= 0);
  // Setting the index from code would not send activated, which stands for a choice made by the
  // user. From here the change runs through driveChanged and InputDriveChange to the tree, and
  // from the tree's signal to the file list.
  emit form_->InputDrive->activated(index);  // the user picks the drive of the current directory
  QCOMPARE(form_->InputDirectory->directory(), QDir::currentPath());
  QCOMPARE(form_->InputFileList->directory(), QDir::currentPath());

  emit form_->OutputDrive->activated(form_->OutputDrive->findText(drive));
  QCOMPARE(form_->OutputDirectory->directory(), QDir::currentPath());
  QCOMPARE(form_->InputFileList->directory(), QDir::currentPath());
}

void VtxmainTest::listFollowsFilterAndDirectoryAndDropsSelection() {
  WriteFile(in_ + "/b.pas", "");
  WriteFile(in_ + "/A.DPR", "");
  WriteFile(in_ + "/c.inc", "");
  WriteFile(in_ + "/README", "");
  WriteFile(in_ + "/.hidden.pas", "");
  QVERIFY(QDir(in_).mkdir("dir.pas"));
  PointAt(in_, out_);
  // The mask ignores case, so A.DPR matches "*.dpr", and so does the order, which puts it before
  // b.pas. README fits no pattern; the hidden file and the folder dir.pas are left out although
  // their names fit "*.pas".
  QCOMPARE(Entries(), (QStringList{"A.DPR", "b.pas", "c.inc"}));

  Select({"b.pas"});
  form_->FilterComboBox->setCurrentIndex(1);  // Pascal files
  QCOMPARE(Entries(), QStringList{"b.pas"});
  // The entry b.pas is in both lists, yet its selection does not carry over: a new mask starts
  // with nothing selected.
  QVERIFY(form_->InputFileList->selectedItems().isEmpty());

  form_->FilterComboBox->setCurrentIndex(5);  // All files
  // "*.*" also takes README, which has no dot at all, while the hidden file stays out.
  QCOMPARE(Entries(), (QStringList{"A.DPR", "b.pas", "c.inc", "README"}));

  Select({"README"});
  const QString sub = in_ + "/sub";
  QVERIFY(QDir().mkpath(sub));
  WriteFile(sub + "/z.pas", "");
  form_->InputDirectory->setDirectory(sub);
  QCOMPARE(form_->InputFileList->directory(), sub);
  QCOMPARE(Entries(), QStringList{"z.pas"});
  QVERIFY(form_->InputFileList->selectedItems().isEmpty());
}

void VtxmainTest::batchConvertsSelectedEntriesInListOrder() {
  WriteFile(in_ + "/a.b.pas", "begin\r\n");
  WriteFile(in_ + "/skip.pas", "begin\r\n");
  WriteFile(in_ + "/Unit1.PAS", "unit Unit1;\r\n");
  WriteFile(in_ + "/X.dpr", "program X;\r\n");
  WriteFile(in_ + "/X.pas", "unit X;\r\n");
  WriteFile(out_ + "/Unit1.htm", "an old page");
  PointAt(in_, out_);
  // This order decides the result below: X.dpr and X.pas both become X.htm, and the entry
  // converted later replaces the page of the earlier one.
  QCOMPARE(Entries(), (QStringList{"a.b.pas", "skip.pas", "Unit1.PAS", "X.dpr", "X.pas"}));
  Select({"a.b.pas", "Unit1.PAS", "X.dpr", "X.pas"});
  RunToGenerating();

  QTest::mouseClick(form_->FinishButton, Qt::LeftButton);

  QStringList pages = QDir(out_).entryList(QDir::Files);
  pages.sort();
  // Four entries leave three pages because of the shared X.htm. Only the last extension is
  // replaced, so a.b.pas becomes a.b.htm. QStringList::sort() puts capitals first, hence a.b.htm
  // at the end.
  QCOMPARE(pages, (QStringList{"Unit1.htm", "X.htm", "a.b.htm"}));
  const QByteArray unit1 = ReadFile(out_ + "/Unit1.htm");
  QVERIFY(unit1.startsWith("<HTML>\r\n<HEAD>\r\n"));
  // The title gives the file name in small letters, whatever its case on disk.
  QVERIFY(unit1.contains("<TITLE>Pascal source file: unit1.pas</TITLE>\r\n"));
  QVERIFY(unit1.contains("<B>unit</B> Unit1;\r\n"));
  QVERIFY(!unit1.contains("an old page"));
  QVERIFY(ReadFile(out_ + "/a.b.htm").contains("<TITLE>Pascal source file: a.b.pas</TITLE>"));
  // X.pas comes after X.dpr in the list, so its page is the one left.
  const QByteArray x = ReadFile(out_ + "/X.htm");
  QVERIFY(x.contains("<TITLE>Pascal source file: x.pas</TITLE>"));
  QVERIFY(x.contains("<B>unit</B> X;"));
  // The label is not cleared after the run; it still shows the path of the last entry converted.
  QCOMPARE(form_->CurrentFile->text(), in_ + "/X.pas");

  // One box for the whole batch, not one for each file.
  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].icon, MessageIcon::Information);
  QCOMPARE(seams_->boxes[0].caption, QStringLiteral("Information"));
  QCOMPARE(seams_->boxes[0].text, kReady);
  QVERIFY(seams_->exitCodes.empty());
  QVERIFY(!form_->isVisible());
}

void VtxmainTest::allFilesFilterGivesPageForNameWithoutExtension() {
  WriteFile(in_ + "/README", "x\r\n");
  PointAt(in_, out_);
  form_->FilterComboBox->setCurrentIndex(5);
  Select({"README"});
  RunToGenerating();
  form_->FinishButton->click();
  // With no extension to replace, ".htm" is added to the name.
  QVERIFY(ReadFile(out_ + "/README.htm").contains("<TITLE>Pascal source file: readme</TITLE>"));
  QCOMPARE(seams_->boxes.back().text, kReady);
}

void VtxmainTest::headerAndFooterBoxesShapeThePage_data() {
  QTest::addColumn<bool>("header");
  QTest::addColumn<bool>("footer");
  QTest::newRow("both") << true << true;
  QTest::newRow("header only") << true << false;
  QTest::newRow("footer only") << false << true;
  QTest::newRow("neither") << false << false;
}

void VtxmainTest::headerAndFooterBoxesShapeThePage() {
  QFETCH(bool, header);
  QFETCH(bool, footer);
  WriteFile(in_ + "/u.pas", "begin\r\n");
  PointAt(in_, out_);
  Select({"u.pas"});
  // The clicks are made one by one here, not through RunToGenerating(), because the two boxes are
  // set on the output page in between, as a user would.
  form_->NextButton->click();
  form_->UseHeader->setChecked(header);
  form_->UseFooter->setChecked(footer);
  form_->NextButton->click();
  form_->FinishButton->click();

  const QByteArray page = ReadFile(out_ + "/u.htm");
  // Comparing contains() with the flag covers both directions: the heading must be there when the
  // box is checked and missing when it is not. Unlike the title, the heading has the name in
  // capitals.
  QCOMPARE(page.contains("<H1>Pascal source: U.PAS</H1>"), header);
  QCOMPARE(page.contains("<HR>"), footer);
  // The source text and the closing tags belong to the page itself and must be there in all four
  // combinations.
  QVERIFY(page.contains("<PRE><TT>\r\n<B>begin</B>\r\n</TT></PRE>\r\n"));
  QVERIFY(page.endsWith("</BODY>\r\n</HTML>\r\n"));
}

void VtxmainTest::lineNrShowsEverySeventhIndex() {
  QByteArray source;
  for (int i = 0; i < 15; ++i) source += "x := " + QByteArray::number(i) + ";\r\n";
  WriteFile(in_ + "/lines.pas", source);
  WriteFile(in_ + "/empty.pas", "");
  PointAt(in_, out_);
  Select({"lines.pas"});
  RunToGenerating();
  // A fresh label already shows "0". The dash marks the state before the run, so that the "0" from
  // the first line is noted as a change.
  form_->LineNr->setText(QStringLiteral("-"));

  LabelWatcher watcher(form_->LineNr);
  form_->FinishButton->click();
  // Of the indices reported for 15 lines, only the multiples of seven reach the label: 0, 7 and
  // 14.
  QCOMPARE(watcher.seen, (QStringList{"-", "0", "7", "14"}));
}

void VtxmainTest::updateLineNrClearsStopAndShowsMultiplesOfSeven() {
  struct Case {
    int index;
    QString shown;
  };
  // The rows depend on their order, since an index that is no multiple of seven leaves the earlier
  // text standing: 13 still shows the "7" from the row before it, and 20 the "14".
  const Case cases[] = {{0, "0"}, {1, "0"}, {6, "0"}, {7, "7"}, {13, "7"}, {14, "14"}, {20, "14"}, {21, "21"}};
  for (const Case& c : cases) {
    // Starts as true, so that finding false proves the callback wrote it.
    bool stop = true;
    UpdateLineNr(c.index, "source", "html", stop);
    QVERIFY(!stop);
    QCOMPARE(form_->LineNr->text(), c.shown);
  }
}

void VtxmainTest::closeIsRefusedWhileBatchRuns() {
  WriteFile(in_ + "/a.pas", "begin\r\n");
  WriteFile(in_ + "/b.pas", "end.\r\n");
  PointAt(in_, out_);
  Select({"a.pas", "b.pas"});
  RunToGenerating();

  // Empty until the timer has run, so the comparison below also fails if the lambda was never
  // called, which a plain bool starting as false would hide.
  std::optional<bool> closed;
  bool visibleAfterEsc = false;
  bool buttonsDisabled = false;
  // The click below runs the whole batch before it returns, so this timer can fire only when the
  // batch processes pending events. That puts the lambda in the middle of the run, with running_
  // already set.
  QTimer::singleShot(0, form_.get(), [&] {
    buttonsDisabled = !form_->FinishButton->isEnabled() && !form_->BackButton->isEnabled() &&
                      !form_->NextButton->isEnabled() && !form_->CancelButton->isEnabled();
    // Disabled buttons do not stop the close box or Esc. Both end in reject(), where
    // FormCloseQuery refuses while running_ is set.
    closed = form_->close();
    QTest::keyClick(form_.get(), Qt::Key_Escape);
    visibleAfterEsc = form_->isVisible();
  });
  form_->FinishButton->click();

  QCOMPARE(closed, std::optional<bool>(false));
  QVERIFY(visibleAfterEsc);
  QVERIFY(buttonsDisabled);
  QVERIFY(QFile::exists(out_ + "/a.htm"));
  QVERIFY(QFile::exists(out_ + "/b.htm"));
  QCOMPARE(seams_->boxes.back().text, kReady);
  // The refused attempts are not made up for later: the form closes here because the batch itself
  // closes it at its end.
  QVERIFY(!form_->isVisible());
}

void VtxmainTest::vanishedInputEndsProgramAndKeepsOldPage() {
  WriteFile(in_ + "/A.pas", "begin\r\n");
  WriteFile(in_ + "/B.pas", "begin\r\n");
  WriteFile(out_ + "/A.htm", "the page from before");
  PointAt(in_, out_);
  Select({"A.pas", "B.pas"});
  RunToGenerating();
  // Removed after it was listed and selected, so the batch still has the entry and finds out only
  // when it opens the file.
  QVERIFY(QFile::remove(in_ + "/A.pas"));

  form_->FinishButton->click();

  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].icon, MessageIcon::Error);
  QCOMPARE(seams_->boxes[0].caption, QStringLiteral("Error"));
  QCOMPARE(seams_->boxes[0].text, "ERROR: Unable to open input file: " + in_ + "/A.pas");
  QCOMPARE(seams_->exitCodes, std::vector<int>{0});
  // The old page survives because ConvertFile opens the input before it touches anything under the
  // page's name.
  QCOMPARE(ReadFile(out_ + "/A.htm"), QByteArray("the page from before"));
  QVERIFY(!QFile::exists(out_ + "/B.htm"));
}

void VtxmainTest::unopenableOutputEndsProgram() {
  WriteFile(in_ + "/A.pas", "begin\r\n");
  WriteFile(in_ + "/B.pas", "begin\r\n");
  QVERIFY(QDir(out_).mkdir("A.htm"));  // a directory cannot be opened as the page
  PointAt(in_, out_);
  Select({"A.pas", "B.pas"});
  RunToGenerating();

  form_->FinishButton->click();

  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].caption, QStringLiteral("Error"));
  // The message comes from the check for a directory made before the conversion starts, so no page
  // is converted only to find its name taken. B.pas is not reached.
  QCOMPARE(seams_->boxes[0].text, "ERROR: Unable to open output file: " + out_ + "/A.htm");
  QCOMPARE(seams_->exitCodes, std::vector<int>{0});
  QVERIFY(!QFile::exists(out_ + "/B.htm"));
}

void VtxmainTest::pageThatIsItsOwnSourceIsRefused_data() {
  QTest::addColumn<bool>("throughLink");
  QTest::newRow("same directory") << false;
  QTest::newRow("page links to its source") << true;
}

void VtxmainTest::pageThatIsItsOwnSourceIsRefused() {
  QFETCH(bool, throughLink);
  const QByteArray source = "unit Page;\r\nbegin\r\nend.\r\n";
  QString name;
  QString page;
  if (throughLink) {
    name = "Page.pas";
    page = out_ + "/Page.htm";
    WriteFile(in_ + "/Page.pas", source);
    // The two paths have nothing in common as text. They are found to be one file because
    // ConvertFile compares file identities and not names.
    QVERIFY(QFile::link(in_ + "/Page.pas", page));
    PointAt(in_, out_);
  } else {
    name = "Page.htm";
    page = in_ + "/Page.htm";
    WriteFile(page, source);
    PointAt(in_, in_);
    // A source named Page.htm passes none of the Pascal masks, so "All files" is needed to have it
    // in the list.
    form_->FilterComboBox->setCurrentIndex(5);
  }
  WriteFile(in_ + "/Z.pas", "begin\r\n");
  Select({name, "Z.pas"});
  RunToGenerating();

  form_->FinishButton->click();

  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].caption, QStringLiteral("Error"));
  QCOMPARE(seams_->boxes[0].text, "ERROR: Output file is the input file itself: " + page);
  QCOMPARE(seams_->exitCodes, std::vector<int>{0});
  QCOMPARE(ReadFile(in_ + "/" + name), source);
  QVERIFY(!QFile::exists(QFileInfo(page).path() + "/Z.htm"));
}

void VtxmainTest::writeErrorIsReportedAndBatchCanRunAgain() {
  // A small file system of its own is mounted over out_, so that running out of space is real and
  // touches nothing else. It must be mounted before anything is written to out_, since a mount
  // hides what the folder held.
  mount_ = std::make_unique<vtx::test::ScratchMount>(out_.toStdString(), 64 * 1024);
  if (!mount_->mounted()) QSKIP(mount_->reason().c_str());
  WriteFile(in_ + "/A.pas", "begin\r\n");
  WriteFile(in_ + "/B.pas", "begin\r\n");
  QVERIFY(mount_->FillLeaving("filler", 0));  // every write fails: no space
  PointAt(in_, out_);
  Select({"A.pas", "B.pas"});
  RunToGenerating();

  form_->FinishButton->click();

  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].icon, MessageIcon::Error);
  QCOMPARE(seams_->boxes[0].caption, QStringLiteral("Error"));
  QVERIFY2(seams_->boxes[0].text.contains(out_ + "/A.htm"), qPrintable(seams_->boxes[0].text));
  // A failed write is thrown, not ended with EndProgram: FinishButtonClick resets its state and
  // passes the error on to the guard around the click, which shows it. So there is one box and no
  // exit code.
  QVERIFY(seams_->exitCodes.empty());
  // Back in the state "ready to run".
  QVERIFY(form_->isVisible());
  QVERIFY(!form_->running());
  QCOMPARE(form_->Wizard->currentIndex(), int(kGenerating));
  QVERIFY(form_->FinishButton->isVisible() && form_->FinishButton->isEnabled());
  QVERIFY(form_->BackButton->isEnabled() && form_->CancelButton->isEnabled());
  QVERIFY(!form_->NextButton->isVisible());
  // The first error ends the batch; entries after it are not tried.
  QVERIFY(!QFile::exists(out_ + "/B.htm"));

  // Finish again runs the whole batch from the first entry.
  QVERIFY(QFile::remove(out_ + "/filler"));
  // The selection is still there and the buttons are enabled again, so another click is enough to
  // repeat the run.
  form_->FinishButton->click();
  QVERIFY(QFile::exists(out_ + "/A.htm") && QFile::exists(out_ + "/B.htm"));
  QCOMPARE(seams_->boxes.back().text, kReady);
}

void VtxmainTest::fullDiskKeepsEarlierPagesWholeAndLeavesNoPart_data() {
  QTest::addColumn<int>("room");
  QTest::newRow("no room at all") << 0;
  QTest::newRow("room for part of the page") << 40 * 1024;
}

void VtxmainTest::fullDiskKeepsEarlierPagesWholeAndLeavesNoPart() {
  QFETCH(int, room);
  // The size leaves room for the last part of the test: a page is written beside the one it
  // replaces, so about 300 KB of new page and 20 KB of old one must fit together once the filler
  // is gone.
  mount_ = std::make_unique<vtx::test::ScratchMount>(out_.toStdString(), 512 * 1024);
  if (!mount_->mounted()) QSKIP(mount_->reason().c_str());
  WriteFile(in_ + "/Huge.pas", NumberedLines(4000));  // a page of about 300 KB
  WriteFile(in_ + "/Next.pas", "begin\r\n");
  const QByteArray earlierHuge = "<HTML>\r\n" + QByteArray(20000, 'h') + "\r\n</HTML>\r\n";
  const QByteArray earlierNext = "<HTML>\r\nthe page of Next from before\r\n</HTML>\r\n";
  WriteFile(out_ + "/Huge.htm", earlierHuge);
  WriteFile(out_ + "/Next.htm", earlierNext);
  // The filler goes in after the earlier pages, so they are whole and only the new page runs
  // short. With 40 KB left, a page of about 300 KB breaks off partway.
  QVERIFY(mount_->FillLeaving("filler", std::size_t(room)));
  QVERIFY(mount_->FreeBytes() <= std::size_t(room));
  QVERIFY(room == 0 || mount_->FreeBytes() > 0);  // the page's first buffers do go out
  PointAt(in_, out_);
  Select({"Huge.pas", "Next.pas"});
  RunToGenerating();

  form_->FinishButton->click();

  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].icon, MessageIcon::Error);
  QCOMPARE(seams_->boxes[0].caption, QStringLiteral("Error"));
  QCOMPARE(seams_->boxes[0].text, "cannot write '" + out_ + "/Huge.htm': " + Reason(ENOSPC));
  QVERIFY(seams_->exitCodes.empty());
  QVERIFY(form_->isVisible() && !form_->running());
  // Huge.htm is the page that failed and Next.htm one that was never begun; both must be byte for
  // byte what they were.
  QCOMPARE(ReadFile(out_ + "/Huge.htm"), earlierHuge);
  QCOMPARE(ReadFile(out_ + "/Next.htm"), earlierNext);
  QCOMPARE(AllEntries(out_), (QStringList{"Huge.htm", "Next.htm", "filler"}));
  QVERIFY(mount_->FreeBytes() >= std::size_t(room));  // no unnamed part holds the space either

  // With room again, the same batch replaces both pages.
  QVERIFY(QFile::remove(out_ + "/filler"));
  form_->FinishButton->click();
  QCOMPARE(seams_->boxes.back().text, kReady);
  const QByteArray huge = ReadFile(out_ + "/Huge.htm");
  QVERIFY(huge.contains("<TITLE>Pascal source file: huge.pas</TITLE>"));
  // The last line of the source, so the page was not cut short this time.
  QVERIFY(huge.contains("'line 4000'"));
  QVERIFY(huge.endsWith("</BODY>\r\n</HTML>\r\n"));
  QVERIFY(ReadFile(out_ + "/Next.htm").contains("<B>begin</B>"));
  QCOMPARE(AllEntries(out_), (QStringList{"Huge.htm", "Next.htm"}));
}

void VtxmainTest::readErrorKeepsTheEarlierPageAndLeavesNoPart() {
  // Memory at address 0 is never mapped: reading it there fails for real.
  if (!QFileInfo::exists("/proc/self/mem")) QSKIP("needs /proc/self/mem");
  // The link can be opened like any file, but reading from its start gives EIO. The error thus
  // comes after the step that would say "Unable to open input file" and end the program.
  QVERIFY(QFile::link("/proc/self/mem", in_ + "/Mem.pas"));
  WriteFile(in_ + "/Z.pas", "begin\r\n");
  WriteFile(out_ + "/Mem.htm", "the page from before");
  PointAt(in_, out_);
  Select({"Mem.pas", "Z.pas"});
  RunToGenerating();

  form_->FinishButton->click();

  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].icon, MessageIcon::Error);
  QCOMPARE(seams_->boxes[0].text, "cannot read '" + in_ + "/Mem.pas': " + Reason(EIO));
  QVERIFY(seams_->exitCodes.empty());
  QVERIFY(form_->FinishButton->isEnabled() && !form_->running());
  QCOMPARE(ReadFile(out_ + "/Mem.htm"), QByteArray("the page from before"));
  QCOMPARE(AllEntries(out_), QStringList{"Mem.htm"});
}

void VtxmainTest::readOnlyOutputFolderIsReportedWithItsReasonAndBatchCanRunAgain() {
  // Root writes through any mode: it gets a read-only file system instead.
  const bool root = ::geteuid() == 0;
  if (root) {
    mount_ = std::make_unique<vtx::test::ScratchMount>(out_.toStdString(), 64 * 1024);
    if (!mount_->mounted()) QSKIP(mount_->reason().c_str());
  }
  WriteFile(in_ + "/A.pas", "begin\r\n");
  WriteFile(in_ + "/B.pas", "begin\r\n");
  WriteFile(out_ + "/A.htm", "the page from before");
  if (root) {
    QVERIFY(mount_->RemountReadOnly());
  } else {
    // Without write permission on the folder no new file can be made in it, while A.htm can still
    // be read for the comparison below.
    QVERIFY(QFile::setPermissions(out_, QFile::ReadOwner | QFile::ExeOwner));
  }
  PointAt(in_, out_);
  Select({"A.pas", "B.pas"});
  RunToGenerating();

  form_->FinishButton->click();

  // The same message, with its reason, as when the folder refuses a later
  // write: the window stays for another try.
  if (root) {
    QVERIFY(mount_->RemountWritable());
  } else {
    QFile::setPermissions(out_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // The checks wait until the folder can be written again. A failed check returns at once, and a
  // folder still without write permission would keep temp_ from being cleared away.
  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].caption, QStringLiteral("Error"));
  // The two set-ups give different reasons: a read-only file system says EROFS, a folder without
  // write permission EACCES.
  QCOMPARE(seams_->boxes[0].text, "cannot write '" + out_ + "/A.htm': " + Reason(root ? EROFS : EACCES));
  QVERIFY(seams_->exitCodes.empty());
  QVERIFY(form_->isVisible() && !form_->running() && form_->FinishButton->isEnabled());
  QCOMPARE(ReadFile(out_ + "/A.htm"), QByteArray("the page from before"));
  QCOMPARE(AllEntries(out_), QStringList{"A.htm"});

  form_->FinishButton->click();
  QCOMPARE(seams_->boxes.back().text, kReady);
  QCOMPARE(AllEntries(out_), (QStringList{"A.htm", "B.htm"}));
}

void VtxmainTest::startsWithTheFocusOnTheFileList() {
  // Retried for a while instead of compared once, because the window becomes active, and with it
  // the focus widget is set, only after further events have come in.
  QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form_->InputFileList));
}

void VtxmainTest::html5PagesAreVelltextsPagesAndTheChoiceIsKept_data() {
  QTest::addColumn<bool>("header");
  QTest::addColumn<bool>("footer");
  QTest::newRow("header and footer") << true << true;
  QTest::newRow("neither") << false << false;
}

void VtxmainTest::html5PagesAreVelltextsPagesAndTheChoiceIsKept() {
  QFETCH(bool, header);
  QFETCH(bool, footer);
  // UTF-8 text, a Windows code page and a source read in Free Pascal's mode.
  WriteFile(in_ + "/Names.pas", "unit Names; { Vojt\xC4\x9B" "ch \xC4\x8Cih\xC3\xA1k }\r\ninterface\r\nend.\r\n");
  // The byte E9 followed by a space is not valid UTF-8, so this source can only be read as text of
  // a single-byte code page.
  WriteFile(in_ + "/Old.pas", "{ caf\xE9 } begin end.\n");
  // Where comments nest, this one ends at the second closing brace; where they do not, it ends at
  // the first, and "comment" would count as code. The lines end in a bare LF, and the last has no
  // line end at all.
  WriteFile(in_ + "/Nested.inc", "{ a { nested } comment } begin\nend.");
  // The html5 name keeps the source's extension, Names.pas.html, so it cannot meet the classic
  // Names.htm in the same folder.
  WriteFile(out_ + "/Names.htm", "the classic page stays");
  PointAt(in_, out_);
  Select({"Names.pas", "Old.pas", "Nested.inc"});
  form_->NextButton->click();
  QVERIFY(form_->SetTags->isEnabled());
  form_->Page->Html5->click();
  QVERIFY(!form_->SetTags->isEnabled());
  form_->UseHeader->setChecked(header);
  form_->UseFooter->setChecked(footer);
  form_->NextButton->click();
  form_->FinishButton->click();

  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].text, kReady);
  QCOMPARE(AllEntries(out_), (QStringList{"Names.htm", "Names.pas.html", "Nested.inc.html", "Old.pas.html"}));
  QCOMPARE(ReadFile(out_ + "/Names.htm"), QByteArray("the classic page stays"));
  std::string options;
  // The leading space is needed: RunVelltextStdout takes everything up to the first space as the
  // program's path and the rest as its options.
  if (!header) options += " --no-header";
  if (!footer) options += " --no-footer";
  for (const char* name : {"Names.pas", "Old.pas", "Nested.inc"}) {
    std::string expected;
    std::string command;
    // The program runs inside in_ and gets the bare file name, so no folder of this test can find
    // its way into the page it writes.
    QVERIFY2(vtx::testing::RunVelltextStdout(VELLTEXT_PROGRAM + options, in_.toStdString(), name, expected, command),
             command.c_str());
    QVERIFY(ReadFile(out_ + "/" + name + ".html").toStdString() == expected);
  }
  // The literal is split after \x9B because the "c" that follows is a hex digit and would
  // otherwise be read as part of the escape.
  QVERIFY(ReadFile(out_ + "/Names.pas.html").contains("Vojt\xC4\x9B" "ch \xC4\x8Cih\xC3\xA1k"));

  // The next start offers the html5 page again.
  TVelltextForm again;
  // The format was kept when the batch began, and the new form reads it in FormCreate. While this
  // second form lives, VelltextForm points at it, and its destructor leaves the pointer null; a
  // batch of form_ after that would no longer show line numbers.
  QVERIFY(again.Page->Html5->isChecked());
  QVERIFY(!again.SetTags->isEnabled());
}

void VtxmainTest::typeAheadStartsAfreshInADirectoryJustOpened() {
  // Both bravo and rose are needed: a stale "br" would find the first, a fresh "r" the second. The
  // keys are sent without a pause, within the time in which an item view joins typed letters into
  // one search.
  for (const char* dir : {"beta", "beta/bravo", "beta/rose", "zulu"}) QVERIFY(QDir(in_).mkpath(QString::fromLatin1(dir)));
  form_->InputDirectory->setDirectory(in_);
  form_->InputDirectory->setFocus();
  // "b" finds beta, Enter opens it, and "r" typed at once means rose: a
  // search carried over from the directory before would read "br" and land
  // on bravo.
  QTest::keyClick(form_->InputDirectory, Qt::Key_B);
  QCOMPARE(form_->InputDirectory->currentItem()->text(), QStringLiteral("beta"));
  QTest::keyClick(form_->InputDirectory, Qt::Key_Return);
  QCOMPARE(form_->InputDirectory->directory(), in_ + "/beta");
  QTest::keyClick(form_->InputDirectory, Qt::Key_R);
  QCOMPARE(form_->InputDirectory->currentItem()->text(), QStringLiteral("rose"));
  QTest::keyClick(form_->InputDirectory, Qt::Key_Return);
  QCOMPARE(form_->InputDirectory->directory(), in_ + "/beta/rose");
}

void VtxmainTest::aLongPathGivesWayInTheMiddleSoThatTheFileNameShows() {
  // Three folder names of 60 letters add 183 characters with their slashes, far more than fits the
  // label, which is 441 pixels wide. Each name alone stays within the usual limit of 255 bytes.
  const QString deep = in_ + "/" + QString(60, 'f') + "/" + QString(60, 'g') + "/" + QString(60, 'h');
  QVERIFY(QDir().mkpath(deep));
  WriteFile(deep + "/Deepest.pas", "begin\r\n");
  PointAt(deep, out_);
  Select({"Deepest.pas"});
  RunToGenerating();
  form_->FinishButton->click();
  QCOMPARE(seams_->boxes.back().text, kReady);
  const QString shown = form_->CurrentFile->text();
  QVERIFY2(shown.endsWith(QStringLiteral("/Deepest.pas")), qPrintable(shown));
  // U+2026 is the ellipsis that stands for the part taken out.
  QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
  QVERIFY(form_->CurrentFile->fontMetrics().horizontalAdvance(shown) <= form_->CurrentFile->width());
  QVERIFY(form_->CurrentFile->geometry().right() < form_->GroupBox1->width());
  // The tool tip still gives the full path that the label has no room for.
  QCOMPARE(form_->CurrentFile->toolTip(), deep + "/Deepest.pas");
}

void VtxmainTest::pageNameHeldByALinkOrSpecialFileIsReplaced_data() {
  QTest::addColumn<QString>("holder");
  for (const char* holder : {"read-only page", "link to another file", "dangling link", "link to a directory",
                             "named pipe"}) {
    QTest::newRow(holder) << QString::fromLatin1(holder);
  }
}

void VtxmainTest::pageNameHeldByALinkOrSpecialFileIsReplaced() {
  QFETCH(QString, holder);
  const QString page = out_ + "/A.htm";
  // Lies beside out_, so a target written by mistake would not show in the listing of out_; it is
  // checked on its own at the end.
  const QString target = temp_->filePath("target");  // outside the output folder
  const QByteArray targetBytes = "what the link points to";
  if (holder == "read-only page") {
    WriteFile(page, "an old page");
    // The mode protects the content of the file, not its name: giving the name to another file
    // takes write permission on the folder.
    QVERIFY(QFile::setPermissions(page, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  } else if (holder == "link to another file") {
    WriteFile(target, targetBytes);
    QVERIFY(QFile::link(target, page));
  } else if (holder == "dangling link") {
    QVERIFY(QFile::link(target, page));
  } else if (holder == "link to a directory") {
    QVERIFY(QDir().mkpath(target));
    QVERIFY(QFile::link(target, page));
  } else {
    // Opening a pipe for writing waits for a reader, and there is none, so a batch that opened the
    // name itself would hang here.
    QCOMPARE(::mkfifo(page.toLocal8Bit().constData(), 0666), 0);
  }
  WriteFile(in_ + "/A.pas", "unit A;\r\n");
  PointAt(in_, out_);
  Select({"A.pas"});
  RunToGenerating();

  form_->FinishButton->click();

  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].text, kReady);
  const QFileInfo info(page);
  // isFile() follows links and would be true for a link to a file as well; the second check makes
  // sure that the name is now a file of its own.
  QVERIFY(info.isFile() && !info.isSymLink());
  const QByteArray written = ReadFile(page);
  QVERIFY(written.contains("<B>unit</B> A;\r\n"));
  QVERIFY(written.endsWith("</BODY>\r\n</HTML>\r\n"));
  QCOMPARE(AllEntries(out_), QStringList{"A.htm"});
  // What a link pointed to is never written.
  if (holder == "link to another file") QCOMPARE(ReadFile(target), targetBytes);
  // Writing through the dangling link would have created its target.
  if (holder == "dangling link") QVERIFY(!QFileInfo::exists(target));
  if (holder == "link to a directory") QVERIFY(QDir(target).isEmpty());
}

void VtxmainTest::leftoverOfAKilledRunIsRemovedByTheNextBatch() {
  // A process that is surely gone: a child that has ended and been reaped.
  const pid_t child = ::fork();
  // _exit() ends the child at once, without running exit handlers or flushing buffers it shares by
  // copy with the test program.
  if (child == 0) ::_exit(0);
  QVERIFY(child > 0);
  // Waiting also reaps the child. Until then its process number would still exist, and the
  // leftover below would look like the work of a live run.
  QCOMPARE(::waitpid(child, nullptr, 0), child);
  const QString dead = QString::number(child);
  const QString alive = QString::number(::getpid());
  // The name is a dot, the page's name, the number of the process that wrote it and a counter. The
  // three files differ in what counts: this one is a page of a dead process, the next a page of a
  // live one, and the last belongs to a dead process but is no page.
  WriteFile(out_ + "/.A.htm." + dead + "-0", "half a page");
  WriteFile(out_ + "/.B.htm." + alive + "-7", "a page this run is writing");
  WriteFile(out_ + "/.notes." + dead + "-0", "not a page");
  WriteFile(in_ + "/A.pas", "begin\r\n");
  PointAt(in_, out_);
  Select({"A.pas"});
  RunToGenerating();

  form_->FinishButton->click();

  QCOMPARE(seams_->boxes.back().text, kReady);
  QCOMPARE(AllEntries(out_), (QStringList{".B.htm." + alive + "-7", ".notes." + dead + "-0", "A.htm"}));
}

void VtxmainTest::errorEscapingAnEventIsShownAndProgramGoesOn() {
  Thrower thrower;
  QEvent event(QEvent::User);
  // The event passes through the application object, whose handling catches what the receiver
  // throws. Without that the exception would come out of this call and end the test.
  QCoreApplication::sendEvent(&thrower, &event);
  QCOMPARE(seams_->boxes.size(), std::size_t{1});
  QCOMPARE(seams_->boxes[0].icon, MessageIcon::Error);
  QCOMPARE(seams_->boxes[0].caption, QStringLiteral("Error"));
  QCOMPARE(seams_->boxes[0].text, QStringLiteral("handler failed"));
  QVERIFY(form_->isVisible());
}

void VtxmainTest::endProgramLeavesTheEventLoopWithItsCode() {
  vtx::ui::SetExitHandler({});  // the program's own way out, not the recorder
  bool after = false;
  // The timer runs once exec() below has started the event loop, since there must be a loop for
  // EndProgram to leave.
  QTimer::singleShot(0, form_.get(), vtx::ui::Guarded(form_.get(), [&] {
    vtx::ui::EndProgram(3);
    after = true;
  }));
  QCOMPARE(QCoreApplication::exec(), 3);
  // EndProgram does not return to its caller, so code after a call to it, such as the rest of
  // ConvertFile, is not run.
  QVERIFY(!after);
  // Leaving through EndProgram is not an error: the guard around the handler must let it pass
  // without a box.
  QVERIFY(seams_->boxes.empty());
}

void VtxmainTest::tagDialogChangesTheNextConversion() {
  WriteFile(in_ + "/u.pas", "begin\r\n");
  PointAt(in_, out_);
  Select({"u.pas"});
  form_->NextButton->click();

  bool sawDialog = false;
  // Set up before the click because SetTagsClick stays in the dialog's own event loop until the
  // dialog ends. The timer fires inside that loop, when the dialog is the active modal widget.
  QTimer::singleShot(0, form_.get(), [&] {
    auto* dialog = qobject_cast<TEditHTMLTags*>(QApplication::activeModalWidget());
    if (!dialog) return;
    sawDialog = true;
    dialog->findChild<QLineEdit*>("KWStart")->setText("<STRONG>");
    dialog->findChild<QLineEdit*>("KWEnd")->setText("</STRONG>");
    // Stores the fields and ends the dialog; without it the click on SetTags would never return.
    dialog->findChild<QPushButton*>("Button1")->click();
  });
  form_->SetTags->click();
  QVERIFY(sawDialog);
  // The dialog wrote through its reference into the module's tag texts, so the change outlives the
  // dialog and holds for the pages that follow.
  QCOMPARE(vtx::ModuleTags().KWStart.view(), std::string_view("<STRONG>"));

  form_->NextButton->click();
  form_->FinishButton->click();
  QVERIFY(ReadFile(out_ + "/u.htm").contains("<STRONG>begin</STRONG>\r\n"));
}

void VtxmainTest::homePageLinkOpensTheUrl() {
  const QUrl home(QString::fromUtf8(vtx::kHomePageUrl.data(), qsizetype(vtx::kHomePageUrl.size())));
  QCOMPARE(form_->Label8->text(), home.toString());
  // Links of this scheme now go to openUrl() and no browser is started.
  QDesktopServices::setUrlHandler(home.scheme(), this, "openUrl");
  // Goes to the page directly, since Next would ask for a selected file. The label must be on the
  // page shown to be clicked.
  form_->Wizard->setCurrentIndex(kGenerating);
  QTest::mouseClick(form_->Label8, Qt::LeftButton);
  // Taken back before the checks, because a failed check returns at once and would leave the
  // handler pointing at this test for the rest of the run.
  QDesktopServices::unsetUrlHandler(home.scheme());
  QCOMPARE(openedUrls_, QList<QUrl>{home});
  QCOMPARE(form_->Label8->cursor().shape(), Qt::UpArrowCursor);
  QVERIFY(seams_->boxes.empty());
}

int main(int argc, char** argv) {
  // Comes first so that settings are redirected before anything can read or write them, and lasts
  // until after the application is gone, since objects are destroyed in reverse order.
  const vtx::testing::PrivateSettingsHome settings;
  // The program's own application class instead of a plain QApplication: the test of an error
  // escaping an event depends on how it delivers events.
  vtx::ui::WizardApplication app(argc, argv);
  VtxmainTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "Vtxmain_test.moc"
