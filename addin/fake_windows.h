// Fake windows for the run's tests: they record what the run shows and let a
// test script the user (which entries are picked, where Cancel is pressed).
//
// One process-wide FakeToolkit stands behind Toolkit(); each test calls
// Reset() first. What the windows showed is kept in the toolkit, so it is
// still there after the run destroyed them. Single-threaded.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "addin/run_windows.h"

namespace vtx::addin {

class FakeExpertWindow;
class FakeProgressWindow;

class FakeToolkit final : public WindowToolkit {
 public:
  void Reset();

  std::unique_ptr<ExpertWindow> CreateExpertWindow(TWindowHandle owner) override;
  std::unique_ptr<ProgressWindow> CreateProgressWindow(TWindowHandle owner) override;
  void ProcessEvents() override;
  void WaitForEvents() override;
  void ShowError(TWindowHandle owner, const std::string& text) override;
  void ShowInformation(TWindowHandle owner, const std::string& text) override;

  // The user, as the test plays it.
  std::set<int> selection;            // entries picked in FileListbox
  int modalResult = 1;                // how the unit window ends
  std::string outputDirectory;        // what DirListBox has open
  PageFormat format = PageFormat::kClassic;  // the page chosen
  std::function<void()> onShowModal;  // runs while the unit window is shown
  // Runs inside each ProcessEvents call (numbered from 0) with the window.
  std::function<void(int call, ProgressWindow& window)> onProcessEvents;
  int waitsBeforeOk = 1;  // WaitForEvents calls until the user presses "OK"

  // What the run did, in order: "create units", "show units", "create
  // progress", "show progress", "wait", "error", "information", "destroy
  // progress", "destroy units".
  std::vector<std::string> log;
  std::string caption;
  std::vector<std::string> listEntries;
  std::vector<std::string> unitFiles;  // UnitFiles when the window was shown
  std::vector<std::string> curFileName, curLine, curTotal;
  std::string buttonCaption;
  std::vector<std::string> errors;
  std::vector<std::string> information;
  std::vector<TWindowHandle> owners;
  int processEventsCalls = 0;
  ProgressWindow* liveProgress = nullptr;  // the progress window while it exists
};

FakeToolkit& TheFakeToolkit();

}  // namespace vtx::addin
