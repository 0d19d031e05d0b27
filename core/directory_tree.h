// The directory tree every document with files holds: TreeEntry nodes (files and folders as
// the user sees them) and TreeFolder records (the folder structure), with a per-folder name
// hash index of 1024 buckets. Readers fill it, writers walk it, the views show it.
//
// A folder appears twice: as a TreeEntry in its parent's entry list and as a TreeFolder linked
// to that entry. Entries and folders are intrusive singly linked lists owned by their folder;
// nodes come from NewTreeNode / the folder functions and go through FreeTreeNode /
// FreeFolderTree, never through delete by callers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/compact_text.h"

struct ImageDocument;
struct TreeFolder;
struct NameIndex;
struct UdfExtentList;
struct FatDirectoryRecord;

// Offsets inside TreeEntry::isoRecord (a copy of the ISO 9660 directory record's first bytes).
enum IsoRecordOffset : int {
  ISO_REC_LENGTH = 0,
  ISO_REC_EXT_ATTR_LENGTH = 1,
  ISO_REC_EXTENT = 2,        // both-endian 32
  ISO_REC_DATA_LENGTH = 10,  // both-endian 32
  ISO_REC_DATE = 18,         // 7 bytes
  ISO_REC_FLAGS = 25,        // bit 0 hidden, bit 1 directory, bit 2 associated file
  ISO_REC_UNIT_SIZE = 26,
  ISO_REC_GAP = 27,
  ISO_REC_VOLUME_SEQ = 28,   // both-endian 16
  ISO_REC_NAME_LENGTH = 32,
  ISO_REC_NAME = 33,         // first name byte
  ISO_REC_COPY_SIZE = 34,
};
inline constexpr uint8_t kIsoFlagHidden = 0x01;
inline constexpr uint8_t kIsoFlagDirectory = 0x02;
inline constexpr uint8_t kIsoFlagAssociated = 0x04;

// Fields the image writer fills while it writes an entry.
struct TreeEntryWriterFields {
  struct TreeEntry* nextIso = nullptr;     // next entry in ISO 9660 order
  struct TreeEntry* nextJoliet = nullptr;  // next entry in Joliet order
  int32_t identicalIndex = 0;              // identical-file table index
  uint32_t fingerprint = 0;                // CRC-32
  int32_t fingerprintState = 0;
  int32_t jolietNameLength = 0;
  int32_t jolietRecordLength = 0;
  uint32_t udfFileEntrySector = 0;
};

struct TreeEntry {
  TreeEntry* nextEntry = nullptr;     // next entry of the same folder (new ones at the head)
  TreeFolder* parentFolder = nullptr; // for "..": the parent of its folder
  TreeFolder* folder = nullptr;       // for a folder entry, its TreeFolder
  uint32_t dataLba = 0;               // data sector in the image being written; 0 not placed
  uint32_t placement = 0;             // 0 normal; Video CD markers; else a fixed data sector
  uint64_t size = 0;
  TreeEntryWriterFields writer;
  TreeNarrowText isoName;             // ISO 9660 name given by the writer (8-bit)
  TreeText name;                      // the long name the user sees; "." and ".." for dot entries
  TreeText jolietName;                // Joliet name given by the writer (characters, not byte-swapped)
  void* readerRef = nullptr;          // per-entry reference of a reader or writer (not owned)
  TreeText sourcePath;                // disk file or folder it was added from
  TreeText secondText;                // copied on copy (views)
  UdfExtentList* udfExtents = nullptr;      // owned; freed through the UDF reader's release hook
  FatDirectoryRecord* fatRecord = nullptr;  // owned; freed through the FAT release hook
  std::unique_ptr<uint8_t[]> memoryData;    // data held in memory, `size` bytes
  int32_t entryFlags = 0;
  uint32_t lba = 0;                   // first sector of the data inside the image; 0 not in it
  int32_t iconIndex = 0;
  uint32_t iconFlag = 0;
  TreeText typeName;
  int32_t readerValue = 0;            // NTFS reader
  int32_t archiveItem = -1;           // item index in the archive; -1 none
  int32_t fromPreviousSession = 0;   // data on the disc a compilation continues (devices/disc_append)
  int32_t clipboardRefs = 0;
  time_t fixedDate = 0;               // replaces the entry's own date when written; 0 none
  // The st_mode (type and permission bits) the entry's source stored for it: an archive item's
  // mode as the library reports it, a link another window handed over. Outputs that keep modes
  // write it; 0 when the source stored none.
  uint32_t unixMode = 0;
  std::array<uint8_t, ISO_REC_COPY_SIZE> isoRecord{};

  bool IsDirectory() const { return (isoRecord[ISO_REC_FLAGS] & kIsoFlagDirectory) != 0; }
  bool IsDotEntry() const { return name == u"." || name == u".."; }
};

// Fields the image writer fills for a folder.
struct TreeFolderWriterFields {
  TreeEntry* firstIso = nullptr;
  TreeEntry* firstJoliet = nullptr;
  uint32_t isoDirectorySize = 0;
  uint32_t jolietDirectorySize = 0;
  int32_t isoFolderNumber = 0;
  int32_t jolietFolderNumber = 0;
  uint32_t isoDirectorySector = 0;
  uint32_t jolietDirectorySector = 0;
};

inline constexpr uint8_t kFolderHasDot = 2;
inline constexpr uint8_t kFolderHasDotDot = 4;

struct TreeFolder {
  TreeFolder* nextSibling = nullptr;     // subfolders are appended at the end
  TreeFolder* firstSubfolder = nullptr;
  TreeFolder* parentFolder = nullptr;    // the root points to itself
  TreeEntry* firstEntry = nullptr;
  TreeEntry* ownEntry = nullptr;         // the entry that stands for this folder in its parent
  std::u16string path;                   // the path given when the folder was made
  int32_t depth = 0;
  TreeFolderWriterFields writer;
  uint8_t dotFlags = 0;                  // kFolderHasDot, kFolderHasDotDot
  uint8_t contentsDeferred = 0;          // entries not read yet: see ReadDeferredFolder
  NameIndex* narrowIndex = nullptr;      // owned: by isoName, built by the writer
  NameIndex* wideIndex = nullptr;        // owned: by name, built on demand
  void* treeItem = nullptr;              // the folder's item in the folder tree view
  int32_t clipboardRefs = 0;
};

// 1024 buckets of singly linked cells {next, entry}; new cells at the head.
inline constexpr int kNameIndexBuckets = 1024;
struct NameIndexCell {
  NameIndexCell* next = nullptr;
  TreeEntry* entry = nullptr;
};
struct NameIndex {
  std::array<NameIndexCell*, kNameIndexBuckets> buckets{};
};

struct TreeStats {
  uint64_t totalBytes = 0;  // file bytes + audio bytes
  uint64_t fileBytes = 0;
  uint64_t previousSessionBytes = 0;  // of the files among fileBytes that lie on a disc already
  uint64_t audioBytes = 0;    // the audio tracks' sectors at 2048 bytes each
  uint64_t audioSectors = 0;  // the audio tracks' length in sectors
  int32_t fileCount = 0;
  int32_t folderCount = 0;
  int32_t audioTrackCount = 0;
};

// Called with each entry that is added, when set; a 0 result sets g_lastErrorCode to 1.
using EntryAddedCallback = int (*)(TreeEntry* entry);
extern EntryAddedCallback g_entryAddedCallback;

// Per-entry data of readers outside the core, freed and copied through the routines those
// readers register (null = nothing to do). The views, the clipboard and the overwrite question
// are reached through core/services.h and core/messages.h.
struct TreeHooks {
  void (*freeUdfExtents)(TreeEntry*) = nullptr;
  UdfExtentList* (*copyUdfExtents)(const UdfExtentList*) = nullptr;
  void (*freeFatRecord)(TreeEntry*) = nullptr;
  // FAT volume edits (only called when the document has a FAT volume); 1 success, 0 failure.
  int (*fatDeleteFile)(ImageDocument*, TreeEntry*) = nullptr;
  int (*fatDeleteFolder)(ImageDocument*, TreeFolder*) = nullptr;
  int (*fatCopyEntry)(ImageDocument*, TreeFolder* target, TreeEntry* source, TreeEntry* copy) = nullptr;
  int (*fatCreateFolder)(ImageDocument*, TreeFolder* parent, TreeEntry* entry) = nullptr;
  // Copies the disk file named by the entry's sourcePath in; the entry is already linked into
  // its folder. On failure g_lastErrorCode says why and the caller removes the entry.
  int (*fatAddEntry)(ImageDocument*, TreeEntry* entry) = nullptr;
  // Moves and/or renames an entry on the volume before the tree does the same; on failure the
  // volume is unchanged, the reason has been shown, and the tree must stay as it is too.
  int (*fatMoveEntry)(ImageDocument*, TreeEntry* entry, TreeFolder* target, std::u16string_view newName) = nullptr;
  // Writes the volume label; *shown becomes the label as the volume now reads back (upper
  // case, or the no-label text). 0 when refused (the writer told the user why).
  int (*fatSetLabel)(ImageDocument*, std::u16string_view label, std::u16string* shown) = nullptr;
};
extern TreeHooks g_treeHooks;

// Creation and freeing.
TreeEntry* NewTreeNode();
TreeFolder* NewFolderRecord(ImageDocument* doc, TreeFolder* parentFolder, std::u16string_view path, TreeEntry* entry,
                            int checkExisting);
TreeEntry* NewFolderEntry(ImageDocument* doc, TreeFolder* parentFolder, std::u16string_view name);
TreeEntry* NewFileEntry(ImageDocument* doc, TreeFolder* folder, std::u16string_view name, uint64_t size,
                        uint32_t placement);
void FreeTreeNode(ImageDocument* doc, TreeEntry* entry);
void FreeFolderContents(ImageDocument* doc, TreeFolder* folder);
void FreeFolderTree(ImageDocument* doc, TreeFolder* folder);
// Frees what lies below the folder (entries, subfolders and their contents), leaving the folder
// itself empty.
void FreeFolderBelow(ImageDocument* doc, TreeFolder* folder);
// Reads the entries of a folder whose reading the tree's reader deferred (ImageDocument::
// deferFolderReads); 0, also when there is nothing to read, or -1 when the image's structure is
// damaged there (the reader has said why; the folder stays empty).
int ReadDeferredFolder(ImageDocument* doc, TreeFolder* folder);
// Links an entry at the head of the folder's entries (keeping the wide index in step).
void PushEntry(TreeFolder* folder, TreeEntry* entry);
// Appends a folder at the end of the parent's subfolder list.
void AppendSubfolder(TreeFolder* parent, TreeFolder* folder);

// Lookup.
TreeEntry* FolderFirstEntry(const TreeFolder* folder);
TreeEntry* FindEntryByName(const TreeFolder* folder, std::u16string_view name);
// The comparison FindEntryByName makes.
bool NamesEqualIgnoringCase(std::u16string_view a, std::u16string_view b);
// The name as that comparison sees it: two names compare equal exactly when these are equal.
std::u16string NameFoldedForComparison(std::u16string_view name);
TreeEntry* FindEntryByNameIndexed(TreeFolder* folder, std::u16string_view name);
uint32_t NameHashNarrow(std::string_view name);
uint32_t NameHashWide(std::u16string_view name);
NameIndex* NewNameIndex();
void FreeNameIndex(NameIndex* index);
int NameHashInsertNarrow(NameIndex* index, TreeEntry* entry);
int NameHashInsert(NameIndex* index, TreeEntry* entry, int byLongName);
TreeEntry* NameHashFindNarrow(const NameIndex* index, std::string_view name);
TreeEntry* NameHashFind(const NameIndex* index, std::u16string_view name, int byLongName);
void NameHashRemoveNarrow(NameIndex* index, TreeEntry* entry);
void NameHashClear(NameIndex* index);
void IndexAddEntry(TreeFolder* folder, TreeEntry* entry);
void IndexRemoveEntry(TreeFolder* folder, TreeEntry* entry);
// Gives the entry of `folder` its new name, keeping the folder's name index in step.
void RenameIndexedEntry(TreeFolder* folder, TreeEntry* entry, std::u16string name);
void ClearNameHashes(ImageDocument* doc, TreeFolder* folder);
// Path lookups ("/"-separated, leading and trailing "/" ignored; an empty path names nothing,
// "/" the root): each part
// takes the exactly named entry, else the one entry whose name differs only in case (none when
// several do).
TreeFolder* FindFolderByPath(ImageDocument* doc, TreeFolder* startFolder, std::u16string_view path);
TreeEntry* FindEntryByPath(ImageDocument* doc, TreeFolder* startFolder, std::u16string_view path);
TreeFolder* CreateFolderPath(ImageDocument* doc, std::u16string_view path);
// "\" for stopFolder itself, else "\a\b"; empty beyond 1,023 levels.
std::u16string BuildEntryPath(ImageDocument* doc, const TreeFolder* folder, const TreeFolder* stopFolder = nullptr);
std::u16string BuildEntryArchivePath(ImageDocument* doc, const TreeEntry* entry);

// Editing.
// On a FAT volume (edited in place) deletes the entry, a folder with all it holds, from the
// volume before the tree lets it go; false when the volume refused (the user was told why), with
// the volume and the tree unchanged. True where there is no such volume or nothing left on it.
bool RemoveEntryFromVolume(ImageDocument* doc, TreeEntry* entry);
void DeleteEntry(ImageDocument* doc, TreeEntry* entry);
void DeleteFolder(ImageDocument* doc, TreeFolder* folder);
TreeEntry* CopyOrMoveEntry(ImageDocument* doc, TreeFolder* targetFolder, TreeEntry* entry, int move);
TreeFolder* CopyOrMoveFolder(ImageDocument* doc, TreeFolder* sourceFolder, TreeFolder* targetFolder, int move,
                             int nested);
int SetSubtreeDate(ImageDocument* doc, TreeFolder* folder, time_t date, int recursive);
void RenumberFolderDepths(TreeFolder* folder);
void RelinkDotDotEntry(TreeFolder* folder);

// Queries.
int EntryHasData(const ImageDocument* doc, const TreeEntry* entry);
uint64_t EntrySizeOnDisc(const ImageDocument* doc, const TreeEntry* entry);
void CollectTreeStats(const ImageDocument* doc, const TreeFolder* folder, TreeStats* stats, int recursive);
void EnableUdfForLargeFiles(ImageDocument* doc);
