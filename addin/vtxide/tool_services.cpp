#include "addin/vtxide/tool_services.h"

#include <unistd.h>

#include "addin/vtxide/project.h"
#include "engine/paths.h"
#include "engine/text_file.h"

namespace vtx::ide {

IdeToolServices::IdeToolServices(ErrorReporter reportError) : reportError_(std::move(reportError)) {}

bool IdeToolServices::SaveFile(const std::string& fileName) {
  // Without unsaved edits, saving writes nothing: all an add-in may count
  // on afterwards is a unit it can read. Non-blocking, so that a pipe of
  // that name is refused instead of waiting for a writer.
  InputFile file;
  const std::error_code ec = OpenInputFile(fileName, file);
  if (!ec) {
    ::close(file.fd);
    return true;
  }
  if (reportError_) {
    reportError_(ec.value() == kNotRegularFile ? "cannot save " + QuotedName(fileName) + ": it is not a regular file"
                                               : FailureText("save", fileName, ec.value()));
  }
  return false;
}

bool IdeToolServices::EnumProjectUnits(addin::TProjectEnumProc proc, void* param) {
  if (project_.empty()) return true;
  for (const ProjectEntry& entry : ReadProject(project_)) {
    if (!proc(param, entry.fileName, entry.unitName, entry.formName)) return false;
  }
  return true;
}

void IdeToolServices::RaiseException(const std::string& message) {
  if (reportError_) reportError_(message);
}

}  // namespace vtx::ide
