#include "wizard/form_font.h"

#include <algorithm>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace vtx::ui {

QFont FormFont() {
  // The windows were drawn for MS Sans Serif; Arial and its metric twin
  // Liberation Sans are about as wide, so captions keep fitting their
  // fixed-size controls. The platform's sans-serif is the last resort.
  static const char* const kFamilies[] = {"MS Sans Serif", "Arial", "Liberation Sans"};
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  for (const char* family : kFamilies) {
    if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
      font = QFont(QString::fromLatin1(family));
      break;
    }
  }
  font.setPointSize(8);
  return font;
}

void CentreOnScreen(QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  QSize frame = window.frameGeometry().size();
  window.move(area.x() + (area.width() - frame.width()) / 2,
              area.y() + (area.height() - frame.height()) / 2);
}

void CentreOver(QWidget& window, const QWidget& owner) {
  const QWidget& top = *owner.window();
  QRect frame = window.frameGeometry();
  frame.moveCenter(top.frameGeometry().center());
  if (const QScreen* screen = top.screen()) {
    const QRect area = screen->availableGeometry();
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
  }
  window.move(frame.topLeft());
}

void ShowPath(QLabel& label, const QString& path) {
  label.setToolTip(path);
  label.setText(label.fontMetrics().elidedText(path, Qt::ElideMiddle, label.width()));
}

}  // namespace vtx::ui
