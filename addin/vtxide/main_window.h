// vtxide's main window: a File menu that opens a project, a list of the
// open project's entries, and a Tools menu with one entry per loaded expert.
//
// The window owns the tool services and the expert host, so it must exist
// before any module is loaded (an add-in asks for its owner window when it
// starts). GUI thread only.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "addin/ToolIntf.h"

class QAction;
class QListWidget;
class QMenu;

namespace vtx::ide {

class ExpertHost;
class IdeToolServices;

class IdeWindow final : public QMainWindow {
  Q_OBJECT

 public:
  IdeWindow();
  ~IdeWindow() override;

  // Loads an add-in module and lists its experts in the Tools menu. Throws
  // HostError when the module cannot be loaded or refuses.
  void LoadExpertModule(const std::string& modulePath);
  // Opens a project; on failure shows an "Error" box, keeps the previous
  // project and returns false.
  bool OpenProject(const QString& path);

  QMenu* toolsMenu() const { return toolsMenu_; }
  IdeToolServices& toolServices() { return *services_; }

 private:
  void OpenProjectClick();
  // Asks each expert for its state; called every time the menu opens.
  void UpdateToolsMenu();

  std::unique_ptr<IdeToolServices> services_;
  std::unique_ptr<ExpertHost> host_;
  QMenu* toolsMenu_;
  QListWidget* units_;
  std::vector<std::pair<QAction*, addin::TIExpert*>> toolActions_;
};

}  // namespace vtx::ide
