// The FAT12, FAT16 and FAT32 reader and writer on a partition of a disk image: opens the volume
// and loads its whole tree into the document, serves file data to the extractor, and keeps the
// volume consistent while the user adds, copies and deletes files and folders (the changes are
// held in the volume's sector cache, fat_volume.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

// 1 when a FAT volume was found on the document's partition and its tree loaded, else 0; -1
// when it is a FAT volume that cannot be read (cut short, its root unreadable), reported to the
// user unless the document reads quietly.
int OpenFatVolume(ImageDocument* doc);
// Bytes of the file copied from the 512-byte sector startSector of the file on: byteCount is
// cut to what remains of the file.
uint32_t ExtractFatFile(ImageDocument* doc, TreeEntry* entry, uint8_t* buffer, uint32_t startSector,
                        uint32_t byteCount);
// The same from any byte offset.
uint32_t ReadFatFileBytes(ImageDocument* doc, const TreeEntry* entry, uint64_t offset, uint8_t* buffer,
                          uint32_t byteCount);

// Adds the new entry (already linked into its parent folder) to the volume: its data comes from
// `source` (an entry of the same volume) or, without one, from its sourcePath. 0 or -1 (the
// caller removes the entry from the tree; g_lastErrorCode says why).
int FatAddEntry(ImageDocument* doc, TreeEntry* source, TreeEntry* entry);
int FatCopyEntry(ImageDocument* doc, TreeEntry* source, TreeEntry* entry);
// Creates the folder entry (already linked into its parent folder) on the volume; 0 or -1.
int FatCreateFolder(ImageDocument* doc, TreeEntry* folderEntry);
// Moves the entry to `target` under `newName` (either may be its current one): new directory
// slots with the old entry's cluster, size, attributes and dates, then the old slots go; a moved
// folder's ".." follows. 0, or -1 with the volume unchanged and the reason shown to the user.
int FatMoveEntry(ImageDocument* doc, TreeEntry* entry, TreeFolder* target, std::u16string_view newName);
// Writes the volume label (boot sector and the root's label entry); *shown is the label as the
// volume now reads back. 0, or -1 when the text cannot be a FAT label (the user was told).
int FatSetVolumeLabel(ImageDocument* doc, std::u16string_view label, std::u16string* shown);
// Deletes a file, or a folder with all it holds, from the volume: 0 (also when the entry is not
// on it), or -1 with the volume unchanged and the reason (the folder it is in cannot be read, is
// damaged or cannot be written) shown to the user.
int FatDeleteFile(ImageDocument* doc, TreeEntry* entry);
int FatDeleteFolder(ImageDocument* doc, TreeEntry* folderEntry);

// Registers the FAT reader with the partition layer, the tree's editing hooks and the
// document's state release.
void RegisterFatFileSystem();
