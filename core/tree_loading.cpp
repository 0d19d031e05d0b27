/*
 * Builds and empties the document's folder tree for the readers: it turns an entry into a folder
 * whose entry, subfolder and parent point at one another, keeps an entry's size in step with its
 * directory record, and clears everything below the root while the root itself stays.
 */
#include "core/tree_loading.h"

#include <algorithm>
#include <new>

#include "core/byte_order.h"
#include "core/directory_tree.h"
#include "core/image_document.h"

TreeFolder* AddFolderEntry(TreeFolder* parent, TreeEntry* entry) {
  auto* sub = new (std::nothrow) TreeFolder();
  if (sub == nullptr) {
    FreeTreeNode(nullptr, entry);
    return nullptr;
  }
  entry->isoRecord[ISO_REC_FLAGS] |= kIsoFlagDirectory;
  sub->ownEntry = entry;
  sub->parentFolder = parent;
  sub->depth = parent->depth + 1;
  entry->folder = sub;
  PushEntry(parent, entry);
  AppendSubfolder(parent, sub);
  return sub;
}

void SetEntryFileSize(TreeEntry* entry, uint64_t size) {
  entry->size = size;
  PutBothEndian32(entry->isoRecord.data() + ISO_REC_DATA_LENGTH,
                  static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
}

void ClearLoadedTree(ImageDocument* doc) {
  TreeFolder* root = doc->rootFolder;
  TreeFolder* sub = root->firstSubfolder;
  // Detaching the list first, and reading each sibling link before its folder is freed, keeps the
  // root from ever pointing at freed folders.
  root->firstSubfolder = nullptr;
  while (sub != nullptr) {
    TreeFolder* next = sub->nextSibling;
    FreeFolderTree(doc, sub);
    sub = next;
  }
  FreeFolderContents(doc, root);
  doc->leftOutEntries.Clear();
}
