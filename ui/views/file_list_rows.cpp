// The free functions of the list control: filling, sorting and reading the rows.
#include <QItemSelectionModel>

#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include <QAbstractItemView>

#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/list_state.h"

namespace {

// Values compared with DiscLayout::trackMode. They are not the list modes; FillTrackList maps one
// to the other.
constexpr uint8_t kTrackModeAudio = 1;
constexpr uint8_t kTrackModeMpeg = 6;
// Subfolders deeper than this are not searched for rows; trees are bounded when read.
constexpr int kMaxRemoveDepth = 1024;

// Works down the tree before removing the folder's own entries. A subfolder that is the folder
// itself or belongs to a dot entry is skipped, since following it could lead round in the tree
// instead of down.
void RemoveChildRows(CFileListCtrl* list, TreeFolder* folder, int depth) {
  if (depth > kMaxRemoveDepth) return;
  for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling)
    if (sub != folder && (sub->ownEntry == nullptr || !sub->ownEntry->IsDotEntry())) RemoveChildRows(list, sub, depth + 1);
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    // An entry that has no row gives -1, which RemoveRowAt ignores, so folders not on view may be
    // passed too. Each such miss costs a scan of the whole list.
    list->Model()->RemoveRowAt(list->Model()->FindRowByEntry(entry));
  }
}

}  // namespace

// Inserts at the shared index and moves it on, so repeated calls keep their order. With a null
// argument the index comes back unchanged.
int AddEntryRow(CFileListCtrl* list, TreeEntry* entry) {
  if (list == nullptr || entry == nullptr) return g_listInsertIndex;
  list->Model()->InsertEntryRow(g_listInsertIndex, entry);
  return ++g_listInsertIndex;
}

void FillFileList(CFileListCtrl* list, TreeFolder* folder) {
  if (list == nullptr) return;
  std::vector<TreeEntry*> entries;
  if (folder != nullptr)
    for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry)
      if (IsListedEntry(entry)) entries.push_back(entry);
  // Taken before the move below hands the vector away. It leaves the insert index at the end, so a
  // later AddEntryRow appends.
  g_listInsertIndex = static_cast<int>(entries.size());
  list->Model()->ResetEntryRows(std::move(entries));
}

// The track's mode is not looked at; the caller chooses the tracks, which is why video rows can
// share this code.
void AddAudioTrackRow(CFileListCtrl* list, DiscLayout* layout, int track) {
  if (list == nullptr || layout == nullptr || track < 0 || track >= layout->trackCount) return;
  list->Model()->InsertTrackRow(g_listInsertIndex++, track);
}

void AddVideoTrackRow(CFileListCtrl* list, DiscLayout* layout, int track) { AddAudioTrackRow(list, layout, track); }

void FillTrackList(CFileListCtrl* list, int mode) {
  if (list == nullptr) return;
  std::vector<int> tracks;
  const DiscLayout* layout = g_currentDocument != nullptr ? g_currentDocument->discLayout : nullptr;
  if (layout != nullptr) {
    // Any mode other than audio selects the MPEG tracks.
    const uint8_t wanted = mode == kListModeAudio ? kTrackModeAudio : kTrackModeMpeg;
    for (int t = 0; t < layout->trackCount && t < kDiscTrackSlots - 1; ++t)
      if (layout->trackMode[static_cast<size_t>(t)] == wanted) tracks.push_back(t);
  }
  g_listInsertIndex = static_cast<int>(tracks.size());
  list->Model()->ResetTrackRows(std::move(tracks));
}

// Only audio rows are redrawn and counted. `layout` decides which rows those are, while the texts
// drawn come from the current document's layout.
int UpdateTrackPauseColumn(CFileListCtrl* list, DiscLayout* layout) {
  if (list == nullptr || layout == nullptr || g_trackListViewStyle != kViewStyleDetails) return 0;
  int walked = 0;
  for (int row = 0; row < list->Model()->rowCount(); ++row) {
    const int track = list->Model()->TrackAt(row);
    if (track >= 0 && track < layout->trackCount && layout->trackMode[static_cast<size_t>(track)] == kTrackModeAudio) {
      list->Model()->RefreshRow(row);
      ++walked;
    }
  }
  return walked;
}

void SortFileList(CFileListCtrl* list, int key, int ascending, int layout) {
  // The sort state is stored even for a null list, so the next sort uses it.
  g_listSort.key = key;
  g_listSort.layout = layout;
  g_listSortAscending = ascending;
  if (list != nullptr) list->Model()->SortInListOrder();
}

void CollectSelectedItems(CFileListCtrl* list) {
  // Emptied before the null test, so a missing list cannot leave an earlier selection behind.
  g_selectedIndexes.clear();
  g_selectedCount = 0;
  if (list == nullptr) return;
  g_selectedIndexes = list->SelectedRows();
  g_selectedCount = static_cast<int>(g_selectedIndexes.size());
}

int FindListItemByEntry(CFileListCtrl* list, const TreeEntry* entry) {
  return list != nullptr ? list->Model()->FindRowByEntry(entry) : -1;
}

void ListSelectAll(CFileListCtrl* list) {
  if (list != nullptr) list->ActiveView()->selectAll();
}

void ListInvertSelection(CFileListCtrl* list) {
  if (list == nullptr || list->Model()->rowCount() == 0) return;
  FileListModel* model = list->Model();
  // Toggling the whole range in one call flips each row once: of 3 rows with row 1 selected, rows
  // 0 and 2 end up selected.
  const QItemSelection all(model->index(0, 0), model->index(model->rowCount() - 1, model->columnCount() - 1));
  list->Selection()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

// The folder's own row stays; only rows of what lies below it go.
void RemoveEntriesFromList(CFileListCtrl* list, TreeFolder* folder) {
  if (list == nullptr || folder == nullptr) return;
  RemoveChildRows(list, folder, 0);
}
