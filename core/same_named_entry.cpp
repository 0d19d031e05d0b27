/*
 * Looks a name up in one folder, by FAT rules, through the wide-name index or by walking the entry
 * list.
 */
#include "core/same_named_entry.h"

#include "core/directory_tree.h"
#include "core/image_document.h"

TreeEntry* FindSameNamedEntry(ImageDocument* doc, TreeFolder* folder, std::u16string_view name) {
  if (folder == nullptr) return nullptr;
  if (doc != nullptr && doc->fatVolume != nullptr) return FindEntryByName(folder, name);
  if (doc != nullptr && doc->useNameIndexes == 1) {
    FindEntryByNameIndexed(folder, name);  // builds the folder's index when it has none yet
    if (folder->wideIndex != nullptr) {
      // Different names can share a bucket, so each cell is compared exactly.
      for (NameIndexCell* cell = folder->wideIndex->buckets[NameHashWide(name)]; cell != nullptr; cell = cell->next) {
        if (cell->entry->name == name) return cell->entry;
      }
      // A miss in an existing index is final; the list walk below serves only folders without one.
      return nullptr;
    }
  }
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->name == name) return entry;
  }
  return nullptr;
}
