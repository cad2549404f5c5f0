// The project conversion run behind the expert's Execute: the unit-selection
// window, the saving pass, the converting pass with its progress window, and
// the final wait for "OK". Each page, classic or html5 as the user chose, is
// written beside its name and put in place of what has the name only once
// it is complete, so that a run that fails or is cancelled never costs an
// earlier page.
//
// The run state is module-wide because the engine's callbacks carry no
// context: the two windows of the current run and the line total. One run at
// a time; a request for another while one is active is turned away. GUI
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/run_windows.h"

namespace vtx::addin {

// The windows of the current run (null outside a run) and its line total,
// which keeps its value after the run.
extern ExpertWindow* VTXExpertForm;
extern ProgressWindow* ProgressForm;
extern std::int32_t TotalLines;

// Runs one project conversion. Returns at once when ToolServices is empty or
// a run is already active; every error of the run is handed to
// ReportException once the run's windows are destroyed.
void RunProjectConversion();

// The EnumProjectUnits callback: appends unitName to FileListbox and fileName
// to UnitFiles unless unitName is empty; always true.
bool ListProjectUnit(void* param, const std::string& fileName, const std::string& unitName,
                     const std::string& formName);

// The LineProgress callback: counts the line, refreshes the labels and
// processes pending events on every seventh line, and copies Cancelled to stop.
void ShowLineProgress(int index, std::string_view sourceLine, std::string_view htmlLine,
                      bool& stop);

// "Velltext 2.2  for project " and the file-name part of projectName.
std::string ExpertWindowCaption(std::string_view projectName);

// The page name of unitFile in outputDirectory: the unit's file-name part
// with its extension changed to ".HTM".
std::string OutputFileName(std::string_view outputDirectory, std::string_view unitFile);
// The same for the page format: for html5, the unit's whole file-name part
// with ".html" added.
std::string OutputFileName(std::string_view outputDirectory, std::string_view unitFile, PageFormat format);

// What the run says after Cancel cut the page pageName short; the page that
// had the name before, if any, is still there.
std::string CancelledText(std::string_view pageName, bool earlierPageKept);

}  // namespace vtx::addin
