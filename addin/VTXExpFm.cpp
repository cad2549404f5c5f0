#include "addin/VTXExpFm.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "engine/velltext.h"
#include "wizard/EditHTMLTags.h"
#include "wizard/directory_tree.h"
#include "wizard/drive_list.h"
#include "wizard/form_font.h"

namespace {

constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;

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
  setFixedSize(471, 248);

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
  DirListBox->setDirectory(QDir::currentPath());

  DriveComboBox1 = new DriveList(this);
  DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
  DriveComboBox1->setGeometry(192, 222, 193, 19);
  connect(DriveComboBox1, &DriveList::driveChanged, DirListBox, &DirectoryTree::setDrive);

  OkButton = MakeButton("OkButton", "O&k", 8, this);
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, [this] { done(kResultOk); });
  CancelButton = MakeButton("CancelButton", "Cancel", 40, this);
  connect(CancelButton, &QPushButton::clicked, this, [this] { done(kResultCancel); });
  SettingsButton = MakeButton("SettingsButton", "&Settings", 216, this);
  connect(SettingsButton, &QPushButton::clicked, this, &TVTXExpertForm::SettingsButtonClick);

  setTabOrder(FileListbox, DirListBox);
  setTabOrder(DirListBox, DriveComboBox1);
  setTabOrder(DriveComboBox1, OkButton);
  setTabOrder(OkButton, CancelButton);
  setTabOrder(CancelButton, SettingsButton);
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

void TVTXExpertForm::SettingsButtonClick() {
  TEditHTMLTags dialog(vtx::ModuleTags(), this);
  dialog.exec();
}

void TVTXExpertForm::reject() { done(kResultCancel); }

void TVTXExpertForm::OwnerGone() {
  done(kResultCancel);
  setParent(nullptr, windowFlags());
}
