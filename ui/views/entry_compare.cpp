/*
 * Orders two rows of the file list or of the search results. CompareListEntries settles identical
 * and null entries, then folders against files, then the sort key, and last the name. The sort
 * state and the current document are globals read on every call, so they must not change during a
 * sort.
 */
#include "ui/views/entry_compare.h"

#include <QStringView>
#include <algorithm>
#include <cstdint>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "ui/views/list_state.h"

namespace {

// A folder counts as 2048 bytes, so two folders tie and fall back to the name.
uint64_t SortSize(const TreeEntry* entry) { return IsFolderEntry(entry) ? 2048 : entry->size; }

int Sign(int v) { return (v > 0) - (v < 0); }

int CompareSizes(const TreeEntry* a, const TreeEntry* b) {
  const uint64_t x = SortSize(a), y = SortSize(b);
  return (x > y) - (x < y);
}

int CompareCodeUnits(std::u16string_view a, std::u16string_view b) { return Sign(a.compare(b)); }

// The recorded date runs from the year down to the second, with the zone offset last, so the first
// differing byte decides.
int CompareDates(const TreeEntry* a, const TreeEntry* b) {
  for (int i = 0; i < 7; ++i) {
    const uint8_t x = a->isoRecord[ISO_REC_DATE + i], y = b->isoRecord[ISO_REC_DATE + i];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// A missing path (no parent folder) sorts before a present one.
int ComparePaths(const TreeEntry* a, const TreeEntry* b) {
  // With one parent missing this gives -1 or 1, with both missing 0.
  if (a->parentFolder == nullptr || b->parentFolder == nullptr)
    return (a->parentFolder != nullptr) - (b->parentFolder != nullptr);
  // Siblings share a parent, which spares building two equal paths.
  if (a->parentFolder == b->parentFolder) return 0;
  return CompareCodeUnits(BuildEntryPath(g_currentDocument, a->parentFolder),
                          BuildEntryPath(g_currentDocument, b->parentFolder));
}

}  // namespace

// "readme" and "README" tie when folded; the second comparison then puts the upper-case one first.
int CompareNamesNoCase(std::u16string_view a, std::u16string_view b) {
  const QStringView x(a.data(), static_cast<qsizetype>(a.size()));
  const QStringView y(b.data(), static_cast<qsizetype>(b.size()));
  const int folded = Sign(x.compare(y, Qt::CaseInsensitive));
  // Names equal but for case still get a stable order.
  return folded != 0 ? folded : Sign(x.compare(y, Qt::CaseSensitive));
}

int CompareListEntries(const TreeEntry* a, const TreeEntry* b) {
  if (a == b) return 0;
  // Returned without directed, so a null entry comes first in both directions.
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
  const bool ascending = g_listSortAscending != 0;
  const auto directed = [ascending](int r) { return ascending ? r : -r; };
  const bool folderA = IsFolderEntry(a), folderB = IsFolderEntry(b);
  if (folderA != folderB) return directed(folderA ? -1 : 1);

  int key = g_listSort.key;
  if (g_listSort.layout == 1) {
    // Search layout: 0 name, 1 path, 2 size, 3 type, 4 date.
    if (key == kSearchSortPath) {
      const int r = ComparePaths(a, b);
      if (r != 0) return directed(r);
      key = kSortName;
    } else if (key > kSearchSortPath) {
      // The path column shifts the later ones by one: search column 3, type, becomes key 2 of the
      // file layout.
      --key;
    }
  }
  int r = 0;
  switch (key) {
    case kSortSize: r = CompareSizes(a, b); break;
    // Reads the stored text; an entry that EntryTypeText has not filled is still empty and sorts
    // before filled ones.
    case kSortType: r = CompareCodeUnits(a->typeName, b->typeName); break;
    case kSortDate: r = CompareDates(a, b); break;
    default: break;
  }
  // Also the whole comparison for the name key, which the switch leaves at 0.
  if (r == 0) r = CompareNamesNoCase(a->name, b->name);
  return directed(r);
}
