// The wizard's one window: three pages (input files, output directory and
// options, the run) and the batch that converts every picked file into a
// page of the output directory, the classic ".htm" page or the html5
// ".EXT.html" page as the user chose.
//
// The form owns its controls; the process-wide VelltextForm points at the
// form while it exists, so that the engine's context-free progress callback
// can reach it. Everything runs on the GUI thread; the batch runs inside
// FinishButtonClick and keeps the window alive by processing pending events.
#pragma once

#include <QDialog>

#include <string>
#include <string_view>

class DirectoryTree;
class DriveList;
class FileListBox;
class LinkLabel;
class PageChoice;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QStackedWidget;

class TVelltextForm : public QDialog {
  Q_OBJECT

 public:
  explicit TVelltextForm(QWidget* parent = nullptr);
  ~TVelltextForm() override;

  // Closes the form, which ends the program.
  void CancelButtonClick();
  // Page navigation.
  void BackButtonClick();
  void NextButtonClick();
  // The batch: converts every selected entry, says "Ready" and closes the
  // form. An error while a file is read, written or closed leaves the form
  // ready to run again and is passed on.
  void FinishButtonClick();
  // Shows the first page, sets the list's mask from the filter and the caption.
  void FormCreate();
  // Move a directory list to the drive chosen in its drive list.
  void OutputDriveChange();
  void InputDriveChange();
  // Opens the home page in the user's browser; the outcome is ignored.
  void Label8Click();
  // Opens the Customize HTML tags dialog on the module's tag texts.
  void SetTagsClick();
  // canClose turns false while a batch runs: the batch always runs to its end.
  void FormCloseQuery(bool& canClose);

  // Converts InputPath into the page OutputPath, which is written beside
  // the name and replaces what has it (a link itself, not its target) only
  // when complete. When the input cannot be opened, the page would be its
  // own source or OutputPath is a directory, it shows the error box and ends
  // the program; a page that cannot be made, written or closed, a failed
  // read and a binary source for the html5 page throw vtx::IoError naming
  // the file and the reason, and leave the earlier page as it was.
  void ConvertFile(const std::string& InputPath, const std::string& OutputPath);

  // True while FinishButtonClick converts.
  bool running() const { return running_; }

  QStackedWidget* Wizard;
  QLabel* Label1;
  FileListBox* InputFileList;
  QComboBox* FilterComboBox;
  DriveList* InputDrive;
  DirectoryTree* InputDirectory;
  QPushButton* BackButton;
  QPushButton* NextButton;
  QPushButton* CancelButton;
  QPushButton* FinishButton;
  QLabel* Label2;
  DirectoryTree* OutputDirectory;
  DriveList* OutputDrive;
  QLabel* Label3;
  QGroupBox* GroupBox1;
  QLabel* CurrentFile;
  QGroupBox* GroupBox2;
  QLabel* Label4;
  QLabel* LineNr;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  LinkLabel* Label8;
  QGroupBox* OptionsGroup;
  QCheckBox* UseHeader;
  QCheckBox* UseFooter;
  QPushButton* SetTags;
  // The page the batch writes: classic NAME.htm or html5 NAME.EXT.html; kept
  // for the next start when the batch begins.
  PageChoice* Page;

 protected:
  // Esc, Cancel and the close box all arrive here.
  void reject() override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildInputPage(QWidget* page);
  void BuildOutputPage(QWidget* page);
  void BuildGeneratingPage(QWidget* page);
  void SetButtonsEnabled(bool enabled);
  // Shows FinishButton in NextButton's place, or NextButton back.
  void ShowFinish(bool finish);

  bool running_ = false;
};

// The one form of the program, or null when none exists.
extern TVelltextForm* VelltextForm;

// The batch's progress callback: on every seventh line shows Index in
// LineNr and lets pending events run. Stop is always set false.
void UpdateLineNr(int Index, std::string_view SourceLine, std::string_view HtmlLine, bool& Stop);
