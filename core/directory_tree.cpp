// The directory tree of a document: node creation and freeing, lookups with the per-folder name
// index, paths, delete, copy and move inside the image, statistics.
//
// Walks over whole subtrees use explicit stacks rather than recursion, so a deep tree built
// from an image cannot exhaust the thread's stack.
#include "core/directory_tree.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/disc_layout.h"
#include "core/entry_data.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/node_pool.h"
#include "core/prompts.h"
#include "core/same_named_entry.h"
#include "core/services.h"
#include "core/stored_entry_name.h"

EntryAddedCallback g_entryAddedCallback = nullptr;
// The code below tests a hook for null before calling it. What a missing hook means on a FAT
// volume differs: moving an entry or creating a folder counts as refused, while deleting and
// copying go on as if the volume had agreed.
TreeHooks g_treeHooks;

namespace {

// BuildEntryPath gives up beyond this depth, which also ends a walk up a parent chain that runs in
// a circle.
constexpr int kMaxPathLevels = 1023;
// Names compared one by one before FindEntryByNameIndexed builds an index: a folder of 1000
// entries stays without one, a miss among 1001 builds it.
constexpr int kLinearLookupLimit = 1001;
// Placements from base + 1 to base + 99 (0xFFFFFF01 to 0xFFFFFF63) get their own size formula in
// EntrySizeOnDisc.
constexpr uint32_t kVideoCdTrackBase = 0xFFFFFF00u;

// Case folding for "ignoring case": ASCII, Latin-1, Greek and Cyrillic capitals. Names are
// compared and hashed through the same fold so that the index finds what a linear search finds.
char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c < 0x80) return c;
  // 0xD7 is the multiplication sign, which sits among the capitals; adding 32 would make it equal
  // to the division sign, 0xF7.
  if ((c >= 0xC0 && c <= 0xDE) && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  // These Cyrillic capitals lie 80 below their small letters, not 32: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c >= 0x100 && c <= 0x17F && (c % 2) == 0 && c != 0x130 && c != 0x138) {
    // Latin Extended-A pairs: even upper, odd lower (the common ones).
    if (!(c >= 0x139 && c <= 0x148) && !(c >= 0x179 && c <= 0x17E)) return static_cast<char16_t>(c + 1);
  }
  // The pairs are the other way round in these two ranges, odd upper and even lower: 0x139 becomes
  // 0x13A.
  if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c % 2) == 1)
    return static_cast<char16_t>(c + 1);
  return c;
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  // FoldCase turns one UTF-16 unit into exactly one, so names of different length can never be
  // equal and need no folding.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// Fills the first two "%s" in order; a third one stays as text. Inserted text is not scanned
// again, so a file named "a%s.txt" appears unchanged in the message and does not swallow the
// reason.
std::u16string FormatMessage2(std::u16string_view format, std::u16string_view first, std::u16string_view second) {
  std::u16string out;
  int argument = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's' && argument < 2) {
      out += argument == 0 ? first : second;
      ++argument;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// Returns with the views suspended, so it belongs only in operations that run with them suspended
// and resume them at their end.
void ShowCopyError(int move, std::u16string_view name, int reasonId, std::u16string_view reason) {
  const std::u16string format = move ? GetLangString(1060, u"Cannot move %s: %s") : GetLangString(1050, u"Cannot copy %s: %s");
  RedrawBothViews();
  AppMessageBox(FormatMessage2(format, name, GetLangString(reasonId, reason)), MB_ICONERROR);
  SuspendBothViews();
}

// True when the document is no FAT volume or the volume moved the entry; the volume's writer
// shows why it refused (a full volume, a damaged folder, ...).
bool MoveOnFatVolume(ImageDocument* doc, TreeEntry* entry, TreeFolder* target, std::u16string_view name) {
  // On a FAT volume a missing hook counts as a refusal, so the tree does not show a move that the
  // volume has not made.
  if (doc->fatVolume == nullptr) return true;
  return g_treeHooks.fatMoveEntry != nullptr && g_treeHooks.fatMoveEntry(doc, entry, target, name) != 0;
}

// Asks the overwrite question unless "yes to all" is remembered; true when the item may be replaced.
bool MayReplace(TreeEntry* existing, std::u16string_view name) {
  if (g_overwriteMode.load() == ANSWER_YES_ALL) return true;
  RedrawBothViews();
  const int answer = ConfirmOverwriteItem(existing, name);
  SuspendBothViews();
  // Kept for the items that follow: "yes to all" skips the question next time, and ANSWER_CANCEL
  // ends the loops in CopyOrMoveFolder.
  g_overwriteMode = answer;
  return !(answer == ANSWER_NO || answer == ANSWER_NO_ALL || answer == ANSWER_CANCEL);
}

void UnlinkEntry(TreeFolder* folder, TreeEntry* entry) {
  if (folder == nullptr) return;
  // `link` is the address of the pointer that leads to the entry, so the first entry and later
  // ones are taken out the same way. An entry that is not in the list changes nothing.
  for (TreeEntry** link = &folder->firstEntry; *link != nullptr; link = &(*link)->nextEntry) {
    if (*link == entry) {
      *link = entry->nextEntry;
      entry->nextEntry = nullptr;
      return;
    }
  }
}

void UnlinkSubfolder(TreeFolder* parent, TreeFolder* folder) {
  // The root is its own parent and stands in no subfolder list, so there is nothing to take out
  // for it.
  if (parent == nullptr || parent == folder) return;
  for (TreeFolder** link = &parent->firstSubfolder; *link != nullptr; link = &(*link)->nextSibling) {
    if (*link == folder) {
      *link = folder->nextSibling;
      folder->nextSibling = nullptr;
      return;
    }
  }
}

// Sets the record fields that depend on neither name, position nor size. The volume sequence
// number is 1, stored in both byte orders as ISO 9660 requires, and the date is the document's
// image time, not that of a source file.
void SetDirectoryRecordDefaults(TreeEntry* entry, uint8_t flags) {
  entry->isoRecord[ISO_REC_EXT_ATTR_LENGTH] = 0;
  entry->isoRecord[ISO_REC_FLAGS] = flags;
  entry->isoRecord[ISO_REC_UNIT_SIZE] = 0;
  entry->isoRecord[ISO_REC_GAP] = 0;
  PutBothEndian16(&entry->isoRecord[ISO_REC_VOLUME_SEQ], 1);
  MakeIsoDirDate(&entry->isoRecord[ISO_REC_DATE], DocumentImageTime());
}

std::u16string_view LastComponent(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// Splits at "/"; false for an empty component (an empty path or a trailing "/").
bool SplitPath(std::u16string_view path, std::vector<std::u16string_view>* parts) {
  // "EFI/BOOT" gives "EFI" and "BOOT"; "EFI//BOOT" fails at its second part, with "EFI" already in
  // `parts`. The parts are views into `path`, which must outlive them.
  size_t start = 0;
  while (true) {
    const size_t slash = path.find(u'/', start);
    const std::u16string_view part = path.substr(start, slash == std::u16string_view::npos ? slash : slash - start);
    if (part.empty()) return false;
    parts->push_back(part);
    if (slash == std::u16string_view::npos) return true;
    start = slash + 1;
  }
}

// Takes the first match in list order, so among names that differ only in case the folder appended
// first wins when `ignoreCase` is set. PathPartMatch is stricter and refuses such a choice.
TreeFolder* FindSubfolder(const TreeFolder* folder, std::u16string_view name, bool ignoreCase = true) {
  for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
    if (sub->ownEntry == nullptr) continue;
    if (ignoreCase ? EqualsIgnoreCase(sub->ownEntry->name, name) : sub->ownEntry->name == name) return sub;
  }
  return nullptr;
}

bool IsDotName(std::u16string_view name) { return name == u"." || name == u".."; }

}  // namespace

// ---- creation and freeing ----

namespace {

// Entries come from a pool: see core/node_pool.h. Never destroyed, so that a tree freed late in
// the program's exit still finds it.
NodePool& EntryPool() {
  static NodePool* pool = new NodePool(sizeof(TreeEntry));
  return *pool;
}

}  // namespace

// Constructs the node in a slot of the pool; FreeTreeNode undoes both steps. Null when the pool
// has no slot to give.
TreeEntry* NewTreeNode() {
  void* slot = EntryPool().Allocate();
  return slot != nullptr ? new (slot) TreeEntry{} : nullptr;
}

// Puts the entry at the front, so a folder lists its newest entry first. The name must be set
// before the call, because the index files the entry under its hash, and the entry must be in no
// other list, because `nextEntry` is overwritten. Clashing names are not looked for.
void PushEntry(TreeFolder* folder, TreeEntry* entry) {
  entry->nextEntry = folder->firstEntry;
  folder->firstEntry = entry;
  entry->parentFolder = folder;
  IndexAddEntry(folder, entry);
}

// Subfolders keep their order of arrival, unlike entries. `nextSibling` is cleared, so a folder
// still in another list has to be unlinked first, or the siblings behind it are lost.
void AppendSubfolder(TreeFolder* parent, TreeFolder* folder) {
  folder->nextSibling = nullptr;
  TreeFolder** link = &parent->firstSubfolder;
  while (*link != nullptr) link = &(*link)->nextSibling;
  *link = folder;
}

// Makes the record of a folder and links it with `entry` in both directions. The last part of
// `path` is the name that `checkExisting` looks for, "BOOT" in "\EFI\BOOT"; when the parent has
// such a folder, that one is returned and nothing is made. Null means out of memory.
TreeFolder* NewFolderRecord(ImageDocument* doc, TreeFolder* parentFolder, std::u16string_view path, TreeEntry* entry,
                            int checkExisting) {
  std::u16string_view name = LastComponent(path);
  // The last part of a path that ends in a backslash is empty, so the entry's own name takes its
  // place.
  if (!path.empty() && path.back() == u'\\' && entry != nullptr) name = entry->name;
  if (checkExisting && parentFolder != nullptr) {
    // A folder whose name differs only in case is another folder, except on FAT.
    if (TreeFolder* existing = FindSubfolder(parentFolder, name, doc->fatVolume != nullptr)) return existing;
  }
  TreeFolder* folder = new (std::nothrow) TreeFolder{};
  if (folder == nullptr) return nullptr;
  folder->ownEntry = entry;
  folder->path = path;
  if (entry != nullptr) entry->folder = folder;
  // The first folder made in a document becomes its root, whatever parent was passed. It is its
  // own parent at depth 0, and walks up the tree have to stop there or they would never end.
  if (doc->rootFolder == nullptr) {
    doc->rootFolder = folder;
    folder->parentFolder = folder;
    folder->depth = 0;
    return folder;
  }
  if (parentFolder == nullptr || parentFolder == doc->rootFolder) {
    parentFolder = doc->rootFolder;
    folder->depth = 1;
  } else {
    folder->depth = parentFolder->depth + 1;
  }
  folder->parentFolder = parentFolder;
  AppendSubfolder(parentFolder, folder);
  return folder;
}

TreeEntry* NewFolderEntry(ImageDocument* doc, TreeFolder* parentFolder, std::u16string_view name) {
  std::u16string path = BuildEntryPath(doc, parentFolder);
  // Only the root's path is a lone backslash, so "\" and "EFI" give "\EFI", while "\EFI" and
  // "BOOT" give "\EFI\BOOT".
  if (path != u"\\") path += u'\\';
  path += name;
  TreeEntry* entry = NewTreeNode();
  if (entry == nullptr) return nullptr;
  entry->name = name;
  SetDirectoryRecordDefaults(entry, kIsoFlagDirectory);
  PushEntry(parentFolder, entry);
  if (NewFolderRecord(doc, parentFolder, path, entry, 1) == nullptr) {
    // Undoes PushEntry. The node is freed last, since the index finds its cell by hashing the
    // entry's name.
    UnlinkEntry(parentFolder, entry);
    IndexRemoveEntry(parentFolder, entry);
    FreeTreeNode(doc, entry);
    return nullptr;
  }
  return entry;
}

TreeEntry* NewFileEntry(ImageDocument* doc, TreeFolder* folder, std::u16string_view name, uint64_t size,
                        uint32_t placement) {
  if (g_consoleMode.load()) ConsoleTick();
  // The question comes before the new node is made, so a refusal returns null with the folder
  // unchanged. On consent a folder of that name goes with everything below it, not only its entry.
  if (TreeEntry* existing = FindEntryByName(folder, name)) {
    const int answer = ConfirmOverwriteItem(existing, name);
    g_overwriteMode = answer;
    if (answer == ANSWER_NO || answer == ANSWER_NO_ALL || answer == ANSWER_CANCEL) return nullptr;
    if (existing->folder != nullptr) {
      DeleteFolder(doc, existing->folder);
    } else {
      DeleteEntry(doc, existing);
    }
  }
  TreeEntry* entry = NewTreeNode();
  if (entry == nullptr) return nullptr;
  entry->name = name;
  SetDirectoryRecordDefaults(entry, 0);
  entry->size = size;
  // The record's field has 32 bits while `entry->size` keeps the full value: 5368709120 bytes (5
  // GiB) appear in the record as 1073741824. EnableUdfForLargeFiles looks for such files.
  PutBothEndian32(&entry->isoRecord[ISO_REC_DATA_LENGTH], static_cast<uint32_t>(size));
  entry->placement = placement;
  entry->dataLba = placement;
  PushEntry(folder, entry);
  UpdateViewsForEntry(doc, folder, entry, 1);
  if (!IsDotName(name) && g_entryAddedCallback != nullptr) {
    // A 0 from the callback does not take the entry back. It stays in the tree and is returned as
    // usual, so the caller learns of the cancelling only from g_lastErrorCode.
    if (g_entryAddedCallback(entry) == 0) g_lastErrorCode = ERR_CANCELLED;
  }
  return entry;
}

void FreeTreeNode(ImageDocument* doc, TreeEntry* entry) {
  if (entry == nullptr) return;
  if (entry->udfExtents != nullptr && g_treeHooks.freeUdfExtents != nullptr) g_treeHooks.freeUdfExtents(entry);
  if (entry->fatRecord != nullptr && g_treeHooks.freeFatRecord != nullptr) g_treeHooks.freeFatRecord(entry);
  // The root's entry is a member of the document and no slot of the pool, so it is emptied and
  // kept. Its two pointers are reset because the hooks above have been given what they pointed to.
  if (doc != nullptr && entry == &doc->rootEntry) {
    entry->isoName.clear();
    entry->name.clear();
    entry->jolietName.clear();
    entry->sourcePath.clear();
    entry->secondText.clear();
    entry->typeName.clear();
    entry->memoryData.reset();
    entry->udfExtents = nullptr;
    entry->fatRecord = nullptr;
    return;
  }
  // The node was built by placement new in a pool slot, so its destructor is called by hand before
  // the slot goes back.
  entry->~TreeEntry();
  EntryPool().Free(entry);
}

void FreeFolderContents(ImageDocument* doc, TreeFolder* folder) {
  folder->path.clear();
  TreeEntry* entry = folder->firstEntry;
  // The list is taken off the folder first, so the folder does not lead to freed nodes while the
  // loop runs.
  folder->firstEntry = nullptr;
  while (entry != nullptr) {
    TreeEntry* next = entry->nextEntry;
    DetachClipboardItem(entry, nullptr, -1);
    FreeTreeNode(doc, entry);
    entry = next;
  }
  // The cells still point to the freed entries at this point. Clearing an index deletes cells
  // without looking at their entries, so the order does no harm.
  FreeNameIndex(folder->narrowIndex);
  folder->narrowIndex = nullptr;
  FreeNameIndex(folder->wideIndex);
  folder->wideIndex = nullptr;
}

// Empties a folder but keeps its record and its place in the tree. Subfolders go first, and the
// next sibling is read before FreeFolderTree deletes the current one.
void FreeFolderBelow(ImageDocument* doc, TreeFolder* folder) {
  TreeFolder* sub = folder->firstSubfolder;
  folder->firstSubfolder = nullptr;
  while (sub != nullptr) {
    TreeFolder* next = sub->nextSibling;
    DetachClipboardItem(nullptr, sub, -1);
    FreeFolderTree(doc, sub);
    sub = next;
  }
  std::u16string path = std::move(folder->path);  // the folder stays, with its own path
  FreeFolderContents(doc, folder);
  folder->path = std::move(path);
}

int ReadDeferredFolder(ImageDocument* doc, TreeFolder* folder) {
  if (folder == nullptr || folder->contentsDeferred == 0) return 0;
  // Cleared before the reading starts, so a folder is tried once: after a failure a second call
  // returns 0 and reads nothing.
  folder->contentsDeferred = 0;
  if (doc->readDeferredFolder == nullptr) return -1;
  if (doc->byteSource != nullptr) doc->byteSource->BeginStructureReads();
  int result = doc->readDeferredFolder(doc, folder);
  // A folder whose directory lies past the unpacking bound is not read, whatever the reader
  // made of the refused read.
  if (doc->byteSource != nullptr && doc->byteSource->EndStructureReads()) result = -1;
  return result;
}

// Deletes the folder and everything below it, but does not take it out of its parent's subfolder
// list. The caller has to do that first, as DeleteFolder and FreeFolderBelow do.
void FreeFolderTree(ImageDocument* doc, TreeFolder* folder) {
  if (folder == nullptr) return;
  std::vector<TreeFolder*> pending{folder};
  while (!pending.empty()) {
    TreeFolder* current = pending.back();
    pending.pop_back();
    FreeFolderContents(doc, current);
    // The children are noted before `current` is deleted, as their list hangs on it.
    for (TreeFolder* sub = current->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      DetachClipboardItem(nullptr, sub, -1);
      pending.push_back(sub);
    }
    // Both pointers are compared for every folder deleted, since the root or the folder on display
    // may lie anywhere in the freed subtree.
    if (doc != nullptr && doc->rootFolder == current) doc->rootFolder = nullptr;
    if (g_currentFolder == current) g_currentFolder = nullptr;
    delete current;
  }
}

// ---- name index ----

uint32_t NameHashNarrow(std::string_view name) {
  // Depends on case, unlike NameHashWide. "A" gives 65; "AB" gives 8 + 65 * 32776 + 66 = 2130514,
  // of which the low ten bits are 594. The result, 0 to 1023, is used directly as a bucket number.
  // Everything from ";" on is left out, so "A.TXT" and "A.TXT;1" share a bucket.
  uint32_t h = 0;
  for (char ch : name) {
    if (ch == ';' || ch == '\0') break;
    // Going through signed char makes the hash the same whether plain char is signed or not: byte
    // 0xE9 adds -23, modulo 2^32.
    const int32_t c = static_cast<signed char>(ch);
    h = (h >> 3) + h * 32776u + static_cast<uint32_t>(c);
  }
  return h & 0x3FF;
}

uint32_t NameHashWide(std::u16string_view name) {
  uint32_t h = 0;
  for (char16_t raw : name) {
    if (raw == u';' || raw == 0) break;
    // Folding first puts "A" and "a" into the same bucket, 97. A unit above 0xFF is mixed in as
    // two bytes, high one first: 0x410 folds to 0x430, adds 4, then 0x30, and ends in bucket 80.
    const char16_t ch = FoldCase(raw);
    const uint32_t high = static_cast<uint32_t>(ch >> 8);
    const uint32_t low = static_cast<uint32_t>(ch & 0xFF);
    if (high != 0) h = (h >> 3) + h * 32776u + high;
    if (low != 0) h = (h >> 3) + h * 32776u + low;
  }
  return h & 0x3FF;
}

NameIndex* NewNameIndex() { return new (std::nothrow) NameIndex{}; }

void FreeNameIndex(NameIndex* index) {
  if (index == nullptr) return;
  NameHashClear(index);
  delete index;
}

namespace {
// Puts a cell in front of the bucket and returns the bucket number, or -1 when out of memory, with
// the index unchanged. The index does not own the entries, only the cells.
int PushCell(NameIndex* index, uint32_t bucket, TreeEntry* entry) {
  NameIndexCell* cell = new (std::nothrow) NameIndexCell{index->buckets[bucket], entry};
  if (cell == nullptr) return -1;
  index->buckets[bucket] = cell;
  return static_cast<int>(bucket);
}

// Compares the pointer, not the name, so another entry of the same name keeps its cell. `bucket`
// must come from the name under which the entry was inserted; with any other, the cell is not
// found and stays.
void RemoveCell(NameIndex* index, uint32_t bucket, const TreeEntry* entry) {
  for (NameIndexCell** link = &index->buckets[bucket]; *link != nullptr; link = &(*link)->next) {
    if ((*link)->entry == entry) {
      NameIndexCell* cell = *link;
      *link = cell->next;
      delete cell;
      return;
    }
  }
}
}  // namespace

int NameHashInsertNarrow(NameIndex* index, TreeEntry* entry) {
  return PushCell(index, NameHashNarrow(entry->isoName), entry);
}

// An index must be filled and searched with the same `byLongName`, since the two names of an entry
// can hash to different buckets. The folders' `wideIndex` uses 1.
int NameHashInsert(NameIndex* index, TreeEntry* entry, int byLongName) {
  return PushCell(index, NameHashWide(byLongName ? entry->name : entry->jolietName), entry);
}

TreeEntry* NameHashFindNarrow(const NameIndex* index, std::string_view name) {
  for (NameIndexCell* cell = index->buckets[NameHashNarrow(name)]; cell != nullptr; cell = cell->next) {
    if (cell->entry->isoName == name) return cell->entry;
  }
  return nullptr;
}

TreeEntry* NameHashFind(const NameIndex* index, std::u16string_view name, int byLongName) {
  for (NameIndexCell* cell = index->buckets[NameHashWide(name)]; cell != nullptr; cell = cell->next) {
    const std::u16string_view candidate = byLongName ? cell->entry->name : cell->entry->jolietName;
    // The hash ends at ";" but this comparison does not: "A;1" and "A;2" share a bucket and are
    // still told apart.
    if (EqualsIgnoreCase(candidate, name)) return cell->entry;
  }
  return nullptr;
}

void NameHashRemoveNarrow(NameIndex* index, TreeEntry* entry) {
  RemoveCell(index, NameHashNarrow(entry->isoName), entry);
}

void NameHashClear(NameIndex* index) {
  // `head` refers to the bucket itself, so every bucket is null afterwards and the index can be
  // filled again.
  for (NameIndexCell*& head : index->buckets) {
    while (head != nullptr) {
      NameIndexCell* next = head->next;
      delete head;
      head = next;
    }
  }
}

void IndexAddEntry(TreeFolder* folder, TreeEntry* entry) {
  // A folder without an index needs no work here, because FindEntryByNameIndexed builds it from
  // the complete list when a search calls for it.
  if (folder->wideIndex != nullptr) NameHashInsert(folder->wideIndex, entry, 1);
}

void IndexRemoveEntry(TreeFolder* folder, TreeEntry* entry) {
  if (folder->wideIndex != nullptr) RemoveCell(folder->wideIndex, NameHashWide(entry->name), entry);
}

void RenameIndexedEntry(TreeFolder* folder, TreeEntry* entry, std::u16string name) {
  // The old cell has to go while the entry still has its old name, as the bucket is computed from
  // it. After the change the search would look in the wrong bucket and leave a stale cell behind.
  IndexRemoveEntry(folder, entry);
  entry->name = std::move(name);
  IndexAddEntry(folder, entry);
}

// Drops the long-name indexes of the folder and all folders below it; later lookups build them
// again where needed. The narrow indexes stay.
void ClearNameHashes(ImageDocument* /*doc*/, TreeFolder* folder) {
  if (folder == nullptr) return;
  std::vector<TreeFolder*> pending{folder};
  while (!pending.empty()) {
    TreeFolder* current = pending.back();
    pending.pop_back();
    FreeNameIndex(current->wideIndex);
    current->wideIndex = nullptr;
    for (TreeFolder* sub = current->firstSubfolder; sub != nullptr; sub = sub->nextSibling) pending.push_back(sub);
  }
}

// ---- lookup ----

TreeEntry* FolderFirstEntry(const TreeFolder* folder) { return folder->firstEntry; }

bool NamesEqualIgnoringCase(std::u16string_view a, std::u16string_view b) { return EqualsIgnoreCase(a, b); }

// Two names give the same result here exactly when NamesEqualIgnoringCase holds for them, so the
// folded form can serve as a key for sorting or in a map.
std::u16string NameFoldedForComparison(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldCase(c);
  return folded;
}

TreeEntry* FindEntryByName(const TreeFolder* folder, std::u16string_view name) {
  if (folder == nullptr) return nullptr;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (EqualsIgnoreCase(entry->name, name)) return entry;
  }
  return nullptr;
}

// Goes through the list while the folder is small and builds the index at the first search that
// has passed 1001 names without a match. From then on PushEntry and the removing functions keep
// the index up to date, and searches here use it alone.
TreeEntry* FindEntryByNameIndexed(TreeFolder* folder, std::u16string_view name) {
  if (folder->wideIndex == nullptr) {
    int compared = 0;
    for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (EqualsIgnoreCase(entry->name, name)) return entry;
      if (++compared >= kLinearLookupLimit) break;
    }
    if (compared < kLinearLookupLimit) return nullptr;
    NameIndex* index = NewNameIndex();
    // The first pass stopped after 1001 names, so without memory for an index the search starts
    // again and covers the whole list.
    if (index == nullptr) return FindEntryByName(folder, name);
    for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      NameHashInsert(index, entry, 1);
    }
    folder->wideIndex = index;
  }
  return NameHashFind(folder->wideIndex, name, 1);
}

namespace {

// A tree may hold names that differ only in case (images made on case-sensitive systems), so a
// path part takes the entry named exactly; a name differing only in case is taken only when it
// is the one such name, as there would be no telling which one was meant.
template <typename Node>
class PathPartMatch {
 public:
  explicit PathPartMatch(std::u16string_view part) : part_(part) {}
  // True once an exact match is found (nothing better can come).
  bool Offer(std::u16string_view name, Node* node) {
    if (name == part_) {
      exact_ = node;
      return true;
    }
    if (EqualsIgnoreCase(name, part_)) {
      folded_ = node;
      ++foldedCount_;
    }
    return false;
  }
  // With "README" and "Readme" in a folder, "Readme" finds its own entry, while "readme" matches
  // both by folding and gives null. With "README" alone, "readme" finds it.
  [[nodiscard]] Node* Result() const { return exact_ != nullptr ? exact_ : foldedCount_ == 1 ? folded_ : nullptr; }

 private:
  std::u16string_view part_;
  Node* exact_ = nullptr;
  Node* folded_ = nullptr;
  int foldedCount_ = 0;
};

TreeFolder* FindSubfolderForPath(const TreeFolder* folder, std::u16string_view part) {
  PathPartMatch<TreeFolder> match(part);
  for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
    if (sub->ownEntry != nullptr && match.Offer(sub->ownEntry->name, sub)) break;
  }
  return match.Result();
}

TreeEntry* FindEntryForPath(const TreeFolder* folder, std::u16string_view part) {
  PathPartMatch<TreeEntry> match(part);
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (match.Offer(entry->name, entry)) break;
  }
  return match.Result();
}

// Without its leading and trailing "/" ("/EFI/" names the folder "EFI").
std::u16string_view TrimPathSlashes(std::u16string_view path) {
  while (!path.empty() && path.front() == u'/') path.remove_prefix(1);
  while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
  return path;
}

}  // namespace

// Returns null for an empty path or when a part is missing. Only a path of exactly "/" means the
// root regardless of `startFolder`: other leading slashes are trimmed, so "/EFI/BOOT" is still
// looked up from `startFolder` when one is given.
TreeFolder* FindFolderByPath(ImageDocument* doc, TreeFolder* startFolder, std::u16string_view path) {
  if (path.empty()) return nullptr;
  if (path == u"/") return doc->rootFolder;
  path = TrimPathSlashes(path);
  TreeFolder* folder = startFolder != nullptr ? startFolder : doc->rootFolder;
  if (path.empty()) return folder;
  std::vector<std::u16string_view> parts;
  if (!SplitPath(path, &parts)) return nullptr;
  for (std::u16string_view part : parts) {
    if (folder == nullptr) return nullptr;
    folder = FindSubfolderForPath(folder, part);
  }
  return folder;
}

TreeEntry* FindEntryByPath(ImageDocument* doc, TreeFolder* startFolder, std::u16string_view path) {
  if (doc->rootFolder == nullptr) return nullptr;
  if (path == u"/") return doc->rootFolder->ownEntry;
  path = TrimPathSlashes(path);
  TreeFolder* folder = startFolder != nullptr ? startFolder : doc->rootFolder;
  TreeEntry* found = nullptr;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find(u'/', start);
    const std::u16string_view part = path.substr(start, slash == std::u16string_view::npos ? slash : slash - start);
    found = FindEntryForPath(folder, part);
    // The subfolder list is a second chance for a part that the entry list did not settle. With a
    // file "Foo" and a folder "FOO", the part "foo" matches two entries and gives null, but only
    // one subfolder, which is then taken.
    if (found == nullptr) {
      TreeFolder* sub = FindSubfolderForPath(folder, part);
      if (sub == nullptr) return nullptr;
      found = sub->ownEntry;
      folder = sub;
    } else if (found->folder == nullptr) {
      return found;  // a file ends the walk
    } else {
      folder = found->folder;
    }
    if (slash == std::u16string_view::npos) break;
    start = slash + 1;
  }
  return found;
}

// Walks down from the root and makes the folders that are missing, so an existing path is simply
// returned. Names are matched without regard to case, and empty parts are skipped: "/a//b/" means
// the same as "a/b". If a folder cannot be made the result is null, and those made before it
// remain.
TreeFolder* CreateFolderPath(ImageDocument* doc, std::u16string_view path) {
  TreeFolder* folder = doc->rootFolder;
  size_t start = 0;
  while (folder != nullptr && start < path.size()) {
    size_t slash = path.find(u'/', start);
    if (slash == std::u16string_view::npos) slash = path.size();
    const std::u16string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    if (TreeFolder* sub = FindSubfolder(folder, part)) {
      folder = sub;
      continue;
    }
    TreeEntry* entry = NewFolderEntry(doc, folder, part);
    if (entry == nullptr) return nullptr;
    UpdateViewsForEntry(doc, folder, entry, 1);
    folder = entry->folder;
  }
  return folder;
}

// Gathers the folders from the inside out and joins them in reverse: for "BOOT" in "EFI" below the
// root the chain is BOOT, EFI and the result "\EFI\BOOT". `stopFolder` is left out of the path,
// and when it is `folder` itself the result is "\".
std::u16string BuildEntryPath(ImageDocument* doc, const TreeFolder* folder, const TreeFolder* stopFolder) {
  if (stopFolder == nullptr) stopFolder = doc->rootFolder;
  std::vector<const TreeFolder*> chain;
  for (const TreeFolder* f = folder; f != nullptr && f != stopFolder; f = f->parentFolder) {
    // An empty result means the path is too deep, and cannot be mistaken for the root, which gives
    // "\".
    if (chain.size() >= static_cast<size_t>(kMaxPathLevels)) return {};
    chain.push_back(f);
    // The root's parent is the root, so without this a `stopFolder` outside the chain would keep
    // the loop adding the root up to the limit.
    if (f->parentFolder == f) break;  // reached a root that is not stopFolder
  }
  if (chain.empty()) return u"\\";
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += u'\\';
    if ((*it)->ownEntry != nullptr) path += (*it)->ownEntry->name;
  }
  return path;
}

// An entry "a.txt" in folder "EFI" gives "/EFI/a.txt", and one in the root gives "/a.txt", because
// the root's path already ends in its separator.
std::u16string BuildEntryArchivePath(ImageDocument* doc, const TreeEntry* entry) {
  std::u16string path = BuildEntryPath(doc, entry->parentFolder);
  if (path.empty() || path.back() != u'\\') path += u'\\';
  path += entry->name;
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
  }
  return path;
}

// ---- editing ----

bool RemoveEntryFromVolume(ImageDocument* doc, TreeEntry* entry) {
  // True means the tree may go ahead: there is no FAT volume, no hook for the deletion, or the
  // volume agreed. A folder is handed over as a folder record, a file as its entry.
  if (doc->fatVolume == nullptr || entry == nullptr) return true;
  if (entry->folder != nullptr)
    return g_treeHooks.fatDeleteFolder == nullptr || g_treeHooks.fatDeleteFolder(doc, entry->folder) != 0;
  return g_treeHooks.fatDeleteFile == nullptr || g_treeHooks.fatDeleteFile(doc, entry) != 0;
}

void DeleteEntry(ImageDocument* doc, TreeEntry* entry) {
  if (entry == nullptr) return;
  TreeFolder* folder = entry->parentFolder;
  DetachClipboardItem(entry, nullptr, -1);
  if (folder != nullptr) {
    // Both indexes find the cell through the entry's names, so this has to come before the node is
    // freed.
    IndexRemoveEntry(folder, entry);
    if (folder->narrowIndex != nullptr) NameHashRemoveNarrow(folder->narrowIndex, entry);
  }
  // A refusal has been shown; the entry still leaves the tree, as the replacing and undoing
  // callers expect (the window's delete asks the volume first and keeps a refused entry).
  if (entry->folder == nullptr) (void)RemoveEntryFromVolume(doc, entry);
  // Unlink before freeing: the folder's list must never hold a freed node.
  UnlinkEntry(folder, entry);
  FreeTreeNode(doc, entry);
}

void DeleteFolder(ImageDocument* doc, TreeFolder* folder) {
  if (folder == nullptr || folder == doc->rootFolder) return;
  DetachClipboardItem(nullptr, folder, -1);
  TreeEntry* own = folder->ownEntry;
  // As in DeleteEntry the folder leaves the tree even when refused; its entry is then not
  // offered to the volume a second time, as a file, when the tree frees it below.
  if (own != nullptr && !RemoveEntryFromVolume(doc, own) && g_treeHooks.freeFatRecord != nullptr) {
    g_treeHooks.freeFatRecord(own);
  }
  UnlinkSubfolder(folder->parentFolder, folder);
  // The entry and the folder record point at each other and are freed one after the other, so both
  // links are cut first. DeleteEntry then treats the entry like one without a folder.
  folder->ownEntry = nullptr;
  if (own != nullptr) {
    own->folder = nullptr;
    DeleteEntry(doc, own);
  }
  FreeFolderTree(doc, folder);
}

// Handles files only and returns the entry now in the target, or null when nothing was copied or
// moved. A move keeps the same node, so pointers to it stay valid, while a copy gets a node of its
// own. Source and target must be different folders.
TreeEntry* CopyOrMoveEntry(ImageDocument* doc, TreeFolder* targetFolder, TreeEntry* entry, int move) {
  if (entry == nullptr || targetFolder == nullptr) return nullptr;
  if (entry->folder != nullptr || entry->parentFolder == targetFolder || IsDotName(entry->name)) return nullptr;
  // The name the target can store is the one that may clash there, and the one it gets.
  const std::u16string name = EntryNameToStore(doc, entry->name.view(), false);
  if (TreeEntry* existing = FindSameNamedEntry(doc, targetFolder, name)) {
    if (existing->folder != nullptr || existing->IsDirectory()) {
      ShowCopyError(move, name, 1070,
                    u"A folder with the name you specified already exists. Please specify a different folder name.");
      // Setting the cancel answer also ends a folder operation that is calling this in a loop, not
      // just this one file.
      g_overwriteMode = ANSWER_CANCEL;
      return nullptr;
    }
    if (!MayReplace(existing, name)) return nullptr;
    // A FAT volume that refuses to let the old file go has said why; the old file stays everywhere.
    if (!RemoveEntryFromVolume(doc, existing)) return nullptr;
    UpdateViewsForEntry(doc, targetFolder, existing, 0);
    DeleteEntry(doc, existing);
  }
  TreeEntry* result = nullptr;
  if (move) {
    // On a FAT volume the directory entry moves first; a refused move leaves both as they were.
    if (!MoveOnFatVolume(doc, entry, targetFolder, name)) return nullptr;
    TreeFolder* oldFolder = entry->parentFolder;
    // The order matters from here on. The view is told while the entry is still in its old folder,
    // the indexes give it up before its name changes, and it is unlinked before PushEntry
    // overwrites `nextEntry`, which would otherwise lead the old folder's list into the target's.
    UpdateViewsForEntry(doc, oldFolder, entry, 0);
    DetachClipboardItem(entry, nullptr, -1);
    if (oldFolder != nullptr) {
      IndexRemoveEntry(oldFolder, entry);
      if (oldFolder->narrowIndex != nullptr) NameHashRemoveNarrow(oldFolder->narrowIndex, entry);
    }
    UnlinkEntry(oldFolder, entry);
    entry->name = name;
    PushEntry(targetFolder, entry);
    result = entry;
  } else {
    TreeEntry* copy = NewTreeNode();
    if (copy == nullptr) return nullptr;
    copy->name = name;
    copy->sourcePath = entry->sourcePath;
    copy->secondText = entry->secondText;
    copy->fromPreviousSession = entry->fromPreviousSession;
    copy->lba = entry->lba;
    copy->entryFlags = entry->entryFlags;
    copy->iconIndex = entry->iconIndex;
    copy->iconFlag = entry->iconFlag;
    copy->size = entry->size;
    copy->readerRef = entry->readerRef;
    copy->archiveItem = entry->archiveItem;
    copy->unixMode = entry->unixMode;
    // Each node owns its bytes, so a copy needs a buffer of its own; sharing the pointer would
    // free it twice.
    if (entry->memoryData) {
      copy->memoryData.reset(new (std::nothrow) uint8_t[entry->size]);
      if (!copy->memoryData) {
        delete copy;
        return nullptr;
      }
      std::copy(entry->memoryData.get(), entry->memoryData.get() + entry->size, copy->memoryData.get());
    }
    // Takes the first 32 bytes of the record and then the name length, but not the name that
    // follows them in the record.
    std::copy(entry->isoRecord.begin(), entry->isoRecord.begin() + 32, copy->isoRecord.begin());
    copy->isoRecord[ISO_REC_NAME_LENGTH] = entry->isoRecord[ISO_REC_NAME_LENGTH];
    copy->typeName = entry->typeName;
    if (entry->udfExtents != nullptr && g_treeHooks.copyUdfExtents != nullptr) {
      copy->udfExtents = g_treeHooks.copyUdfExtents(entry->udfExtents);
    }
    // The copy is in the tree before the volume is asked, so a refusal has to delete it again. The
    // view hears of it only after the volume has agreed.
    PushEntry(targetFolder, copy);
    if (doc->fatVolume != nullptr && g_treeHooks.fatCopyEntry != nullptr &&
        g_treeHooks.fatCopyEntry(doc, targetFolder, entry, copy) == 0) {
      DeleteEntry(doc, copy);
      return nullptr;
    }
    result = copy;
  }
  UpdateViewsForEntry(doc, targetFolder, result, 1);
  return result;
}

namespace {
// Climbs from `folder` and stops above the candidate's depth, where it can no longer be met: for a
// candidate at depth 2 and a folder at depth 5, nothing above depth 1 is looked at. This needs
// correct depths, which RenumberFolderDepths restores after a move.
bool IsAncestorOrSelf(const TreeFolder* candidate, const TreeFolder* folder) {
  for (const TreeFolder* f = folder; f != nullptr; f = f->parentFolder) {
    if (f == candidate) return true;
    if (f->depth < candidate->depth || f->parentFolder == f) break;
  }
  return false;
}

bool HoldsOnlyDotEntries(const TreeFolder* folder) {
  for (const TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (!IsDotName(entry->name)) return false;
  }
  return folder->firstSubfolder == nullptr ||
         [&] {
           for (const TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
             if (sub->ownEntry == nullptr || !IsDotName(sub->ownEntry->name)) return false;
           }
           return true;
         }();
}
}  // namespace

// Works in one of three ways. A folder of the same name in the target is merged with, item by
// item; otherwise a move relinks the whole subtree in one step, and a copy makes a new folder and
// then fills it. Returns the folder in the target, or null when it was refused.
TreeFolder* CopyOrMoveFolder(ImageDocument* doc, TreeFolder* sourceFolder, TreeFolder* targetFolder, int move,
                             int nested) {
  if (sourceFolder == nullptr || targetFolder == nullptr || sourceFolder->ownEntry == nullptr) return nullptr;
  const std::u16string name = EntryNameToStore(doc, sourceFolder->ownEntry->name.view(), true);
  // Checked for the outermost folder only. Copying a folder into its own subtree would go on
  // finding the folders it has just made.
  if (!nested) {
    if (sourceFolder == targetFolder || targetFolder == sourceFolder->parentFolder) {
      ShowCopyError(move, name, 1090, u"The destination folder is the same as the source folder.");
      return nullptr;
    }
    if (IsAncestorOrSelf(sourceFolder, targetFolder)) {
      ShowCopyError(move, name, 1100, u"The destination folder is a subfolder of the source folder.");
      return nullptr;
    }
  }
  TreeFolder* destination = nullptr;
  TreeEntry* existing = FindSameNamedEntry(doc, targetFolder, name);
  if (existing != nullptr) {
    if (existing->folder == nullptr) {
      // Unlike a folder in the way of a file, this leaves g_overwriteMode alone, so an outer loop
      // goes on with the next subfolder, but counts this one as failed and keeps its source.
      ShowCopyError(move, name, 1080,
                    u"A file with the name you specified already exists. Please specify a different file name.");
      return nullptr;
    }
    if (!MayReplace(existing, name)) return nullptr;
    destination = existing->folder;
  } else if (move) {
    TreeEntry* own = sourceFolder->ownEntry;
    if (!MoveOnFatVolume(doc, own, targetFolder, name)) return nullptr;
    TreeFolder* oldParent = sourceFolder->parentFolder;
    UpdateViewsForEntry(doc, oldParent, own, 0);
    DetachClipboardItem(own, nullptr, -1);
    IndexRemoveEntry(oldParent, own);
    UnlinkEntry(oldParent, own);
    own->name = name;
    PushEntry(targetFolder, own);
    // Unlinking comes first because AppendSubfolder clears `nextSibling`; the other way round, the
    // old parent would lose the siblings listed behind this folder.
    UnlinkSubfolder(oldParent, sourceFolder);
    AppendSubfolder(targetFolder, sourceFolder);
    sourceFolder->parentFolder = targetFolder;
    sourceFolder->depth = targetFolder == doc->rootFolder ? 1 : targetFolder->depth + 1;
    // Needs the depth set just above, as the depths below are counted from it: a folder moved from
    // depth 4 to depth 2 brings its children from 5 to 3.
    RenumberFolderDepths(sourceFolder);
    RelinkDotDotEntry(sourceFolder);
    UpdateViewsForEntry(doc, targetFolder, own, 1);
    return sourceFolder;
  } else {
    TreeEntry* created = NewFolderEntry(doc, targetFolder, name);
    if (created == nullptr) return nullptr;
    created->fromPreviousSession = sourceFolder->ownEntry->fromPreviousSession;
    created->secondText = sourceFolder->ownEntry->secondText;
    created->lba = sourceFolder->ownEntry->lba;
    created->unixMode = sourceFolder->ownEntry->unixMode;
    // A folder the volume could not make would take the copies of its contents nowhere.
    if (doc->fatVolume != nullptr &&
        (g_treeHooks.fatCreateFolder == nullptr || g_treeHooks.fatCreateFolder(doc, targetFolder, created) == 0)) {
      DeleteFolder(doc, created->folder);
      return nullptr;
    }
    UpdateViewsForEntry(doc, targetFolder, created, 1);
    destination = created->folder;
  }

  bool allSucceeded = true;
  // Collect first: moving children changes the lists being walked.
  std::vector<TreeEntry*> files;
  for (TreeEntry* entry = sourceFolder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->folder == nullptr && !IsDotName(entry->name)) files.push_back(entry);
  }
  for (TreeEntry* entry : files) {
    if (CopyOrMoveEntry(doc, destination, entry, move) == nullptr) allSucceeded = false;
    // A cancelled run returns the destination and not null, so callers must look at
    // g_overwriteMode to notice it. The mode must also not be ANSWER_CANCEL at the start, or the
    // work would end after the first file even without a question.
    if (g_overwriteMode.load() == ANSWER_CANCEL) return destination;
  }
  std::vector<TreeFolder*> subfolders;
  for (TreeFolder* sub = sourceFolder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
    if (sub->ownEntry != nullptr && !IsDotName(sub->ownEntry->name)) subfolders.push_back(sub);
  }
  for (TreeFolder* sub : subfolders) {
    if (CopyOrMoveFolder(doc, sub, destination, move, 1) == nullptr) allSucceeded = false;
    if (g_overwriteMode.load() == ANSWER_CANCEL) return destination;
  }
  // If one file of ten was refused, nine have moved and the source folder stays with the tenth. It
  // is deleted only when everything has moved and nothing but "." and ".." is left.
  if (move && allSucceeded && HoldsOnlyDotEntries(sourceFolder)) {
    UpdateViewsForEntry(doc, sourceFolder->parentFolder, sourceFolder->ownEntry, 0);
    // The list is switched to the destination before the deletion, while `sourceFolder` still
    // exists.
    if (g_currentFolder == sourceFolder) ShowFolderInMainList(destination);
    DeleteFolder(doc, sourceFolder);
  }
  return destination;
}

// Returns 1 if at least one date changed, otherwise 0. Without `recursive` only the folder's own
// entry is dated, not the files in it. Views are updated just for entries whose date really
// differs.
int SetSubtreeDate(ImageDocument* doc, TreeFolder* folder, time_t date, int recursive) {
  int changed = 0;
  std::vector<TreeFolder*> pending{folder};
  while (!pending.empty()) {
    TreeFolder* current = pending.back();
    pending.pop_back();
    if (current->ownEntry != nullptr && current->ownEntry->fixedDate != date) {
      current->ownEntry->fixedDate = date;
      UpdateListItemDate(doc, current->parentFolder, current->ownEntry);
      changed = 1;
    }
    if (!recursive) break;
    for (TreeEntry* entry = current->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      // Entries of subfolders are passed over here, as they are dated when their folder comes off
      // the stack.
      if (IsDotName(entry->name) || entry->folder != nullptr) continue;
      if (entry->fixedDate != date) {
        entry->fixedDate = date;
        UpdateListItemDate(doc, current, entry);
        changed = 1;
      }
    }
    for (TreeFolder* sub = current->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      if (sub->ownEntry == nullptr || !IsDotName(sub->ownEntry->name)) pending.push_back(sub);
    }
  }
  return changed;
}

// Takes the depth of `folder` itself as correct and sets those below from it, each parent before
// its children. The caller must have set the first one.
void RenumberFolderDepths(TreeFolder* folder) {
  std::vector<TreeFolder*> pending{folder};
  while (!pending.empty()) {
    TreeFolder* current = pending.back();
    pending.pop_back();
    for (TreeFolder* sub = current->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      sub->depth = current->depth + 1;
      pending.push_back(sub);
    }
  }
}

// Needs `parentFolder` to be the new parent already. A folder without a ".." entry is left as it
// is.
void RelinkDotDotEntry(TreeFolder* folder) {
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->name == u"..") {
      entry->parentFolder = folder->parentFolder;
      return;
    }
  }
}

// ---- queries ----

int EntryHasData(const ImageDocument* doc, const TreeEntry* entry) {
  // The answer is 1 only for an entry with a source path and no place in an opened image or
  // archive yet: `archiveItem` is -1 in an archive, `lba` is 0 elsewhere.
  if (doc == nullptr || entry == nullptr || entry->sourcePath.empty()) return 0;
  if (doc->kind == DOC_KIND_ARCHIVE) return entry->archiveItem == -1 ? 1 : 0;
  return entry->lba == 0 ? 1 : 0;
}

uint64_t EntrySizeOnDisc(const ImageDocument* doc, const TreeEntry* entry) {
  if (doc->videoCdKind != 0 && entry->placement > kVideoCdTrackBase && entry->placement <= kVideoCdTrackBase + 99) {
    // Each full 2048 bytes of data takes a raw CD sector of 2352 bytes: 4096000 bytes are 2000
    // sectors and give 2000 * 2352 + 44 = 4704044.
    return (entry->size / 2048) * 2352 + 44;
  }
  return entry->size;
}

void CollectTreeStats(const ImageDocument* doc, const TreeFolder* folder, TreeStats* stats, int recursive) {
  *stats = TreeStats{};
  if (folder != nullptr) {
    std::vector<const TreeFolder*> pending{folder};
    while (!pending.empty()) {
      const TreeFolder* current = pending.back();
      pending.pop_back();
      for (const TreeEntry* entry = current->firstEntry; entry != nullptr; entry = entry->nextEntry) {
        if (IsDotName(entry->name) || entry->folder != nullptr) continue;
        ++stats->fileCount;
        if (entry->size == kUnknownEntrySize) continue;  // counted, but no size to add
        const uint64_t bytes = doc->videoCdKind != 0 ? EntrySizeOnDisc(doc, entry) : entry->size;
        stats->fileBytes += bytes;
        if (entry->fromPreviousSession != 0) stats->previousSessionBytes += bytes;
      }
      for (const TreeFolder* sub = current->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
        if (sub->ownEntry != nullptr && IsDotName(sub->ownEntry->name)) continue;
        // Without `recursive` the direct subfolders are still counted, but their contents are not.
        // The starting folder is never part of the count.
        if (recursive) pending.push_back(sub);
        ++stats->folderCount;
      }
    }
  }
  // Each audio track of the disc layout counts once, with its length in 2048-byte sectors.
  const DiscLayout* layout = doc != nullptr ? doc->discLayout : nullptr;
  if (layout != nullptr) {
    // The track count is limited to the size of the arrays, so a layout with a wrong count cannot
    // lead past their end.
    const int tracks = std::clamp(layout->trackCount, 0, kDiscTrackSlots);
    for (int t = 0; t < tracks; ++t) {
      if (layout->trackMode[static_cast<size_t>(t)] != TRACK_MODE_AUDIO) continue;
      ++stats->audioTrackCount;
      // A negative length counts as 0, as the conversion to unsigned would make it huge. A track
      // of 300 sectors adds 614400 bytes.
      const auto sectors = static_cast<uint64_t>(std::max(0, layout->trackLength[static_cast<size_t>(t)]));
      stats->audioSectors += sectors;
      stats->audioBytes += sectors * 2048;
    }
  }
  // `previousSessionBytes` is already a part of `fileBytes`, so adding it here would count those
  // files twice.
  stats->totalBytes = stats->fileBytes + stats->audioBytes;
}

void EnableUdfForLargeFiles(ImageDocument* doc) {
  if (doc->rootFolder == nullptr || doc->udfEnabled != 0) return;
  std::vector<TreeFolder*> pending{doc->rootFolder};
  while (!pending.empty()) {
    TreeFolder* current = pending.back();
    pending.pop_back();
    for (TreeEntry* entry = current->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      // Bits above the lowest 32 are set from 4294967296 bytes (4 GiB) on, the first size that the
      // 32-bit length of an ISO 9660 record cannot hold. One such file is enough to switch the
      // whole document over, so the walk ends there.
      if (entry->folder == nullptr && (entry->size >> 32) != 0) {
        doc->isoDisabled = 1;
        doc->udfEnabled = 1;
        doc->jolietLevel = 0;
        return;
      }
    }
    // Reverse push keeps the first subfolder on top of the stack: depth first, in list order.
    std::vector<TreeFolder*> subs;
    for (TreeFolder* sub = current->firstSubfolder; sub != nullptr; sub = sub->nextSibling) subs.push_back(sub);
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) pending.push_back(*it);
  }
}
