// Plays the user in tests of real windows: a list of steps, each tried on
// every pass of the event loop (also inside modal loops) until it reports
// that it is done, then the next. Clicks are queued so that a step never
// blocks inside the modal loop it opens. A watchdog closes every window when
// the script stalls, so that a failing test ends instead of hanging.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace vtx::testing {

class UiScript {
 public:
  using Step = std::function<bool()>;

  explicit UiScript(std::vector<Step> steps, int stallMs = 20000) : steps_(std::move(steps)) {
    clock_.start();
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this, stallMs] {
      if (next_ < steps_.size() && steps_[next_]()) {
        ++next_;
        clock_.restart();
      } else if (next_ < steps_.size() && clock_.elapsed() > stallMs) {
        stalled_ = true;
        next_ = steps_.size();
        for (QWidget* window : QApplication::topLevelWidgets()) {
          if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) {
            QMetaObject::invokeMethod(dialog, &QWidget::close, Qt::QueuedConnection);
          }
        }
      }
    });
    timer_.start();
  }

  // True when every step ran; false when the watchdog stepped in.
  bool Finished() const { return next_ == steps_.size() && !stalled_; }
  std::size_t StepsDone() const { return next_; }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool stalled_ = false;
  QTimer timer_;
  QElapsedTimer clock_;
};

// The visible top-level window with this object name, or null.
inline QWidget* VisibleWindow(const char* objectName) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->objectName() == QLatin1String(objectName)) return window;
  }
  return nullptr;
}

// Every top-level window (shown or not) with this object name.
inline int CountWindows(const char* objectName) {
  int count = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == QLatin1String(objectName)) ++count;
  }
  return count;
}

template <typename T>
T* Child(QWidget* parent, const char* objectName) {
  return parent ? parent->findChild<T*>(QLatin1String(objectName)) : nullptr;
}

// Clicks the named button of window once control is back in the event loop.
inline void QueueClick(QWidget* window, const char* buttonName) {
  if (auto* button = Child<QAbstractButton>(window, buttonName)) {
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
  }
}

}  // namespace vtx::testing
