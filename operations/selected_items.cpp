/*
 * Collects the chosen folders, files and audio tracks as tagged records, then either adds up their
 * sizes or turns them into a layout for the archive engine. The records hold bare pointers into
 * the document's tree, so the tree must outlive their use. Sizes are worked out against
 * g_currentDocument, while the layout uses the document passed in.
 */
#include "operations/selected_items.h"

#include "containers/archive/archive_document.h"
#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "operations/extraction_engine.h"

CSelectedItemList* g_selectedItemList = nullptr;

CSelectedItemList::CSelectedItemList() { g_selectedItemList = this; }

// A list that is no longer the registered one must not clear another's registration.
CSelectedItemList::~CSelectedItemList() {
  if (g_selectedItemList == this) g_selectedItemList = nullptr;
}

int CSelectedItemList::AddTreeEntry(TreeFolder* folder) {
  m_items.push_back(SelectedItem{SELECTED_FOLDER, 0, folder, nullptr, -1});
  return 0;
}

int CSelectedItemList::AddItem(TreeEntry* fileEntry) {
  m_items.push_back(SelectedItem{SELECTED_FILE, 0, nullptr, fileEntry, -1});
  return 0;
}

int CSelectedItemList::AddAudioTrack(int trackIndex, uint8_t value) {
  m_items.push_back(SelectedItem{SELECTED_TRACK, value, nullptr, nullptr, trackIndex});
  return 0;
}

// Starts again from zero, so repeated calls do not accumulate; an item added twice counts twice.
void CSelectedItemList::ComputeTotal() {
  m_totalSize = 0;
  const ImageDocument* document = g_currentDocument;
  for (const SelectedItem& item : m_items) {
    switch (item.kind) {
      case SELECTED_FOLDER: {
        if (item.folder == nullptr) break;
        TreeStats stats;
        CollectTreeStats(document, item.folder, &stats, 1);
        m_totalSize += stats.totalBytes;
        break;
      }
      case SELECTED_FILE:
        if (item.entry != nullptr) m_totalSize += item.entry->size;
        break;
      case SELECTED_TRACK: {
        const DiscLayout* layout = document != nullptr ? document->discLayout : nullptr;
        if (layout != nullptr && item.trackIndex >= 0 && item.trackIndex < layout->trackCount) {
          // Widened first so the product is formed in 64 bits; 75 sectors of 2352 bytes give
          // 176400.
          m_totalSize += static_cast<uint64_t>(layout->trackLength[static_cast<size_t>(item.trackIndex)]) * 2352u;
        }
        break;
      }
      default:
        break;
    }
  }
}

ArchiveTargetLayout ArchiveLayoutOfSelection(const ImageDocument* document, const CSelectedItemList& list,
                                             const TreeFolder* base) {
  ArchiveTargetLayout layout;
  layout.base = base;
  layout.confirmOverwrite = ConfirmOverwrite;
  // Tracks are passed over, having no tree entry to add.
  for (const SelectedItem& item : list.Items()) {
    if (item.kind == SELECTED_FILE) {
      layout.AddChosenFile(document, item.entry);
    } else if (item.kind == SELECTED_FOLDER && item.folder != nullptr) {
      layout.AddChosenFolder(document, item.folder);
    }
  }
  return layout;
}
