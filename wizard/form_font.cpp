#include "wizard/form_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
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

}  // namespace vtx::ui
