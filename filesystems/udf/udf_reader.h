// The UDF reader: opens the UDF file system of an image, loads its directory tree into the
// document and serves entry data through each entry's UdfExtentList.
#pragma once

#include <cstdint>

struct ImageDocument;
struct TreeEntry;
struct FileSystemLoader;
struct UdfExtentList;

// Folder levels below the root; deeper is a damaged volume.
inline constexpr int kMaxUdfDirectoryDepth = 1000;
// Largest directory read.
inline constexpr uint64_t kMaxUdfDirectoryBytes = 64u << 20;

// Opens the volume whose recognition sequence starts 16 sectors after sessionStart; 1 when it
// is UDF (udfEnabled set), else 0 with the UDF state freed.
int OpenUdfVolume(ImageDocument* doc, int64_t sessionStart);
// Loads the tree under the document's root folder (once); 0, or -1 when the root cannot be
// read or the hierarchy loops or nests too deep.
int LoadUdfTree(ImageDocument* doc);
UdfExtentList* CopyUdfExtentList(const UdfExtentList* list);
void FreeUdfExtentList(TreeEntry* entry);
// The 7-byte ISO 9660 directory date of a 12-byte UDF timestamp.
void UdfTimestampToFileTime(uint8_t* isoDate, const uint8_t* timestamp);

const FileSystemLoader& UdfFileSystemLoader();
