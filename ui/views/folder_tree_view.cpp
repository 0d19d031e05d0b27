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

constexpr int kMaxSearchDepth = 1024;

}  // namespace

CISOTreeView::CISOTreeView(QWidget* parent) : QWidget(parent), tree_(new CFolderTreeCtrl(this)) {
  setObjectName(QStringLiteral("CISOTreeView"));
  setProperty("templateId", kTemplateId);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tree_);
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { OnCurrentChanged(current); });
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Only a click on a node opens the menu; empty space leaves the context item as it was.
    const QModelIndex hit = tree_->indexAt(at);
    if (!hit.isValid()) return;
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
  // When the selected node goes, the tree selects its next sibling, else the one before, else
  // its parent, and the list shows that folder: tree, list and path box keep naming one folder.
  const QPersistentModelIndex parent = node.parent();
  const bool shownGoes =
      g_currentFolder != nullptr && (g_currentFolder == folder || FindItemForFolder(node, g_currentFolder).isValid());
  Model()->RemoveFolderNode(folder);
  // A shown folder deeper in the removed branch is not the tree's selection: its parent is shown.
  if (shownGoes && !Model()->IndexForFolder(g_currentFolder).isValid() && parent.isValid()) {
    if (tree_->currentIndex() == parent) {
      if (fileView_ != nullptr) fileView_->ShowFolder(Model()->FolderAt(parent));
    } else {
      Select(parent);
    }
  }
}

void CISOTreeView::RebuildSubfolders(TreeFolder* folder) {
  SetRedraw(false);
  const QModelIndex node = Model()->IndexForFolder(folder);
  const TreeFolder* selected = SelectedFolder();
  const bool selectionBelow = selected != folder && node.isValid() && FindItemForFolder(node, selected).isValid();
  if (selectionBelow) {
    selectionFilter_ = 1;
    tree_->setCurrentIndex(node);
  }
  Model()->RebuildSubfolders(folder);
  selectionFilter_ = 0;
  tree_->expand(Model()->IndexForFolder(folder));
  SetRedraw(true);
}

void CISOTreeView::SetFolderText(TreeFolder* folder, std::u16string_view /*text*/) {
  // The model reads the name (or the label) from the document; only the order changes.
  Model()->ResortSiblings(folder);
}

void CISOTreeView::ShowRootFolder() {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return;
  if (fileView_ != nullptr) fileView_->ShowFolder(doc->rootFolder);
  selectionFilter_ = 1;
  Select(Model()->RootIndex());
  selectionFilter_ = 0;
}

void CISOTreeView::SelectFolderNode(TreeFolder* folder) {
  const QModelIndex current = GetSelectedNode();
  for (int row = 0; current.isValid() && row < Model()->rowCount(current); ++row) {
    const QModelIndex child = Model()->index(row, 0, current);
    if (Model()->FolderAt(child) == folder) {
      Select(child);
      return;
    }
  }
  Select(FindItemForFolder(QModelIndex(), folder));
}

bool CISOTreeView::ShowFolderByPath(std::u16string_view path) {
  const QModelIndex found = FindItemByPath(QModelIndex(), path);
  if (!found.isValid()) {
    AppMessageBox(GetLangString(590, u"The folder does not exist."), MB_ICONSTOP);
    return false;
  }
  if (tree_->currentIndex() == found) {
    if (fileView_ != nullptr) fileView_->ShowFolder(Model()->FolderAt(found));
  } else {
    Select(found);
  }
  return true;
}

void CISOTreeView::ShowParentFolder() {
  const QModelIndex selected = tree_->currentIndex();
  const QModelIndex parent = selected.isValid() ? selected.parent() : QModelIndex();
  if (!parent.isValid()) return;
  if (fileView_ != nullptr) fileView_->ShowFolder(Model()->FolderAt(parent));
  selectionFilter_ = 1;
  Select(parent);
  selectionFilter_ = 0;
}

QModelIndex CISOTreeView::GetSelectedNode() const {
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

void CISOTreeView::SetRedraw(bool on) { tree_->setUpdatesEnabled(on); }
