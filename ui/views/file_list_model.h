// The rows of a file list or track list as a Qt table model. A row stands for a tree entry
// (files mode) or a track slot of the current document's disc layout (track modes); the texts
// are made when a row is drawn, so a folder of 100,000 entries is listed by storing 100,000
// pointers. The model owns only its row table; the entries belong to the current document,
// whose editors keep the rows in step through the view refresh functions.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <vector>

struct TreeEntry;

class FileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The entry of a row as quintptr (0 none); the track slot of a track row (-1 none).
  static constexpr int EntryRole = Qt::UserRole + 1;
  static constexpr int TrackRole = Qt::UserRole + 2;
  // 1 while the row is shown in the cut (dimmed) state.
  static constexpr int CutRole = Qt::UserRole + 3;

  explicit FileListModel(QObject* parent = nullptr);

  void SetListMode(int mode) { mode_ = mode; }
  int ListMode() const { return mode_; }
  int ViewStyle() const { return style_; }
  // Deletes every row and column, then gives the model the columns of its mode when the style
  // is details (3); other styles have the one name column.
  void SetupColumns(int style);
  // The column titles again (after a language change).
  void UpdateColumnTitles();

  void RemoveAllRows();
  // Inserts a row at `row` (clamped to the row count).
  void InsertEntryRow(int row, TreeEntry* entry);
  void InsertTrackRow(int row, int track);
  // Replaces all rows at once.
  void ResetEntryRows(std::vector<TreeEntry*> entries);
  void ResetTrackRows(std::vector<int> tracks);
  void RemoveRowAt(int row);

  TreeEntry* EntryAt(int row) const;
  int TrackAt(int row) const;
  // The row whose entry is `entry`, -1 when none.
  int FindRowByEntry(const TreeEntry* entry) const;
  // Forgets the entry of a row (the row stays, listed empty, until RefreshMainList drops it).
  void ClearRowEntry(int row);
  void SetRowCut(int row, bool cut);
  // The row drawn as a drop target (-1 none).
  void SetDropRow(int row);
  int DropRow() const { return dropRow_; }
  // Draws the row's texts again.
  void RefreshRow(int row);
  void RefreshAllRows();
  // Stable sort of the rows by g_listSort; selection and current row follow their rows.
  void SortInListOrder();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Files mode: a label edit renames the entry (RenameListItem); the row shows the result.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  struct Row {
    TreeEntry* entry = nullptr;
    int track = -1;
    bool cut = false;
  };
  QVariant FileData(const Row& row, int column, int role) const;
  QVariant TrackData(const Row& row, int column, int role) const;
  QStringList ColumnTitles() const;

  std::vector<Row> rows_;
  int mode_ = 1;
  int style_ = 3;
  int columns_ = 1;
  int dropRow_ = -1;
  mutable int searchHint_ = 0;
  QStringList titles_;
};
