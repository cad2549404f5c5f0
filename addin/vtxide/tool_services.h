// vtxide's tool services: what the stand-in IDE offers its add-ins. It holds
// the open project's path and reads the project's unit list afresh each time
// an add-in asks for it; it has no editor buffers, so a unit never holds
// unsaved edits and saving only checks that the file is there to be read.
//
// Owned by the host (one per process), never by an add-in. GUI thread only.
#pragma once

#include <functional>
#include <string>

#include "addin/ToolIntf.h"

namespace vtx::ide {

class IdeToolServices final : public addin::TIToolServices {
 public:
  using ErrorReporter = std::function<void(const std::string& message)>;

  // reportError is the IDE's error box: it shows the messages of
  // RaiseException and those of a unit that cannot be saved.
  explicit IdeToolServices(ErrorReporter reportError);
  ~IdeToolServices() override = default;

  void SetProject(std::string projectPath) { project_ = std::move(projectPath); }
  void SetParentWindow(addin::TWindowHandle window) { parent_ = window; }

  // True when fileName is a regular file that can be read (a read-only
  // checkout too: there are no edits to write); nothing is written.
  // Otherwise reports "cannot save 'NAME': REASON" and returns false.
  bool SaveFile(const std::string& fileName) override;
  addin::TWindowHandle GetParentHandle() override { return parent_; }
  std::string GetProjectName() override { return project_; }
  // Calls proc for each entry of the open project (none without one). Throws
  // ProjectError when the project can no longer be read or parsed.
  bool EnumProjectUnits(addin::TProjectEnumProc proc, void* param) override;
  void RaiseException(const std::string& message) override;

 private:
  ErrorReporter reportError_;
  std::string project_;
  addin::TWindowHandle parent_ = 0;
};

}  // namespace vtx::ide
