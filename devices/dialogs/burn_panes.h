// The two panes of the compilation burn dialogs: the folder tree of the data disc and the list
// of the selected folder's files or of the audio CD's tracks. Both mirror the current document:
// they read it, hand selections and navigation back to the main window (burn_frame_hooks.h) and
// are refreshed by it while the dialog is open.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
struct DiscLayout;
struct TreeEntry;
struct TreeFolder;

// "%02d:%02d.%02d" of a track length in frames (minutes, seconds, frames).
std::u16string FormatTrackDuration(int32_t frames);

class CBurnTreeView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTreeCtrlId = 1002;
  explicit CBurnTreeView(QWidget* parent);

  // Shows the folder tree of the current document from `root`, the root selected and expanded.
  void ShowRoot(TreeFolder* root);
  // Inserts a folder (and its subfolders) under the item of `parent`, or as the root.
  void InsertFolder(TreeFolder* folder, TreeFolder* parent);
  // The root item's text: the volume label.
  void ShowRootLabel(const QString& label);
  // Selects the item of `folder` (its parents expanded) without showing it in the window again;
  // false when the tree has no item for it.
  bool SelectFolder(const TreeFolder* folder);
  QTreeWidget* Tree() const { return tree_; }
  TreeFolder* SelectedFolder() const;

 private:
  QTreeWidgetItem* InsertItem(TreeFolder* folder, QTreeWidgetItem* parentItem);
  QTreeWidgetItem* FindItem(const TreeFolder* folder) const;
  void OnSelectionChanged();

  QTreeWidget* tree_ = nullptr;
  int filling_ = 0;  // while the tree is filled, selection changes are not passed on
};

class CBurnFileView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kListCtrlId = 1003;
  enum Mode : int { kFiles = 1, kTracks = 2 };
  CBurnFileView(Mode mode, QWidget* parent);

  Mode ViewMode() const { return mode_; }
  QTreeWidget* List() const { return list_; }

  void ShowFileColumns();
  void ShowTrackColumns();
  // Files mode: the entries of a folder; tracks mode: every track of the layout.
  void ShowFolder(TreeFolder* folder);
  void ShowTracks(const DiscLayout* layout);
  void AddTrackRow(const DiscLayout* layout, int index);
  // Selects exactly the rows whose entry (files) or track (tracks) the main window selected.
  void SyncSelection();
  // Sorts (files mode) by the shared sort state and sets the header's mark.
  void Refresh();
  // The header click: the same column reverses, another sorts by it with direction 1.
  void OnHeaderClicked(int column);
  int SortColumn() const;
  int SortDirection() const;

 private:
  void OnSelectionChanged();
  void OnDoubleClicked();

  Mode mode_;
  QTreeWidget* list_ = nullptr;
  int syncing_ = 0;
};
