#include "ui/pane_focus_keeper.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QTimer>

#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"

namespace {

// Tab moves the focus on from a widget that is still there; a widget that is hidden (a label
// editor closing) hands it on with the same reason, which no user asked for.
bool ChosenByUser(Qt::FocusReason reason, const QWidget* previous) {
  if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) return previous != nullptr && previous->isVisible();
  return reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason || reason == Qt::PopupFocusReason;
}

}  // namespace

PaneFocusKeeper::PaneFocusKeeper(CMainFrame* frame, QWidget* pathBox)
    : QObject(frame), frame_(frame), pathBox_(pathBox) {
  if (pathBox != nullptr) pathBox->installEventFilter(this);
  // The signal comes after the focus events: during one, previousFocus_ is the widget left.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    previousFocus_ = now;
    NoteFocus(now);
  });
}

void PaneFocusKeeper::NoteFocus(QWidget* now) {
  if (now == nullptr || frame_ == nullptr) return;
  for (FramePane pane : {FramePane::kFolderTree, FramePane::kFileList, FramePane::kTrackPane}) {
    QWidget* view = frame_->Pane(pane);
    if (view == nullptr || (now != view && !view->isAncestorOf(now))) continue;
    // A label editor is part of its item view: the view takes the keyboard back.
    QWidget* target = now;
    for (QWidget* up = now; up != nullptr && up != view; up = up->parentWidget()) {
      if (qobject_cast<QAbstractItemView*>(up) != nullptr) {
        target = up;
        break;
      }
    }
    lastPaneWidget_ = target;
    userInPathBox_ = false;
    return;
  }
}

bool PaneFocusKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pathBox_ && event->type() == QEvent::FocusIn) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (ChosenByUser(reason, previousFocus_)) {
      userInPathBox_ = true;
    } else if (!userInPathBox_) {
      // After the focus event is done: the path box keeps nothing of it.
      QTimer::singleShot(0, this, [this] { ReturnToPane(); });
    }
  }
  return false;
}

void PaneFocusKeeper::ReturnToPane() {
  if (pathBox_ == nullptr || !pathBox_->hasFocus() || userInPathBox_) return;
  QWidget* target = lastPaneWidget_;
  if (target == nullptr || !target->isVisible()) {
    CISOFileView* files = MainFileView();
    target = files != nullptr && files->List() != nullptr ? files->List()->ActiveView() : nullptr;
  }
  if (target != nullptr && target->isVisible()) target->setFocus(Qt::OtherFocusReason);
}
