// Saving a document as a zip or 7z archive through the archive library's UpdateItems: every
// entry of the document's tree is sent as a new item (files added from disk, data inside the
// document's image, items of the opened archive read back through the extraction worker), into
// one output file or a set of numbered volume files.
//
// With a password the archive is protected as a whole: zip items are encrypted with AES-256
// (never the weak legacy zip cipher), and 7z archives also encrypt their headers, so item names
// stay hidden.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "containers/archive/sevenzip_abi.h"

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;
struct ProgressCallbacks;

// Result of the running save: -1 until a writer finished without error, then 0.
extern std::atomic<int> g_saveResult;

struct ArchiveUpdateItem {
  TreeEntry* entry = nullptr;
  uint64_t accessTime = 0;    // FILETIMEs
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint32_t attributes = 0;
};

struct ArchiveUpdateList {
  std::vector<ArchiveUpdateItem> items;
  uint64_t totalSize = 0;
};
extern ArchiveUpdateList g_updateItems;

// The job: writes g_currentDocument to its outputPath (outputFile opened by the caller when no
// volumes are asked for; with a volume size, "<outputPath>.001" ... and outputPath then names
// the first volume). 1 when written (g_saveResult 0), else 0.
int UpdateArchive(ProgressCallbacks* callbacks);

// Rebuilds g_updateItems from the document's tree: depth first, a folder's entries, then the
// contents of each subfolder.
void PrepareUpdateItems(ImageDocument* document);

// Whether the library takes the document's save password for a zip archive. It refuses a zip
// password with any character outside blank to DEL (UpdateItems fails with no word of why); a
// 7z archive takes any text. An empty password is taken (no protection).
bool ZipTakesSavePassword(const ImageDocument* document);

// The library's compression level for the document's level (0 Normal 5, 1 Better 7, else 9).
uint32_t ArchiveLevelForCompression(int compressionLevel);
