#include "addin/run.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "addin/expert.h"
#include "engine/page_file.h"
#include "engine/paths.h"
#include "engine/text_file.h"
#include "engine/velltext.h"

namespace vtx::addin {

ExpertWindow* VTXExpertForm = nullptr;
ProgressWindow* ProgressForm = nullptr;
std::int32_t TotalLines = 0;

namespace {

bool gRunActive = false;

// Marks a run active for its lifetime.
class ActiveRun {
 public:
  ActiveRun() { gRunActive = true; }
  ~ActiveRun() { gRunActive = false; }
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;
};

// Keeps a module-wide window reference pointing at a window for as long as
// the window exists.
template <typename Window>
class WindowReference {
 public:
  WindowReference(Window*& reference, Window* window) : reference_(reference) {
    reference_ = window;
  }
  ~WindowReference() { reference_ = nullptr; }
  WindowReference(const WindowReference&) = delete;
  WindowReference& operator=(const WindowReference&) = delete;

 private:
  Window*& reference_;
};

// Converts entry index of the unit list; false when the run must end.
bool ConvertUnit(ExpertWindow& units, ProgressWindow& progress, int index) {
  const std::string& unitFile = units.UnitFiles[static_cast<std::size_t>(index)];
  const std::string outputName = OutputFileName(units.OutputDirectory(), unitFile);
  progress.SetCurFileName(unitFile);

  TextInput input;
  if (input.Open(unitFile)) {
    Toolkit().ShowError(OwnerWindow, "Unable to open input file: " + unitFile);
    return false;
  }
  // The page is written beside the old one, as a file without a name, and
  // takes the name only at the end: a failed conversion costs neither the
  // page that was there nor leaves part of one. Whatever holds the name is
  // replaced, a link itself and not what it points to. Refused as a page
  // that cannot be opened: a page that would replace the unit itself (a
  // unit named *.HTM converted into its own directory), and a directory,
  // which nothing can replace.
  const std::optional<FileId> pageId = FileIdOf(outputName);
  const bool pageIsUnit = pageId && pageId == input.id();
  PageFile page;
  if (pageIsUnit || IsDirectoryName(outputName) || page.Open(outputName)) {
    Toolkit().ShowError(OwnerWindow, "Unable to open ouput file: " + outputName);
    return false;  // input closes with its object
  }
  TextOutput output;
  try {
    output.AttachDescriptor(page.fd(), outputName);
    ConvertTextFile(output, input, ShowLineProgress, FileNamePart(unitFile), progress.Cancelled);
    // A page whose last bytes could not be written is not finished: that
    // error goes to the host like a failed write during the conversion.
    output.Close();
  } catch (...) {
    output.Discard();  // the unnamed file goes with page
    throw;
  }
  // A page that Cancel cut short is still the page the user asked for, as
  // far as it got: it takes the name all the same.
  if (const std::error_code ec = page.PutInPlace()) throw IoError("write", outputName, ec.value());
  try {
    input.Close();
  } catch (const IoError&) {
    // Nothing was lost: the input was only read.
  }
  return !progress.Cancelled;
}

void Run() {
  std::unique_ptr<ExpertWindow> units = Toolkit().CreateExpertWindow(OwnerWindow);
  WindowReference<ExpertWindow> unitsReference(VTXExpertForm, units.get());
  units->SetCaption(ExpertWindowCaption(ToolServices->GetProjectName()));
  ToolServices->EnumProjectUnits(ListProjectUnit, nullptr);
  if (units->ShowModal() != 1) return;

  bool goOn = true;
  for (int i = 0; i < units->UnitCount() && goOn; ++i) {
    if (units->IsSelected(i)) goOn = ToolServices->SaveFile(units->UnitFiles[static_cast<std::size_t>(i)]);
  }
  if (!goOn) return;

  std::unique_ptr<ProgressWindow> progress = Toolkit().CreateProgressWindow(OwnerWindow);
  WindowReference<ProgressWindow> progressReference(ProgressForm, progress.get());
  progress->ShowModeless();
  // A run killed while it put a page in place leaves the page under a
  // temporary name in the output folder; the next run takes it away.
  RemoveLeftoverPages(units->OutputDirectory());
  for (int i = 0; i < units->UnitCount() && goOn; ++i) {
    if (units->IsSelected(i)) goOn = ConvertUnit(*units, *progress, i);
  }
  if (goOn && !progress->Cancelled) {
    progress->SetButtonCaption("OK");
    while (!progress->Cancelled) Toolkit().WaitForEvents();
  }
  // Leaving destroys the progress window first, then the unit window.
}

}  // namespace

void RunProjectConversion() {
  // The windows and the total belong to the active run; a second request
  // while it runs (the run processes events) must not touch them.
  if (gRunActive) return;
  TotalLines = 0;
  if (!ToolServices) return;
  ActiveRun active;
  try {
    Run();
  } catch (...) {
    try {
      ReportException();
    } catch (...) {
      // The host failed to take the report; nothing may unwind into it.
    }
  }
}

bool ListProjectUnit(void* /*param*/, const std::string& fileName, const std::string& unitName,
                     const std::string& /*formName*/) {
  if (!VTXExpertForm) return false;  // a late call from the host, outside a run
  if (!unitName.empty()) {
    VTXExpertForm->AddUnitName(unitName);
    VTXExpertForm->UnitFiles.push_back(fileName);
  }
  return true;
}

void ShowLineProgress(int index, std::string_view /*sourceLine*/, std::string_view /*htmlLine*/,
                      bool& stop) {
  ++TotalLines;
  if (index % 7 == 0) {
    ProgressForm->SetCurLine(std::to_string(index));
    ProgressForm->SetCurTotal(std::to_string(TotalLines));
    Toolkit().ProcessEvents();
  }
  stop = ProgressForm->Cancelled;
}

std::string ExpertWindowCaption(std::string_view projectName) {
  std::string caption = "Velltext 2.2  for project ";
  caption += FileNamePart(projectName);
  return caption;
}

std::string OutputFileName(std::string_view outputDirectory, std::string_view unitFile) {
  return ChangeExtension(JoinDirectory(outputDirectory, FileNamePart(unitFile)), ".HTM");
}

}  // namespace vtx::addin
