#include "addin/VTXExpFm.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "engine/velltext.h"
#include "wizard/EditHTMLTags.h"
#include "wizard/desktop_settings.h"
#include "wizard/directory_tree.h"
#include "wizard/drive_list.h"
#include "wizard/form_font.h"
#include "wizard/page_choice.h"

namespace {

constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;

// The add-in's own set of kept settings.
vtx::ui::DesktopSettings Kept() { return vtx::ui::DesktopSettings(QStringLiteral("VTXEXPRT")); }

QLabel* MakeLabel(const char* name, const char* text, int left, int top, QWidget* parent) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->adjustSize();
  label->move(left, top);
  return label;
}

QPushButton* MakeButton(const char* name, const char* text, int top, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  button->setGeometry(392, top, 75, 25);
  return button;
}

}  // namespace

TVTXExpertForm::TVTXExpertForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("VTXExpertForm"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFont(vtx::ui::FormFont());
  // The page choice takes a row below the lists.
  setFixedSize(471, 300);

  Label1 = MakeLabel("Label1", "Units in project:", 8, 8, this);
  Label2 = MakeLabel("Label2", "Output directory:", 192, 8, this);

  FileListbox = new QListWidget(this);
  FileListbox->setObjectName(QStringLiteral("FileListbox"));
  FileListbox->setGeometry(8, 24, 177, 217);
  FileListbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FileListbox->setSortingEnabled(false);

  DirListBox = new DirectoryTree(this);
  DirListBox->setObjectName(QStringLiteral("DirListBox"));
  DirListBox->setGeometry(192, 24, 193, 193);
  // The folder of the last run, while it is there; else the current one.
  DirListBox->setDirectory(QDir::currentPath());
  if (const QString kept = Kept().OutputFolder(); !kept.isEmpty()) DirListBox->setDirectory(kept);

  DriveComboBox1 = new DriveList(this);
  DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
  DriveComboBox1->setGeometry(192, 222, 193, 19);
  connect(DriveComboBox1, &DriveList::driveChanged, DirListBox, &DirectoryTree::setDrive);

  OkButton = MakeButton("OkButton", "O&k", 8, this);
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, [this] {
    vtx::ui::DesktopSettings kept = Kept();
    kept.SetOutputFolder(DirListBox->directory());
    kept.SetFormat(Page->format());
    done(kResultOk);
  });
  CancelButton = MakeButton("CancelButton", "Cancel", 40, this);
  connect(CancelButton, &QPushButton::clicked, this, [this] { done(kResultCancel); });
  SettingsButton = MakeButton("SettingsButton", "&Settings", 216, this);
  connect(SettingsButton, &QPushButton::clicked, this, &TVTXExpertForm::SettingsButtonClick);

  // The tag texts are the classic page's: the html5 page has none.
  Page = new PageChoice(true, this);
  Page->setGeometry(8, 248, 377, 45);
  connect(Page, &PageChoice::formatChanged, this,
          [this](vtx::PageFormat format) { SettingsButton->setEnabled(format == vtx::PageFormat::kClassic); });
  Page->setFormat(Kept().Format());

  setTabOrder(FileListbox, DirListBox);
  setTabOrder(DirListBox, DriveComboBox1);
  setTabOrder(DriveComboBox1, OkButton);
  setTabOrder(OkButton, CancelButton);
  setTabOrder(CancelButton, SettingsButton);
  setTabOrder(SettingsButton, Page->Classic);  // one stop: the arrows move between the two
  FileListbox->setFocus();
}

void TVTXExpertForm::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromLocal8Bit(caption.data(), static_cast<qsizetype>(caption.size())));
}

void TVTXExpertForm::AddUnitName(const std::string& unitName) {
  FileListbox->addItem(QString::fromLocal8Bit(unitName.data(), static_cast<qsizetype>(unitName.size())));
}

int TVTXExpertForm::ShowModal() {
  vtx::ui::CentreOnScreen(*this);
  FileListbox->setFocus();
  return exec();
}

int TVTXExpertForm::UnitCount() const { return FileListbox->count(); }

bool TVTXExpertForm::IsSelected(int index) const {
  const QListWidgetItem* item = FileListbox->item(index);
  return item && item->isSelected();
}

std::string TVTXExpertForm::OutputDirectory() const {
  return QFile::encodeName(DirListBox->directory()).toStdString();
}

vtx::PageFormat TVTXExpertForm::Format() const { return Page->format(); }

void TVTXExpertForm::SettingsButtonClick() {
  TEditHTMLTags dialog(vtx::ModuleTags(), this);
  dialog.exec();
}

void TVTXExpertForm::reject() { done(kResultCancel); }

void TVTXExpertForm::OwnerGone() {
  done(kResultCancel);
  setParent(nullptr, windowFlags());
}
