// Adding files and folders from disk into the document's tree. A folder is added with
// everything below it; symbolic links are stored as the files and folders they point to (but
// for the links another window of the program hands over in a drop or paste, its archive's
// links, which stay links), and a link back to a folder on the current path is refused
// ("Directory structure contains loop", detected by the device and inode of the folders being
// scanned). Names are compared exactly: names that differ only in case are different files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

// The setting "UseFileCreationTime" (0 or 1), read at the start of every folder scan: 1 dates
// entries by the file's creation (status change) time, else by its modification time.
extern int g_useCreationTime;
// Set when a folder or a "." or ".." entry was added; the add-files operation reads and resets it.
extern std::atomic<int> g_folderEntryAdded;

// Longest disk path scanned inside a folder, in UTF-16 units.
inline constexpr std::size_t kMaxAddPathLength = 1024;
// Deepest folder nesting followed below an added folder.
inline constexpr int kMaxAddDepth = 1000;

// Adds a disk path to a folder of the current document: null when the document has no file
// tree, is read-only, or the item could not be added.
TreeEntry* AddPathToDocument(TreeFolder* folder, std::u16string_view diskPath);
// Adds one file or folder under `name`; the new or merged entry, or null. g_lastErrorCode 1
// stops the whole add (the user said No, or a callback refused).
TreeEntry* AddPathToImage(ImageDocument* doc, TreeFolder* folder, std::u16string_view diskPath,
                          std::u16string_view name);
// Asks whether to go on without an item whose path is longer than kMaxAddPathLength; any answer
// but Yes sets g_lastErrorCode 1 (the whole add stops).
void AskToSkipTooLongPath(std::u16string_view path);
// Adds every item of a disk folder into `folder`. 1; 0 when an item could not be added because
// its path is too long or it closes a loop (each was reported).
int AddFolderContents(ImageDocument* doc, TreeFolder* folder, std::u16string_view diskPath, TreeEntry* folderEntry);

// What one add job changed: every entry it created, in order, and the file entries it replaced,
// unlinked from their folders but not freed until the job ends (the views may still show them).
// A FAT volume is edited in place, so a file replaced there is gone at once and not kept here.
struct AddJournal {
  std::vector<TreeEntry*> created;
  std::vector<TreeEntry*> replaced;
};
// The journal the adding code of the calling thread writes to; null: none.
void SetAddJournal(AddJournal* journal);

// An add whose files may be gone before the document is saved (a drop, a paste) takes each file
// as the document's own when it adds it (core/owned_item_files.h), before any file of the same
// name is replaced. `keepGoing` is told of the bytes copied as a long copy goes on and stops it by
// answering false (the add is then cancelled). A FAT volume takes the file's data at once and
// needs no copy.
struct OwnCopies {
  std::function<bool(uint64_t copied)> keepGoing;
};
// The rule of the calling thread's adds; null: each entry reads its disk file when it is saved.
void SetAddOwnCopies(const OwnCopies* ownCopies);
// Keeps the add: the replaced entries are freed. The journal is left empty.
void CommitAdd(ImageDocument* doc, AddJournal* journal);
