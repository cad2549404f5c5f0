#include "addin/expert.h"

#include <exception>

#include "addin/run.h"

namespace vtx::addin {

TIToolServices* ToolServices = nullptr;
TWindowHandle OwnerWindow = 0;

std::string TVelltextExpert::GetName() { return "MENVO Velltext"; }
std::string TVelltextExpert::GetAuthor() { return "MENVO, D.E. Tovrin"; }
std::string TVelltextExpert::GetComment() { return "Velltext converter"; }
std::string TVelltextExpert::GetPage() { return "MENVO"; }
TIconHandle TVelltextExpert::GetGlyph() { return 0; }
TExpertStyle TVelltextExpert::GetStyle() { return TExpertStyle::esStandard; }
std::string TVelltextExpert::GetIDString() { return "MENVO.Velltext"; }
std::string TVelltextExpert::GetMenuText() { return "Velltext"; }

TExpertState TVelltextExpert::GetState() {
  TExpertState state = 0;
  if (!ToolServices) return state;
  try {
    if (!ToolServices->GetProjectName().empty()) state = esEnabled;
  } catch (...) {
    // The host's own error goes back to the host as its error report, since
    // nothing may unwind out of an expert's operation.
    try {
      ReportException();
    } catch (...) {
    }
  }
  return state;
}

void TVelltextExpert::Execute() { RunProjectConversion(); }

void ReportException() {
  std::string message;
  try {
    throw;
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
    message = "Unknown error";
  }
  ToolServices->RaiseException(message);
}

void TerminateExpert() {}

}  // namespace vtx::addin

extern "C" bool INITEXPERT0016(vtx::addin::TIToolServices* toolServices,
                               vtx::addin::TExpertRegisterProc registerProc,
                               vtx::addin::TExpertTerminateProc* terminate) {
  namespace addin = vtx::addin;
  try {
    if (addin::ToolServices) return false;
    // The owner is asked for before anything is stored: a host that fails
    // to name it has its call refused with the module as it was.
    const addin::TWindowHandle owner = toolServices ? toolServices->GetParentHandle() : 0;
    addin::ToolServices = toolServices;
    if (toolServices) addin::OwnerWindow = owner;
    if (terminate) *terminate = addin::TerminateExpert;
    auto* expert = new addin::TVelltextExpert;
    // The host holds the expert from here on; its answer changes nothing.
    if (registerProc) {
      registerProc(expert);
    } else {
      expert->Release();
    }
    return true;
  } catch (...) {
    return false;
  }
}
