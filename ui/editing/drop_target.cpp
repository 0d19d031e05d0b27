#include "ui/editing/drop_target.h"

#include <QAbstractItemView>
#include <QListView>
#include <QTableView>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/services.h"
#include "ui/editing/clipboard_commands.h"
#include "ui/editing/drag_source.h"
#include "ui/editing/item_data_source.h"
#include "ui/frame_commands_disc.h"
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace {

enum class DropPane { kTree, kFileList, kTrackList };

// The program's own items being dragged, or null.
const CItemDataSource* OwnItems(const QMimeData* data) { return qobject_cast<const CItemDataSource*>(data); }

// Items another window of the program drags (another process): that window writes their files
// only when a drop asks for them, so they are not asked for before the drop. They are added as
// any other program's files are; they are no document to open.
bool FromAnotherWindow(const QMimeData* data) {
  return data != nullptr && OwnItems(data) == nullptr && data->hasFormat(QString::fromLatin1(kOwnItemsMimeType));
}

bool HasLocalFiles(const QMimeData* data) {
  if (data == nullptr || OwnItems(data) != nullptr || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return true;
  }
  return false;
}

// The folder a drop at `point` (viewport co-ordinates of `view`) goes into.
TreeFolder* FolderAtPoint(QAbstractItemView* view, const QPoint& point) {
  const QModelIndex index = view->indexAt(point);
  if (CISOTreeView* tree = MainTreeView(); tree != nullptr && view == tree->Tree()) {
    if (TreeFolder* folder = tree->Model()->FolderAt(index)) return folder;
  } else if (CISOFileView* files = MainFileView(); files != nullptr && index.isValid()) {
    TreeEntry* entry = files->List()->Model()->EntryAt(index.row());
    if (entry != nullptr && entry->folder != nullptr) return entry->folder;
  }
  return g_currentFolder;
}

// The track slot a drop at `point` goes before (the row's track), -1 below the last row.
int TrackAtPoint(QAbstractItemView* view, const QPoint& point) {
  const QModelIndex index = view->indexAt(point);
  return index.isValid() ? index.data(FileListModel::TrackRole).toInt() : -1;
}

// Own items move within their document, when it is still the current one and may be changed.
bool OwnDropAllowed(const CItemDataSource* own) {
  const ImageDocument* doc = g_currentDocument;
  return own->IsDrag() && doc != nullptr && doc->readOnly == 0 && g_progressWindow.load() == nullptr &&
         own->SourceFolder() != nullptr && !own->Items().empty();
}

bool DocumentTakesFiles() {
  const ImageDocument* doc = g_currentDocument;
  return doc != nullptr && doc->readOnly == 0 && g_progressWindow.load() == nullptr &&
         CurrentImageSupports(kSupportsFileTree) != 0;
}

void ClearDropHighlights() {
  if (CISOTreeView* tree = MainTreeView()) tree->Tree()->SetDropHighlight({}, true);
  if (CISOFileView* files = MainFileView()) files->List()->SetDropHighlight({}, true);
  if (CISOFileView* tracks = MainTrackView()) tracks->List()->SetDropHighlight({}, true);
}

// Shows where a drop at the global point would go: the folder node or folder row under it, or
// the track row; every other pane loses its mark.
void HighlightDropTarget(DropPane pane, const QPoint& globalPoint) {
  CISOTreeView* tree = MainTreeView();
  CISOFileView* files = MainFileView();
  CISOFileView* tracks = MainTrackView();
  if (tree != nullptr) tree->Tree()->SetDropHighlight(globalPoint, pane != DropPane::kTree);
  if (files != nullptr) files->List()->SetDropHighlight(globalPoint, pane != DropPane::kFileList);
  if (tracks != nullptr) tracks->List()->SetDropHighlight(globalPoint, pane != DropPane::kTrackList);
}

class DropFilter : public QObject {
 public:
  DropFilter(QAbstractItemView* view, DropPane pane, QObject* parent) : QObject(parent), view_(view), pane_(pane) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: return DragOver(static_cast<QDropEvent*>(event));
      case QEvent::DragLeave:
        ClearDropHighlights();
        return false;
      case QEvent::Drop: {
        ClearDropHighlights();
        return Drop(watched, static_cast<QDropEvent*>(event));
      }
      default: return false;
    }
  }

 private:
  QPoint GlobalPoint(const QDropEvent* event) const {
    return view_->viewport()->mapToGlobal(event->position().toPoint());
  }

  bool DragOver(QDropEvent* drag) {
    if (const CItemDataSource* own = OwnItems(drag->mimeData())) {
      if (pane_ == DropPane::kTrackList || !OwnDropAllowed(own)) {
        ClearDropHighlights();
        return false;
      }
      HighlightDropTarget(pane_, GlobalPoint(drag));
      drag->setDropAction(Qt::MoveAction);
      drag->accept();
      return true;
    }
    if (!FromAnotherWindow(drag->mimeData()) && !HasLocalFiles(drag->mimeData())) return false;
    if (pane_ == DropPane::kTrackList) {
      if (!CanAddMusicFiles()) return false;
      HighlightDropTarget(pane_, GlobalPoint(drag));
    } else if (DocumentTakesFiles()) {
      HighlightDropTarget(pane_, GlobalPoint(drag));
    } else {
      ClearDropHighlights();
    }
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    return true;
  }

  bool Drop(QObject* watched, QDropEvent* drop) {
    const QPoint point = drop->position().toPoint();
    if (const CItemDataSource* own = OwnItems(drop->mimeData())) {
      if (pane_ == DropPane::kTrackList || !OwnDropAllowed(own)) return false;
      // Nothing is written out: the items move inside the document once the drag has ended.
      NoteOwnItemsDropped(own, FolderAtPoint(view_, point));
      drop->setDropAction(Qt::MoveAction);
      drop->accept();
      return true;
    }
    if (!FromAnotherWindow(drop->mimeData()) && !HasLocalFiles(drop->mimeData())) return false;
    // Refused before the files are asked for: another window would write them out for nothing.
    if (pane_ == DropPane::kTrackList ? !CanAddMusicFiles() : !DocumentTakesFiles()) {
      drop->ignore();
      return true;
    }
    // Another window writes its items' files now; when that fails it says so itself.
    const QList<QUrl> urls = drop->mimeData()->urls();
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    // The files are added once the drag has ended, outside the window system's callback.
    if (pane_ == DropPane::kTrackList) {
      const int position = TrackAtPoint(view_, point);
      QTimer::singleShot(0, watched, [urls, position] { AddMusicFilesAt(urls, position); });
    } else {
      TreeFolder* target = FolderAtPoint(view_, point);
      QTimer::singleShot(0, watched, [urls, target] { AddDroppedFiles(urls, target); });
    }
    return true;
  }

  QAbstractItemView* view_;
  DropPane pane_;
};

void Watch(QAbstractItemView* view, DropPane pane, CMainFrame* frame) {
  if (view == nullptr) return;
  view->setAcceptDrops(true);
  view->viewport()->setAcceptDrops(true);
  view->viewport()->installEventFilter(new DropFilter(view, pane, frame));
}

}  // namespace

bool PaneAddsDroppedFiles(const QWidget* widget) {
  const auto inside = [widget](const QWidget* view) { return view != nullptr && (view == widget || view->isAncestorOf(widget)); };
  if (widget == nullptr) return false;
  if (CISOTreeView* tree = MainTreeView(); tree != nullptr && inside(tree->Tree())) return DocumentTakesFiles();
  if (CISOFileView* files = MainFileView();
      files != nullptr && (inside(files->List()->DetailsView()) || inside(files->List()->IconView()))) {
    return DocumentTakesFiles();
  }
  if (CISOFileView* tracks = MainTrackView();
      tracks != nullptr && (inside(tracks->List()->DetailsView()) || inside(tracks->List()->IconView()))) {
    return CanAddMusicFiles();
  }
  return false;
}

void InstallDropTargets(CMainFrame* frame) {
  if (CISOTreeView* tree = MainTreeView()) Watch(tree->Tree(), DropPane::kTree, frame);
  if (CISOFileView* files = MainFileView()) {
    Watch(files->List()->DetailsView(), DropPane::kFileList, frame);
    Watch(files->List()->IconView(), DropPane::kFileList, frame);
  }
  if (CISOFileView* tracks = MainTrackView()) {
    Watch(tracks->List()->DetailsView(), DropPane::kTrackList, frame);
    Watch(tracks->List()->IconView(), DropPane::kTrackList, frame);
  }
}
