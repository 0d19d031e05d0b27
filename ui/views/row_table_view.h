// The details table of the file list: rows are its unit, so the current cell stays in the name
// column whatever key moves it. Home and End go to the first and last row, Left and Right scroll
// the columns; the rename key therefore always finds the name to edit.
#pragma once

#include <QTableView>

class RowTableView : public QTableView {
 public:
  using QTableView::QTableView;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};
