// The UDF 1.02 bridge of the image writer: the volume recognition sequence, the main and
// reserve volume descriptor sequences, the integrity sequence, the anchors, the file set
// descriptor, one file entry and identifier stream per folder and one file entry per file. It
// shares the file data that the ISO 9660 layout placed; names and order come from the Joliet
// side of the prepared tree (entry->jolietName, folder->writer.firstJoliet / nextJoliet).
//
// How the image writer uses it (S = layout start LBA, all LBAs absolute):
//   layout:  next = PlanUdfRecognition(doc, S, next);         // after the ISO descriptors
//            ... marker sector ...
//            next = PlanUdfDescriptorArea(doc, S, next);      // check g_lastErrorCode after it
//            ... path tables, directories, boot catalog, file data ...
//            next = PlanUdfPartitionEnd(doc, next);           // the closing anchor's sector
//   writing (each returns the LBA after what it wrote, or -1 after a short write, with
//   g_lastErrorCode 3 set by WriteImageSectors):
//            lba = WriteUdfRecognition(doc, lba);
//            lba = WriteUdfDescriptorArea(doc, lba, callbacks);  // zero fill to S+32 and S+256
//            ... everything else ...
//            lba = WriteUdfAnchor(doc, lba);                  // the closing anchor at E
// WriteUdfDescriptorArea needs the document's PVD copy built (it takes the label from it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct ImageDocument;
struct ProgressCallbacks;
struct TreeEntry;

// A file entry holds at most this many 8-byte short allocation descriptors in its sector.
inline constexpr uint32_t kUdfMaxFileExtents = (2048 - 176) / 8;  // 234

// Where one kind of descriptor was written (absolute LBAs).
template <size_t N>
struct UdfWrittenSlots {
  std::array<uint32_t, N> lba{};
  uint32_t count = 0;
  void Record(uint32_t at) {
    if (count < N) lba[count++] = at;
  }
  bool Contains(uint32_t at) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (lba[i] == at) return true;
    }
    return false;
  }
};

// The UDF locations of the image being written. The image writer is process-wide (one image at
// a time), so this is too; it stays after the write for RetagUdfDescriptors.
struct UdfWriteState {
  uint32_t layoutStart = 0;         // S
  uint32_t recognitionLba = 0;
  uint32_t mainSequenceLba = 0;
  uint32_t reserveSequenceLba = 0;
  uint32_t integrityLba = 0;
  uint32_t anchorLba = 0;           // the first anchor, at S + 256 or later
  uint32_t partitionStart = 0;      // P
  uint32_t partitionEnd = 0;        // E: first sector after the partition, the closing anchor
  uint32_t fileSetLba = 0;
  uint32_t fileSetBlock = 0;        // partition-relative
  uint32_t lastFileEntryLba = 0;
  uint32_t fileCount = 0;
  uint32_t directoryCount = 0;
  uint32_t volumeSetTime[2] = {0, 0};
  // Written-descriptor records (cleared by every layout).
  UdfWrittenSlots<2> primary;
  UdfWrittenSlots<2> implementationUse;
  UdfWrittenSlots<2> partition;
  UdfWrittenSlots<2> logicalVolume;
  UdfWrittenSlots<2> unallocatedSpace;
  UdfWrittenSlots<4> terminating;
  UdfWrittenSlots<2> anchor;
  UdfWrittenSlots<2> recognition;
  uint32_t writtenIntegrityLba = 0;
};
extern UdfWriteState g_udfWriteState;

// ---- layout (each returns the next free LBA) ----
// Clears the state and the written-descriptor records, notes S, and places the three
// recognition sectors at next.
uint32_t PlanUdfRecognition(ImageDocument* doc, uint32_t layoutStart, uint32_t next);
// Main sequence at max(next, S + 32), reserve sequence, integrity sequence, the anchor at
// max(next, S + 256), the partition start, the file set descriptor, the directories and the
// file entries (their LBAs go to entry->writer.udfFileEntrySector; a folder's to its own entry,
// the root's to its "." entry). A file that needs more than kUdfMaxFileExtents extents is
// refused: a message names it, g_lastErrorCode becomes 1 and nothing more is placed.
uint32_t PlanUdfDescriptorArea(ImageDocument* doc, uint32_t layoutStart, uint32_t next);
// The partition ends at next; the closing anchor takes it.
uint32_t PlanUdfPartitionEnd(ImageDocument* doc, uint32_t next);

// ---- writing (each returns the LBA after what it wrote, or -1) ----
int64_t WriteUdfRecognition(ImageDocument* doc, uint32_t lba);
// From lba (which must not pass S + 32) up to the end of the last file entry: zero sectors to
// S + 32 (reported to the progress), both sequences, the integrity sequence, zero sectors to
// S + 256 (reported), the anchor, the file set descriptor, the directories and the file entries.
int64_t WriteUdfDescriptorArea(ImageDocument* doc, uint32_t lba, ProgressCallbacks* callbacks);
// An anchor volume descriptor pointer at lba.
int64_t WriteUdfAnchor(ImageDocument* doc, uint32_t lba);

// The multisession rewrite copies the new session's descriptor area to the start of the disc:
// when the sector relativeLba + g_sessionStartLba was written as a recorded descriptor kind,
// its tag is rebuilt in `sector` (2048 bytes) with relativeLba as its location.
void RetagUdfDescriptors(ImageDocument* doc, uint32_t relativeLba, uint8_t* sector);

// ---- builders (exposed for tests) ----
// Short allocation descriptors of a file of `size` bytes whose data starts at partition block
// `firstBlock`: extents of at most kUdfMaxExtentBytes. Returns the descriptor count, or -1 when
// more than kUdfMaxFileExtents would be needed (nothing is written then). out holds 234 * 8.
int MakeUdfShortAds(uint8_t* out, uint64_t size, uint32_t firstBlock);
// The 40-byte-or-longer file identifier descriptor at out (zeroed by the caller, room for
// 38 + 255 + 3 bytes); returns its length (a multiple of 4). name empty = the parent entry.
size_t MakeUdfFid(uint8_t* out, uint32_t tagBlock, uint8_t characteristics, std::u16string_view name,
                  uint32_t fileEntryBlock, uint32_t uniqueId);
// The identifier's length as MakeUdfFid would write it.
size_t UdfFidLength(std::u16string_view name);
