// What the desktop programs keep between runs: the kind of page each
// writes and the add-in's output folder. They live in the user's own
// settings (on Linux ~/.config/Velltext/PROGRAM.conf, or under
// $XDG_CONFIG_HOME; on Windows the registry key
// HKEY_CURRENT_USER\Software\Velltext\PROGRAM), one set per program.
//
// Values that are missing or not understood read as the defaults: the
// classic page and no folder. Each call reads or writes the store at once;
// GUI thread only.
#pragma once

#include <QString>

#include "engine/page_format.h"

namespace vtx::ui {

class DesktopSettings {
 public:
  // program names the set: "vtxwizard" or "VTXEXPRT".
  explicit DesktopSettings(QString program) : program_(std::move(program)) {}

  PageFormat Format() const;
  void SetFormat(PageFormat format);

  // The last output folder, empty when none was kept.
  QString OutputFolder() const;
  void SetOutputFolder(const QString& folder);

 private:
  QString program_;
};

}  // namespace vtx::ui
