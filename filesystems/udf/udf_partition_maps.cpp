// The volume layer of the UDF reader, after ECMA-167 3rd edition (parts 2, 3 and 4) and the OSTA
// Universal Disk Format (revisions 1.02 to 2.60): the volume recognition sequence at sector 16 of
// the session, the anchor at sector 256, the main volume descriptor sequence (primary, logical
// volume and partition descriptors, possibly continued through volume descriptor pointers), the
// partition maps of the logical volume descriptor, the file set descriptor, and the allocation
// descriptors of file entries. Logical blocks are 2048 bytes, the same unit as image sectors.
//
// Strategy: every structure that names another is followed under a bound. The descriptor scan
// counts the sectors it reads and the extents it enters, and never enters an extent twice (a
// pointer back to an earlier extent would loop); the map table is walked inside the logical
// volume descriptor's own map-table length and sector; a block mapped through a virtual or
// metadata map may be mapped again at most kMaxUdfMapNesting times (a map remapped through
// itself ends there); allocation extent continuations are followed through a visited set and a
// count limit; the VAT is searched back from the end of the session over at most
// kMaxUdfVatSearchSectors sectors. A crafted volume gets "not UDF" or an open error, in bounded
// time. Tag checksums, versions and locations are checked on every descriptor read.
#include "filesystems/udf/udf_partition_maps.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "core/byte_order.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "filesystems/udf/udf_descriptors.h"

namespace {

constexpr size_t kSector = 2048;
constexpr int64_t kAnchorSector = 256;

bool ReadSectors(ImageDocument* doc, int64_t sector, uint8_t* buffer, int count) {
  if (sector < 0 || sector > std::numeric_limits<int32_t>::max()) return false;
  return ReadImageSectors(doc, sector, buffer, count) == count;
}

// The tag identifier of the descriptor in `sector` after checking its tag, or -1.
int ReadUdfDescriptor(ImageDocument* doc, int64_t sector, int64_t expectedLocation, uint8_t* buffer) {
  if (sector < 0 || !ReadSectors(doc, sector, buffer, 1)) return -1;
  if (CheckUdfTag(std::span<const uint8_t>(buffer, kSector), expectedLocation, false) != UdfTagCheck::kOk) return -1;
  return UdfTagIdentifier(buffer);
}

void SetLabel(ImageDocument* doc, std::span<const uint8_t> field) {
  doc->volumeTexts[VOLUME_TEXT_LABEL] = DecodeUdfDstring(field).substr(0, kVolumeTextMaxChars);
}

bool ReadUdfPartitionMaps(ImageDocument* doc, UdfVolume* volume, const uint8_t* lvd) {
  const uint32_t count = GetLe32(lvd + 268);
  const uint32_t tableLength = GetLe32(lvd + 264);
  if (count > kMaxUdfPartitionMaps || tableLength > kSector - 440) return false;
  if (volume->labelWanted) SetLabel(doc, std::span<const uint8_t>(lvd + 84, 128));
  volume->mapCount = static_cast<int>(count);
  size_t at = 440;
  const size_t end = 440 + tableLength;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - at < 2) return false;
    const uint8_t type = lvd[at];
    const uint8_t length = lvd[at + 1];
    if (length < 2 || end - at < length) return false;  // a zero length would never advance
    const uint8_t* map = lvd + at;
    UdfPartitionMap& slot = volume->maps[i];
    slot = UdfPartitionMap{};
    if (type == 1 && length >= 6) {
      slot.kind = UDF_MAP_PHYSICAL;
      slot.volumeSequenceNumber = GetLe16(map + 2);
      slot.partitionNumber = GetLe16(map + 4);
    } else if (type == 2 && length >= 64) {
      if (std::memcmp(map + 5, "*UDF Virtual Partition", 22) == 0) {
        slot.kind = GetLe16(map + 28) >= 0x0200 ? UDF_MAP_VIRTUAL_200 : UDF_MAP_VIRTUAL_150;
        slot.translates = true;
      } else if (std::memcmp(map + 5, "*UDF Sparable Partition", 23) == 0) {
        slot.kind = UDF_MAP_SPARABLE;
      } else if (std::memcmp(map + 5, "*UDF Metadata Partition", 23) == 0) {
        slot.kind = UDF_MAP_METADATA;
        volume->metadataFileLocation = GetLe32(map + 40);
        volume->metadataMirrorLocation = GetLe32(map + 44);
        volume->metadataBitmapLocation = GetLe32(map + 48);
        volume->allocationUnitSize = GetLe32(map + 52);
        volume->alignmentUnitSize = GetLe16(map + 56);
        volume->duplicateMetadata = map[58] & 1;
        volume->hasMetadataPartition = true;
      }
      slot.volumeSequenceNumber = GetLe16(map + 36);
      slot.partitionNumber = GetLe16(map + 38);
    }
    at += length;
  }
  volume->fileSetBlock = GetLe32(lvd + 252);
  volume->fileSetPartition = GetLe16(lvd + 256);
  return true;
}

// The last sector the image itself holds.
uint64_t StoredLastSector(const ImageDocument* doc) {
  if (doc->sectorCount > 0) return static_cast<uint64_t>(doc->sectorCount) - 1;
  if (doc->sectorSize <= 0) return 0;
  const int64_t stored = static_cast<int64_t>(doc->fileSize) - doc->dataOffset;
  const int64_t sectors = stored > 0 ? stored / doc->sectorSize : 0;
  return sectors > 0 ? static_cast<uint64_t>(sectors - 1) : 0;
}

// The last sector of a session of a disc layout; -1 when the layout does not tell.
int64_t LayoutSessionLastSector(const DiscLayout* layout, int session) {
  if (session >= 0) {
    const int first = FindFirstTrackOfSession(layout, session);
    if (first < 0) return -1;
    return int64_t{layout->trackStart[first]} + SessionSectorCount(layout, session) - 1;
  }
  // No session chosen: the first session; when it mixes audio and data the volume lies in its
  // first data track, whose end is where a virtual allocation table is written.
  const int first = FindFirstTrackOfSession(layout, 0);
  if (first < 0) return -1;
  if (IsMixedModeFrom(layout, first)) {
    const int data = FindFirstDataTrackOfSession(layout, 0);
    if (data < 0) return -1;
    return int64_t{layout->trackStart[data]} + layout->trackLength[data] - 1;
  }
  return int64_t{layout->trackStart[first]} + SessionSectorCount(layout, 0) - 1;
}

// The physical (or sparable, or unnamed) map that holds the partition of that number.
int PhysicalMapOf(const UdfVolume* volume, uint16_t partitionNumber) {
  for (int i = 0; i < volume->mapCount; ++i) {
    const UdfPartitionMap& map = volume->maps[i];
    if (map.partitionNumber == partitionNumber &&
        (map.kind == UDF_MAP_PHYSICAL || map.kind == UDF_MAP_SPARABLE || map.kind == UDF_MAP_OTHER)) {
      return i;
    }
  }
  return -1;
}

void LocateUdfVat(ImageDocument* doc, UdfVolume* volume, int virtualIndex, int physicalIndex) {
  UdfPartitionMap& map = volume->maps[virtualIndex];
  const UdfPartitionMap& physical = volume->maps[physicalIndex];
  // The session being opened (chosen while the tree loads), else the one the document was
  // opened at.
  const int session = g_selectedSession != -1 ? g_selectedSession : doc->selectedSession - 1;
  const uint64_t last = GetUdfSessionLastSector(doc, session);
  for (uint64_t tried = 0; tried < kMaxUdfVatSearchSectors && last >= tried; ++tried) {
    const uint64_t sector = last - tried;
    if (sector < physical.start) break;
    UdfAllocation vat;
    if (!ReadUdfAllocation(doc, volume, static_cast<uint16_t>(physicalIndex),
                           static_cast<uint32_t>(sector - physical.start), &vat)) {
      continue;
    }
    if (vat.extents.empty() && !vat.hasEmbedded) continue;
    volume->vatSector = static_cast<uint32_t>(sector);
    std::vector<uint8_t> data;
    if (vat.hasEmbedded) {
      data = std::move(vat.embedded);
    } else if (!ReadUdfExtents(doc, volume, vat.extents, kMaxUdfVatBytes, &data)) {
      return;
    }
    if (vat.informationLength < data.size()) data.resize(static_cast<size_t>(vat.informationLength));
    if (map.kind == UDF_MAP_VIRTUAL_150) {
      if (data.size() < 36) return;
      map.vatHeaderLength = 0;
      map.vatEntryCount = static_cast<uint32_t>((data.size() - 36) / 4);
    } else {
      if (data.size() < 2 || GetLe16(data.data()) > data.size()) return;
      map.vatHeaderLength = GetLe16(data.data());
      map.vatEntryCount = static_cast<uint32_t>((data.size() - map.vatHeaderLength) / 4);
    }
    map.vatData = std::move(data);
    return;
  }
}

void ApplyUdfPartitionDescriptor(ImageDocument* doc, UdfVolume* volume, const uint8_t* pd) {
  const uint16_t number = GetLe16(pd + 22);
  for (int i = 0; i < volume->mapCount; ++i) {
    if (volume->maps[i].partitionNumber == number) {
      volume->maps[i].start = GetLe32(pd + 188);
      volume->maps[i].length = GetLe32(pd + 192);
    }
  }
  int physical = -1;
  for (int i = 0; i < volume->mapCount && physical < 0; ++i) {
    const UdfPartitionMap& map = volume->maps[i];
    if (map.partitionNumber == number && (map.kind == UDF_MAP_PHYSICAL || map.kind == UDF_MAP_SPARABLE)) physical = i;
  }
  if (physical < 0) return;
  for (int i = 0; i < volume->mapCount; ++i) {
    const UdfPartitionMap& map = volume->maps[i];
    if (map.partitionNumber != number) continue;
    if (map.kind == UDF_MAP_VIRTUAL_150 || map.kind == UDF_MAP_VIRTUAL_200) {
      LocateUdfVat(doc, volume, i, physical);
      return;
    }
    if (map.kind == UDF_MAP_METADATA) return;
  }
}

int64_t MapBlock(const UdfVolume* volume, uint32_t block, uint16_t partition, uint32_t offset, int depth);

int64_t MapThroughExtents(const UdfVolume* volume, const std::vector<UdfExtent>& extents, uint32_t block,
                          uint32_t offset, int depth) {
  uint64_t before = 0;
  for (const UdfExtent& extent : extents) {
    const uint64_t blocks = extent.length / kSector;
    if (block < before + blocks) {
      return MapBlock(volume, static_cast<uint32_t>(extent.block + (block - before)), extent.partition, offset,
                      depth + 1);
    }
    before += blocks;
  }
  return -1;
}

int64_t MapBlock(const UdfVolume* volume, uint32_t block, uint16_t partition, uint32_t offset, int depth) {
  if (volume == nullptr || depth > kMaxUdfMapNesting || partition >= volume->mapCount) return -1;
  const UdfPartitionMap& map = volume->maps[partition];
  if (map.kind == UDF_MAP_METADATA) {
    const int64_t sector = MapThroughExtents(volume, volume->metadataExtents, block, offset, depth);
    if (sector >= 0) return sector;
    return MapThroughExtents(volume, volume->mirrorExtents, block, offset, depth);
  }
  if (map.translates) {
    if (block >= map.vatEntryCount) return -1;
    const uint32_t entry = GetLe32(map.vatData.data() + map.vatHeaderLength + 4 * size_t{block});
    if (entry == 0xFFFFFFFFu) return -1;
    const int physical = PhysicalMapOf(volume, map.partitionNumber);
    if (physical < 0) return -1;
    return MapBlock(volume, entry, static_cast<uint16_t>(physical), offset, depth + 1);
  }
  return int64_t{map.start} + block + offset;
}

// One area of allocation descriptors being scanned.
struct AdArea {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  uint16_t partition = 0;
};

}  // namespace

uint64_t GetUdfSessionLastSector(const ImageDocument* doc, int session) {
  // A container (DAA) has no layout: its own sector count is the document's.
  if (doc->discLayout != nullptr && doc->discLayout->trackCount > 0) {
    const int64_t last = LayoutSessionLastSector(doc->discLayout, session);
    if (last >= 0) return static_cast<uint64_t>(last);
  }
  return StoredLastSector(doc);
}

int CheckUdfRecognitionSequence(ImageDocument* doc, int64_t sessionStart) {
  QuietReadsScope quiet(doc);
  // One sector at a time: the sequence usually ends within a few, and every open probes it.
  uint8_t sector[kSector];
  bool nsr = false;
  for (int i = 0; i < 16; ++i) {
    if (!ReadSectors(doc, sessionStart + 16 + i, sector, 1)) return -1;
    const uint8_t* id = sector + 1;
    if (id[0] == 0) break;
    if (std::memcmp(id, "TEA01", 5) == 0) break;
    if (std::memcmp(id, "NSR02", 5) == 0 || std::memcmp(id, "NSR03", 5) == 0) nsr = true;
  }
  return nsr ? 0 : -1;
}

int CheckUdfAnchor(ImageDocument* doc, UdfVolume* /*volume*/, int64_t sessionStart) {
  uint8_t buffer[kSector];
  const int64_t sector = sessionStart + kAnchorSector;
  return ReadUdfDescriptor(doc, sector, sector, buffer) == UDF_TAG_ANCHOR ? 0 : -1;
}

int ReadUdfAnchorSequence(ImageDocument* doc, UdfVolume* volume, int64_t sessionStart) {
  uint8_t buffer[kSector];
  const int64_t anchor = sessionStart + kAnchorSector;
  if (ReadUdfDescriptor(doc, anchor, anchor, buffer) != UDF_TAG_ANCHOR) return -1;
  int64_t first = GetLe32(buffer + 20);
  int64_t last = first + GetLe32(buffer + 16) / kSector;

  int64_t pvd = -1, lvd = -1;
  uint32_t pvdSequence = 0, lvdSequence = 0, pointerSequence = 0;
  bool havePointer = false;
  int64_t pointerFirst = 0, pointerLast = 0;
  std::vector<int64_t> partitionDescriptors;
  std::set<int64_t> enteredExtents{first};
  int scanned = 0;
  for (int64_t s = first; s <= last && scanned < kMaxUdfSequenceSectors; ++s, ++scanned) {
    const int tag = ReadUdfDescriptor(doc, s, s, buffer);
    if (tag < 0) break;
    const uint32_t sequence = GetLe32(buffer + 16);
    if (tag == UDF_TAG_PRIMARY_VOLUME && (pvd < 0 || sequence >= pvdSequence)) {
      pvd = s;
      pvdSequence = sequence;
    } else if (tag == UDF_TAG_LOGICAL_VOLUME && (lvd < 0 || sequence >= lvdSequence)) {
      lvd = s;
      lvdSequence = sequence;
    } else if (tag == UDF_TAG_VOLUME_POINTER && (!havePointer || sequence >= pointerSequence)) {
      havePointer = true;
      pointerSequence = sequence;
      pointerFirst = GetLe32(buffer + 24);
      pointerLast = pointerFirst + GetLe32(buffer + 20) / kSector;
    } else if (tag == UDF_TAG_PARTITION) {
      if (partitionDescriptors.size() < kMaxUdfPartitionMaps * 4) partitionDescriptors.push_back(s);
    } else if (tag == UDF_TAG_TERMINATING) {
      // A pointer continues the sequence in another extent; one entered before would loop.
      if (!havePointer || enteredExtents.size() >= kMaxUdfSequenceExtents ||
          !enteredExtents.insert(pointerFirst).second) {
        break;
      }
      havePointer = false;
      s = pointerFirst - 1;
      last = pointerLast;
    }
  }
  if (pvd >= 0 && volume->labelWanted && ReadUdfDescriptor(doc, pvd, pvd, buffer) == UDF_TAG_PRIMARY_VOLUME) {
    SetLabel(doc, std::span<const uint8_t>(buffer + 24, 32));
  }
  if (lvd < 0 || ReadUdfDescriptor(doc, lvd, lvd, buffer) != UDF_TAG_LOGICAL_VOLUME) return 0;
  if (!ReadUdfPartitionMaps(doc, volume, buffer)) {
    volume->mapCount = 0;
    return 0;
  }
  for (int64_t sector : partitionDescriptors) {
    if (ReadUdfDescriptor(doc, sector, sector, buffer) == UDF_TAG_PARTITION) {
      ApplyUdfPartitionDescriptor(doc, volume, buffer);
    }
  }
  return 0;
}

void ReadUdfMetadataFiles(ImageDocument* doc, UdfVolume* volume, int mapIndex) {
  const UdfPartitionMap& map = volume->maps[mapIndex];
  const int physical = PhysicalMapOf(volume, map.partitionNumber);
  if (physical < 0) return;
  UdfAllocation file;
  if (ReadUdfAllocation(doc, volume, static_cast<uint16_t>(physical), volume->metadataFileLocation, &file)) {
    volume->metadataExtents = std::move(file.extents);
  }
  UdfAllocation mirror;
  if (ReadUdfAllocation(doc, volume, static_cast<uint16_t>(physical), volume->metadataMirrorLocation, &mirror)) {
    volume->mirrorExtents = std::move(mirror.extents);
  }
}

int ReadUdfFileSetDescriptor(ImageDocument* doc, UdfVolume* volume) {
  uint8_t buffer[kSector];
  if (ReadUdfPartitionBlock(doc, volume, buffer, volume->fileSetPartition, volume->fileSetBlock, 0) !=
      UDF_TAG_FILE_SET) {
    return -1;
  }
  volume->rootBlock = GetLe32(buffer + 404);
  volume->rootPartition = GetLe16(buffer + 408);
  return 0;
}

int64_t MapUdfBlock(const UdfVolume* volume, uint32_t block, uint16_t partition, uint32_t offset) {
  return MapBlock(volume, block, partition, offset, 0);
}

int ReadUdfPartitionBlock(ImageDocument* doc, const UdfVolume* volume, uint8_t* buffer, uint16_t partition,
                          uint32_t block, uint32_t offset) {
  const int64_t sector = MapUdfBlock(volume, block, partition, offset);
  return ReadUdfDescriptor(doc, sector, int64_t{block} + offset, buffer);
}

bool ReadUdfAllocation(ImageDocument* doc, const UdfVolume* volume, uint16_t partition, uint32_t block,
                       UdfAllocation* out) {
  *out = UdfAllocation{};
  out->entry.assign(kSector, 0);
  const int tag = ReadUdfPartitionBlock(doc, volume, out->entry.data(), partition, block, 0);
  if (tag != UDF_TAG_FILE_ENTRY && tag != UDF_TAG_EXTENDED_FILE_ENTRY) return false;
  const uint8_t* fe = out->entry.data();
  out->extended = tag == UDF_TAG_EXTENDED_FILE_ENTRY;
  const size_t header = out->extended ? 216 : 176;
  const uint64_t eaLength = GetLe32(fe + (out->extended ? 208 : 168));
  const uint64_t adLength = GetLe32(fe + (out->extended ? 212 : 172));
  // A file entry is recorded in one logical block (ECMA-167 4/14.9).
  if (eaLength > kSector || adLength > kSector || header + eaLength + adLength > kSector) return false;
  out->informationLength = GetLe64(fe + 56);
  out->modificationTime = std::span<const uint8_t>(fe + (out->extended ? 92 : 84), kUdfTimestampSize);
  const uint8_t* area = fe + header + eaLength;
  const unsigned type = GetLe16(fe + 34) & 7;
  if (type == 3) {
    out->hasEmbedded = true;
    out->embedded.assign(area, area + adLength);
    return true;
  }
  if (type != 0 && type != 1) return true;  // extended and undefined descriptor types: no data
  const size_t adSize = type == 0 ? 8 : 16;

  std::vector<AdArea> areas;
  areas.push_back({std::vector<uint8_t>(area, area + adLength), 0, partition});
  std::set<std::pair<uint16_t, uint32_t>> continuations;
  size_t descriptors = 0;
  while (!areas.empty()) {
    AdArea& current = areas.back();
    if (current.bytes.size() - current.at < adSize) {
      areas.pop_back();
      continue;
    }
    if (++descriptors > kMaxUdfAllocationDescriptors) return false;
    const uint8_t* ad = current.bytes.data() + current.at;
    current.at += adSize;
    const uint32_t raw = GetLe32(ad);
    const uint32_t length = raw & kUdfExtentLengthMask;
    const uint32_t extentType = raw >> kUdfExtentTypeShift;
    const uint32_t adBlock = GetLe32(ad + 4);
    const uint16_t adPartition = type == 1 ? GetLe16(ad + 8) : current.partition;
    if (length == 0) return true;  // ECMA-167 4/12: no descriptor follows a zero length
    if (extentType == 1 || extentType == 2) {
      out->sparse = true;
      return true;
    }
    if (extentType == 0) {
      out->extents.push_back({adPartition, adBlock, length});
      continue;
    }
    // A continuation: its allocation extent descriptor holds the next descriptors.
    if (continuations.size() >= kMaxUdfAllocationExtents || !continuations.insert({adPartition, adBlock}).second) {
      return false;  // a continuation met twice would grow the list without end
    }
    uint8_t aed[kSector];
    if (ReadUdfPartitionBlock(doc, volume, aed, adPartition, adBlock, 0) != UDF_TAG_ALLOCATION_EXTENT) return false;
    const uint32_t nextLength = GetLe32(aed + 20);
    if (nextLength > kSector - 24 || nextLength > length) return false;
    areas.push_back({std::vector<uint8_t>(aed + 24, aed + 24 + nextLength), 0, adPartition});
  }
  return true;
}

bool ReadUdfExtents(ImageDocument* doc, const UdfVolume* volume, std::span<const UdfExtent> extents,
                    uint64_t maxBytes, std::vector<uint8_t>* out) {
  uint64_t total = 0;
  for (const UdfExtent& extent : extents) total += (uint64_t{extent.length} + kSector - 1) / kSector * kSector;
  if (total > maxBytes) return false;
  out->assign(static_cast<size_t>(total), 0);
  uint8_t* at = out->data();
  for (const UdfExtent& extent : extents) {
    const uint32_t sectors = static_cast<uint32_t>((uint64_t{extent.length} + kSector - 1) / kSector);
    if (extent.partition >= volume->mapCount) return false;
    const UdfPartitionMap& map = volume->maps[extent.partition];
    const bool perBlock = map.translates || map.kind == UDF_MAP_METADATA;
    for (uint32_t done = 0; done < sectors;) {
      const int64_t sector = MapUdfBlock(volume, extent.block + done, extent.partition, 0);
      const uint32_t now = perBlock ? 1 : std::min<uint32_t>(sectors - done, 1u << 14);
      if (!ReadSectors(doc, sector, at, static_cast<int>(now))) {
        out->clear();
        return false;
      }
      at += size_t{now} * kSector;
      done += now;
    }
  }
  return true;
}

void FreeUdfVolume(UdfVolume* volume) { delete volume; }
