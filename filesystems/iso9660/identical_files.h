// Identical-file detection for the image writer: while the layout is planned, a file whose
// contents equal those of a file already placed takes that file's data LBA, so its data is
// written once. Files are compared only within runs of equal size; a fingerprint (CRC-32 of at
// most five sampled sectors) rules out most pairs; up to 2 MB of the file being matched stay in
// memory while several candidates are compared against it.
//
// The tables live in doc->duplicateTables from FindDuplicateFiles to FreeDuplicateTables (one
// plan); the document's release routine frees them when a plan is abandoned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/progress.h"
#include "platform/file_io.h"

struct ImageDocument;
struct TreeEntry;

inline constexpr std::size_t kDupCacheBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kDupChunkBytes = 32768;

// Fingerprint states (TreeEntry::writer.fingerprintState).
inline constexpr int kFingerprintNone = 0;
inline constexpr int kFingerprintValid = 1;
inline constexpr int kFingerprintFailed = 2;

// Builds the table of files with data (unless doc->optimizeDuplicates is 0) and calls
// BeginOptimize. Returns 0; out of memory sets g_lastErrorCode ERR_OUT_OF_MEMORY.
int FindDuplicateFiles(ImageDocument* doc, ProgressCallbacks* callbacks);
// Frees the table and the cache; calls EndOptimize when file optimization is on.
void FreeDuplicateTables(ImageDocument* doc, ProgressCallbacks* callbacks);
// Called right after `entry` got its data LBA: identical files of the same size that have no
// data LBA yet take the same one. Nothing when optimization is off or the output is an archive.
void MatchDuplicateFile(ImageDocument* doc, TreeEntry* entry, ProgressCallbacks* callbacks);

// Fills the entry's fingerprint once (state kFingerprintValid or kFingerprintFailed).
void ComputeFingerprint(ImageDocument* doc, TreeEntry* entry, FileHandle source);
// 1 identical, 0 different, -1 error.
int CompareFileContents(ImageDocument* doc, TreeEntry* candidate, TreeEntry* placed, ProgressCallbacks* callbacks);
