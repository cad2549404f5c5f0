// The Customize HTML tags dialog on Qt's offscreen platform: how each way of
// ending it treats the TagSet, and the fields' limit.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string_view>

#include "engine/tables.h"
#include "wizard/EditHTMLTags.h"

namespace {

const char* const kFields[] = {"AsmStart", "AsmEnd",  "CommentStart", "CommentEnd",
                               "KWStart",  "KWEnd",   "StrStart",     "StrEnd"};

vtx::TagSet Custom() {
  vtx::TagSet tags;
  tags.AsmStart = "<a1>";
  tags.AsmEnd = "</a1>";
  tags.CommentStart = "<c1>";
  tags.CommentEnd = "</c1>";
  tags.KWStart = "<k1>";
  tags.KWEnd = "</k1>";
  tags.StrStart = "<s1>";
  tags.StrEnd = "";
  return tags;
}

QLineEdit* Field(TEditHTMLTags& dialog, const char* name) {
  return dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
}

QPushButton* Button(TEditHTMLTags& dialog, const char* name) {
  return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}

// Types into every field, so that a dialog that stores anything shows it.
void TypeEverywhere(TEditHTMLTags& dialog) {
  for (const char* name : kFields) {
    QLineEdit* field = Field(dialog, name);
    field->setFocus();
    QTest::keyClicks(field, "<typed>");
  }
}

}  // namespace

class EditHTMLTagsTest : public QObject {
  Q_OBJECT

 private slots:
  void opensOnTheCurrentTags();
  void layoutAndCaptions();
  void cancelEscAndCloseKeepTheTags_data();
  void cancelEscAndCloseKeepTheTags();
  void okStoresEveryField();
  void enterInAFieldActsAsOk();
  void defaultsFillTheFieldsWithoutClosing();
  void fieldsTakeAtMostThirtyCharacters();
};

void EditHTMLTagsTest::opensOnTheCurrentTags() {
  vtx::TagSet tags = Custom();
  TEditHTMLTags dialog(tags);
  const vtx::TagText* texts[] = {&tags.AsmStart, &tags.AsmEnd, &tags.CommentStart, &tags.CommentEnd,
                                 &tags.KWStart,  &tags.KWEnd,  &tags.StrStart,     &tags.StrEnd};
  for (int i = 0; i < 8; ++i) {
    QCOMPARE(Field(dialog, kFields[i])->text().toStdString(), std::string(texts[i]->view()));
  }
}

void EditHTMLTagsTest::layoutAndCaptions() {
  vtx::TagSet tags;
  TEditHTMLTags dialog(tags);
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Customize HTML tags"));
  QCOMPARE(Button(dialog, "Button1")->text(), QStringLiteral("O&k"));
  QCOMPARE(Button(dialog, "Button2")->text(), QStringLiteral("Cancel"));
  QCOMPARE(Button(dialog, "Button3")->text(), QStringLiteral("&Defaults"));
  QVERIFY(Button(dialog, "Button1")->isDefault());
  QCOMPARE(Button(dialog, "Button3")->geometry(), QRect(286, 296, 75, 25));
  QCOMPARE(Field(dialog, "StrEnd")->geometry(), QRect(40, 42, 217, 21));
  QCOMPARE(Field(dialog, "StrEnd")->parentWidget()->objectName(), QStringLiteral("GroupBox4"));
  // Tab order: Start before End in each group, the groups in order, then the buttons.
  auto nextTabStop = [](QWidget* widget) {
    do widget = widget->nextInFocusChain();
    while (!(widget->focusPolicy() & Qt::TabFocus));
    return widget;
  };
  QWidget* widget = Field(dialog, "AsmStart");
  for (const char* name : kFields) {
    QCOMPARE(widget->objectName(), QString::fromLatin1(name));
    widget = nextTabStop(widget);
  }
  for (const char* name : {"Button1", "Button2", "Button3"}) {
    QCOMPARE(widget->objectName(), QString::fromLatin1(name));
    widget = nextTabStop(widget);
  }
}

void EditHTMLTagsTest::cancelEscAndCloseKeepTheTags_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Cancel") << "cancel";
  QTest::newRow("Esc") << "esc";
  QTest::newRow("close box") << "close";
  QTest::newRow("Enter on a focused Cancel") << "enter on cancel";
}

void EditHTMLTagsTest::cancelEscAndCloseKeepTheTags() {
  QFETCH(QString, how);
  vtx::TagSet tags = Custom();
  TEditHTMLTags dialog(tags);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  TypeEverywhere(dialog);
  if (how == "cancel") {
    QTest::mouseClick(Button(dialog, "Button2"), Qt::LeftButton);
  } else if (how == "esc") {
    QTest::keyClick(Field(dialog, "KWEnd"), Qt::Key_Escape);
  } else if (how == "close") {
    dialog.close();
  } else {
    Button(dialog, "Button2")->setFocus();
    QTest::keyClick(Button(dialog, "Button2"), Qt::Key_Return);
  }
  QVERIFY(!dialog.isVisible());
  QCOMPARE(dialog.result(), int(QDialog::Rejected));
  QVERIFY(tags == Custom());
}

void EditHTMLTagsTest::okStoresEveryField() {
  vtx::TagSet tags = Custom();
  TEditHTMLTags dialog(tags);
  dialog.show();
  for (const char* name : kFields) Field(dialog, name)->setText(QStringLiteral("[%1]").arg(name));
  Field(dialog, "StrEnd")->clear();  // an empty text is stored as empty
  QTest::mouseClick(Button(dialog, "Button1"), Qt::LeftButton);
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QVERIFY(!dialog.isVisible());
  QCOMPARE(tags.AsmStart.view(), std::string_view("[AsmStart]"));
  QCOMPARE(tags.CommentEnd.view(), std::string_view("[CommentEnd]"));
  QCOMPARE(tags.KWStart.view(), std::string_view("[KWStart]"));
  QCOMPARE(tags.StrStart.view(), std::string_view("[StrStart]"));
  QVERIFY(tags.StrEnd.empty());
}

void EditHTMLTagsTest::enterInAFieldActsAsOk() {
  for (const char* name : kFields) {
    vtx::TagSet tags = Custom();
    TEditHTMLTags dialog(tags);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* field = Field(dialog, name);
    field->setFocus();
    field->setText("<enter>");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY2(!dialog.isVisible(), name);
    QCOMPARE(tags.KWStart.view(), std::string_view(std::string_view(name) == "KWStart" ? "<enter>" : "<k1>"));
  }
}

void EditHTMLTagsTest::defaultsFillTheFieldsWithoutClosing() {
  vtx::TagSet tags = Custom();
  TEditHTMLTags dialog(tags);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QTest::mouseClick(Button(dialog, "Button3"), Qt::LeftButton);
  QVERIFY(dialog.isVisible());
  QCOMPARE(Field(dialog, "AsmStart")->text(), QStringLiteral("<FONT COLOR=\"#008000\">"));
  QCOMPARE(Field(dialog, "CommentStart")->text(), QStringLiteral("<FONT COLOR=\"#000080\"><I>"));
  QCOMPARE(Field(dialog, "KWEnd")->text(), QStringLiteral("</B>"));
  QCOMPARE(Field(dialog, "StrEnd")->text(), QStringLiteral("</FONT>"));
  QVERIFY(tags == Custom());  // nothing stored before O&k

  QTest::mouseClick(Button(dialog, "Button1"), Qt::LeftButton);
  QVERIFY(tags == vtx::TagSet{});
}

void EditHTMLTagsTest::fieldsTakeAtMostThirtyCharacters() {
  vtx::TagSet tags = Custom();
  TEditHTMLTags dialog(tags);
  dialog.show();
  QLineEdit* field = Field(dialog, "CommentStart");
  field->setFocus();
  field->selectAll();
  const QString forty = QStringLiteral("0123456789").repeated(4);
  QTest::keyClicks(field, forty);
  QCOMPARE(field->text(), forty.left(30));
  for (const char* name : kFields) QCOMPARE(Field(dialog, name)->maxLength(), 30);
  QTest::mouseClick(Button(dialog, "Button1"), Qt::LeftButton);
  QCOMPARE(tags.CommentStart.view(), std::string_view("012345678901234567890123456789"));
}

QTEST_MAIN(EditHTMLTagsTest)
#include "EditHTMLTags_test.moc"
