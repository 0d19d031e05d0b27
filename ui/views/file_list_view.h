// The file list view: the main file list of the right-hand pane (files mode, the entries of
// g_currentFolder) or the track list of the track pane (audio or Video CD tracks). It turns
// double clicks, Enter, header clicks and label edits into the operations below and hosts the
// item actions the frame's commands call.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class CFileListCtrl;
class CISOTreeView;
struct TreeEntry;
struct TreeFolder;

class CISOFileView : public QWidget {
  Q_OBJECT

 public:
  // Dialog template of the view.
  static constexpr int kTemplateId = 131;

  // `mode` 1 files, 2 audio tracks, 3 video tracks.
  explicit CISOFileView(int mode, QWidget* parent = nullptr);

  CFileListCtrl* List() const { return list_; }
  int Mode() const { return mode_; }
  // The track pane switches between audio (2) and Video CD (3) tracks; the columns follow.
  void SetTrackMode(int mode);
  // The tree whose selected node follows every folder shown (files mode).
  void SetTreeView(CISOTreeView* tree) { tree_ = tree; }

  // Shows the folder (files mode) or the document's tracks (track modes). In files mode this is
  // the one way a folder is shown: the list is filled, the tree selects the folder's node and
  // folderShown has the path box, the history and the commands follow.
  void ShowFolder(TreeFolder* folder, bool force = false);
  // Selects the rows of these entries and nothing else, makes the first one the current row and
  // scrolls it into view; entries without a row are passed over (the pointers are only compared).
  // False when none of them has a row.
  bool SelectEntries(const std::vector<const TreeEntry*>& entries);
  void SetViewMode(int style);
  // The style of the view's mode; -1 for other modes.
  int GetViewMode() const;
  void SetSort(int column, int ascending);
  void Clear();
  void SelectAll();
  void InvertSelection();
  // how: 0 the associated program, 1 let the user choose, 2 the default viewer.
  void OpenSelectedItem(int how);
  // Opens an entry as a double click on its row does: a folder is shown here and its node
  // selected; a file is extracted into the work folder and opened there (files mode).
  void OpenEntry(TreeEntry* entry, int how);
  // Extracts the whole document, a folder, or the selected rows into `target`.
  void ExtractSelection(bool wholeDocument, TreeFolder* folder, std::u16string_view target);

 signals:
  // After a folder was shown: the frame writes the summary line and records the history.
  void folderShown(TreeFolder* folder);
  // A right click: `hasSelection` tells the background menu from the item menu.
  void contextMenuRequested(const QPoint& globalPos, bool hasSelection);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnHeaderClicked(int column);
  void OnEnter();
  // Extracts the file into a folder of its own in the work folder and opens the copy there.
  void ExtractAndOpen(TreeEntry* entry, int how);

  CFileListCtrl* list_;
  CISOTreeView* tree_ = nullptr;
  int mode_;
  bool firstLayout_ = true;
};
