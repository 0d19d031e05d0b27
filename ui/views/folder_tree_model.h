// The folders of the current document as a Qt tree model. One node per listed folder (no "."
// or "..", nothing marked as not listed); siblings are kept in name order. Each TreeFolder's
// treeItem points to its node, so a folder finds its node and a node its folder in one step.
// The model owns the nodes; the folders belong to the document. Texts are read from the
// document when drawn: a folder shows its entry's name, the root the volume label.
#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <memory>
#include <string_view>
#include <vector>

struct ImageDocument;
struct TreeFolder;

class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  static constexpr int FolderRole = Qt::UserRole + 1;  // the TreeFolder as quintptr

  explicit FolderTreeModel(QObject* parent = nullptr);
  ~FolderTreeModel() override;

  // Deletes every node (the folders forget their nodes).
  void Clear();
  // Deletes every node, then shows the document's folders from `root`. An audio CD project gets
  // the one node "Audio CD" without a folder.
  void Fill(ImageDocument* doc, TreeFolder* root);
  // Adds the folder (with its subfolders) under the parent folder's node, in name order; a
  // folder added while the tree is empty becomes the root. The new node's index, or invalid.
  QModelIndex AddFolderNode(TreeFolder* folder, TreeFolder* parentFolder);
  // Deletes the folder's node and everything below it.
  void RemoveFolderNode(TreeFolder* folder);
  // Replaces the node's children by the folder's current subfolders.
  void RebuildSubfolders(TreeFolder* folder);
  // Sorts the siblings of the folder's node again (its text changed) and redraws it.
  void ResortSiblings(TreeFolder* folder);

  QModelIndex IndexForFolder(const TreeFolder* folder) const;
  TreeFolder* FolderAt(const QModelIndex& index) const;
  QModelIndex RootIndex() const;
  // Background the view paints on: compressed entries are drawn blue unless the background is
  // the grey RGB 143,143,143 or blue itself.
  void SetBackground(const QColor& colour) { background_ = colour; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A label edit renames the folder, or on the root the volume label; the node's text follows
  // through SelectFolder, so the result is always accepted.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  Node* NodeOfFolder(const TreeFolder* folder) const;
  QModelIndex IndexOfNode(const Node* node) const;
  std::vector<TreeFolder*> ChildFolders(TreeFolder* folder) const;
  void BuildChildren(Node* node, int depth);
  void ForgetNodes(Node* node);
  void SortChildren(Node* node);
  static void Renumber(Node* node);

  std::unique_ptr<Node> root_;
  ImageDocument* doc_ = nullptr;
  QColor background_;
};
