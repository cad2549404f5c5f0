#include "addin/vtxide/tool_services.h"

#include <sys/stat.h>
#include <unistd.h>

#include "addin/vtxide/project.h"

namespace vtx::ide {

IdeToolServices::IdeToolServices(ErrorReporter reportError) : reportError_(std::move(reportError)) {}

bool IdeToolServices::SaveFile(const std::string& fileName) {
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(fileName.c_str(), W_OK) == 0;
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
