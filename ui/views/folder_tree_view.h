// The folder tree view: the folders of the current document in the upper-left pane. Selecting
// a node shows its folder in the file list; the root node carries the volume label; renaming a
// node renames the folder, or on the root the volume label.
//
// The tree's selected node, the list's folder and the path box always name one folder. Every
// folder shown goes through CISOFileView::ShowFolder, which fills the list, has the tree follow
// (FollowShownFolder) and writes the path box; a node the user selects is shown through it too.
// Edits that remake nodes (RebuildSubfolders, RemoveFolderNode) select the node of the folder
// shown again, or show the nearest folder that stays.
#pragma once

#include <QModelIndex>
#include <QWidget>
#include <string>
#include <string_view>

class CFolderTreeCtrl;
class CISOFileView;
class FolderTreeModel;
struct TreeFolder;

class CISOTreeView : public QWidget {
  Q_OBJECT

 public:
  // Dialog template of the view; the tree control is control 1002.
  static constexpr int kTemplateId = 130;
  // The tree context menu's "expand" command.
  static constexpr int kExpandCommand = 32797;

  explicit CISOTreeView(QWidget* parent = nullptr);

  CFolderTreeCtrl* Tree() const { return tree_; }
  FolderTreeModel* Model() const;
  void SetFileView(CISOFileView* fileView) { fileView_ = fileView; }

  // After every open and new document: the tree of the current document, its root shown.
  void Rebuild();
  void Fill(TreeFolder* root);
  // Adds the folder's node (and its subfolders) under the parent folder's node.
  void AddFolderNode(TreeFolder* folder, TreeFolder* parentFolder);
  void RemoveFolderNode(TreeFolder* folder);
  void RebuildSubfolders(TreeFolder* folder);
  // The node's text changed (rename): sort its siblings again.
  void SetFolderText(TreeFolder* folder, std::u16string_view text);
  void ShowRootFolder();
  // The tree's half of showing a folder: its node becomes the selected one, scrolled into view,
  // without the list being filled again. Nothing when the folder has no node.
  void FollowShownFolder(const TreeFolder* folder);
  // Shows the folder whose path (BuildEntryPath) equals `path`; false when none does (the user
  // was told "The folder does not exist.").
  bool ShowFolderByPath(std::u16string_view path);
  void ShowParentFolder();
  // The right-clicked node while its menu is open, else the selected node.
  QModelIndex GetSelectedNode() const;
  TreeFolder* SelectedFolder() const;
  bool IsRootSelected() const;
  void Clear();
  QModelIndex FindItemForFolder(const QModelIndex& start, const TreeFolder* folder) const;
  QModelIndex FindItemByPath(const QModelIndex& start, std::u16string_view path) const;
  // Expands and selects the context node, then forgets it.
  void ExpandContextItem();
  // The context menu closed without a command.
  void ClearContextItem();
  void SetRedraw(bool on);

 signals:
  // A right click on a node: the frame opens the tree's context menu there.
  void contextMenuRequested(const QPoint& globalPos);

 private:
  void OnCurrentChanged(const QModelIndex& current);
  void Select(const QModelIndex& index);
  // Shows the folder in the list, which has the tree follow.
  void Show(TreeFolder* folder);

  CFolderTreeCtrl* tree_;
  CISOFileView* fileView_ = nullptr;
  QPersistentModelIndex contextItem_;
  // 0 normally; 1 or 2 make the next selection change only set it to 2.
  int selectionFilter_ = 0;
};
