#include "addin/HTMLProg.h"

#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "wizard/form_font.h"

namespace {

QFrame* MakePanel(const char* name, int left, int top, int width, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setGeometry(left, top, width, 19);
  return panel;
}

QLabel* MakeLabel(const char* name, const char* text, int left, QWidget* panel) {
  auto* label = new QLabel(QString::fromLatin1(text), panel);
  label->setObjectName(QString::fromLatin1(name));
  label->move(left, 2);
  label->resize(panel->width() - left - 2, 15);
  return label;
}

QString FromText(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TProgressForm::TProgressForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("ProgressForm"));
  setWindowTitle(QStringLiteral("Converting to HTML ..."));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFont(vtx::ui::FormFont());
  setModal(false);
  setFixedSize(464, 89);

  Panel1 = MakePanel("Panel1", 8, 8, 449, this);
  Label1 = MakeLabel("Label1", "Current filename:", 8, Panel1);
  Label1->resize(84, 15);
  CurFileName = MakeLabel("CurFileName", "CurFileName", 94, Panel1);
  Panel2 = MakePanel("Panel2", 8, 32, 233, this);
  Label2 = MakeLabel("Label2", "Current line:", 8, Panel2);
  Label2->resize(68, 15);
  CurLine = MakeLabel("CurLine", "CurLine", 78, Panel2);
  Panel3 = MakePanel("Panel3", 248, 32, 209, this);
  Label4 = MakeLabel("Label4", "Total lines:", 8, Panel3);
  Label4->resize(60, 15);
  CurTotal = MakeLabel("CurTotal", "CurTotal", 70, Panel3);

  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setGeometry(200, 60, 75, 25);
  connect(CancelButton, &QPushButton::clicked, this, &TProgressForm::CancelButtonClick);
}

void TProgressForm::ShowModeless() {
  // Over the IDE's window, where the user is looking, and ready for Esc.
  if (const QWidget* owner = parentWidget()) {
    vtx::ui::CentreOver(*this, *owner);
  } else {
    vtx::ui::CentreOnScreen(*this);
  }
  show();
  raise();
  activateWindow();
}

void TProgressForm::SetCurFileName(const std::string& text) {
  vtx::ui::ShowPath(*CurFileName, QFile::decodeName(text.c_str()));
}
void TProgressForm::SetCurLine(const std::string& text) { CurLine->setText(FromText(text)); }
void TProgressForm::SetCurTotal(const std::string& text) { CurTotal->setText(FromText(text)); }
void TProgressForm::SetButtonCaption(const std::string& caption) { CancelButton->setText(FromText(caption)); }

void TProgressForm::CancelButtonClick() {
  close();
  Cancelled = true;
}

void TProgressForm::reject() { close(); }

void TProgressForm::OwnerGone() {
  hide();
  Cancelled = true;
  setParent(nullptr, windowFlags());
}

void TProgressForm::closeEvent(QCloseEvent* event) { FormCloseQuery(event); }

void TProgressForm::FormCloseQuery(QCloseEvent* event) {
  Cancelled = true;
  event->accept();
}
