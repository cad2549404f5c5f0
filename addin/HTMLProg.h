// The progress window of a conversion run: current file, current line, line
// total, and the button that cancels the run or, at its end, closes it.
//
// Made and destroyed by the run and shown without being modal, centred over
// its owner and with the focus; every request to close it only hides it and
// sets Cancelled. A long file name loses the middle of its path, never its
// end. GUI thread only.
#pragma once

#include <QDialog>

#include "addin/run_windows.h"

class QCloseEvent;
class QFrame;
class QLabel;
class QPushButton;

class TProgressForm final : public QDialog, public vtx::addin::ProgressWindow {
  Q_OBJECT

 public:
  explicit TProgressForm(QWidget* owner = nullptr);

  void ShowModeless() override;
  void SetCurFileName(const std::string& text) override;
  void SetCurLine(const std::string& text) override;
  void SetCurTotal(const std::string& text) override;
  void SetButtonCaption(const std::string& caption) override;

  // Hides the window and sets Cancelled.
  void CancelButtonClick();
  // Esc asks the window to close, like the button.
  void reject() override;
  // The owner window is being destroyed: the run ends as if the window had
  // been closed, and the window leaves the owner's children so that only
  // the run destroys it.
  void OwnerGone();

 protected:
  // Every close request ends here: sets Cancelled and lets the window hide.
  void closeEvent(QCloseEvent* event) override;
  void FormCloseQuery(QCloseEvent* event);

 private:
  QFrame* Panel1;
  QLabel* Label1;
  QLabel* CurFileName;
  QFrame* Panel2;
  QLabel* Label2;
  QLabel* CurLine;
  QFrame* Panel3;
  QLabel* Label4;
  QLabel* CurTotal;
  QPushButton* CancelButton;
};
