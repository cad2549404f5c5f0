#include "addin/vtxide/tool_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "addin/vtxide/project.h"
#include "engine/paths.h"
#include "engine/text_file.h"

namespace vtx::ide {

IdeToolServices::IdeToolServices(ErrorReporter reportError) : reportError_(std::move(reportError)) {}

bool IdeToolServices::SaveFile(const std::string& fileName) {
  // Without unsaved edits, saving writes nothing: all an add-in may count
  // on afterwards is a unit it can read. Non-blocking, so that a pipe of
  // that name is refused instead of waiting for a writer.
  std::string refusal;
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    refusal = FailureText("save", fileName, errno);
  } else if (S_ISDIR(st.st_mode)) {
    refusal = FailureText("save", fileName, EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "cannot save " + QuotedName(fileName) + ": it is not a regular file";
  }
  if (fd >= 0) ::close(fd);
  if (refusal.empty()) return true;
  if (reportError_) reportError_(refusal);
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
