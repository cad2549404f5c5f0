#include "addin/vtxide/main_window.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>

#include "addin/vtxide/expert_host.h"
#include "addin/vtxide/project.h"
#include "addin/vtxide/tool_services.h"
#include "wizard/message_box.h"

namespace vtx::ide {
namespace {

QString FromPath(const std::string& path) { return QFile::decodeName(path.c_str()); }
QString FromText(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

IdeWindow::IdeWindow() {
  setObjectName(QStringLiteral("IdeWindow"));
  setWindowTitle(QStringLiteral("vtxide"));
  resize(640, 420);

  services_ = std::make_unique<IdeToolServices>([this](const std::string& message) {
    ui::ShowMessage(this, ui::MessageIcon::Error, QStringLiteral("Error"), FromText(message));
  });
  host_ = std::make_unique<ExpertHost>(*services_);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("FileMenu"));
  QAction* open = file->addAction(QStringLiteral("&Open Project..."), this, &IdeWindow::OpenProjectClick);
  open->setObjectName(QStringLiteral("OpenProject"));
  open->setShortcut(QKeySequence::Open);
  file->addSeparator();
  QAction* quit = file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);
  quit->setShortcut(QKeySequence::Quit);

  toolsMenu_ = menuBar()->addMenu(QStringLiteral("&Tools"));
  toolsMenu_->setObjectName(QStringLiteral("ToolsMenu"));
  connect(toolsMenu_, &QMenu::aboutToShow, this, &IdeWindow::UpdateToolsMenu);

  units_ = new QListWidget(this);
  units_->setObjectName(QStringLiteral("ProjectUnits"));
  setCentralWidget(units_);

  // The add-ins parent their windows to this one through its native id.
  services_->SetParentWindow(static_cast<addin::TWindowHandle>(winId()));
}

IdeWindow::~IdeWindow() = default;

void IdeWindow::LoadExpertModule(const std::string& modulePath) {
  for (addin::TIExpert* expert : host_->Load(modulePath)) {
    QAction* action = toolsMenu_->addAction(FromText(expert->GetMenuText()));
    action->setObjectName(FromText(expert->GetIDString()));
    connect(action, &QAction::triggered, this, [expert] { expert->Execute(); });
    toolActions_.emplace_back(action, expert);
  }
  UpdateToolsMenu();
}

bool IdeWindow::OpenProject(const QString& path) {
  const std::string projectPath = QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString();
  std::vector<ProjectEntry> entries;
  try {
    entries = ReadProject(projectPath);
  } catch (const ProjectError& error) {
    ui::ShowMessage(this, ui::MessageIcon::Error, QStringLiteral("Error"), FromText(error.what()));
    return false;
  }
  services_->SetProject(projectPath);
  units_->clear();
  for (const ProjectEntry& entry : entries) {
    QString text = FromText(entry.unitName) + QStringLiteral("  -  ") + FromPath(entry.fileName);
    if (!entry.formName.empty()) text += QStringLiteral("  {") + FromText(entry.formName) + QStringLiteral("}");
    units_->addItem(text);
  }
  setWindowTitle(QStringLiteral("vtxide - ") + QFileInfo(path).fileName());
  return true;
}

void IdeWindow::OpenProjectClick() {
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Open Project"), QString(),
      QStringLiteral("Delphi, Free Pascal and Lazarus projects (*.dpr *.dpk *.lpr *.lpi);;All files (*)"));
  if (!path.isEmpty()) OpenProject(path);
}

void IdeWindow::UpdateToolsMenu() {
  for (auto& [action, expert] : toolActions_) {
    const addin::TExpertState state = expert->GetState();
    action->setEnabled((state & addin::esEnabled) != 0);
    action->setCheckable((state & addin::esChecked) != 0);
    action->setChecked((state & addin::esChecked) != 0);
  }
}

}  // namespace vtx::ide
