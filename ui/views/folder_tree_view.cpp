/*
 * Turns a change of the tree's current node into a ShowFolder call on the list, and lets code that
 * shows a folder move the node without starting that round again. selectionFilter_ switches
 * between the two: at 0 a change fills the list, at 1 or 2 it is swallowed, and whoever raises it
 * must put it back once the tree has settled. Methods that take a folder look up its node at the
 * time of the call, since nodes come and go with edits. contextItem_, set by a right click, stands
 * in for the selected node until it is cleared.
 */
#include "ui/views/folder_tree_view.h"

#include <QItemSelectionModel>
#include <QVBoxLayout>
#include <functional>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/list_state.h"

namespace {

// Limits the recursion of SearchTree: the start node has depth 0, so nodes down to depth 1024 are
// tested and deeper ones count as not found.
constexpr int kMaxSearchDepth = 1024;

}  // namespace

CISOTreeView::CISOTreeView(QWidget* parent) : QWidget(parent), tree_(new CFolderTreeCtrl(this)) {
  setObjectName(QStringLiteral("CISOTreeView"));
  setProperty("templateId", kTemplateId);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tree_);
  // setModel on a Qt view replaces its selection model, so the control must have its model by now
  // and keep it, or this connection goes dead.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { OnCurrentChanged(current); });
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Only a click on a node opens the menu; empty space leaves the context item as it was.
    const QModelIndex hit = tree_->indexAt(at);
    if (!hit.isValid()) return;
    // Set before the signal goes out, so that GetSelectedNode and SelectedFolder already name the
    // clicked node when the menu is opened.
    contextItem_ = hit;
    emit contextMenuRequested(tree_->viewport()->mapToGlobal(at));
  });
}

FolderTreeModel* CISOTreeView::Model() const { return tree_->Model(); }

void CISOTreeView::OnCurrentChanged(const QModelIndex& current) {
  if (selectionFilter_ == 1 || selectionFilter_ == 2) {
    selectionFilter_ = 2;
    return;
  }
  if (fileView_ != nullptr && current.isValid()) fileView_->ShowFolder(Model()->FolderAt(current));
}

void CISOTreeView::Select(const QModelIndex& index) {
  if (!index.isValid()) return;
  tree_->setCurrentIndex(index);
  tree_->scrollTo(index);
}

void CISOTreeView::Rebuild() {
  // Clear drops the old nodes with the filter raised, so the list hears of no change until Fill
  // selects the new root.
  Clear();
  ImageDocument* doc = g_currentDocument;
  if (doc != nullptr && CurrentImageSupports(kSupportsFileTree) != 0) {
    g_currentFolder = doc->rootFolder;
    // The columns are built again for the same style; selecting the root then lists it.
    if (fileView_ != nullptr) fileView_->List()->SetupFileColumns();
    Fill(doc->rootFolder);
    tree_->expand(Model()->RootIndex());
  } else {
    g_currentFolder = nullptr;
    if (fileView_ != nullptr) fileView_->Clear();
  }
}

void CISOTreeView::Fill(TreeFolder* root) {
  SetRedraw(false);
  Model()->Fill(g_currentDocument, root);
  Select(Model()->RootIndex());
  SetRedraw(true);
}

void CISOTreeView::AddFolderNode(TreeFolder* folder, TreeFolder* parentFolder) {
  Model()->AddFolderNode(folder, parentFolder);
}

void CISOTreeView::RemoveFolderNode(TreeFolder* folder) {
  const QModelIndex node = Model()->IndexForFolder(folder);
  if (!node.isValid()) return;
  // Persistent, because a plain index may be stale once rows are removed. A node without a parent
  // gives an invalid index here, and then nothing is shown in its place.
  const QPersistentModelIndex parent = node.parent();
  // Removing the selected node, or one above it, moves the selection to the next sibling, else
  // the one before, else the parent, and the list shows that folder.
  Model()->RemoveFolderNode(folder);
  // A folder shown that lost its node all the same gives way to the removed node's parent.
  if (g_currentFolder != nullptr && !Model()->IndexForFolder(g_currentFolder).isValid() && parent.isValid())
    Show(Model()->FolderAt(parent));
}

void CISOTreeView::RebuildSubfolders(TreeFolder* folder) {
  SetRedraw(false);
  const QModelIndex node = Model()->IndexForFolder(folder);
  const TreeFolder* selected = SelectedFolder();
  // The search starts at the folder's own node, which would match itself, hence the first test. An
  // invalid start would make FindItemForFolder search from the root, hence the second.
  const bool selectionBelow = selected != folder && node.isValid() && FindItemForFolder(node, selected).isValid();
  // The selection waits on the folder's node while the nodes below it are made again, so that
  // their removal does not show another folder on the way.
  if (selectionBelow) {
    selectionFilter_ = 1;
    tree_->setCurrentIndex(node);
  }
  Model()->RebuildSubfolders(folder);
  selectionFilter_ = 0;
  tree_->expand(Model()->IndexForFolder(folder));
  // Takes the selection from the waiting node to the new node of the folder shown; if that folder
  // has no node, the selection stays where it is.
  FollowShownFolder(g_currentFolder);
  SetRedraw(true);
}

void CISOTreeView::SetFolderText(TreeFolder* folder, std::u16string_view /*text*/) {
  // The model reads the name (or the label) from the document; only the order changes.
  Model()->ResortSiblings(folder);
}

void CISOTreeView::ShowRootFolder() {
  if (g_currentDocument != nullptr) Show(g_currentDocument->rootFolder);
}

void CISOTreeView::Show(TreeFolder* folder) {
  if (fileView_ != nullptr) {
    fileView_->ShowFolder(folder);
  } else {
    g_currentFolder = folder;
    FollowShownFolder(folder);
  }
}

void CISOTreeView::FollowShownFolder(const TreeFolder* folder) {
  const QModelIndex node = Model()->IndexForFolder(folder);
  if (!node.isValid()) return;
  if (tree_->currentIndex() != node) {
    // The list shows the folder already: the change of node must not fill it again.
    const int saved = selectionFilter_;
    // The old value is put back afterwards instead of 0, so a filter raised by a caller stays in
    // force.
    selectionFilter_ = 1;
    tree_->setCurrentIndex(node);
    selectionFilter_ = saved;
  } else if (!tree_->selectionModel()->isSelected(node)) {
    // Only the highlight was lost: the current node does not change, so no currentChanged follows
    // and no filter is needed.
    tree_->selectionModel()->select(node, QItemSelectionModel::ClearAndSelect);
  }
  tree_->scrollTo(node);
}

bool CISOTreeView::ShowFolderByPath(std::u16string_view path) {
  const QModelIndex found = FindItemByPath(QModelIndex(), path);
  if (!found.isValid()) {
    AppMessageBox(GetLangString(590, u"The folder does not exist."), MB_ICONSTOP);
    return false;
  }
  Show(Model()->FolderAt(found));
  return true;
}

void CISOTreeView::ShowParentFolder() {
  // Reads the current node and not GetSelectedNode, so a right-clicked node has no say. At a node
  // without a parent nothing happens.
  const QModelIndex selected = tree_->currentIndex();
  const QModelIndex parent = selected.isValid() ? selected.parent() : QModelIndex();
  if (parent.isValid()) Show(Model()->FolderAt(parent));
}

QModelIndex CISOTreeView::GetSelectedNode() const {
  // A persistent index turns invalid when its node is removed, and the selected node then takes
  // over.
  return contextItem_.isValid() ? QModelIndex(contextItem_) : tree_->currentIndex();
}

TreeFolder* CISOTreeView::SelectedFolder() const { return Model()->FolderAt(GetSelectedNode()); }

bool CISOTreeView::IsRootSelected() const {
  const ImageDocument* doc = g_currentDocument;
  const TreeFolder* folder = SelectedFolder();
  return doc != nullptr && folder != nullptr && folder == doc->rootFolder;
}

void CISOTreeView::Clear() {
  SetRedraw(false);
  contextItem_ = QPersistentModelIndex();
  selectionFilter_ = 1;
  Model()->Clear();
  selectionFilter_ = 0;
  SetRedraw(true);
}

namespace {

QModelIndex SearchTree(const FolderTreeModel* model, const QModelIndex& at, int depth,
                       const std::function<bool(const QModelIndex&)>& match) {
  if (!at.isValid() || depth > kMaxSearchDepth) return {};
  if (match(at)) return at;
  for (int row = 0; row < model->rowCount(at); ++row) {
    const QModelIndex found = SearchTree(model, model->index(row, 0, at), depth + 1, match);
    if (found.isValid()) return found;
  }
  return {};
}

}  // namespace

QModelIndex CISOTreeView::FindItemForFolder(const QModelIndex& start, const TreeFolder* folder) const {
  if (folder == nullptr) return {};
  const QModelIndex from = start.isValid() ? start : Model()->RootIndex();
  return SearchTree(Model(), from, 0, [&](const QModelIndex& i) { return Model()->FolderAt(i) == folder; });
}

QModelIndex CISOTreeView::FindItemByPath(const QModelIndex& start, std::u16string_view path) const {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return {};
  const QModelIndex from = start.isValid() ? start : Model()->RootIndex();
  return SearchTree(Model(), from, 0, [&](const QModelIndex& i) {
    const TreeFolder* folder = Model()->FolderAt(i);
    // The path is built anew for each node visited and must match exactly, letter case included.
    return folder != nullptr && BuildEntryPath(doc, folder) == path;
  });
}

void CISOTreeView::ExpandContextItem() {
  const QModelIndex item = contextItem_;
  if (!item.isValid()) return;
  tree_->expand(item);
  Select(item);
  contextItem_ = QPersistentModelIndex();
}

void CISOTreeView::ClearContextItem() { contextItem_ = QPersistentModelIndex(); }

// A flag and not a count: one call with true turns painting on again, however many calls with
// false came before.
void CISOTreeView::SetRedraw(bool on) { tree_->setUpdatesEnabled(on); }
