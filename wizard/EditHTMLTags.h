// The Customize HTML tags dialog: edits the eight texts of a TagSet.
//
// The dialog holds a reference to the caller's TagSet, which must outlive it;
// it fills its fields from the set when it is made and writes them back only
// when the user confirms with "O&k". Made, shown modally and destroyed by the
// caller's handler, on the GUI thread.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace vtx {
struct TagSet;
}

class TEditHTMLTags : public QDialog {
  Q_OBJECT

 public:
  explicit TEditHTMLTags(vtx::TagSet& tags, QWidget* parent = nullptr);

  // Fills the eight fields from the TagSet.
  void FormCreate();
  // Stores the eight fields into the TagSet and ends the dialog with OK.
  void Button1Click();
  // Puts the default texts into the fields; the dialog stays open.
  void Button3Click();

 protected:
  // Stands the dialog in the middle of the screen.
  void showEvent(QShowEvent* event) override;

 private:
  void ShowTags(const vtx::TagSet& tags);

  vtx::TagSet& tags_;
  QLineEdit* AsmStart;
  QLineEdit* AsmEnd;
  QLineEdit* CommentStart;
  QLineEdit* CommentEnd;
  QLineEdit* KWStart;
  QLineEdit* KWEnd;
  QLineEdit* StrStart;
  QLineEdit* StrEnd;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
};
