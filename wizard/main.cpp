// vtxwizard: the desktop conversion wizard. Creates the one form, runs the
// event loop until the form closes and ends with exit code 0.
#include <QString>

#include "wizard/Vtxmain.h"
#include "wizard/screenshot.h"
#include "wizard/wizard_application.h"

int main(int argc, char** argv) {
  vtx::ui::WizardApplication application(argc, argv);
  TVelltextForm form;

  // Hidden: pictures for the documentation ("--screenshot DIR").
  const QStringList arguments = QCoreApplication::arguments();
  const qsizetype option = arguments.indexOf(QStringLiteral("--screenshot"));
  if (option > 0 && option + 1 < arguments.size()) {
    return vtx::ui::TakeScreenshots(form, arguments[option + 1]);
  }

  form.show();
  QApplication::exec();
  return 0;
}
