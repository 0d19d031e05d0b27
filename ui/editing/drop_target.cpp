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
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace {

// The program's own items being dragged, or null.
const CItemDataSource* OwnItems(const QMimeData* data) { return qobject_cast<const CItemDataSource*>(data); }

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

// Own items move within their document, when it is still the current one and may be changed.
bool OwnDropAllowed(const CItemDataSource* own) {
  const ImageDocument* doc = g_currentDocument;
  return own->IsDrag() && doc != nullptr && doc->readOnly == 0 && g_progressWindow.load() == nullptr &&
         own->SourceFolder() != nullptr && !own->Items().empty();
}

class DropFilter : public QObject {
 public:
  DropFilter(QAbstractItemView* view, QObject* parent) : QObject(parent), view_(view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (const CItemDataSource* own = OwnItems(drag->mimeData())) {
          if (!OwnDropAllowed(own)) return false;
          drag->setDropAction(Qt::MoveAction);
          drag->accept();
          return true;
        }
        if (!HasLocalFiles(drag->mimeData())) return false;
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (const CItemDataSource* own = OwnItems(drop->mimeData())) {
          if (!OwnDropAllowed(own)) return false;
          // Nothing is written out: the items move inside the document once the drag has ended.
          NoteOwnItemsDropped(own, FolderAtPoint(view_, drop->position().toPoint()));
          drop->setDropAction(Qt::MoveAction);
          drop->accept();
          return true;
        }
        if (!HasLocalFiles(drop->mimeData())) return false;
        TreeFolder* target = FolderAtPoint(view_, drop->position().toPoint());
        const QList<QUrl> urls = drop->mimeData()->urls();
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The files are added once the drag has ended, outside the window system's callback.
        QTimer::singleShot(0, watched, [urls, target] { AddDroppedFiles(urls, target); });
        return true;
      }
      default: return false;
    }
  }

 private:
  QAbstractItemView* view_;
};

void Watch(QAbstractItemView* view, CMainFrame* frame) {
  if (view == nullptr) return;
  view->setAcceptDrops(true);
  view->viewport()->setAcceptDrops(true);
  view->viewport()->installEventFilter(new DropFilter(view, frame));
}

}  // namespace

void InstallDropTargets(CMainFrame* frame) {
  if (CISOTreeView* tree = MainTreeView()) Watch(tree->Tree(), frame);
  if (CISOFileView* files = MainFileView()) {
    Watch(files->List()->DetailsView(), frame);
    Watch(files->List()->IconView(), frame);
  }
}
