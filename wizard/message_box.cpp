#include "wizard/message_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <utility>

namespace vtx::ui {
namespace {

MessageHandler& Handler() {
  static MessageHandler handler;
  return handler;
}

}  // namespace

void ShowMessage(QWidget* parent, MessageIcon icon, const QString& caption, const QString& text) {
  if (const MessageHandler& handler = Handler()) {
    handler(icon, caption, text);
    return;
  }
  // On the heap and watched: a parent destroyed while the box is open (an
  // add-in's host may do that) deletes the box with it.
  QPointer<QMessageBox> box = new QMessageBox(
      icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information, caption, text,
      QMessageBox::Ok, parent);
  box->setWindowModality(Qt::ApplicationModal);
  // The boxes stand in the middle of the screen, not of their owner.
  box->adjustSize();
  if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    box->move(area.center() - box->rect().center());
  }
  box->exec();
  delete box.data();
}

void SetMessageHandler(MessageHandler handler) { Handler() = std::move(handler); }

}  // namespace vtx::ui
