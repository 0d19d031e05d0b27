// The tree control of the folder tree view: shows the folder model, deletes the selected folder
// on Delete, hands other keys to the main frame's shortcut handler, and shows drop-target
// feedback. The view fills and maintains the nodes.
#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>

class FolderTreeModel;

class CFolderTreeCtrl : public QTreeView {
  Q_OBJECT

 public:
  static constexpr int kControlId = 1002;

  explicit CFolderTreeCtrl(QWidget* parent = nullptr);

  FolderTreeModel* Model() const { return model_; }
  // Drop-target feedback at a global point; `leaving` removes it. Returns 1.
  int SetDropHighlight(const QPoint& globalPoint, bool leaving);
  QModelIndex DropHighlight() const { return dropHighlight_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  FolderTreeModel* model_;
  QPersistentModelIndex dropHighlight_;
  bool backspaceDown_ = false;
};
