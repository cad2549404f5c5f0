// The font and placement shared by the desktop windows.
//
// The windows are laid out in fixed pixels for "MS Sans Serif" at 8 points;
// where that font is missing a font of about its width (Arial, Liberation
// Sans) stands in, and failing that the platform's sans-serif at 8 points.
// Stateless helpers; GUI thread only.
#pragma once

class QFont;
class QWidget;

namespace vtx::ui {

// "MS Sans Serif" 8 pt when installed, else Arial or Liberation Sans, else the
// platform's sans-serif, at 8 pt.
QFont FormFont();

// Moves window so that its frame stands in the middle of its screen.
void CentreOnScreen(QWidget& window);

}  // namespace vtx::ui
