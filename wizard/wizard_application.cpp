/*
 * Rethrows the exception in flight to learn its type, then shows its text or stays silent for
 * ProgramEnded; notify does this for whatever escapes event delivery.
 */
#include "wizard/wizard_application.h"

#include <QString>

#include "wizard/message_box.h"
#include "wizard/program_exit.h"

namespace vtx::ui {

void ReportCurrentException(QWidget* parent) {
  QString text;
  try {
    // With no exception in flight a bare throw calls std::terminate.
    throw;
  } catch (const ProgramEnded&) {
    return;  // the program is on its way out; nothing to report
  } catch (const std::exception& error) {
    text = QString::fromLocal8Bit(error.what());
  } catch (...) {
    text = QStringLiteral("An unknown error occurred.");
  }
  ShowMessage(parent, MessageIcon::Error, QStringLiteral("Error"), text);
}

WizardApplication::WizardApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool WizardApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportCurrentException(nullptr);
    // Reports the event as unhandled, and the event loop goes on.
    return false;
  }
}

}  // namespace vtx::ui
