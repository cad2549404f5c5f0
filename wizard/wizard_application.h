// The wizard's application object and the guard around its event handlers.
//
// An error that escapes an event handler is shown in a box captioned "Error"
// with the error's text, and the program goes on; a ProgramEnded passes
// quietly. Guarded wraps each handler so that no exception crosses Qt's own
// code; WizardApplication::notify is the net for anything else.
// GUI thread only.
#pragma once

#include <QApplication>

#include <exception>
#include <utility>

namespace vtx::ui {

// Shows the error box for the exception in flight (call inside a catch).
void ReportCurrentException(QWidget* parent);

// A slot that runs handler and reports whatever escapes it.
template <typename Handler>
auto Guarded(QWidget* parent, Handler handler) {
  return [parent, handler = std::move(handler)](auto&&...) {
    try {
      handler();
    } catch (...) {
      ReportCurrentException(parent);
    }
  };
}

class WizardApplication : public QApplication {
 public:
  WizardApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vtx::ui
