#include "addin/run.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "addin/expert.h"
#include "engine/html5_file.h"
#include "engine/page_file.h"
#include "engine/page_source.h"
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

// The index the last progress call had, and whether the labels show it.
std::int32_t gLastLine = 0;
bool gLabelsCurrent = true;

// What became of one unit.
enum class UnitOutcome {
  kWritten,    // its page is in place; the run goes on
  kStopped,    // an error was shown; the run ends
  kCancelled,  // Cancel cut its page short: the page that was there stays
};

// Converts entry index of the unit list.
UnitOutcome ConvertUnit(ExpertWindow& units, ProgressWindow& progress, int index, std::string& pageName) {
  const std::string& unitFile = units.UnitFiles[static_cast<std::size_t>(index)];
  const PageFormat format = units.Format();
  const std::string outputName = OutputFileName(units.OutputDirectory(), unitFile, format);
  pageName = outputName;
  progress.SetCurFileName(unitFile);
  gLabelsCurrent = true;

  PageSource source(format);
  if (!source.Open(unitFile)) {
    Toolkit().ShowError(OwnerWindow, "Unable to open input file: " + unitFile);
    return UnitOutcome::kStopped;
  }
  if (source.binary()) {
    Toolkit().ShowError(OwnerWindow, "Not a Pascal source (a binary file): " + unitFile);
    return UnitOutcome::kStopped;
  }
  // The page is written beside the old one, as a file without a name, and
  // takes the name only at the end: a failed or cancelled conversion costs
  // neither the page that was there nor leaves part of one. Whatever holds
  // the name is replaced, a link itself and not what it points to. Refused
  // as a page that cannot be opened: a page that would replace the unit
  // itself (a unit named *.HTM converted into its own directory), and a
  // directory, which nothing can replace.
  const std::optional<FileId> pageId = FileIdOf(outputName);
  const bool pageIsUnit = pageId && pageId == source.id();
  PageFile page;
  if (pageIsUnit || IsDirectoryName(outputName) || page.Open(outputName)) {
    Toolkit().ShowError(OwnerWindow, "Unable to open ouput file: " + outputName);
    return UnitOutcome::kStopped;  // the source closes with its object
  }
  TextOutput output;
  try {
    output.AttachDescriptor(page.fd(), outputName);
    source.Convert(output, ShowLineProgress, FileNamePart(unitFile), progress.Cancelled);
    if (progress.Cancelled) {
      // A page cut short is not the page the user asked for: it goes,
      // unnamed, and the earlier one keeps its place.
      output.Discard();
      return UnitOutcome::kCancelled;
    }
    // A page whose last bytes could not be written is not finished: that
    // error goes to the host like a failed write during the conversion.
    output.Close();
  } catch (...) {
    output.Discard();  // the unnamed file goes with page
    throw;
  }
  // The counters are refreshed on every seventh line only: they are brought
  // up to the unit's last line, so that the final figures are exact.
  if (!gLabelsCurrent) {
    progress.SetCurLine(std::to_string(gLastLine));
    progress.SetCurTotal(std::to_string(TotalLines));
  }
  if (const std::error_code ec = page.PutInPlace()) throw IoError("write", outputName, ec.value());
  try {
    source.Close();
  } catch (const IoError&) {
    // Nothing was lost: the input was only read.
  }
  return UnitOutcome::kWritten;
}

// True when the user picked at least one unit.
bool AnyUnitSelected(const ExpertWindow& units) {
  for (int i = 0; i < units.UnitCount(); ++i) {
    if (units.IsSelected(i)) return true;
  }
  return false;
}

void Run() {
  std::unique_ptr<ExpertWindow> units = Toolkit().CreateExpertWindow(OwnerWindow);
  WindowReference<ExpertWindow> unitsReference(VTXExpertForm, units.get());
  units->SetCaption(ExpertWindowCaption(ToolServices->GetProjectName()));
  ToolServices->EnumProjectUnits(ListProjectUnit, nullptr);
  // Ok with nothing picked would only open an empty progress window: the
  // user is told, as the wizard tells, and picks again.
  while (true) {
    if (units->ShowModal() != 1) return;
    if (AnyUnitSelected(*units)) break;
    Toolkit().ShowError(OwnerWindow, "You should select at least 1 input file!");
  }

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
  UnitOutcome outcome = UnitOutcome::kWritten;
  std::string pageName;
  for (int i = 0; i < units->UnitCount() && outcome == UnitOutcome::kWritten && !progress->Cancelled; ++i) {
    if (!units->IsSelected(i)) continue;
    outcome = ConvertUnit(*units, *progress, i, pageName);
  }
  if (outcome == UnitOutcome::kCancelled) {
    Toolkit().ShowInformation(OwnerWindow, CancelledText(pageName, FileIdOf(pageName).has_value()));
    return;
  }
  if (outcome == UnitOutcome::kWritten && !progress->Cancelled) {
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
  gLastLine = 0;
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
  gLastLine = index;
  gLabelsCurrent = index % 7 == 0;
  if (gLabelsCurrent) {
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

std::string OutputFileName(std::string_view outputDirectory, std::string_view unitFile, PageFormat format) {
  if (format == PageFormat::kClassic) return OutputFileName(outputDirectory, unitFile);
  return Html5PageName(JoinDirectory(outputDirectory, FileNamePart(unitFile)));
}

std::string CancelledText(std::string_view pageName, bool earlierPageKept) {
  std::string text = "Cancelled before ";
  text += pageName;
  text += earlierPageKept ? " was finished: the page that was there before is kept."
                          : " was finished: no page of that name was written.";
  return text;
}

}  // namespace vtx::addin
