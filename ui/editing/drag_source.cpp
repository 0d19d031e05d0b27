#include "ui/editing/drag_source.h"

#include <QAbstractItemView>
#include <QListView>
#include <QTableView>
#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "core/image_document.h"
#include "core/messages.h"
#include "core/services.h"
#include "ui/editing/clipboard_commands.h"
#include "ui/editing/drag_time_files.h"
#include "ui/editing/drop_window_probe.h"
#include "ui/editing/item_data_source.h"
#include "ui/editing/item_transfer.h"
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace {

// The drop of the running drag's own items, carried out once its loop has ended, so that no
// question about a name clash opens inside the window system's drag callback.
struct PendingOwnDrop {
  const CItemDataSource* source = nullptr;
  TreeFolder* target = nullptr;
};
PendingOwnDrop g_pendingOwnDrop;

DragLoopRunner& DragLoop() {
  static DragLoopRunner runner;
  return runner;
}

// Notes Escape, which cancels the drag, while its loop runs. The window system's drag loop
// takes the key in an application filter of its own, installed when the loop starts; this one
// goes in front of it from inside that loop.
class EscapeWatch : public QObject {
 public:
  EscapeWatch() {
    qApp->installEventFilter(this);
    QTimer::singleShot(0, this, [this] { qApp->installEventFilter(this); });
  }
  bool Pressed() const { return pressed_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) pressed_ = true;
    return false;
  }

 private:
  bool pressed_ = false;
};

void CarryOutOwnDrop(CItemDataSource* source, const PendingOwnDrop& drop) {
  if (source == nullptr || drop.source != source || drop.target == nullptr) return;
  CopyOrMoveItems(source, drop.target);
}

void RunItemDrag(CMainFrame* frame, QWidget* dragWidget) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || g_progressWindow.load() != nullptr) return;
  CItemDataSource* source = CollectFocusedItems(frame, false);
  if (source == nullptr) return;
  ClearStatusText();
  source->StartDrag();
  g_pendingOwnDrop = {};
  QPointer<CItemDataSource> guard(source);
  // The drag owns the source, and the window system owns the drag once its loop has returned:
  // a target in another program asks for the files after the drop, so neither is deleted here.
  auto* drag = new QDrag(dragWidget);
  drag->setMimeData(source);
  BeginItemDragLoop(source->Transfer());
  EscapeWatch escape;
  const Qt::DropAction action = DragLoop() ? DragLoop()(drag, Qt::CopyAction | Qt::MoveAction)
                                           : drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  const bool ownDrop = guard != nullptr && g_pendingOwnDrop.source == source && g_pendingOwnDrop.target != nullptr;
  // Let go where no window takes drops (the bare desktop), the drag owes no target its files,
  // even one that read them while the items passed over it.
  const bool letGoOverNoTarget = DropTargetUnderPointer() == 0u;
  // The action is the one the target under the pointer accepted; a refused or cancelled drag has
  // none.
  const bool takenElsewhere = !ownDrop && !escape.Pressed() && action != Qt::IgnoreAction;
  EndItemDragLoop(ownDrop || escape.Pressed() || letGoOverNoTarget, takenElsewhere);
  const PendingOwnDrop drop = g_pendingOwnDrop;
  g_pendingOwnDrop = {};
  if (guard == nullptr || drop.source != source) return;
  // The items move only once no worker reads them any more for files written during the drag.
  WhenDragTimeFilesSettled([guard, doc, drop] {
    if (guard != nullptr && g_currentDocument == doc) CarryOutOwnDrop(guard.data(), drop);
  });
}

// Starts a drag when the left button, pressed on a selected row or node, has moved far enough.
class DragStarter : public QObject {
 public:
  DragStarter(QAbstractItemView* view, CMainFrame* frame) : QObject(view), view_(view), frame_(frame) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* press = static_cast<QMouseEvent*>(event);
      const QModelIndex index = view_->indexAt(press->position().toPoint());
      armed_ = press->button() == Qt::LeftButton && index.isValid();
      pressedAt_ = press->position().toPoint();
    } else if (event->type() == QEvent::MouseButtonRelease) {
      armed_ = false;
    } else if (event->type() == QEvent::MouseMove && armed_) {
      auto* move = static_cast<QMouseEvent*>(event);
      if (!(move->buttons() & Qt::LeftButton)) {
        armed_ = false;
        return false;
      }
      if ((move->position().toPoint() - pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        armed_ = false;
        RunItemDrag(frame_, view_);
      }
      // The view never sees these moves, so its own drag never starts.
      return true;
    }
    return false;
  }

 private:
  QAbstractItemView* view_;
  CMainFrame* frame_;
  bool armed_ = false;
  QPoint pressedAt_;
};

void Watch(QAbstractItemView* view, CMainFrame* frame) {
  if (view == nullptr) return;
  // Drag-enabled views keep a multiple selection when a selected row is pressed; the drag
  // itself is ours (the filter takes the moves before the view sees them).
  view->setDragEnabled(true);
  view->viewport()->installEventFilter(new DragStarter(view, frame));
}

}  // namespace

void NoteOwnItemsDropped(const CItemDataSource* source, TreeFolder* target) { g_pendingOwnDrop = {source, target}; }

void FinishItemDrag(CItemDataSource* source) {
  const PendingOwnDrop drop = g_pendingOwnDrop;
  g_pendingOwnDrop = {};
  CarryOutOwnDrop(source, drop);
}

void SetDragLoopRunner(DragLoopRunner runner) { DragLoop() = std::move(runner); }

void InstallDragSources(CMainFrame* frame) {
  if (CISOTreeView* tree = MainTreeView()) Watch(tree->Tree(), frame);
  if (CISOFileView* files = MainFileView()) {
    Watch(files->List()->DetailsView(), frame);
    Watch(files->List()->IconView(), frame);
  }
}
