// The font, placement and path display shared by the desktop windows.
//
// The windows are laid out in fixed pixels for "MS Sans Serif" at 8 points;
// where that font is missing a font of about its width (Arial, Liberation
// Sans) stands in, and failing that the platform's sans-serif at 8 points.
// Stateless helpers; GUI thread only.
#pragma once

class QFont;
class QLabel;
class QString;
class QWidget;

namespace vtx::ui {

// "MS Sans Serif" 8 pt when installed, else Arial or Liberation Sans, else the
// platform's sans-serif, at 8 pt.
QFont FormFont();

// Moves window so that its frame stands in the middle of its screen.
void CentreOnScreen(QWidget& window);
// Moves window so that its frame stands in the middle of owner's window,
// kept inside the screen that owner is on.
void CentreOver(QWidget& window, const QWidget& owner);

// Shows path in label, whose width is fixed: when it does not fit, its
// middle gives way to "…", so that the file name at its end stays in
// sight; the whole path is the label's tool tip.
void ShowPath(QLabel& label, const QString& path);

}  // namespace vtx::ui
