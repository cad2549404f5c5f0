// The module's window toolkit: the Qt windows, the host's Qt event loop and
// the shared message box. The add-in makes no QApplication of its own; it
// runs inside the host's.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QWidget>

#include "addin/HTMLProg.h"
#include "addin/VTXExpFm.h"
#include "addin/run_windows.h"
#include "wizard/message_box.h"

namespace vtx::addin {
namespace {

// The host's window behind a handle; null when it names none or no longer
// exists.
QWidget* OwnerWidget(TWindowHandle owner) {
  return owner ? QWidget::find(static_cast<WId>(owner)) : nullptr;
}

class QtToolkit final : public WindowToolkit {
 public:
  std::unique_ptr<ExpertWindow> CreateExpertWindow(TWindowHandle owner) override {
    return std::make_unique<TVTXExpertForm>(OwnerWidget(owner));
  }
  std::unique_ptr<ProgressWindow> CreateProgressWindow(TWindowHandle owner) override {
    return std::make_unique<TProgressForm>(OwnerWidget(owner));
  }
  void ProcessEvents() override { QCoreApplication::processEvents(); }
  void WaitForEvents() override {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  void ShowError(TWindowHandle owner, const std::string& text) override {
    vtx::ui::ShowMessage(OwnerWidget(owner), vtx::ui::MessageIcon::Error, QStringLiteral("Error"),
                         QFile::decodeName(text.c_str()));
  }
};

}  // namespace

WindowToolkit& Toolkit() {
  static QtToolkit toolkit;
  return toolkit;
}

}  // namespace vtx::addin
