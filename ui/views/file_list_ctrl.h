// The list control inside a file list view: one model of rows shown either as a details table
// (style 3) or as an icon, small-icon or list view (styles 0-2), both views sharing one
// selection. Keys go to the main frame's shortcut handler first; the control says which pane
// holds the keyboard. The free functions below fill, sort and read the list; the rest of the
// program calls them on the UI thread.
#pragma once

#include <QWidget>
#include <vector>

class QAbstractItemView;
class QItemSelectionModel;
class QListView;
class QStackedLayout;
class QTableView;
class FileListModel;
struct DiscLayout;
struct TreeEntry;
struct TreeFolder;

class CFileListCtrl : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kControlId = 1003;

  explicit CFileListCtrl(QWidget* parent = nullptr);

  FileListModel* Model() const { return model_; }
  QItemSelectionModel* Selection() const;
  // The view that shows the rows in the current style.
  QAbstractItemView* ActiveView() const;
  QTableView* DetailsView() const { return table_; }
  QListView* IconView() const { return icons_; }

  void SetListMode(int mode);
  int ListMode() const;
  // Applies a view style (0 large icons, 1 small icons, 2 list, 3 details).
  void SetImageLists(int style);
  // Delete every column and row; in details style insert the mode's columns.
  void SetupFileColumns();
  void SetupAudioColumns();
  void SetupVideoColumns();
  void UpdateColumnTitles();
  // Files mode: the header shows the sort direction on `column` (1 ascending).
  void SetSortMark(int column, int direction);
  // Drop-target feedback at a global point, `leaving` removes it; returns 1. In files mode only
  // a folder row is drawn as the target; the row under the point is remembered in any case.
  int SetDropHighlight(const QPoint& globalPoint, bool leaving);
  int DropHighlightRow() const { return dropRow_; }
  // Redraw switched off and on around bulk changes.
  void SetRedraw(bool on);

  // Selected rows in list order.
  std::vector<int> SelectedRows() const;
  void SelectRow(int row, bool select);

 signals:
  void headerClicked(int column);
  void rowActivated(int row);
  void enterPressed();
  void contextMenuAt(const QPoint& globalPos);
  void selectionChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetupColumns(int mode, int style);
  // The columns share the width by their percentages, none narrower than its title and the
  // texts it shows need; after the user has dragged a column border they stay as he left them.
  void SizeColumns();
  int MinimumColumnWidth(int column) const;

  FileListModel* model_;
  QStackedLayout* stack_;
  QTableView* table_;
  QListView* icons_;
  int dropRow_ = -1;
  bool sizingColumns_ = false;
  bool userSizedColumns_ = false;
};

// --- rows ---
// Inserts one files-mode row at g_listInsertIndex; the new g_listInsertIndex.
int AddEntryRow(CFileListCtrl* list, TreeEntry* entry);
// All rows anew from the folder's listed entries, in the folder's order.
void FillFileList(CFileListCtrl* list, TreeFolder* folder);
void AddAudioTrackRow(CFileListCtrl* list, DiscLayout* layout, int track);
void AddVideoTrackRow(CFileListCtrl* list, DiscLayout* layout, int track);
// Mode 2: every audio track; mode 3: every MPEG track of the current document.
void FillTrackList(CFileListCtrl* list, int mode);
// Redraws the Pause column; the number of tracks walked (0 without layout or details view).
int UpdateTrackPauseColumn(CFileListCtrl* list, DiscLayout* layout);
// Sorts by key and direction in the given column layout (0 file list, 1 search results).
void SortFileList(CFileListCtrl* list, int key, int ascending, int layout);
// g_selectedIndexes / g_selectedCount from the list (emptied for a null list).
void CollectSelectedItems(CFileListCtrl* list);
int FindListItemByEntry(CFileListCtrl* list, const TreeEntry* entry);
void ListSelectAll(CFileListCtrl* list);
void ListInvertSelection(CFileListCtrl* list);
// Deletes the rows of a folder's children, its subfolders' children first.
void RemoveEntriesFromList(CFileListCtrl* list, TreeFolder* folder);
