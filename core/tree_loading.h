// What the readers of file systems and images share while they build the document's tree from
// the structures they read.
#pragma once

#include <cstdint>

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

// Makes `entry` a folder: marks its record as a directory, gives it an empty subfolder one level
// below `parent` and adds both to `parent`. Null when the subfolder cannot be allocated; the
// entry is then freed.
TreeFolder* AddFolderEntry(TreeFolder* parent, TreeEntry* entry);

// Sets a file entry's size and the 32-bit data length of its directory record (clamped).
void SetEntryFileSize(TreeEntry* entry, uint64_t size);

// Frees what a failed tree load left under the root, so that the next reader starts empty.
void ClearLoadedTree(ImageDocument* doc);
