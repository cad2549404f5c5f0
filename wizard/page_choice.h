// The choice of page both desktop programs offer: two radio buttons in a
// group, "Classic (the original page)" and "HTML5 (UTF-8, light and
// dark)". Owned by its parent widget; GUI thread only.
#pragma once

#include <QGroupBox>

#include "engine/page_format.h"

class QRadioButton;

class PageChoice : public QGroupBox {
  Q_OBJECT

 public:
  // side by side: the buttons stand in one row, else one above the other.
  PageChoice(bool sideBySide, QWidget* parent);

  vtx::PageFormat format() const;
  void setFormat(vtx::PageFormat format);

  QRadioButton* Classic;
  QRadioButton* Html5;

 signals:
  void formatChanged(vtx::PageFormat format);
};
