#include "ui/views/row_table_view.h"

#include <QScrollBar>

QModelIndex RowTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  switch (action) {
    case MoveLeft:
    case MoveRight:
      horizontalScrollBar()->triggerAction(action == MoveLeft ? QAbstractSlider::SliderSingleStepSub
                                                              : QAbstractSlider::SliderSingleStepAdd);
      return currentIndex();
    case MoveHome:
    case MoveEnd:
      // The table's own Home and End move along the row; Ctrl makes them go to its ends.
      return QTableView::moveCursor(action, modifiers | Qt::ControlModifier).siblingAtColumn(0);
    default: return QTableView::moveCursor(action, modifiers).siblingAtColumn(0);
  }
}
