#include "ui/dialog_focus_return.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

DialogFocusReturn::DialogFocusReturn(QWidget* home) : QObject(home), home_(home) { qApp->installEventFilter(this); }

DialogFocusReturn::~DialogFocusReturn() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool DialogFocusReturn::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Hide || pending_ || !watched->isWidgetType()) return false;
  const auto* window = static_cast<QWidget*>(watched);
  if (!window->isWindow() || window == home_ || !window->isModal()) return false;
  pending_ = true;
  // After the dialog's own hiding is done (and its event loop has returned).
  QTimer::singleShot(0, this, [this] { ReturnFocus(); });
  return false;
}

void DialogFocusReturn::ReturnFocus() {
  pending_ = false;
  if (QApplication::activeWindow() != nullptr) return;  // the desktop has done it already
  // A dialog opened over another one gives it back to that one, the last one to the window.
  QWidget* next = QApplication::activeModalWidget();
  if (next == nullptr) next = home_;
  if (next == nullptr || !next->isVisible()) return;
  // The window puts the focus back into the child that had it, which tells whoever follows it.
  next->activateWindow();
}
