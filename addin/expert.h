// The add-in's registration with the host and its one expert.
//
// Owns the module-wide ToolServices reference and the owner window, both set
// by the first accepted INITEXPERT0016 and never cleared; the add-in never
// frees the tool services. The expert object belongs to the host once it is
// registered. GUI thread only.
#pragma once

#include <string>

#include "addin/ToolIntf.h"

#define VTX_EXPERT_EXPORT __attribute__((visibility("default")))

namespace vtx::addin {

// The host's services; null until the first accepted INITEXPERT0016 that
// passes an object.
extern TIToolServices* ToolServices;
// The host window that owns every window of the add-in; 0 for none.
extern TWindowHandle OwnerWindow;

class TVelltextExpert final : public TIExpert {
 public:
  std::string GetName() override;
  std::string GetAuthor() override;
  std::string GetComment() override;
  std::string GetPage() override;
  TIconHandle GetGlyph() override;
  TExpertStyle GetStyle() override;
  // {esEnabled} while the host has a project open, otherwise the empty set.
  // Asks the host afresh each time; an error of the host is reported to it
  // and gives the empty set.
  TExpertState GetState() override;
  std::string GetIDString() override;
  std::string GetMenuText() override;
  // Runs one project conversion; reports every error to the host.
  void Execute() override;
};

// Called only inside an exception handler: hands the message of the error
// being handled to ToolServices->RaiseException.
void ReportException();

// The terminate procedure handed to the host; does nothing.
void TerminateExpert();

}  // namespace vtx::addin

// The module's entry point. Refuses (false, nothing written) once a tool
// services object is stored, and when toolServices fails to name its owner
// window; otherwise stores toolServices, writes terminate and registers one
// TVelltextExpert. Lets no exception out.
extern "C" VTX_EXPERT_EXPORT bool INITEXPERT0016(vtx::addin::TIToolServices* toolServices,
                                                 vtx::addin::TExpertRegisterProc registerProc,
                                                 vtx::addin::TExpertTerminateProc* terminate);
