#include "ui/views/list_state.h"

#include "core/directory_tree.h"
#include "core/image_document.h"

int g_fileListViewStyle = kViewStyleDetails;
int g_trackListViewStyle = kViewStyleDetails;
ListSort g_listSort;
int g_listSortAscending = 1;
int g_listInsertIndex = 0;
int g_sortColumn = 0;
int g_sortAscending = 1;
std::vector<int> g_selectedIndexes;
int g_selectedCount = 0;

bool IsListedEntry(const TreeEntry* entry) {
  return entry != nullptr && !entry->IsDotEntry() && (entry->entryFlags & kEntryNotListed) == 0;
}

bool IsFolderEntry(const TreeEntry* entry) {
  return entry != nullptr && (entry->folder != nullptr || entry->IsDirectory());
}

bool IsVideoCdStructureItem(const ImageDocument* doc, const TreeEntry* entry) {
  // Video CD track entries carry 0xFFFFFF00 + the track number as their placement.
  return doc != nullptr && entry != nullptr && doc->videoCdKind != 0 && entry->placement >= 0xFFFFFF00u;
}

bool IsCompressedEntry(const ImageDocument* doc, const TreeEntry* entry) {
  // Only the NTFS reader marks compressed files (readerValue 1); other readers use the field
  // for their own meaning, so the volume must be NTFS.
  return doc != nullptr && entry != nullptr && doc->kind == DOC_KIND_PARTITION && doc->ntfsVolume != nullptr &&
         entry->readerValue == 1;
}
