// VLRFSVOL, the program's own small file system inside KVF archives: a header sector, the
// directory record areas of all folders, then file data, all in 2048-byte sectors.
//
// Layout rule pinned here (the planner and the writer share it, and the writer checks its
// position against the plan before every directory and file): a folder's record area is the
// sum of its records rounded up to whole sectors, and never less than one sector, so an empty
// folder owns one zero sector. Sector 0 is the header, the areas follow from sector 1 in
// depth-first order, then every file with data on whole sectors of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/image_document.h"
#include "core/progress.h"
#include "core/probe.h"

struct ImageDocument;
struct TreeFolder;

inline constexpr int kVlrfsSector = 2048;
inline constexpr char kVlrfsMagic[8] = "VLRFSVO";  // the first seven characters of "VLRFSVOL"
inline constexpr int kVlrfsMagicLength = 7;
inline constexpr int kVlrfsRootRecordOffset = 20;
inline constexpr int kVlrfsRootRecordLength = 35;
inline constexpr int kVlrfsLabelOffset = 52;
inline constexpr int kVlrfsLabelBytes = 64;
inline constexpr int kVlrfsRecordHead = 34;
// Nesting deeper than this is taken for damage and not loaded.
inline constexpr int kMaxVlrfsDepth = 255;
// Largest record area a reader accepts (a folder of some 200,000 entries).
inline constexpr uint64_t kMaxVlrfsAreaBytes = 16u * 1024 * 1024;

// Offsets inside a directory record (little-endian).
enum VlrfsRecordOffset : int {
  VLRFS_REC_LENGTH = 0,   // u16: 34 + name bytes
  VLRFS_REC_SECTOR = 2,   // u32: file data or record area
  VLRFS_REC_ZERO = 6,     // u32
  VLRFS_REC_SIZE = 10,    // u64: file length or record area size
  VLRFS_REC_FLAGS = 18,   // u16: bit 0 directory
  VLRFS_REC_TIME = 20,    // 12-byte ECMA-167 timestamp
  VLRFS_REC_NAME_LENGTH = 32,  // u16: name bytes
  VLRFS_REC_NAME = 34,    // UTF-16LE
};

struct VlrfsVolume {
  std::array<uint8_t, kVlrfsRootRecordLength> rootRecord{};
};

// 1 when sector 0 carries the magic and a plausible root record (kept in doc->vlrfsVolume, and
// the label set), else 0.
int ProbeVlrfsVolume(ImageDocument* doc);
// Loads the tree below the kept root record into doc->rootFolder; 0, or -1 without a probe.
int LoadVlrfsTree(ImageDocument* doc);
const FileSystemLoader& VlrfsFileSystemLoader();
// Registers the release of doc->vlrfsVolume.
void RegisterVlrfsRelease();

// 34 + 2 x name characters.
uint32_t GetVlrfsRecordLength(std::u16string_view name);
// Bytes of a folder's record area under the pinned rule (a multiple of 2048, at least 2048).
uint64_t VlrfsAreaBytes(const TreeFolder* folder);

// The job that writes g_currentDocument's tree as a VLRFSVOL volume through WriteImageSectors
// (the document's outputFormat row). Nonzero on success; the cause of a failure is in
// g_lastErrorCode.
int WriteVlrfsVolumes(ProgressCallbacks* callbacks);
