// Modal message boxes of the desktop windows, behind one seam.
//
// Every box the wizard and the add-in show goes through ShowMessage, so that
// tests can install a handler that reads (and thereby answers) each box
// instead of a real window popping up. GUI thread only; the handler is
// process-wide and stays until replaced.
#pragma once

#include <functional>

class QString;
class QWidget;

namespace vtx::ui {

enum class MessageIcon { Error, Information };

using MessageHandler =
    std::function<void(MessageIcon icon, const QString& caption, const QString& text)>;

// Shows a modal box with the icon, caption, text and one "OK" button and
// returns when the user has closed it; with a handler set, calls it instead.
void ShowMessage(QWidget* parent, MessageIcon icon, const QString& caption, const QString& text);

// Routes every later ShowMessage to handler; an empty handler brings the real
// boxes back.
void SetMessageHandler(MessageHandler handler);

}  // namespace vtx::ui
