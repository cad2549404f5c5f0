/*
 * Styles a label as a link and turns a left-button release into the clicked signal.
 */
#include "wizard/link_label.h"

#include <QMouseEvent>

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  QPalette green = palette();
  green.setColor(QPalette::WindowText, QColor(0, 128, 0));
  setPalette(green);
  setCursor(Qt::UpArrowCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the label does not count, so dragging off it cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QLabel::mouseReleaseEvent(event);
}
