/*
 * Keeps a table of rows, each a tree entry pointer or a track slot number, and turns it into
 * texts, icons and colours when a view asks for them. SetupColumns and the Reset calls replace the
 * table, the Insert and Remove calls change it row by row, and SortInListOrder reorders it. data()
 * goes to FileData or TrackData by list mode, and both read the global current document at that
 * moment. An edited label comes back through setData, which renames the entry and sorts later.
 * Changes in row count or order must be announced through Qt's signals, as the views' indexes and
 * selection depend on them.
 */
#include "ui/views/file_list_model.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>
#include <QTimer>
#include <algorithm>
#include <numeric>

#include "core/cd_text.h"
#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/language.h"
#include "operations/dialogs/qt_text.h"
#include "ui/editing/item_data_source.h"
#include "ui/views/entry_compare.h"
#include "ui/views/entry_texts.h"
#include "ui/views/list_state.h"
#include "ui/views/track_icons.h"

namespace {

// CD frames (75 a second) as minutes, seconds and frames.
QString FramesText(int64_t frames, QChar separator) {
  // Negative counts show as zero. With 4500 frames to the minute, 10000 frames give 2 minutes, 133
  // % 60 = 13 seconds and 25 frames over, so "02:13.25" with a dot as separator.
  if (frames < 0) frames = 0;
  return QStringLiteral("%1:%2%3%4")
      .arg(frames / 4500, 2, 10, QChar(u'0'))
      .arg(frames / 75 % 60, 2, 10, QChar(u'0'))
      .arg(separator)
      .arg(frames % 75, 2, 10, QChar(u'0'));
}

// CD text sits one index above the track slot, so slot 0 reads block 1. With no block or an empty
// title the slot number plus one stands in: slot 0 becomes "Track 01". The index is not checked
// here; TrackData calls ValidTrack first.
QString TrackTitle(const DiscLayout* layout, int track) {
  const CdTextBlock* block = layout->cdText[static_cast<size_t>(track) + 1].get();
  if (block != nullptr && !block->text[0].empty())
    return QString(reinterpret_cast<const QChar*>(block->text[0].data()), static_cast<qsizetype>(block->text[0].size()));
  return QStringLiteral("Track %1").arg(track + 1, 2, 10, QChar(u'0'));
}

// Unlike the title, a missing artist has no substitute and leaves the cell empty.
QString TrackArtist(const DiscLayout* layout, int track) {
  const CdTextBlock* block = layout->cdText[static_cast<size_t>(track) + 1].get();
  if (block == nullptr || block->text[1].empty()) return {};
  return QString(reinterpret_cast<const QChar*>(block->text[1].data()), static_cast<qsizetype>(block->text[1].size()));
}

// The second upper bound keeps track + 1, the index used for CD text, below kDiscTrackSlots even
// if trackCount is larger.
bool ValidTrack(const DiscLayout* layout, int track) {
  return layout != nullptr && track >= 0 && track < layout->trackCount && track < kDiscTrackSlots - 1;
}

}  // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) { titles_ = ColumnTitles(); }

// The order here fixes the column numbers used in FileData, TrackData and headerData, so a column
// moved or added must be changed there too. Track titles are fixed texts; the files-mode titles go
// through LangText and can change with the language.
QStringList FileListModel::ColumnTitles() const {
  switch (mode_) {
    case kListModeAudio:
      return {QStringLiteral("Track"), QStringLiteral("Title"), QStringLiteral("Artist"), QStringLiteral("Duration"),
              QStringLiteral("Pause"), QStringLiteral("Size"), QStringLiteral("Path")};
    case kListModeVideo:
      return {QStringLiteral("Track"), QStringLiteral("Title"), QStringLiteral("Duration"), QStringLiteral("Pause"),
              QStringLiteral("Size")};
    default:
      return {LangText(30000, u"Name"), LangText(30020, u"Size"), LangText(30010, u"Type"), LangText(30030, u"Modified")};
  }
}

// SetListMode must come first, because the titles and their number depend on mode_. Audio in
// details style gets 7 columns, files 4, and any other style 1. Rows and columns change within one
// reset, so no view asks for a cell of the old layout; the caller has to fill the list again
// afterwards.
void FileListModel::SetupColumns(int style) {
  beginResetModel();
  rows_.clear();
  dropRow_ = -1;
  style_ = style;
  titles_ = ColumnTitles();
  columns_ = style == kViewStyleDetails ? static_cast<int>(titles_.size()) : 1;
  endResetModel();
}

void FileListModel::UpdateColumnTitles() {
  titles_ = ColumnTitles();
  if (columns_ > 0) emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
}

void FileListModel::RemoveAllRows() {
  dropRow_ = -1;
  // An empty list sends no reset, which would make the views drop their state for nothing.
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void FileListModel::InsertEntryRow(int row, TreeEntry* entry) {
  // With 3 rows, an insert at 10 lands at 3 and one at -1 lands at 0.
  row = std::clamp(row, 0, static_cast<int>(rows_.size()));
  // Qt needs the new position before the vector changes, so that it can move the persistent
  // indexes of the rows further down.
  beginInsertRows({}, row, row);
  rows_.insert(rows_.begin() + row, Row{entry, -1, false});
  endInsertRows();
}

// A track row has a null entry, so EntryAt returns nullptr for it.
void FileListModel::InsertTrackRow(int row, int track) {
  row = std::clamp(row, 0, static_cast<int>(rows_.size()));
  beginInsertRows({}, row, row);
  rows_.insert(rows_.begin() + row, Row{nullptr, track, false});
  endInsertRows();
}

// One reset serves the whole batch instead of a signal for each row. It also drops the views'
// selection and current row, so a caller that wants them kept must remember the entries
// themselves, as CISOFileView::SetViewMode does.
void FileListModel::ResetEntryRows(std::vector<TreeEntry*> entries) {
  beginResetModel();
  dropRow_ = -1;
  rows_.clear();
  rows_.reserve(entries.size());
  for (TreeEntry* entry : entries) rows_.push_back(Row{entry, -1, false});
  endResetModel();
}

// Row number and track slot are different things once tracks of another kind are left out: slots
// 0, 2 and 3 become rows 0, 1 and 2.
void FileListModel::ResetTrackRows(std::vector<int> tracks) {
  beginResetModel();
  dropRow_ = -1;
  rows_.clear();
  rows_.reserve(tracks.size());
  for (int track : tracks) rows_.push_back(Row{nullptr, track, false});
  endResetModel();
}

void FileListModel::RemoveRowAt(int row) {
  // This also takes in the -1 of a failed FindRowByEntry, so RemoveChildRows can pass that result
  // straight on.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  // The drop mark stays with its row: with the mark on 5, removing row 3 moves it to 4 and
  // removing row 5 clears it. It is set right before endRemoveRows, when views may ask for data
  // again.
  if (dropRow_ == row) dropRow_ = -1;
  else if (dropRow_ > row) --dropRow_;
  endRemoveRows();
}

// Null for a row out of range, a track row or a row whose entry was forgotten by ClearRowEntry, so
// callers must test the result.
TreeEntry* FileListModel::EntryAt(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)].entry : nullptr;
}

int FileListModel::TrackAt(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)].track : -1;
}

int FileListModel::FindRowByEntry(const TreeEntry* entry) const {
  // Bulk edits look rows up in list order, so the search starts where the last one ended and
  // a run of deletions costs one step each instead of a scan from the top.
  const int count = static_cast<int>(rows_.size());
  if (count == 0) return -1;
  // The hint may lie past the end after deletions, hence the clamp. It only chooses the start:
  // with 5 rows and hint 3 the order is 3, 4, 0, 1, 2, so no row is missed. After row 3 is
  // removed, the entry that followed it is found there in one step.
  const int start = std::clamp(searchHint_, 0, count - 1);
  for (int i = 0; i < count; ++i) {
    const int row = (start + i) % count;
    if (rows_[static_cast<size_t>(row)].entry == entry) {
      searchHint_ = row;
      return row;
    }
  }
  return -1;
}

// FileData returns nothing for a null entry, so the row is drawn empty. A row that kept the
// pointer of a deleted entry would read through it on the next repaint. The other rows keep their
// numbers.
void FileListModel::ClearRowEntry(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  rows_[static_cast<size_t>(row)].entry = nullptr;
  RefreshRow(row);
}

// This flag is one of three marks that FileData combines, so clearing it does not undim a row that
// another mark still dims.
void FileListModel::SetRowCut(int row, bool cut) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  rows_[static_cast<size_t>(row)].cut = cut;
  RefreshRow(row);
}

void FileListModel::SetDropRow(int row) {
  // Both rows are redrawn after the change: the old one to lose the highlight, the new one to gain
  // it. RefreshRow passes over -1.
  const int old = dropRow_;
  dropRow_ = row;
  RefreshRow(old);
  RefreshRow(row);
}

void FileListModel::RefreshRow(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  emit dataChanged(index(row, 0), index(row, columns_ - 1));
}

void FileListModel::RefreshAllRows() {
  // Without the test, an empty list would ask for the index of row -1.
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, columns_ - 1));
}

// Row numbers are sorted first and the table is rebuilt from them, because the old-to-new mapping
// is needed to move the views' indexes. The key comes from the global sort state, which lets
// setData call this with no arguments.
void FileListModel::SortInListOrder() {
  // Type texts are otherwise made when a row is first drawn; the order needs all of them.
  const bool byType = (g_listSort.layout == 0 && g_listSort.key == kSortType) ||
                      (g_listSort.layout == 1 && g_listSort.key == kSortType + 1);
  for (size_t row = 0; byType && row < rows_.size(); ++row)
    if (rows_[row].entry != nullptr) (void)EntryTypeText(rows_[row].entry);
  // Must come before persistentIndexList is read: on this signal the selection model turns its
  // ranges into persistent indexes, which are then moved along with the rest.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> order(rows_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return CompareListEntries(rows_[static_cast<size_t>(a)].entry, rows_[static_cast<size_t>(b)].entry) < 0;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  std::vector<int> newRowOf(rows_.size());
  // If order is {2, 0, 1}, old row 2 comes first and newRowOf becomes {1, 2, 0}: indexed by old
  // row, it gives the new one.
  for (size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(rows_[static_cast<size_t>(order[i])]);
    newRowOf[static_cast<size_t>(order[i])] = static_cast<int>(i);
  }
  rows_ = std::move(sorted);
  const QModelIndexList previous = persistentIndexList();
  QModelIndexList moved;
  moved.reserve(previous.size());
  for (const QModelIndex& old : previous)
    moved.append(index(newRowOf[static_cast<size_t>(old.row())], old.column()));
  changePersistentIndexList(previous, moved);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  // A table's cells have no children; a valid parent must give 0 or views would take the rows for
  // a tree.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= titles_.size()) return {};
  if (role == Qt::DisplayRole) return titles_[section];
  if (role == Qt::TextAlignmentRole) {
    // Sizes stand right, durations and pauses in the middle, everything else left. The numbers are
    // positions in ColumnTitles.
    const bool right = (mode_ == kListModeFiles && section == 1) || (mode_ == kListModeAudio && section == 5) ||
                       (mode_ == kListModeVideo && section == 4);
    const bool centre = (mode_ == kListModeAudio && (section == 3 || section == 4)) ||
                        (mode_ == kListModeVideo && (section == 2 || section == 3));
    return QVariant::fromValue(Qt::Alignment(right ? Qt::AlignRight : centre ? Qt::AlignHCenter : Qt::AlignLeft) |
                               Qt::AlignVCenter);
  }
  return {};
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  if (role == EntryRole) return QVariant::fromValue(reinterpret_cast<quintptr>(row.entry));
  if (role == TrackRole) return row.track;
  // Cells take the alignment of their header, so the two cannot drift apart.
  if (role == Qt::TextAlignmentRole) return headerData(index.column(), Qt::Horizontal, role);
  // Tested before the mode's own colours, so a drop target shows the highlight even if its entry
  // is cut or compressed.
  if (index.row() == dropRow_) {
    if (role == Qt::BackgroundRole) return QApplication::palette().brush(QPalette::Active, QPalette::Highlight);
    if (role == Qt::ForegroundRole) return QApplication::palette().brush(QPalette::Active, QPalette::HighlightedText);
  }
  return mode_ == kListModeFiles ? FileData(row, index.column(), role) : TrackData(row, index.column(), role);
}

QVariant FileListModel::FileData(const Row& row, int column, int role) const {
  TreeEntry* entry = row.entry;
  if (entry == nullptr) return {};
  const ImageDocument* doc = g_currentDocument;
  // Any of the three marks is enough. Icon, text colour and CutRole all follow this one value and
  // so agree.
  const bool cut = row.cut || (entry->isoRecord[ISO_REC_FLAGS] & kIsoFlagAssociated) != 0 || IsShownCut(entry);
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case 0: return EntryDisplayName(doc, entry);
        case 1: return EntrySizeText(doc, entry);
        case 2: return EntryTypeText(entry);
        case 3: return EntryDateText(doc, entry);
        default: return {};
      }
    // The label editor starts with the stored name, which may differ from the display text made by
    // EntryDisplayName.
    case Qt::EditRole:
      return column == 0 ? QString(reinterpret_cast<const QChar*>(entry->name.data()),
                                   static_cast<qsizetype>(entry->name.size()))
                         : QVariant();
    case Qt::DecorationRole:
      if (column != 0) return {};
      // A cut row's icon is dimmed with its text.
      return cut ? QVariant(DimmedIcon(EntryIcon(entry))) : QVariant(EntryIcon(entry));
    case Qt::ForegroundRole:
      // Cut comes before compressed: a row that is both is drawn in the disabled colour, not in
      // blue.
      if (cut) return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
      if (IsCompressedEntry(doc, entry)) return QBrush(QColor(0, 0, 255));
      return {};
    case CutRole:
      return cut ? 1 : 0;
    default:
      return {};
  }
}

QVariant FileListModel::TrackData(const Row& row, int column, int role) const {
  const DiscLayout* layout = g_currentDocument != nullptr ? g_currentDocument->discLayout : nullptr;
  // Checked at every call, as the document or its track count may have changed since the rows were
  // filled; a row that no longer fits is drawn empty.
  if (!ValidTrack(layout, row.track)) return {};
  const int t = row.track;
  if (role == Qt::DecorationRole && column == 0) return TrackIcon(layout, t);
  if (role != Qt::DisplayRole) return {};
  // With a single column, the title takes the place that the track number has in details style.
  if (style_ != kViewStyleDetails) return column == 0 ? TrackTitle(layout, t) : QVariant();
  const size_t s = static_cast<size_t>(t);
  if (mode_ == kListModeAudio) {
    switch (column) {
      case 0: return QString::number(t + 1);
      case 1: return TrackTitle(layout, t);
      case 2: return TrackArtist(layout, t);
      case 3: return FramesText(layout->trackLength[s], u'.');
      case 4: return FramesText(layout->trackPregap[s], u'.');
      // An audio frame holds 2352 bytes: 4500 frames are 10584000 bytes, shown as 10335 KB,
      // rounded down. The product is formed in 64 bits before the division.
      case 5: return QString::number(static_cast<int64_t>(layout->trackLength[s]) * 2352 / 1024) + QStringLiteral(" KB");
      case 6: return QString(reinterpret_cast<const QChar*>(layout->trackFilePath[s].data()),
                             static_cast<qsizetype>(layout->trackFilePath[s].size()));
      default: return {};
    }
  }
  switch (column) {
    case 0: return QString::number(t + 1);
    case 1: return TrackTitle(layout, t);
    case 2: return FramesText(layout->trackLength[s], u':');
    case 3: return FramesText(layout->trackPregap[s], u':');
    default: return {};
  }
}

// Views offer the label editor only where this adds the editable flag: the name column in files
// mode, outside audio documents and for entries that are not Video CD structure items.
Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QAbstractTableModel::flags(index);
  if (!index.isValid() || mode_ != kListModeFiles || index.column() != 0) return result;
  const TreeEntry* entry = EntryAt(index.row());
  const ImageDocument* doc = g_currentDocument;
  if (entry != nullptr && doc != nullptr && doc->kind != DOC_KIND_AUDIO && !IsVideoCdStructureItem(doc, entry))
    result |= Qt::ItemIsEditable;
  return result;
}

// Commits a label edit. The later sort has the model as its timer context, so it is dropped if the
// model is destroyed first.
bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || mode_ != kListModeFiles || !index.isValid()) return false;
  TreeEntry* entry = EntryAt(index.row());
  if (entry == nullptr || g_currentDocument == nullptr || g_currentDocument->kind == DOC_KIND_AUDIO) return false;
  const QString text = value.toString();
  // The view points into `text`, which therefore has to live until the renamer returns.
  const std::u16string_view newName(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
  // The renamer may rebuild the list (a folder renamed refreshes its node and the list), so the
  // row is found again by its entry.
  if (RenameListItem(entry, newName) == 0) {
    // The type shown follows the new name's extension.
    entry->typeName.clear();
    RefreshRow(FindRowByEntry(entry));
    // The new name takes its place in the list's order once the editor has closed; the row
    // stays selected and current (the views keep their indexes through a sort).
    QTimer::singleShot(0, this, [this] { SortInListOrder(); });
  }
  return true;
}
