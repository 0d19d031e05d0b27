// Writes a planned ISO 9660 image (with Joliet, El Torito boot and UDF as the document asks)
// sector by sector in ascending order through WriteImageSectors. Every step checks that the
// write position is exactly where the plan put the step's first sector, and the image's end
// must equal the planned end, so a skipped file or a short step can never pass as success.
//
// The writer's state is process-wide (one image job at a time).
#pragma once

#include <cstdint>
#include <string_view>

struct ImageDocument;
struct TreeEntry;
struct ProgressCallbacks;

// The sector the next write goes to. (The path-table byte sizes g_isoPathTableSize and
// g_jolietPathTableSize are summed while the tree is prepared: prepare_tree.h.)
extern int64_t g_writeLba;

// 0, or -1 when a step left g_lastErrorCode set.
int WriteImage(ImageDocument* doc, ProgressCallbacks* callbacks);

// Frees the path-table buffers and clears both path-table sizes. The staging buffers that the
// container writers keep in the document are released by those writers themselves.
void FreeWriterState(ImageDocument* doc);

// Writes zero sectors while g_writeLba < lba, reporting them; -1 after a failed write.
int WriteZeroSectorsTo(int64_t lba, ImageDocument* doc, ProgressCallbacks* callbacks);

// Writes `count` sectors at g_writeLba and advances it; reports the bytes when `report`.
// -1 after a short write (g_lastErrorCode 3, reported by WriteImageSectors).
int WriteSectorsAtWriteLba(ImageDocument* doc, ProgressCallbacks* callbacks, const uint8_t* data, int64_t count,
                           bool report);

// Writes one file's data at g_writeLba: from `memoryData` when given, else from the entry's
// source (disk file, archive item, source image). 0, or -1 with g_lastErrorCode set.
int WriteFileData(ImageDocument* doc, ProgressCallbacks* callbacks, TreeEntry* entry, const uint8_t* memoryData,
                  uint32_t sourceLba, std::u16string_view sourcePath, uint64_t size);

// True when g_writeLba equals `planned`; otherwise reports the mismatch as an internal error,
// sets g_lastErrorCode 2 and returns false. Every writer calls it before a planned structure.
bool ExpectWriteLba(int64_t planned, std::u16string_view what);
