/*
 * Keeps a tree of nodes that mirrors the folders of one document and serves it to Qt views. Nodes
 * link down by ownership and up by raw pointer, model indexes carry the node's address, and a
 * folder's treeItem leads back to its node. Filling, adding, removing and rebuilding therefore
 * clear the back links before nodes are deleted and renumber rows before the views are told that a
 * change is finished. Label edits go out to the document's rename functions rather than into the
 * nodes.
 */
#include "ui/views/folder_tree_model.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>
#include <algorithm>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "ui/views/entry_compare.h"
#include "ui/editing/item_data_source.h"
#include "ui/views/entry_texts.h"
#include "ui/views/list_state.h"

namespace {

// Deeper trees are not shown below this level; the readers bound their own nesting, this only
// keeps a damaged tree from exhausting the stack.
constexpr int kMaxNodeDepth = 1024;

// Copies exactly size() UTF-16 units, so the text needs no terminator.
QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

}  // namespace

struct FolderTreeModel::Node {
  TreeFolder* folder = nullptr;
  Node* parent = nullptr;
  // Position in the parent's children, cached so that making an index needs no search; stale after
  // an insert, erase or sort until Renumber runs.
  int row = 0;
  // Held by pointer so that a node keeps its address when the vector grows or is sorted; treeItem
  // and the indexes rely on that.
  std::vector<std::unique_ptr<Node>> children;
};

FolderTreeModel::FolderTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Writes to the folders, so they must still exist here; call Clear before freeing them if the
// model lives longer.
FolderTreeModel::~FolderTreeModel() {
  if (root_) ForgetNodes(root_.get());
}

// Clears the back links of a whole subtree without deleting a node. A folder whose treeItem
// already names another node is left alone.
void FolderTreeModel::ForgetNodes(Node* node) {
  if (node->folder != nullptr && node->folder->treeItem == node) node->folder->treeItem = nullptr;
  for (auto& child : node->children) ForgetNodes(child.get());
}

void FolderTreeModel::Clear() {
  beginResetModel();
  if (root_) ForgetNodes(root_.get());
  root_.reset();
  doc_ = nullptr;
  endResetModel();
}

// Partition and WIM documents are walked through their entries, others through the subfolder
// chain. A folder linked to itself is skipped, and in the chain a folder without an entry of its
// own is still listed.
std::vector<TreeFolder*> FolderTreeModel::ChildFolders(TreeFolder* folder) const {
  std::vector<TreeFolder*> result;
  if (folder == nullptr) return result;
  const bool fromEntries = doc_ != nullptr && (doc_->kind == DOC_KIND_PARTITION || doc_->kind == DOC_KIND_WIM);
  if (fromEntries) {
    for (TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry)
      if (e->folder != nullptr && e->folder != folder && IsListedEntry(e)) result.push_back(e->folder);
  } else {
    for (TreeFolder* f = folder->firstSubfolder; f != nullptr; f = f->nextSibling)
      if (f != folder && (f->ownEntry == nullptr || IsListedEntry(f->ownEntry))) result.push_back(f);
  }
  return result;
}

// Works depth first. `depth` is the level of `node`: at 1023 children are still created, at 1024
// the call returns at once.
void FolderTreeModel::BuildChildren(Node* node, int depth) {
  if (depth >= kMaxNodeDepth) return;
  for (TreeFolder* child : ChildFolders(node->folder)) {
    // A folder that already has a node here would make a cycle.
    if (child->treeItem != nullptr && NodeOfFolder(child) != nullptr) continue;
    auto created = std::make_unique<Node>();
    created->folder = child;
    created->parent = node;
    // Set before the recursion, since the check above recognises folders already placed by this
    // link.
    child->treeItem = created.get();
    node->children.push_back(std::move(created));
    BuildChildren(node->children.back().get(), depth + 1);
  }
  SortChildren(node);
}

void FolderTreeModel::Renumber(Node* node) {
  for (size_t i = 0; i < node->children.size(); ++i) node->children[i]->row = static_cast<int>(i);
}

// Folders without an entry compare as empty text. The stable sort keeps equal names in their
// previous order, and the rows are renumbered with it.
void FolderTreeModel::SortChildren(Node* node) {
  const auto text = [](const Node* n) -> std::u16string_view {
    return n->folder != nullptr && n->folder->ownEntry != nullptr ? std::u16string_view(n->folder->ownEntry->name)
                                                                   : std::u16string_view();
  };
  std::stable_sort(node->children.begin(), node->children.end(),
                   [&](const auto& a, const auto& b) { return CompareNamesNoCase(text(a.get()), text(b.get())) < 0; });
  Renumber(node);
}

void FolderTreeModel::Fill(ImageDocument* doc, TreeFolder* root) {
  beginResetModel();
  // Must come before the old nodes are destroyed: the same folders may be filled in again, and
  // NodeOfFolder would follow a leftover link into freed memory.
  if (root_) ForgetNodes(root_.get());
  root_ = std::make_unique<Node>();
  doc_ = doc;
  if (doc == nullptr || doc->kind != DOC_KIND_AUDIO) {
    root_->folder = root;
    if (root != nullptr) {
      root->treeItem = root_.get();
      BuildChildren(root_.get(), 0);
    }
  }
  endResetModel();
}

// Climbs from the linked node to the root, one step per level, and answers null if it ends
// elsewhere. The link is dereferenced on the way, so it must be null or name a living node.
FolderTreeModel::Node* FolderTreeModel::NodeOfFolder(const TreeFolder* folder) const {
  if (folder == nullptr || folder->treeItem == nullptr || !root_) return nullptr;
  // treeItem is only trusted when it names a node of this model that shows that folder.
  auto* node = static_cast<Node*>(folder->treeItem);
  for (const Node* n = node; n != nullptr; n = n->parent)
    if (n == root_.get()) return node->folder == folder ? node : nullptr;
  return nullptr;
}

// A folder that already has a node just gets its index back; a null folder or a parent without a
// node gives an invalid index.
QModelIndex FolderTreeModel::AddFolderNode(TreeFolder* folder, TreeFolder* parentFolder) {
  if (folder == nullptr || NodeOfFolder(folder) != nullptr) return IndexForFolder(folder);
  // A root with neither folder nor document counts as empty. The audio CD node has a document, so
  // it is not replaced here.
  if (!root_ || (root_->folder == nullptr && doc_ == nullptr)) {
    Fill(g_currentDocument, folder);
    return RootIndex();
  }
  Node* parent = NodeOfFolder(parentFolder);
  if (parent == nullptr) return {};
  auto created = std::make_unique<Node>();
  created->folder = folder;
  created->parent = parent;
  folder->treeItem = created.get();
  // The subtree is completed before the insertion is announced, so the views see a single new row
  // with its children in place.
  BuildChildren(created.get(), 0);
  const std::u16string_view name = folder->ownEntry != nullptr ? std::u16string_view(folder->ownEntry->name) : u"";
  int row = 0;
  // Stops at the first sibling that sorts after the name, so an equal name goes behind the
  // existing ones, as in the stable sort: a second "B" added to "A", "B", "D" passes rows 0 and 1
  // and gets row 2.
  while (row < static_cast<int>(parent->children.size())) {
    const Node* sibling = parent->children[static_cast<size_t>(row)].get();
    const std::u16string_view other =
        sibling->folder && sibling->folder->ownEntry ? std::u16string_view(sibling->folder->ownEntry->name) : u"";
    if (CompareNamesNoCase(name, other) < 0) break;
    ++row;
  }
  beginInsertRows(IndexOfNode(parent), row, row);
  parent->children.insert(parent->children.begin() + row, std::move(created));
  Renumber(parent);
  endInsertRows();
  return IndexOfNode(parent->children[static_cast<size_t>(row)].get());
}

void FolderTreeModel::RemoveFolderNode(TreeFolder* folder) {
  Node* node = NodeOfFolder(folder);
  if (node == nullptr) return;
  if (node == root_.get()) {
    Clear();
    return;
  }
  Node* parent = node->parent;
  beginRemoveRows(IndexOfNode(parent), node->row, node->row);
  // The erase below deletes these nodes, so their folders have to drop the links first.
  ForgetNodes(node);
  parent->children.erase(parent->children.begin() + node->row);
  Renumber(parent);
  endRemoveRows();
}

// Tells the views of a removal and then an insertion. The node itself survives, so its index and
// the selection or expansion tied to it can stay.
void FolderTreeModel::RebuildSubfolders(TreeFolder* folder) {
  Node* node = NodeOfFolder(folder);
  if (node == nullptr) return;
  const QModelIndex at = IndexOfNode(node);
  if (!node->children.empty()) {
    beginRemoveRows(at, 0, static_cast<int>(node->children.size()) - 1);
    for (auto& child : node->children) ForgetNodes(child.get());
    node->children.clear();
    endRemoveRows();
  }
  Node fresh;
  fresh.folder = folder;
  fresh.parent = node->parent;
  // BuildChildren's cycle check looks at treeItem: point the folder at the scratch node while
  // its children are built, then move them over.
  folder->treeItem = &fresh;
  // Counts the levels up to the root so that the depth limit still applies to the whole tree; a
  // direct child of the root starts at 1.
  int depth = 0;
  for (const Node* n = node; n->parent != nullptr; n = n->parent) ++depth;
  BuildChildren(&fresh, depth);
  folder->treeItem = node;
  // Qt does not accept an empty insertion, whose last row would be -1.
  if (fresh.children.empty()) return;
  beginInsertRows(at, 0, static_cast<int>(fresh.children.size()) - 1);
  node->children = std::move(fresh.children);
  // The moved children still name the local scratch node as parent, which is gone after the
  // return. Deeper nodes keep their parents, as those did not change address.
  for (auto& child : node->children) child->parent = node;
  Renumber(node);
  endInsertRows();
}

void FolderTreeModel::ResortSiblings(TreeFolder* folder) {
  Node* node = NodeOfFolder(folder);
  if (node == nullptr) return;
  if (node->parent != nullptr) {
    Node* parent = node->parent;
    const QModelIndex parentIndex = IndexOfNode(parent);
    emit layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
    // Remembers the old order so that persistent indexes can be moved along. If "a" of "a", "b",
    // "c" becomes "z", the pairs are 0 to 2, 1 to 0 and 2 to 1.
    std::vector<Node*> before;
    for (auto& child : parent->children) before.push_back(child.get());
    SortChildren(parent);
    QModelIndexList from, to;
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i]->row == static_cast<int>(i)) continue;
      from.append(createIndex(static_cast<int>(i), 0, before[i]));
      to.append(createIndex(before[i]->row, 0, before[i]));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
  }
  // Taken after the sort, because the node's row may have changed; the root has no siblings and is
  // only redrawn.
  const QModelIndex at = IndexOfNode(node);
  emit dataChanged(at, at);
}

// The index holds the raw address and is good only while the node lives and keeps its row. A null
// node, such as the root's parent, gives the invalid index Qt uses for the top level.
QModelIndex FolderTreeModel::IndexOfNode(const Node* node) const {
  if (node == nullptr) return {};
  return createIndex(node->row, 0, const_cast<Node*>(node));
}

QModelIndex FolderTreeModel::IndexForFolder(const TreeFolder* folder) const { return IndexOfNode(NodeOfFolder(folder)); }

QModelIndex FolderTreeModel::RootIndex() const { return root_ ? IndexOfNode(root_.get()) : QModelIndex(); }

FolderTreeModel::Node* FolderTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

TreeFolder* FolderTreeModel::FolderAt(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  return node != nullptr ? node->folder : nullptr;
}

// The top level has a single row, the root; the folders start below it.
QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0 || !root_) return {};
  if (!parent.isValid()) return row == 0 ? IndexOfNode(root_.get()) : QModelIndex();
  const Node* node = NodeOf(parent);
  if (row >= static_cast<int>(node->children.size())) return {};
  return IndexOfNode(node->children[static_cast<size_t>(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  const Node* node = NodeOf(child);
  return node != nullptr ? IndexOfNode(node->parent) : QModelIndex();
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  if (!root_) return 0;
  if (!parent.isValid()) return 1;
  if (parent.column() != 0) return 0;
  return static_cast<int>(NodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  const Node* node = NodeOf(index);
  if (node == nullptr) return {};
  const TreeFolder* folder = node->folder;
  const TreeEntry* own = folder != nullptr ? folder->ownEntry : nullptr;
  const bool isRoot = node == root_.get();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      if (folder == nullptr) return QStringLiteral("Audio CD");
      if (isRoot) return ToQString(GetVolumeText(doc_, VOLUME_TEXT_LABEL));
      return own != nullptr ? ToQString(own->name) : ToQString(folder->path);
    case Qt::DecorationRole:
      if (isRoot) return VolumeIcon();
      return !isRoot && IsShownCut(own) ? DimmedIcon(FolderIcon()) : FolderIcon();
    // Tested in this order, so an entry that is both cut and compressed is drawn in the disabled
    // colour, not in blue.
    case Qt::ForegroundRole:
      if (own != nullptr && !isRoot && ((own->isoRecord[ISO_REC_FLAGS] & kIsoFlagAssociated) != 0 || IsShownCut(own)))
        return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
      if (own != nullptr && IsCompressedEntry(doc_, own) && background_ != QColor(143, 143, 143) &&
          background_ != QColor(0, 0, 255))
        return QBrush(QColor(0, 0, 255));
      return {};
    case FolderRole:
      return QVariant::fromValue(reinterpret_cast<quintptr>(folder));
    default:
      return {};
  }
}

// The base flags stay for items that cannot be renamed, so they can still be selected.
Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QAbstractItemModel::flags(index);
  const Node* node = NodeOf(index);
  if (node == nullptr || node->folder == nullptr || doc_ == nullptr || doc_->kind == DOC_KIND_AUDIO) return result;
  if (IsVideoCdStructureItem(doc_, node->folder->ownEntry)) return result;
  return result | Qt::ItemIsEditable;
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  Node* node = NodeOf(index);
  if (role != Qt::EditRole || node == nullptr || node->folder == nullptr || !root_ || doc_ == nullptr ||
      doc_->kind == DOC_KIND_AUDIO)
    return false;
  // Longer input is cut to 1024 UTF-16 units. `text` has to outlive `name`, which only points into
  // its buffer.
  const QString text = value.toString().left(1024);
  const std::u16string_view name(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
  if (node == root_.get())
    RenameVolumeLabel(name);
  else
    RenameTreeItem(node->folder, name);
  return true;
}
