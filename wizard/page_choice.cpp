/*
 * Keeps the chosen format solely in the checked state of two radio buttons, which exclude each
 * other because they share this parent.
 */
#include "wizard/page_choice.h"

#include <QRadioButton>

PageChoice::PageChoice(bool sideBySide, QWidget* parent) : QGroupBox(QStringLiteral(" Page "), parent) {
  setObjectName(QStringLiteral("PageChoice"));
  Classic = new QRadioButton(QStringLiteral("&Classic (the original page)"), this);
  Classic->setObjectName(QStringLiteral("ClassicPage"));
  Html5 = new QRadioButton(QStringLiteral("&HTML5 (UTF-8, light and dark)"), this);
  Html5->setObjectName(QStringLiteral("Html5Page"));
  if (sideBySide) {
    Classic->setGeometry(8, 16, 172, 19);
    Html5->setGeometry(184, 16, 188, 19);
  } else {
    Classic->setGeometry(8, 16, 241, 17);
    Html5->setGeometry(8, 34, 241, 17);
  }
  Classic->setChecked(true);
  // A change toggles both buttons; listening to Html5 alone emits formatChanged once, for user
  // clicks and setFormat alike.
  connect(Html5, &QRadioButton::toggled, this, [this] { emit formatChanged(format()); });
}

vtx::PageFormat PageChoice::format() const { return Html5->isChecked() ? vtx::PageFormat::kHtml5 : vtx::PageFormat::kClassic; }

// Checking one button unchecks the other; setting the current format again emits nothing.
void PageChoice::setFormat(vtx::PageFormat format) { (format == vtx::PageFormat::kHtml5 ? Html5 : Classic)->setChecked(true); }
