/*
 * Watches a view's viewport and clears the selection as soon as the right button goes down where
 * indexAt finds no item.
 */
#include "ui/views/right_press_off_rows.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QItemSelectionModel>
#include <QMouseEvent>

namespace {

class RightPressOffRows final : public QObject {
 public:
  explicit RightPressOffRows(QAbstractItemView* view) : QObject(view), view_(view) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_->viewport() && event->type() == QEvent::MouseButtonPress) {
      const auto* press = static_cast<QMouseEvent*>(event);
      if (press->button() == Qt::RightButton && !view_->indexAt(press->position().toPoint()).isValid() &&
          view_->selectionModel() != nullptr) {
        view_->selectionModel()->clearSelection();
      }
    }
    // The press is never consumed, so the view still handles it in its usual way.
    return false;
  }

 private:
  QAbstractItemView* view_;
};

}  // namespace

void ClearSelectionOnRightPressOffRows(QAbstractItemView* view) {
  // The view is the filter's parent and deletes it.
  view->viewport()->installEventFilter(new RightPressOffRows(view));
}
