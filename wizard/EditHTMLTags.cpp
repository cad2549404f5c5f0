#include "wizard/EditHTMLTags.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "engine/tables.h"
#include "wizard/form_font.h"

namespace {

// The client area inside the dialog's 377 x 356 frame (4-pixel borders and a
// 19-pixel title bar).
constexpr int kClientWidth = 369;
constexpr int kClientHeight = 329;

QString FromTag(const vtx::TagText& text) {
  std::string_view view = text.view();
  return QString::fromLatin1(view.data(), static_cast<qsizetype>(view.size()));
}

vtx::TagText ToTag(const QLineEdit& field) {
  QByteArray bytes = field.text().toLatin1();
  return vtx::TagText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace

TEditHTMLTags::TEditHTMLTags(vtx::TagSet& tags, QWidget* parent)
    : QDialog(parent), tags_(tags) {
  setObjectName(QStringLiteral("EditHTMLTags"));
  setWindowTitle(QStringLiteral("Customize HTML tags"));
  setFont(vtx::ui::FormFont());
  resize(kClientWidth, kClientHeight);

  struct Group {
    const char* box;
    const char* caption;
    const char* startLabel;
    const char* endLabel;
    const char* startField;
    const char* endField;
    QLineEdit** start;
    QLineEdit** end;
  };
  const Group groups[] = {
      {"GroupBox1", " Assembler ", "Label1", "Label2", "AsmStart", "AsmEnd", &AsmStart, &AsmEnd},
      {"GroupBox2", " Comment ", "Label3", "Label4", "CommentStart", "CommentEnd", &CommentStart,
       &CommentEnd},
      {"GroupBox3", " Reserved word ", "Label5", "Label6", "KWStart", "KWEnd", &KWStart, &KWEnd},
      {"GroupBox4", " String ", "Label7", "Label8", "StrStart", "StrEnd", &StrStart, &StrEnd},
  };
  QWidget* previous = nullptr;
  int top = 8;
  for (const Group& group : groups) {
    auto* box = new QGroupBox(QString::fromLatin1(group.caption), this);
    box->setObjectName(QString::fromLatin1(group.box));
    box->setGeometry(8, top, 265, 72);
    top += 80;

    auto* startLabel = new QLabel(QStringLiteral("Start"), box);
    startLabel->setObjectName(QString::fromLatin1(group.startLabel));
    startLabel->move(9, 21);
    auto* endLabel = new QLabel(QStringLiteral("End"), box);
    endLabel->setObjectName(QString::fromLatin1(group.endLabel));
    endLabel->move(9, 46);

    *group.start = new QLineEdit(box);
    (*group.start)->setObjectName(QString::fromLatin1(group.startField));
    (*group.start)->setGeometry(40, 17, 217, 21);
    *group.end = new QLineEdit(box);
    (*group.end)->setObjectName(QString::fromLatin1(group.endField));
    (*group.end)->setGeometry(40, 42, 217, 21);
    for (QLineEdit* field : {*group.start, *group.end}) {
      field->setMaxLength(static_cast<int>(vtx::kMaxTagLength));
      if (previous) setTabOrder(previous, field);
      previous = field;
    }
  }

  Button1 = new QPushButton(QStringLiteral("O&k"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(288, 8, 75, 25);
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(288, 40, 75, 25);
  Button3 = new QPushButton(QStringLiteral("&Defaults"), this);
  Button3->setObjectName(QStringLiteral("Button3"));
  Button3->setGeometry(286, 296, 75, 25);
  setTabOrder(previous, Button1);
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Button3);

  connect(Button1, &QPushButton::clicked, this, &TEditHTMLTags::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  connect(Button3, &QPushButton::clicked, this, &TEditHTMLTags::Button3Click);

  FormCreate();
  AsmStart->setFocus();
}

void TEditHTMLTags::FormCreate() { ShowTags(tags_); }

void TEditHTMLTags::Button1Click() {
  tags_.AsmStart = ToTag(*AsmStart);
  tags_.AsmEnd = ToTag(*AsmEnd);
  tags_.CommentStart = ToTag(*CommentStart);
  tags_.CommentEnd = ToTag(*CommentEnd);
  tags_.KWStart = ToTag(*KWStart);
  tags_.KWEnd = ToTag(*KWEnd);
  tags_.StrStart = ToTag(*StrStart);
  tags_.StrEnd = ToTag(*StrEnd);
  accept();
}

void TEditHTMLTags::Button3Click() { ShowTags(vtx::TagSet{}); }

void TEditHTMLTags::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  vtx::ui::CentreOnScreen(*this);
}

void TEditHTMLTags::ShowTags(const vtx::TagSet& tags) {
  AsmStart->setText(FromTag(tags.AsmStart));
  AsmEnd->setText(FromTag(tags.AsmEnd));
  CommentStart->setText(FromTag(tags.CommentStart));
  CommentEnd->setText(FromTag(tags.CommentEnd));
  KWStart->setText(FromTag(tags.KWStart));
  KWEnd->setText(FromTag(tags.KWEnd));
  StrStart->setText(FromTag(tags.StrStart));
  StrEnd->setText(FromTag(tags.StrEnd));
}
