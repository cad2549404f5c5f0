#include "wizard/Vtxmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QUrl>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "engine/html5_file.h"
#include "engine/page_file.h"
#include "engine/page_source.h"
#include "engine/settings.h"
#include "engine/velltext.h"
#include "wizard/EditHTMLTags.h"
#include "wizard/desktop_settings.h"
#include "wizard/directory_tree.h"
#include "wizard/drive_list.h"
#include "wizard/file_list.h"
#include "wizard/form_font.h"
#include "wizard/link_label.h"
#include "wizard/message_box.h"
#include "wizard/page_choice.h"
#include "wizard/program_exit.h"
#include "wizard/wizard_application.h"

TVelltextForm* VelltextForm = nullptr;

namespace {

constexpr int kClientWidth = 473;
// The page stack takes the upper 241 pixels. The buttons start at 246 and are 27 high, so they end
// at 273, inside the 279.
constexpr int kClientHeight = 279;

// Description and mask of each filter, in list order, "|" between them.
constexpr const char* kFilter =
    "All Source (*.pas;*.dpr;*.inc;*.dpk)|*.pas;*.dpr;*.inc;*.dpk|"
    "Pascal files (*.pas)|*.pas|"
    "Delphi projects (*.dpr)|*.dpr|"
    "Delphi package source (*.dpk)|*.dpk|"
    "Include files (*.inc)|*.inc|"
    "All files (*.*)|*.*";

const QString kErrorCaption = QStringLiteral("Error");

// The wizard's own set of kept settings.
vtx::ui::DesktopSettings Kept() { return vtx::ui::DesktopSettings(QStringLiteral("vtxwizard")); }

// Paths travel as the bytes the file system stores.
std::string ToPath(const QString& text) { return QFile::encodeName(text).toStdString(); }
QString FromPath(std::string_view path) {
  // The length is passed along because a string_view need not end in a zero byte.
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

void ShowError(QWidget* parent, const QString& text) {
  vtx::ui::ShowMessage(parent, vtx::ui::MessageIcon::Error, kErrorCaption, text);
}

// The label is as large as this first text. Whoever changes the text later has to call adjustSize
// again, as the batch does for CurrentFile and LineNr.
QLabel* MakeLabel(const QString& text, QWidget* parent, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// A width of 177 with text that needs 190 gives a label 190 wide, while text that needs 150 leaves
// it at 177. The height stays as given.
QLabel* MakeFixedLabel(const QString& text, QWidget* parent, int left, int top, int width,
                       int height) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A stand-in font wider than the one the window was drawn for must not
  // clip the caption: such a label grows to its text, never shrinks.
  label->setGeometry(left, top, std::max(width, label->sizeHint().width()), height);
  return label;
}

// The window's own icon: a white page with a green "V".
QIcon MakeIcon() {
  QPixmap pixmap(32, 32);
  // A new pixmap has undefined contents, so it is cleared before the page is drawn; the area
  // around the page stays transparent.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::white);
  painter.drawRect(5, 1, 22, 29);
  painter.setPen(QPen(QColor(0, 128, 0), 4));
  // The two strokes meet at (16, 24), which makes the point of the "V".
  painter.drawLine(10, 8, 16, 24);
  painter.drawLine(16, 24, 22, 8);
  return QIcon(pixmap);
}

}  // namespace

TVelltextForm::TVelltextForm(QWidget* parent) : QDialog(parent) {
  VelltextForm = this;
  setObjectName(QStringLiteral("VelltextForm"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(vtx::ui::FormFont());
  QPalette black = palette();
  black.setColor(QPalette::WindowText, Qt::black);
  setPalette(black);
  setWindowIcon(MakeIcon());

  Wizard = new QStackedWidget(this);
  Wizard->setObjectName(QStringLiteral("Wizard"));
  Wizard->setGeometry(0, 0, kClientWidth, 241);
  const char* pageNames[] = {"Input", "Output", "Generating"};
  QWidget* pages[3];
  for (int i = 0; i < 3; ++i) {
    pages[i] = new QWidget(Wizard);
    pages[i]->setObjectName(QString::fromLatin1(pageNames[i]));
    Wizard->addWidget(pages[i]);
  }

  auto makeButton = [this](const char* name, const QString& caption, int left) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 246, 81, 27);
    return button;
  };
  BackButton = makeButton("BackButton", QStringLiteral("< &Back"), 176);
  BackButton->setEnabled(false);
  NextButton = makeButton("NextButton", QStringLiteral("&Next >"), 264);
  NextButton->setDefault(true);
  CancelButton = makeButton("CancelButton", QStringLiteral("Cancel"), 384);
  FinishButton = makeButton("FinishButton", QStringLiteral("&Finish"), 264);
  FinishButton->hide();

  BuildInputPage(pages[0]);
  BuildOutputPage(pages[1]);
  BuildGeneratingPage(pages[2]);

  // Tab order: the controls of the page shown, then the four buttons.
  QWidget* chain[] = {InputFileList, FilterComboBox, InputDrive,  InputDirectory,
                      OutputDirectory, OutputDrive,  UseHeader,   UseFooter,
                      SetTags,         Page->Classic, Page->Html5, BackButton,
                      NextButton,      CancelButton, FinishButton};
  for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);

  connect(CancelButton, &QPushButton::clicked, this, vtx::ui::Guarded(this, [this] { CancelButtonClick(); }));
  connect(BackButton, &QPushButton::clicked, this, vtx::ui::Guarded(this, [this] { BackButtonClick(); }));
  connect(NextButton, &QPushButton::clicked, this, vtx::ui::Guarded(this, [this] { NextButtonClick(); }));
  connect(FinishButton, &QPushButton::clicked, this, vtx::ui::Guarded(this, [this] { FinishButtonClick(); }));
  connect(OutputDrive, &DriveList::driveChanged, this, vtx::ui::Guarded(this, [this] { OutputDriveChange(); }));
  connect(InputDrive, &DriveList::driveChanged, this, vtx::ui::Guarded(this, [this] { InputDriveChange(); }));
  connect(Label8, &LinkLabel::clicked, this, vtx::ui::Guarded(this, [this] { Label8Click(); }));
  connect(SetTags, &QPushButton::clicked, this, vtx::ui::Guarded(this, [this] { SetTagsClick(); }));

  FormCreate();
}

TVelltextForm::~TVelltextForm() {
  // The pointer is cleared only if it still means this form, so destroying an older form does not
  // cut off a newer one.
  if (VelltextForm == this) VelltextForm = nullptr;
}

void TVelltextForm::BuildInputPage(QWidget* page) {
  Label1 = MakeFixedLabel(QStringLiteral("Please specify your input files ..."), page, 8, 13, 177, 17);
  Label1->setObjectName(QStringLiteral("Label1"));

  InputFileList = new FileListBox(page);
  InputFileList->setObjectName(QStringLiteral("InputFileList"));
  InputFileList->setGeometry(8, 32, 190, 177);
  InputFileList->setItemHeight(13);
  InputFileList->setMask(QStringLiteral("*.pas;*.dpr;*.inc;*.dpk"));

  FilterComboBox = new QComboBox(page);
  FilterComboBox->setObjectName(QStringLiteral("FilterComboBox"));
  FilterComboBox->setGeometry(8, 216, 190, 21);
  const QStringList parts = QString::fromLatin1(kFilter).split(QLatin1Char('|'));
  // Even parts are descriptions and odd parts are masks, so the 12 parts give six entries, each
  // with its mask as item data. The i + 1 test leaves out a description without a mask.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) FilterComboBox->addItem(parts[i], parts[i + 1]);

  InputDrive = new DriveList(page);
  InputDrive->setObjectName(QStringLiteral("InputDrive"));
  InputDrive->setGeometry(208, 216, 190, 19);

  InputDirectory = new DirectoryTree(page);
  InputDirectory->setObjectName(QStringLiteral("InputDirectory"));
  InputDirectory->setGeometry(208, 32, 190, 177);
  InputDirectory->setItemHeight(16);
  // The connection below reports later changes only, so the list is given the starting directory
  // by hand.
  InputFileList->setDirectory(InputDirectory->directory());

  // The links: the filter sets the list's mask, the tree its directory.
  connect(FilterComboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The connection is made after the entries are added, because adding the first one already
    // changes the current index.
    InputFileList->setMask(FilterComboBox->itemData(index).toString());
  });
  connect(InputDirectory, &DirectoryTree::directoryChanged, InputFileList,
          &FileListBox::setDirectory);
}

void TVelltextForm::BuildOutputPage(QWidget* page) {
  Label2 = MakeFixedLabel(QStringLiteral("Please specify your output directory"), page, 8, 13, 193, 25);
  Label2->setObjectName(QStringLiteral("Label2"));

  OutputDirectory = new DirectoryTree(page);
  OutputDirectory->setObjectName(QStringLiteral("OutputDirectory"));
  OutputDirectory->setGeometry(8, 32, 190, 177);
  OutputDirectory->setItemHeight(16);

  OutputDrive = new DriveList(page);
  OutputDrive->setObjectName(QStringLiteral("OutputDrive"));
  OutputDrive->setGeometry(8, 216, 190, 19);

  OptionsGroup = new QGroupBox(QStringLiteral(" Customize output format "), page);
  OptionsGroup->setObjectName(QStringLiteral("OptionsGroup"));
  OptionsGroup->setGeometry(208, 32, 257, 113);

  UseHeader = new QCheckBox(QStringLiteral("Include the standard header (filename)"), OptionsGroup);
  UseHeader->setObjectName(QStringLiteral("UseHeader"));
  UseHeader->setGeometry(8, 16, 241, 25);
  UseHeader->setChecked(true);
  UseFooter =
      new QCheckBox(QStringLiteral("Include the standard footer (copyright notice)"), OptionsGroup);
  UseFooter->setObjectName(QStringLiteral("UseFooter"));
  UseFooter->setGeometry(8, 40, 241, 17);
  UseFooter->setChecked(true);

  SetTags = new QPushButton(QStringLiteral("Customize HTML tags"), OptionsGroup);
  SetTags->setObjectName(QStringLiteral("SetTags"));
  SetTags->setGeometry(120, 80, 129, 25);

  // The tag texts are the classic page's: the html5 page has none.
  Page = new PageChoice(false, page);
  Page->setGeometry(208, 152, 257, 57);
  connect(Page, &PageChoice::formatChanged, this,
          [this](vtx::PageFormat format) { SetTags->setEnabled(format == vtx::PageFormat::kClassic); });
}

void TVelltextForm::BuildGeneratingPage(QWidget* page) {
  Label3 = MakeFixedLabel(QStringLiteral("Press the Finish button to start the conversion process "),
                          page, 16, 24, 289, 25);
  Label3->setObjectName(QStringLiteral("Label3"));

  GroupBox1 = new QGroupBox(QStringLiteral(" Current filename "), page);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 48, 457, 41);
  CurrentFile = MakeLabel(QStringLiteral("..."), GroupBox1, 8, 19);
  CurrentFile->setObjectName(QStringLiteral("CurrentFile"));
  // The box's width, so that a long path gives way in its middle.
  CurrentFile->resize(GroupBox1->width() - 16, CurrentFile->height());

  GroupBox2 = new QGroupBox(QStringLiteral(" Progress "), page);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  GroupBox2->setGeometry(8, 96, 457, 41);
  Label4 = MakeFixedLabel(QStringLiteral("Converting line number: "), GroupBox2, 8, 19, 129, 17);
  Label4->setObjectName(QStringLiteral("Label4"));
  LineNr = MakeLabel(QStringLiteral("0"), GroupBox2, 160, 19);
  LineNr->setObjectName(QStringLiteral("LineNr"));

  Label6 = MakeLabel(
      QStringLiteral("For more information about Velltext, or to find the latest version,"), page, 80,
      155);
  Label6->setObjectName(QStringLiteral("Label6"));
  Label7 = MakeLabel(QStringLiteral(" take a look at the Velltext homepage: "), page, 64, 170);
  Label7->setObjectName(QStringLiteral("Label7"));
  Label8 = new LinkLabel(QString::fromUtf8(vtx::kHomePageUrl.data(),
                                           static_cast<qsizetype>(vtx::kHomePageUrl.size())),
                         page);
  Label8->setObjectName(QStringLiteral("Label8"));
  // The link ends the sentence of Label7: it stands right after it (at 269
  // with the font the window was drawn for), whatever font stands in.
  Label8->move(Label7->geometry().right() + 1, 170);
  Label8->adjustSize();

  Label5 = MakeFixedLabel(
      QStringLiteral("Velltext is written by the MENVO team. Copyright \u00A9 MENVO, all rights reserved."),
      page, 0, 221, kClientWidth, 18);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

void TVelltextForm::FormCreate() {
  Wizard->setCurrentIndex(0);
  InputFileList->setMask(FilterComboBox->currentData().toString());
  setWindowTitle(QStringLiteral("Velltext conversion assistent version 2.2 "));
  Page->setFormat(Kept().Format());
}

// Closing a visible QDialog goes through reject(), so a running batch can refuse it.
void TVelltextForm::CancelButtonClick() { close(); }

// From page 2 this goes to 1 and leaves Back enabled; from page 1 it goes to 0 and disables it.
// NextButton can be brought back without a test, since no page reached by going back is the last
// one.
void TVelltextForm::BackButtonClick() {
  if (Wizard->currentIndex() > 0) Wizard->setCurrentIndex(Wizard->currentIndex() - 1);
  if (Wizard->currentIndex() == 0) BackButton->setEnabled(false);
  ShowFinish(false);
}

void TVelltextForm::NextButtonClick() {
  const int last = Wizard->count() - 1;
  if (Wizard->currentIndex() < last) {
    // Checked on each step forward, not just on the first page.
    if (InputFileList->selectedItems().isEmpty()) {
      ShowError(this, QStringLiteral("You should select at least 1 input file!"));
    } else {
      Wizard->setCurrentIndex(Wizard->currentIndex() + 1);
      BackButton->setEnabled(true);
    }
  }
  // Tested after the move, so the step from page 1 to page 2 swaps the buttons at once.
  if (Wizard->currentIndex() == last) ShowFinish(true);
}

void TVelltextForm::ShowFinish(bool finish) {
  // The button shown is the one that answers Enter.
  NextButton->setVisible(!finish);
  FinishButton->setVisible(finish);
  (finish ? FinishButton : NextButton)->setDefault(true);
}

// All four get the same state. That suits the end of a failed batch too, because a batch starts on
// the last page, where Back is enabled.
void TVelltextForm::SetButtonsEnabled(bool enabled) {
  for (QPushButton* button : {FinishButton, BackButton, NextButton, CancelButton}) {
    button->setEnabled(enabled);
  }
}

void TVelltextForm::FinishButtonClick() {
  SetButtonsEnabled(false);
  running_ = true;
  const vtx::PageFormat format = Page->format();
  Kept().SetFormat(format);
  try {
    // A run killed while it put a page in place leaves the page under a
    // temporary name in the output folder; the next batch takes it away.
    vtx::RemoveLeftoverPages(ToPath(OutputDirectory->directory()));
    const int count = InputFileList->count();
    for (int i = 0; i < count; ++i) {
      QListWidgetItem* entry = InputFileList->item(i);
      if (!entry || !entry->isSelected()) continue;
      const std::string inputPath =
          vtx::JoinDirectory(ToPath(InputFileList->directory()), ToPath(entry->text()));
      vtx::ui::ShowPath(*CurrentFile, FromPath(inputPath));
      QCoreApplication::processEvents();
      const std::string pageName = format == vtx::PageFormat::kHtml5
                                       ? vtx::Html5PageName(vtx::FileNamePart(inputPath))
                                       : std::string(vtx::FileNamePart(vtx::ChangeExtension(inputPath, ".htm")));
      const std::string outputPath = vtx::JoinDirectory(ToPath(OutputDirectory->directory()), pageName);
      ConvertFile(inputPath, outputPath);
    }
    vtx::ui::ShowMessage(this, vtx::ui::MessageIcon::Information, QStringLiteral("Information"),
                         QStringLiteral("Ready, all files are converted!"));
  } catch (...) {
    running_ = false;
    SetButtonsEnabled(true);
    throw;
  }
  running_ = false;
  close();
}

void TVelltextForm::ConvertFile(const std::string& InputPath, const std::string& OutputPath) {
  // The input is opened first: an input that cannot be read must not cost
  // the page that is already there. The html5 page reads it decoded to
  // UTF-8, as velltext does.
  vtx::PageSource input(Page->format(), vtx::kSmallBufferSize);
  if (!input.Open(InputPath)) {
    ShowError(this, QStringLiteral("ERROR: Unable to open input file: ") + FromPath(InputPath));
    vtx::ui::EndProgram(0);
  }
  if (input.binary()) {
    throw std::runtime_error("'" + InputPath + "' is a binary file, not a Pascal source: no page was made of it");
  }
  // Putting the page in place would replace its own source.
  const std::optional<vtx::FileId> inputId = input.id();
  const std::optional<vtx::FileId> outputId = vtx::FileIdOf(OutputPath);
  if (inputId && outputId && *inputId == *outputId) {
    ShowError(this, QStringLiteral("ERROR: Output file is the input file itself: ") +
                        FromPath(OutputPath));
    vtx::ui::EndProgram(0);
  }
  // The page is written beside the old one, as a file without a name, and
  // takes the name only once it is complete: a conversion that fails costs
  // neither the page that was there nor leaves part of one. Whatever holds
  // the name is replaced, a link itself and not what it points to; only a
  // directory cannot be, and is said at once instead of after converting.
  if (vtx::IsDirectoryName(OutputPath)) {
    ShowError(this, QStringLiteral("ERROR: Unable to open output file: ") + FromPath(OutputPath));
    vtx::ui::EndProgram(0);
  }
  // A folder that refuses the page says so as a failed write does, with
  // the reason, whether it refuses the page's first byte or a later one:
  // the window stays, for another try once it is mended.
  vtx::PageFile page;
  if (const std::error_code ec = page.Open(OutputPath)) throw vtx::IoError("write", OutputPath, ec.value());
  vtx::TextOutput output(vtx::kSmallBufferSize);
  try {
    output.AttachDescriptor(page.fd(), OutputPath);
    bool stop = false;
    const std::string title(vtx::FileNamePart(InputPath));
    const vtx::PageOptions options{UseHeader->isChecked(), UseFooter->isChecked()};
    input.Convert(output, UpdateLineNr, title, stop, options);
    input.Close();
    output.Close();  // writes the rest; the descriptor stays the page's
  } catch (...) {
    output.Discard();  // the unnamed file goes with page
    throw;
  }
  // Failing here, page removes its file.
  if (const std::error_code ec = page.PutInPlace()) throw vtx::IoError("write", OutputPath, ec.value());
}

// The tree then reports its new directory, and through that signal InputFileList follows.
void TVelltextForm::InputDriveChange() { InputDirectory->setDrive(InputDrive->drive()); }

void TVelltextForm::OutputDriveChange() { OutputDirectory->setDrive(OutputDrive->drive()); }

void TVelltextForm::Label8Click() {
  QDesktopServices::openUrl(QUrl(Label8->text()));  // a browser that fails to start says so itself
}

void TVelltextForm::SetTagsClick() {
  // The dialog edits the module's shared tags, so a change applies to later conversions as well.
  TEditHTMLTags dialog(vtx::ModuleTags(), this);
  dialog.exec();
}

void TVelltextForm::FormCloseQuery(bool& canClose) { canClose = !running_; }

void TVelltextForm::reject() {
  bool canClose = true;
  FormCloseQuery(canClose);
  // If this is skipped the dialog stays visible, and QDialog then ignores the close event, so
  // close() returns false.
  if (canClose) QDialog::reject();
}

void TVelltextForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  vtx::ui::CentreOnScreen(*this);
  // The first thing to do is to pick files: the list has the focus, not the
  // default button.
  if (!event->spontaneous() && Wizard->currentIndex() == 0) InputFileList->setFocus(Qt::OtherFocusReason);
}

void UpdateLineNr(int Index, std::string_view, std::string_view, bool& Stop) {
  Stop = false;
  // Index 7 is shown and 8 to 13 leave the label at 7, so a file's last lines may go unshown. The
  // null test lets a conversion run without a form.
  if (Index % 7 == 0 && VelltextForm) {
    VelltextForm->LineNr->setText(QString::number(Index));
    VelltextForm->LineNr->adjustSize();
    // Repaints, clicks and close requests are handled here while a file is converting.
    QCoreApplication::processEvents();
  }
}
