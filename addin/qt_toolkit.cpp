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

// Makes a window owned by the host window behind owner. The run destroys
// its windows itself, so a host window that is destroyed first (its
// destroyed signal comes before it deletes its children) hands the window
// back to the run instead of deleting it.
template <typename Window>
std::unique_ptr<Window> MakeOwnedWindow(TWindowHandle owner) {
  QWidget* parent = OwnerWidget(owner);
  auto window = std::make_unique<Window>(parent);
  if (parent) {
    Window* raw = window.get();
    QObject::connect(parent, &QObject::destroyed, raw, [raw] { raw->OwnerGone(); });
  }
  return window;
}

class QtToolkit final : public WindowToolkit {
 public:
  std::unique_ptr<ExpertWindow> CreateExpertWindow(TWindowHandle owner) override {
    return MakeOwnedWindow<TVTXExpertForm>(owner);
  }
  std::unique_ptr<ProgressWindow> CreateProgressWindow(TWindowHandle owner) override {
    return MakeOwnedWindow<TProgressForm>(owner);
  }
  void ProcessEvents() override { QCoreApplication::processEvents(); }
  void WaitForEvents() override {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  void ShowError(TWindowHandle owner, const std::string& text) override {
    vtx::ui::ShowMessage(OwnerWidget(owner), vtx::ui::MessageIcon::Error, QStringLiteral("Error"),
                         QFile::decodeName(text.c_str()));
  }
  void ShowInformation(TWindowHandle owner, const std::string& text) override {
    vtx::ui::ShowMessage(OwnerWidget(owner), vtx::ui::MessageIcon::Information, QStringLiteral("Information"),
                         QFile::decodeName(text.c_str()));
  }
};

}  // namespace

WindowToolkit& Toolkit() {
  static QtToolkit toolkit;
  return toolkit;
}

}  // namespace vtx::addin
