// Takes the documentation's pictures of vtxide and the add-in's windows:
// the Tools menu open over the main window, the unit-selection window, and
// the progress window during a run over the examples.
//
//   vtxide_screenshots OUTPUT_DIRECTORY
//
// The pages of the run go to a temporary directory that is removed after.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <iostream>

#include "addin/ui_script.h"
#include "addin/vtxide/expert_host.h"
#include "addin/vtxide/main_window.h"

namespace {

using vtx::testing::Child;
using vtx::testing::QueueClick;
using vtx::testing::VisibleWindow;

// The callers fold the result into one flag with &=, so a picture that cannot be written does not
// stop the later ones but still makes the program return 1.
bool Save(const QImage& image, const QString& path) {
  if (image.save(path)) return true;
  std::cerr << "vtxide_screenshots: cannot write '" << path.toStdString() << "'\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Built before the arguments are counted, because Qt takes the options it knows out of argc and
  // argv. The check below then sees only what is meant for this program.
  QApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: vtxide_screenshots OUTPUT_DIRECTORY\n";
    return 2;
  }
  // Made absolute before the current directory changes below. A relative argument resolved later
  // would put the pictures into the temporary directory, which is deleted at the end.
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QTemporaryDir pages;
  if (!pages.isValid() || !QDir::setCurrent(pages.path())) {
    std::cerr << "vtxide_screenshots: cannot make a temporary directory\n";
    return 1;
  }

  vtx::ide::IdeWindow window;
  try {
    window.LoadExpertModule(VTX_EXPERT_MODULE);
  } catch (const vtx::ide::HostError& error) {
    std::cerr << "vtxide_screenshots: " << error.what() << '\n';
    return 1;
  }
  if (!window.OpenProject(QStringLiteral(VTX_EXAMPLES_DIR "/Demo.dpr"))) return 1;
  window.resize(560, 300);
  window.move(40, 40);
  window.show();

  bool saved = true;
  QAction* velltext = nullptr;
  // Each step returns false while its window is not ready and true once its work is done. The
  // steps capture the locals of main by reference, which is sound because exec returns before
  // those locals go away.
  vtx::testing::UiScript script(
      {[&] {
         // The Tools menu open below its title, painted over the window.
         QMenu* tools = window.toolsMenu();
         const QRect title = window.menuBar()->actionGeometry(tools->menuAction());
         // popup returns at once, unlike exec, so the step can end and the next one can take the
         // picture while the menu is open.
         tools->popup(window.menuBar()->mapToGlobal(title.bottomLeft()));
         return true;
       },
       [&] {
         QMenu* tools = window.toolsMenu();
         if (!tools->isVisible()) return false;
         // value(0) gives null for an empty menu, which is why the pointer is tested before it is
         // triggered.
         velltext = tools->actions().value(0);
         QImage picture = window.grab().toImage();
         QPainter painter(&picture);
         // The menu is a window of its own, so grabbing the main window leaves it out. It is
         // painted in at its screen position converted to the main window's coordinates.
         painter.drawImage(window.mapFromGlobal(tools->pos()), tools->grab().toImage());
         painter.end();
         saved &= Save(picture, out + QStringLiteral("/ide-tools-menu.png"));
         tools->hide();
         // Triggering leads to the modal window that the next step waits for. Queueing the call
         // lets this step return first instead of being held up inside it.
         if (velltext) QMetaObject::invokeMethod(velltext, &QAction::trigger, Qt::QueuedConnection);
         return true;
       },
       [&] {
         QWidget* form = VisibleWindow("VTXExpertForm");
         // Being visible is not enough: the form must also be the active modal window before it is
         // used.
         if (!form || QApplication::activeModalWidget() != form) return false;
         auto* list = Child<QListWidget>(form, "FileListbox");
         list->selectAll();
         list->setFocus();
         saved &= Save(form->grab().toImage(), out + QStringLiteral("/ide-units.png"));
         QueueClick(form, "OkButton");
         return true;
       },
       [&] {
         // During the first unit, while the button still reads "Cancel".
         QWidget* progress = VisibleWindow("ProgressForm");
         auto* line = Child<QLabel>(progress, "CurLine");
         // The picture is tied to one value of the label, so a run that has not reached it yet, or
         // shows another, takes none.
         if (!line || line->text() != QLatin1String("14")) return false;
         saved &= Save(progress->grab().toImage(), out + QStringLiteral("/ide-progress.png"));
         return true;
       },
       [&] {
         QWidget* progress = VisibleWindow("ProgressForm");
         auto* button = Child<QPushButton>(progress, "CancelButton");
         // The button's change to "OK" marks the end of the run. Before that, the same click would
         // cancel it.
         if (!button || button->text() != QLatin1String("OK")) return false;
         QueueClick(progress, "CancelButton");
         QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
         return true;
       }});
  QApplication::exec();
  // The event loop can also end with steps left over, so its return alone does not mean success.
  // The count tells which step was stuck.
  if (!script.Finished()) {
    std::cerr << "vtxide_screenshots: the windows did not appear as expected (step "
              << script.StepsDone() << ")\n";
    return 1;
  }
  return saved ? 0 : 1;
}
