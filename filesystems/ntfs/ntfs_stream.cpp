// Reads the unnamed data stream ($DATA without a name) of an NTFS file. Named streams (such as
// Zone.Identifier) are other content attached to the file and are never mixed into it.
//
// Strategy: first gather the stream's extents. Without an attribute list they are the unnamed
// data attributes of the base record; with one, the list names every record that holds an
// extent (the base record included), and each is visited once. The extents' runlists are merged
// into one list in VCN order, checked not to overlap; the extent at VCN 0 gives the sizes and the
// compression unit. Then the data is delivered in order: uncompressed streams run by run (holes
// and unmapped VCNs as zeros), compressed ones unit by unit, a unit whose trailing clusters are
// holes being LZNT1 data in its leading clusters.
#include <algorithm>
#include <cstring>
#include <set>

#include "core/byte_order.h"
#include "core/partitions.h"
#include "filesystems/ntfs/ntfs_reader.h"

namespace {

constexpr uint64_t kMaxLcn = uint64_t{1} << 48;
constexpr size_t kReadChunkBytes = size_t{1} << 20;
constexpr uint64_t kMaxCompressionUnitBytes = uint64_t{4} << 20;

// Reads `clusters` clusters from `lcn` on.
bool ReadClusters(NtfsVolume* volume, uint64_t lcn, uint64_t clusters, uint8_t* out) {
  if (lcn >= volume->totalClusters || clusters > volume->totalClusters - lcn) return false;
  const uint64_t first = (volume->partitionOffset + lcn * volume->clusterSize) / kDiskSectorSize;
  const uint64_t sectors = clusters * volume->clusterSize / kDiskSectorSize;
  uint64_t done = 0;
  while (done < sectors) {
    const int n = static_cast<int>(std::min<uint64_t>(sectors - done, kReadChunkBytes / kDiskSectorSize));
    if (ReadDiskSectors(volume->doc, static_cast<int64_t>(first + done), out + done * kDiskSectorSize, n) != n) {
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// The LCN of a VCN (-1 for a hole or an unmapped VCN) and how many clusters from it on share
// that state (contiguously), at most `limit`.
int64_t MapVcn(const std::vector<NtfsRun>& runs, uint64_t vcn, uint64_t limit, uint64_t* span) {
  auto it = std::upper_bound(runs.begin(), runs.end(), vcn, [](uint64_t v, const NtfsRun& r) { return v < r.vcn; });
  if (it != runs.begin()) {
    const NtfsRun& run = *std::prev(it);
    if (vcn - run.vcn < run.length) {
      *span = std::min(limit, run.length - (vcn - run.vcn));
      return run.lcn < 0 ? kNtfsLcnHole : run.lcn + static_cast<int64_t>(vcn - run.vcn);
    }
  }
  const uint64_t next = it == runs.end() ? UINT64_MAX : it->vcn;
  *span = std::min(limit, next - vcn);
  return kNtfsLcnHole;
}

// Reads `clusters` clusters from `vcn` on into `out`, holes as zeros; `mapped` (when given)
// receives one flag per cluster.
bool ReadVcns(NtfsVolume* volume, const std::vector<NtfsRun>& runs, uint64_t vcn, uint64_t clusters, uint8_t* out,
              std::vector<bool>* mapped) {
  uint64_t done = 0;
  while (done < clusters) {
    uint64_t span = 0;
    const int64_t lcn = MapVcn(runs, vcn + done, clusters - done, &span);
    uint8_t* at = out + done * volume->clusterSize;
    if (lcn < 0) {
      std::memset(at, 0, span * volume->clusterSize);
    } else if (!ReadClusters(volume, static_cast<uint64_t>(lcn), span, at)) {
      return false;
    }
    if (mapped != nullptr) mapped->insert(mapped->end(), span, lcn >= 0);
    done += span;
  }
  return true;
}

bool ReadUncompressed(NtfsVolume* volume, const NtfsStream& stream,
                      const std::function<bool(std::span<const uint8_t>)>& sink) {
  // The buffer holds one chunk, or the whole stream when it is smaller: most streams read this
  // way (an attribute list, a short $MFT) fill a few clusters, and every open reads several.
  const uint64_t streamClusters = (stream.dataSize + volume->clusterSize - 1) / volume->clusterSize;
  const uint64_t chunkClusters =
      std::max<uint64_t>(1, std::min<uint64_t>(kReadChunkBytes / volume->clusterSize, streamClusters));
  std::vector<uint8_t> buffer(chunkClusters * volume->clusterSize);
  uint64_t remaining = stream.dataSize;
  uint64_t vcn = 0;
  while (remaining > 0) {
    const uint64_t wanted = (remaining + volume->clusterSize - 1) / volume->clusterSize;
    uint64_t span = 0;
    const int64_t lcn = MapVcn(stream.runs, vcn, std::min(wanted, chunkClusters), &span);
    if (lcn < 0) {
      std::memset(buffer.data(), 0, span * volume->clusterSize);
    } else if (!ReadClusters(volume, static_cast<uint64_t>(lcn), span, buffer.data())) {
      return false;
    }
    const uint64_t bytes = std::min(remaining, span * volume->clusterSize);
    if (!sink(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(bytes)))) return false;
    remaining -= bytes;
    vcn += span;
  }
  return true;
}

bool ReadCompressed(NtfsVolume* volume, const NtfsStream& stream,
                    const std::function<bool(std::span<const uint8_t>)>& sink) {
  const uint64_t unitClusters = uint64_t{1} << stream.compressionUnit;
  const uint64_t unitBytes = unitClusters * volume->clusterSize;
  std::vector<uint8_t> raw(static_cast<size_t>(unitBytes));
  std::vector<uint8_t> expanded(static_cast<size_t>(unitBytes));
  std::vector<bool> mapped;
  uint64_t remaining = stream.dataSize;
  for (uint64_t vcn = 0; remaining > 0; vcn += unitClusters) {
    mapped.clear();
    if (!ReadVcns(volume, stream.runs, vcn, unitClusters, raw.data(), &mapped)) return false;
    const uint64_t leading = static_cast<uint64_t>(std::find(mapped.begin(), mapped.end(), false) - mapped.begin());
    const uint64_t total = static_cast<uint64_t>(std::count(mapped.begin(), mapped.end(), true));
    const uint64_t bytes = std::min(remaining, unitBytes);
    const uint8_t* data = raw.data();
    if (leading > 0 && total < unitClusters && leading == total) {
      std::memset(expanded.data(), 0, expanded.size());
      const int64_t produced = DecompressLznt1(std::span<const uint8_t>(raw.data(), leading * volume->clusterSize),
                                               std::span<uint8_t>(expanded));
      if (produced < 0 || static_cast<uint64_t>(produced) < bytes) return false;
      data = expanded.data();
    }
    if (!sink(std::span<const uint8_t>(data, static_cast<size_t>(bytes)))) return false;
    remaining -= bytes;
  }
  return true;
}

// Copies [offset, offset + out.size()) of an uncompressed stream: whole clusters straight into
// `out`, a partial first or last cluster through one bounce cluster, holes as zeros.
bool ReadUncompressedRange(NtfsVolume* volume, const NtfsStream& stream, uint64_t offset, std::span<uint8_t> out) {
  const uint64_t clusterSize = volume->clusterSize;
  std::vector<uint8_t> bounce;
  std::size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const uint64_t vcn = at / clusterSize;
    const std::size_t inCluster = static_cast<std::size_t>(at % clusterSize);
    const std::size_t left = out.size() - done;
    const uint64_t wholeClusters = inCluster == 0 ? left / clusterSize : 0;
    uint64_t span = 0;
    const int64_t lcn = MapVcn(stream.runs, vcn, std::max<uint64_t>(1, wholeClusters), &span);
    if (wholeClusters > 0) {
      uint8_t* target = out.data() + done;
      if (lcn < 0) {
        std::memset(target, 0, span * clusterSize);
      } else if (!ReadClusters(volume, static_cast<uint64_t>(lcn), span, target)) {
        return false;
      }
      done += static_cast<std::size_t>(span * clusterSize);
      continue;
    }
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(clusterSize) - inCluster, left);
    if (lcn < 0) {
      std::memset(out.data() + done, 0, take);
    } else {
      bounce.resize(static_cast<std::size_t>(clusterSize));
      if (!ReadClusters(volume, static_cast<uint64_t>(lcn), 1, bounce.data())) return false;
      std::memcpy(out.data() + done, bounce.data() + inCluster, take);
    }
    done += take;
  }
  return true;
}

// Expands compression unit `unit` of the stream into `expanded` (unitBytes long): a unit whose
// trailing clusters are holes holds LZNT1 data in its leading ones; a fully mapped unit is
// stored as is, and a unit of holes is zeros.
bool ExpandCompressionUnit(NtfsVolume* volume, const NtfsStream& stream, uint64_t unit, std::vector<uint8_t>* expanded) {
  const uint64_t unitClusters = uint64_t{1} << stream.compressionUnit;
  const uint64_t unitBytes = unitClusters * volume->clusterSize;
  std::vector<uint8_t> raw(static_cast<std::size_t>(unitBytes));
  std::vector<bool> mapped;
  if (!ReadVcns(volume, stream.runs, unit * unitClusters, unitClusters, raw.data(), &mapped)) return false;
  const uint64_t leading = static_cast<uint64_t>(std::find(mapped.begin(), mapped.end(), false) - mapped.begin());
  const uint64_t total = static_cast<uint64_t>(std::count(mapped.begin(), mapped.end(), true));
  if (leading > 0 && total < unitClusters && leading == total) {
    expanded->assign(static_cast<std::size_t>(unitBytes), 0);
    const uint64_t unitStart = unit * unitBytes;
    const uint64_t needed = std::min(unitBytes, stream.dataSize - std::min(stream.dataSize, unitStart));
    const int64_t produced = DecompressLznt1(std::span<const uint8_t>(raw.data(), leading * volume->clusterSize),
                                             std::span<uint8_t>(*expanded));
    return produced >= 0 && static_cast<uint64_t>(produced) >= needed;
  }
  *expanded = std::move(raw);
  return true;
}

// Copies a range of a compressed stream unit by unit, starting from the unit that holds
// `offset`; the last unit expanded is kept so that reads in small steps expand each unit once.
bool ReadCompressedRange(NtfsVolume* volume, const NtfsStream& stream, uint64_t record, uint64_t offset,
                         std::span<uint8_t> out) {
  const uint64_t unitBytes = (uint64_t{1} << stream.compressionUnit) * volume->clusterSize;
  NtfsExpandedUnit& cache = volume->lastUnit;
  std::size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const uint64_t unit = at / unitBytes;
    if (cache.record != record || cache.unit != unit || cache.bytes.size() != unitBytes) {
      cache.record = UINT64_MAX;
      if (!ExpandCompressionUnit(volume, stream, unit, &cache.bytes)) return false;
      cache.record = record;
      cache.unit = unit;
    }
    const std::size_t inUnit = static_cast<std::size_t>(at % unitBytes);
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(unitBytes) - inUnit, out.size() - done);
    std::memcpy(out.data() + done, cache.bytes.data() + inUnit, take);
    done += take;
  }
  return true;
}

// Records named by the list's unnamed data entries, in the order of their starting VCN.
std::vector<uint64_t> DataRecordsOfList(std::span<const uint8_t> list) {
  std::vector<std::pair<uint64_t, uint64_t>> found;  // starting VCN, record
  for (const NtfsAttributeListEntry& entry : ListNtfsAttributeListEntries(list)) {
    if (entry.type == kNtfsAttrData && !entry.named) found.emplace_back(entry.startingVcn, entry.record);
  }
  std::stable_sort(found.begin(), found.end());
  std::vector<uint64_t> records;
  std::set<uint64_t> seen;
  for (const auto& [vcn, record] : found) {
    if (seen.insert(record).second) records.push_back(record);
  }
  return records;
}

bool IsUnnamedData(const NtfsAttribute& attr) { return attr.type == kNtfsAttrData && attr.name.empty(); }

}  // namespace

bool ReadNtfsAttributeList(NtfsVolume* volume, const NtfsAttribute& attr, std::vector<uint8_t>* out) {
  if (!attr.nonResident) {
    out->assign(attr.value.begin(), attr.value.end());
    return true;
  }
  NtfsStream list;
  if (attr.lowestVcn != 0 || attr.dataSize > kMaxNtfsAttributeListBytes || !DecodeNtfsRunlist(attr, &list.runs)) {
    return false;
  }
  list.dataSize = attr.dataSize;
  out->clear();
  return ReadUncompressed(volume, list, [out](std::span<const uint8_t> bytes) {
    out->insert(out->end(), bytes.begin(), bytes.end());
    return true;
  });
}

std::optional<NtfsStream> ResolveNtfsDataStream(NtfsVolume* volume, uint64_t number, const NtfsRecordFetcher& fetch) {
  const std::span<const uint8_t> base = fetch(number);
  NtfsAttributeWalk baseWalk = WalkNtfsAttributes(base);
  if (!baseWalk.complete) return std::nullopt;
  const std::vector<NtfsAttribute> baseAttrs = std::move(baseWalk.attributes);
  std::vector<NtfsAttribute> extents;
  const auto list = std::find_if(baseAttrs.begin(), baseAttrs.end(),
                                 [](const NtfsAttribute& a) { return a.type == kNtfsAttrList; });
  if (list == baseAttrs.end()) {
    for (const NtfsAttribute& a : baseAttrs) {
      if (IsUnnamedData(a)) extents.push_back(a);
    }
  } else {
    std::vector<uint8_t> value;
    if (!ReadNtfsAttributeList(volume, *list, &value)) return std::nullopt;
    for (uint64_t record : DataRecordsOfList(value)) {
      if (record == number) {
        for (const NtfsAttribute& a : baseAttrs) {
          if (IsUnnamedData(a)) extents.push_back(a);
        }
        continue;
      }
      const std::span<const uint8_t> other = fetch(record);
      const std::optional<NtfsRecordHeader> header = ReadNtfsRecordHeader(other);
      if (!header || header->baseRecord != number) return std::nullopt;
      NtfsAttributeWalk walk = WalkNtfsAttributes(other);
      if (!walk.complete) return std::nullopt;
      for (NtfsAttribute& a : walk.attributes) {
        if (IsUnnamedData(a)) extents.push_back(std::move(a));
      }
    }
  }
  if (extents.empty()) return std::nullopt;

  NtfsStream stream;
  if (!extents.front().nonResident) {
    if (extents.size() != 1) return std::nullopt;
    stream.resident = true;
    stream.residentValue.assign(extents.front().value.begin(), extents.front().value.end());
    stream.dataSize = stream.residentValue.size();
    return stream;
  }
  std::sort(extents.begin(), extents.end(),
            [](const NtfsAttribute& a, const NtfsAttribute& b) { return a.lowestVcn < b.lowestVcn; });
  const NtfsAttribute& first = extents.front();
  if (first.lowestVcn != 0) return std::nullopt;
  stream.dataSize = first.dataSize;
  stream.allocatedSize = first.allocatedSize;
  stream.compressionUnit = first.compressionUnit;
  stream.compressed = (first.flags & kNtfsAttrFlagCompressed) != 0 && first.compressionUnit != 0;
  if (stream.dataSize > stream.allocatedSize) return std::nullopt;
  // Only sparse and compressed streams may leave clusters unallocated; any other stream must
  // map every cluster of its data, which also bounds its size by the volume's.
  const bool mayHaveHoles = (first.flags & (kNtfsAttrFlagSparse | kNtfsAttrFlagCompressed)) != 0;
  uint64_t nextVcn = 0;
  for (const NtfsAttribute& a : extents) {
    if (!a.nonResident || a.lowestVcn < nextVcn) return std::nullopt;
    if (!mayHaveHoles && a.lowestVcn != nextVcn) return std::nullopt;
    if (!DecodeNtfsRunlist(a, &stream.runs)) return std::nullopt;
    nextVcn = a.highestVcn + 1;
  }
  const uint64_t dataClusters = stream.dataSize / volume->clusterSize + (stream.dataSize % volume->clusterSize != 0);
  // Holes too are runs of the extents: a size past the last VCN they describe is no file's.
  if (nextVcn < dataClusters) return std::nullopt;
  if (!mayHaveHoles) {
    uint64_t mapped = 0;
    for (const NtfsRun& r : stream.runs) {
      if (r.lcn < 0) return std::nullopt;
      mapped += r.length;
    }
    if (mapped < dataClusters) return std::nullopt;
  }
  for (const NtfsRun& r : stream.runs) {
    if (r.lcn >= 0 && static_cast<uint64_t>(r.lcn) >= kMaxLcn) return std::nullopt;
  }
  if (stream.compressionUnit != 0 &&
      (stream.compressionUnit > 16 ||
       (uint64_t{1} << stream.compressionUnit) * volume->clusterSize > kMaxCompressionUnitBytes)) {
    return std::nullopt;
  }
  return stream;
}

bool ReadNtfsStream(NtfsVolume* volume, const NtfsStream& stream,
                    const std::function<bool(std::span<const uint8_t>)>& sink) {
  if (stream.resident) return stream.residentValue.empty() || sink(stream.residentValue);
  if (stream.compressed) return ReadCompressed(volume, stream, sink);
  return ReadUncompressed(volume, stream, sink);
}

bool ReadNtfsStreamRange(NtfsVolume* volume, const NtfsStream& stream, uint64_t record, uint64_t offset,
                         std::span<uint8_t> out) {
  if (offset > stream.dataSize || out.size() > stream.dataSize - offset) return false;
  if (stream.resident) {
    if (!out.empty()) std::memcpy(out.data(), stream.residentValue.data() + offset, out.size());
    return true;
  }
  if (stream.compressed) return ReadCompressedRange(volume, stream, record, offset, out);
  return ReadUncompressedRange(volume, stream, offset, out);
}
