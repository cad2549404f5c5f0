// A label that reads as a link: green, underlined, with the up-arrow pointer,
// and a clicked signal.
// GUI thread only; owned by its parent widget.
#pragma once

#include <QLabel>

class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};
