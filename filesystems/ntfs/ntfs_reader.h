// The NTFS reader: opens an NTFS volume on a partition of a disk image (or a bare volume image,
// partition start 0), builds the document's tree from the master file table and writes the
// unnamed data stream of a file to the extractor's output, sparse and LZNT1-compressed files
// included. It never writes NTFS. All reads go through ReadDiskSectors.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filesystems/ntfs/ntfs_records.h"
#include "platform/file_io.h"

struct ImageDocument;
struct TreeEntry;
struct ProgressCallbacks;

// A file's unnamed data stream, gathered from its base record and, through an attribute list,
// from the records that hold the other extents.
struct NtfsStream {
  bool resident = false;
  std::vector<uint8_t> residentValue;
  std::vector<NtfsRun> runs;      // in VCN order; VCNs no run covers read as zeros
  uint64_t dataSize = 0;
  uint64_t allocatedSize = 0;
  uint8_t compressionUnit = 0;
  // LZNT1 units: the attribute is flagged compressed and has a compression unit. A sparse file
  // may carry a compression unit too (ntfs-3g writes one); its mapped clusters are stored as is.
  bool compressed = false;
};

// The last compression unit expanded, for reads that walk a compressed file in small steps.
struct NtfsExpandedUnit {
  uint64_t record = UINT64_MAX;
  uint64_t unit = 0;
  std::vector<uint8_t> bytes;
};

// One volume, owned by its document (ImageDocument::ntfsVolume). Each volume carries all of its
// parse state, so volumes of different documents never share anything.
struct NtfsVolume {
  ImageDocument* doc = nullptr;
  uint32_t clusterSize = 0;
  uint32_t recordSize = 0;
  uint64_t partitionOffset = 0;   // bytes from the start of the disk
  uint64_t totalClusters = 0;
  std::vector<uint8_t> mftRecords;  // the whole $MFT with the fixups of every record applied
  // Entry reads may come from several threads (a virtual drive, an extraction): they take the
  // lock for the caches below.
  std::mutex readLock;
  uint64_t lastStreamRecord = UINT64_MAX;
  std::optional<NtfsStream> lastStream;
  NtfsExpandedUnit lastUnit;
};


// The $MFT is held in memory; a larger one is taken for damage.
inline constexpr uint64_t kMaxNtfsMftBytes = uint64_t{1} << 30;
// An attribute list value larger than this is taken for damage.
inline constexpr uint64_t kMaxNtfsAttributeListBytes = uint64_t{1} << 20;
// Folder levels below the root; deeper is a damaged volume.
inline constexpr int kMaxNtfsDirectoryDepth = 1000;

// 1 when the partition holds NTFS and its tree was built (the document then owns the volume);
// -1 when its boot sector says NTFS but the volume cannot be read (the user was told why, unless
// the document reads quietly); else 0. Nothing is kept but on success.
int OpenNtfsVolume(ImageDocument* doc);
void FreeNtfsVolume(NtfsVolume* volume);
// Registers the reader with the partition opener and the document's state release. Call it after
// the FAT reader registered: partitions are tried in registration order.
void RegisterNtfsReader();

// ---- used by the tree builder and the tests ----

// The record of that number (fixups applied), or an empty span when beyond the MFT.
std::span<const uint8_t> NtfsRecordAt(const NtfsVolume* volume, uint64_t number);
// Gives a record by number; the bytes must stay valid until the call that asked for them returns.
using NtfsRecordFetcher = std::function<std::span<const uint8_t>(uint64_t number)>;
// The unnamed data stream of base record `number`; nothing when it has none or it is malformed
// (the walk of a record that holds it stops early, an extent or a runlist does not hold).
std::optional<NtfsStream> ResolveNtfsDataStream(NtfsVolume* volume, uint64_t number, const NtfsRecordFetcher& fetch);
// The value of an attribute list, resident or not; false when it is malformed or too large.
bool ReadNtfsAttributeList(NtfsVolume* volume, const NtfsAttribute& attribute, std::vector<uint8_t>* out);
// Delivers the stream's dataSize bytes in order to `sink` (false from the sink stops with false).
// False when a cluster cannot be read, a run lies outside the volume or a unit does not expand.
bool ReadNtfsStream(NtfsVolume* volume, const NtfsStream& stream,
                    const std::function<bool(std::span<const uint8_t>)>& sink);
// Copies out.size() bytes of the stream of base record `record` from `offset` on: clusters of
// uncompressed streams as mapped (holes as zeros), compressed ones from the compression unit
// that holds `offset`. False when the range passes the stream's end or a read fails.
bool ReadNtfsStreamRange(NtfsVolume* volume, const NtfsStream& stream, uint64_t record, uint64_t offset,
                         std::span<uint8_t> out);
// A name a directory's index holds: the record it names (with that record's sequence number)
// and the name outside the DOS namespace.
struct NtfsIndexedName {
  uint64_t record = 0;
  uint16_t sequence = 0;
  std::u16string name;
};
// The names of the $I30 index of directory record `directory`: its root node and the INDX
// blocks in use that check; DOS aliases left out.
std::vector<NtfsIndexedName> ReadNtfsDirectoryIndex(NtfsVolume* volume, uint64_t directory);
// Builds the tree under the document's root folder from the MFT in memory and the folders'
// indexes; false when the MFT holds no root directory.
bool LoadNtfsTree(NtfsVolume* volume);
