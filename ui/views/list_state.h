// Program-wide state of the file and track lists: view styles, the sort the rows follow, the
// insert position of the next row and the last collected selection. UI thread only.
#pragma once

#include <vector>

struct TreeEntry;
struct ImageDocument;

// View styles of a list: 0 large icons, 1 small icons, 2 list, 3 details.
inline constexpr int kViewStyleLargeIcons = 0;
inline constexpr int kViewStyleSmallIcons = 1;
inline constexpr int kViewStyleList = 2;
inline constexpr int kViewStyleDetails = 3;

// List modes of a list control.
inline constexpr int kListModeFiles = 1;
inline constexpr int kListModeAudio = 2;
inline constexpr int kListModeVideo = 3;

// Sort keys of the file list layout (layout 0) and of the search layout (layout 1).
inline constexpr int kSortName = 0;
inline constexpr int kSortSize = 1;
inline constexpr int kSortType = 2;
inline constexpr int kSortDate = 3;
inline constexpr int kSearchSortPath = 1;

// List flags of an entry (TreeEntry::entryFlags): not listed in the views.
inline constexpr int kEntryNotListed = 0x08;

struct ListSort {
  int key = 0;     // column number
  int layout = 0;  // 0 file list columns, 1 a path column after the name (search results)
};

extern int g_fileListViewStyle;
extern int g_trackListViewStyle;
extern ListSort g_listSort;
extern int g_listSortAscending;
extern int g_listInsertIndex;
// The view's chosen sort (header clicks); applied through g_listSort when rows are sorted.
extern int g_sortColumn;
extern int g_sortAscending;
// The last collected selection: list indexes in list order. Collect right before use.
extern std::vector<int> g_selectedIndexes;
extern int g_selectedCount;

// Whether an entry gets a row or a node: not "." or "..", not marked as not listed.
bool IsListedEntry(const TreeEntry* entry);
bool IsFolderEntry(const TreeEntry* entry);
// True for the items a Video CD document keeps for its own structure (tracks and their files),
// which may not be renamed or dragged.
bool IsVideoCdStructureItem(const ImageDocument* doc, const TreeEntry* entry);
// An entry of a partitioned disk image whose data the file system stores compressed.
bool IsCompressedEntry(const ImageDocument* doc, const TreeEntry* entry);
