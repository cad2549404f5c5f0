#include "wizard/screenshot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <cstdio>

#include "engine/velltext.h"
#include "wizard/EditHTMLTags.h"
#include "wizard/Vtxmain.h"
#include "wizard/file_list.h"

namespace vtx::ui {
namespace {

// Lets the window system map and paint what was just shown.
void Settle() {
  QDeadlineTimer deadline(300);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

// On a real X server the picture is read back from the server, so it shows
// what a user sees; elsewhere the widget paints itself into it.
QPixmap Picture(QWidget& window) {
  if (QGuiApplication::platformName() == QLatin1String("xcb") && window.screen()) {
    return window.screen()->grabWindow(window.winId());
  }
  return window.grab();
}

bool Save(QWidget& window, const QString& directory, const char* name) {
  Settle();
  const QString path = QDir(directory).filePath(QString::fromLatin1(name));
  if (Picture(window).save(path, "PNG")) return true;
  std::fprintf(stderr, "vtxwizard: cannot save '%s'\n", QFile::encodeName(path).constData());
  return false;
}

}  // namespace

int TakeScreenshots(TVelltextForm& form, const QString& directory) {
  QDir().mkpath(directory);
  form.show();
  if (form.InputFileList->count() == 0) {
    std::fprintf(stderr, "vtxwizard: no source files to show in '%s'\n",
                 QFile::encodeName(form.InputFileList->directory()).constData());
    return 1;
  }
  for (int i = 0; i < form.InputFileList->count() && i < 2; ++i) {
    form.InputFileList->item(i)->setSelected(true);
  }
  bool ok = Save(form, directory, "wizard-input.png");
  form.NextButtonClick();
  ok = Save(form, directory, "wizard-output.png") && ok;
  form.NextButtonClick();
  ok = Save(form, directory, "wizard-generating.png") && ok;

  TEditHTMLTags dialog(vtx::ModuleTags(), &form);
  dialog.show();
  ok = Save(dialog, directory, "wizard-tags.png") && ok;
  dialog.close();
  return ok ? 0 : 1;
}

}  // namespace vtx::ui
