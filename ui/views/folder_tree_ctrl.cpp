#include "ui/views/folder_tree_ctrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>

#include "core/document_edit.h"
#include "ui/main_frame.h"
#include "ui/views/folder_tree_model.h"

CFolderTreeCtrl::CFolderTreeCtrl(QWidget* parent) : QTreeView(parent), model_(new FolderTreeModel(this)) {
  setProperty("ctrlId", kControlId);
  setObjectName(QStringLiteral("folderTree"));
  setModel(model_);
  setHeaderHidden(true);
  // The column is as wide as its widest node, and the pane scrolls sideways: a deep folder's node
  // lies inside the column, so the keyboard that moves to it selects it (the view selects what
  // lies under the new node's centre, and outside the column that is nothing).
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Renaming starts from the Rename command (and the desktop's rename key), not from a click on
  // the selected node, which may start a drag or precede Delete.
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setContextMenuPolicy(Qt::CustomContextMenu);
  model_->SetBackground(palette().color(QPalette::Base));
}

void CFolderTreeCtrl::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backspace) backspaceDown_ = true;
  if (state() != QAbstractItemView::EditingState) {
    if (event->key() == Qt::Key_Delete && !backspaceDown_) {
      DeleteSelectedTreeFolder(model_->FolderAt(currentIndex()));
    } else if (g_mainFrame != nullptr) {
      g_mainFrame->SetKeySourcePane(1);
      // A key the frame takes is not processed again here, so a shortcut never fires twice.
      if (g_mainFrame->OnShortcutKey(event->key(), event->modifiers())) {
        event->accept();
        return;
      }
    }
  }
  QTreeView::keyPressEvent(event);
}

void CFolderTreeCtrl::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backspace && !event->isAutoRepeat()) backspaceDown_ = false;
  QTreeView::keyReleaseEvent(event);
}

int CFolderTreeCtrl::SetDropHighlight(const QPoint& globalPoint, bool leaving) {
  const QModelIndex old = dropHighlight_;
  if (leaving) {
    dropHighlight_ = QPersistentModelIndex();
  } else {
    const QModelIndex hit = indexAt(viewport()->mapFromGlobal(globalPoint));
    if (hit == old) return 1;
    dropHighlight_ = hit;
  }
  if (old.isValid()) update(old);
  if (dropHighlight_.isValid()) update(dropHighlight_);
  return 1;
}

void CFolderTreeCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (index == dropHighlight_) {
    QStyleOptionViewItem highlighted(option);
    highlighted.state |= QStyle::State_Selected;
    QTreeView::drawRow(painter, highlighted, index);
    return;
  }
  QTreeView::drawRow(painter, option, index);
}
