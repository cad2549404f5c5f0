// The unit-selection window: the open project's units, the output directory,
// the choice of page and the way to the tag dialog. The output folder and
// the page chosen are kept for the next run when the user presses Ok.
//
// Made and destroyed by the conversion run, shown modally once; it owns its
// controls and the UnitFiles list. The tag dialog edits the module's tag set.
// GUI thread only.
#pragma once

#include <QDialog>

#include "addin/run_windows.h"

class DirectoryTree;
class DriveList;
class PageChoice;
class QLabel;
class QListWidget;
class QPushButton;

class TVTXExpertForm final : public QDialog, public vtx::addin::ExpertWindow {
  Q_OBJECT

 public:
  explicit TVTXExpertForm(QWidget* owner = nullptr);

  void SetCaption(const std::string& caption) override;
  void AddUnitName(const std::string& unitName) override;
  int ShowModal() override;
  int UnitCount() const override;
  bool IsSelected(int index) const override;
  std::string OutputDirectory() const override;
  vtx::PageFormat Format() const override;

  // Opens the Customize HTML tags dialog over this window.
  void SettingsButtonClick();

  // Esc and the title-bar button end the window like Cancel.
  void reject() override;
  // The owner window is being destroyed: ends the window like Cancel and
  // takes it out of the owner's children, so that it outlives the owner
  // until the run destroys it.
  void OwnerGone();

 private:
  QLabel* Label1;
  QLabel* Label2;
  QListWidget* FileListbox;
  DirectoryTree* DirListBox;
  DriveList* DriveComboBox1;
  QPushButton* OkButton;
  QPushButton* CancelButton;
  QPushButton* SettingsButton;
  PageChoice* Page;
};
