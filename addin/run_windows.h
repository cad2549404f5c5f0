// What the project conversion run needs of its two windows and of the GUI
// toolkit, so that the run's logic stays apart from the widgets that show it.
//
// The Qt windows (VTXExpFm.h, HTMLProg.h) implement these for the module;
// tests put fakes in their place. The run creates each window, owns it
// through a std::unique_ptr and destroys it before it ends. GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "addin/ToolIntf.h"
#include "engine/page_format.h"

namespace vtx::addin {

// The unit-selection window.
class ExpertWindow {
 public:
  virtual ~ExpertWindow() = default;

  virtual void SetCaption(const std::string& caption) = 0;
  // Appends an entry to FileListbox.
  virtual void AddUnitName(const std::string& unitName) = 0;
  // Shows the window modally; 1 when the user pressed "O&k", else 2.
  virtual int ShowModal() = 0;
  // Number of entries in FileListbox and whether entry index is selected.
  virtual int UnitCount() const = 0;
  virtual bool IsSelected(int index) const = 0;
  // The directory that DirListBox has open.
  virtual std::string OutputDirectory() const = 0;
  // The page the user chose: classic (NAME.HTM) or html5 (NAME.EXT.html).
  virtual PageFormat Format() const = 0;

  // Entry i is the file name of the unit whose name is entry i of FileListbox.
  std::vector<std::string> UnitFiles;
};

// The progress window.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;

  // Shows the window without making it modal.
  virtual void ShowModeless() = 0;
  virtual void SetCurFileName(const std::string& text) = 0;
  virtual void SetCurLine(const std::string& text) = 0;
  virtual void SetCurTotal(const std::string& text) = 0;
  virtual void SetButtonCaption(const std::string& caption) = 0;

  // Set when the user presses the button or closes the window; never cleared.
  // The stop flag of the conversions.
  bool Cancelled = false;
};

// Makes the windows and runs the toolkit's event processing.
class WindowToolkit {
 public:
  virtual ~WindowToolkit() = default;

  // New windows owned by the host window owner (0 for none).
  virtual std::unique_ptr<ExpertWindow> CreateExpertWindow(TWindowHandle owner) = 0;
  virtual std::unique_ptr<ProgressWindow> CreateProgressWindow(TWindowHandle owner) = 0;
  // Processes the pending user-interface events and returns.
  virtual void ProcessEvents() = 0;
  // Waits for at least one event and processes what is pending.
  virtual void WaitForEvents() = 0;
  // A modal box captioned "Error" with the error symbol, text and one OK button.
  virtual void ShowError(TWindowHandle owner, const std::string& text) = 0;
  // The same captioned "Information", with the information symbol.
  virtual void ShowInformation(TWindowHandle owner, const std::string& text) = 0;
};

// The toolkit of this build: Qt in the module, a fake in the run's tests.
WindowToolkit& Toolkit();

}  // namespace vtx::addin
