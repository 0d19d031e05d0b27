// The list of what the user chose for one extraction: folders and files of the current
// document's tree and, for audio discs, tracks. The views fill one on the stack, set its
// destination and call ExtractItems (operations/extraction_engine.h); the extraction job finds
// the one live list through g_selectedItemList, because a job receives only its callbacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "containers/archive/archive_extract.h"

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

enum SelectedItemKind : uint8_t {
  SELECTED_FOLDER = 1,  // a folder with everything below it
  SELECTED_FILE = 2,    // one file entry
  SELECTED_TRACK = 3,   // one audio track of the document's disc layout
};

struct SelectedItem {
  uint8_t kind = 0;
  uint8_t value = 0;              // tracks: handed to the ripper unchanged
  TreeFolder* folder = nullptr;   // SELECTED_FOLDER
  TreeEntry* entry = nullptr;     // SELECTED_FILE
  int32_t trackIndex = -1;        // SELECTED_TRACK
};

class CSelectedItemList {
 public:
  // Registers itself as g_selectedItemList; at most one list exists at a time.
  CSelectedItemList();
  ~CSelectedItemList();
  CSelectedItemList(const CSelectedItemList&) = delete;
  CSelectedItemList& operator=(const CSelectedItemList&) = delete;

  int AddTreeEntry(TreeFolder* folder);
  int AddItem(TreeEntry* fileEntry);
  int AddAudioTrack(int trackIndex, uint8_t value);
  // Sums the items' sizes in the current document into m_totalSize.
  void ComputeTotal();
  // Runs the extraction of the items into m_destination (operations/extraction_engine.cpp).
  void ExtractItems();

  const std::vector<SelectedItem>& Items() const { return m_items; }

  std::u16string m_destination;
  uint64_t m_totalSize = 0;

 private:
  std::vector<SelectedItem> m_items;
};

extern CSelectedItemList* g_selectedItemList;

// What the archive engine writes of the list's items of an archive document, and where, as the
// extraction of an image's items does: the chosen files in the target folder itself, the
// contents of the chosen folders under their paths from `base`.
ArchiveTargetLayout ArchiveLayoutOfSelection(const ImageDocument* document, const CSelectedItemList& list,
                                             const TreeFolder* base);
