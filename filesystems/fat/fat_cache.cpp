// The FAT sector cache: every change made inside a FAT volume is held here for the life of the
// document, never written to the image file. System-area sectors (boot sector, FSInfo, FATs,
// FAT12/16 root directory) are kept by sector number; data clusters by cluster number, in memory
// for small volumes and in a temporary file for large ones. Reads of the disk see the cached
// state: cached sectors and clusters win, the rest is read from the disk through its container,
// adjacent uncached sectors in one request.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/partitions.h"
#include "core/temp_files.h"
#include "filesystems/fat/fat_volume.h"
#include "platform/file_io.h"

namespace {

// Finds the cached copy of one sector of the data area, or null if there is none. With 8 sectors
// per cluster, the sector 19 past the data start has index 2 and is sector 3 within it, which is
// cluster number 4. The pointer leads into the cached cluster, or into scratch when a temporary
// file is used; in that case the next call overwrites it.
uint8_t* CachedClusterSector(ImageDocument* doc, uint64_t sector, std::vector<uint8_t>* scratch) {
  FatVolume& v = *doc->fatVolume;
  FatSectorCache* cache = doc->fatSectorCache;
  const uint64_t dataStart = v.partitionStart + v.firstDataSector;
  if (cache == nullptr || sector < dataStart) return nullptr;
  const uint64_t index = (sector - dataStart) / v.sectorsPerCluster;
  if (index >= v.clusterCount) return nullptr;
  const uint64_t within = (sector - dataStart) % v.sectorsPerCluster;
  if (cache->tempFile == kNoFile) {
    if (index >= cache->clusters.size() || !cache->clusters[index]) return nullptr;
    return cache->clusters[index].get() + within * 512;
  }
  if (index >= cache->clusterSlots.size() || cache->clusterSlots[index] == 0) return nullptr;
  scratch->resize(512);
  // Slots count sectors of the temporary file from 1, leaving 0 to mean that the cluster is not
  // cached.
  const uint64_t at = (uint64_t{cache->clusterSlots[index]} - 1 + within) * 512;
  if (!ReadAt(cache->tempFile, scratch->data(), at, 512)) return nullptr;
  return scratch->data();
}

// Both bounds are absolute disk sectors: coveredSectors is the first sector after the system area,
// not a count.
const uint8_t* CachedSystemSector(ImageDocument* doc, uint64_t sector) {
  FatSectorCache* cache = doc->fatSectorCache;
  if (cache == nullptr || sector < cache->firstCovered || sector >= cache->coveredSectors) return nullptr;
  const auto& slot = cache->sectors[sector - cache->firstCovered];
  return slot ? slot->data() : nullptr;
}

}  // namespace

// Does nothing if a cache exists, so writers call it each time. It reports no failure; callers
// must look at doc->fatSectorCache afterwards.
void CreateFatSectorCache(ImageDocument* doc) {
  if (doc->fatSectorCache != nullptr || doc->fatVolume == nullptr) return;
  const FatVolume& v = *doc->fatVolume;
  auto* cache = new (std::nothrow) FatSectorCache();
  if (cache == nullptr) return;
  cache->firstCovered = v.partitionStart;
  cache->coveredSectors = v.partitionStart + v.firstDataSector;
  cache->sectors.resize(v.firstDataSector);
  // If no temporary file can be opened, tempFile stays kNoFile and the clusters are kept in memory
  // even for a large volume.
  if (v.totalSectors > kFatMemoryCacheSectors) {
    cache->tempPath = MakeTempFileName();
    if (!cache->tempPath.empty()) cache->tempFile = platform::OpenFile(cache->tempPath, platform::OpenMode::kReadWrite);
  }
  // Only one of the two tables is sized, and tempFile decides which. The other functions test
  // tempFile before they index either.
  if (cache->tempFile != kNoFile) cache->clusterSlots.assign(v.clusterCount, 0);
  else cache->clusters.resize(v.clusterCount);
  doc->fatSectorCache = cache;
}

// Stores system-area sectors only and returns how many it kept. It stops at the first sector
// outside that area, so a count below the one asked for means the rest was not stored; data
// clusters go through WriteFatCluster.
int WriteFatCachedSectors(ImageDocument* doc, int64_t firstSector, const uint8_t* data, int count) {
  CreateFatSectorCache(doc);
  FatSectorCache* cache = doc->fatSectorCache;
  if (cache == nullptr || firstSector < 0) return 0;
  int stored = 0;
  for (int i = 0; i < count; ++i) {
    const uint64_t sector = static_cast<uint64_t>(firstSector) + i;
    if (sector < cache->firstCovered || sector >= cache->coveredSectors) break;
    auto& slot = cache->sectors[sector - cache->firstCovered];
    if (!slot) slot.reset(new (std::nothrow) std::array<uint8_t, 512>());
    if (!slot) {
      if (!doc->quietReads) {
        ShowFileError(doc->imagePath);
        g_lastErrorCode = ERR_WRITE_FAILED;
      }
      break;
    }
    std::memcpy(slot->data(), data + static_cast<size_t>(i) * 512, 512);
    ++stored;
  }
  return stored;
}

// Returns the number of sectors delivered, counted from the first; fewer than asked for means a
// read failed there. Cached sectors are copied one by one and the gaps between them are read in
// runs: of 8 sectors with only the fourth cached, it reads 3, copies 1 and reads 4.
int ReadFatCachedSectors(ImageDocument* doc, int64_t firstSector, uint8_t* buffer, int count) {
  if (doc->fatVolume == nullptr || doc->fatSectorCache == nullptr)
    return ReadUncachedDiskSectors(doc, firstSector, buffer, count);
  if (firstSector < 0 || count <= 0) return 0;
  std::vector<uint8_t> scratch;
  int done = 0;
  while (done < count) {
    const uint64_t sector = static_cast<uint64_t>(firstSector) + done;
    uint8_t* out = buffer + static_cast<size_t>(done) * 512;
    const uint8_t* cached = CachedSystemSector(doc, sector);
    if (cached == nullptr) cached = CachedClusterSector(doc, sector, &scratch);
    if (cached != nullptr) {
      std::memcpy(out, cached, 512);
      ++done;
      continue;
    }
    int run = 1;
    // Only whether a cached copy exists matters here, so the contents of scratch may be
    // overwritten freely.
    while (done + run < count && CachedSystemSector(doc, sector + run) == nullptr &&
           CachedClusterSector(doc, sector + run, &scratch) == nullptr)
      ++run;
    // With no image or container behind the document there is nothing to read, so sectors that
    // were never written are zeros.
    if (doc->imageFile == kNoFile && doc->byteSource == nullptr && doc->vhdState == nullptr && doc->vmdkState == nullptr && doc->vdiState == nullptr) {
      std::memset(out, 0, static_cast<size_t>(run) * 512);
    } else if (ReadUncachedDiskSectors(doc, static_cast<int64_t>(sector), out, run) != run) {
      if (!doc->quietReads) {
        ShowFileError(doc->imagePath);
        g_lastErrorCode = ERR_IMAGE_READ_FAILED;
      }
      return done;
    }
    done += run;
  }
  return done;
}

// Keeps a full cluster of data, replacing an earlier copy in place. Cluster numbers run from 2 to
// the cluster count plus 1, which is why the tables are indexed by the number minus 2. Returns 0,
// or -1 if nothing could be stored.
int WriteFatCluster(ImageDocument* doc, const uint8_t* data, uint32_t cluster) {
  FatVolume& v = *doc->fatVolume;
  if (cluster < 2 || cluster > v.clusterCount + 1) return -1;
  CreateFatSectorCache(doc);
  FatSectorCache* cache = doc->fatSectorCache;
  if (cache == nullptr) return -1;
  const size_t index = cluster - 2;
  if (cache->tempFile == kNoFile) {
    auto& copy = cache->clusters[index];
    if (!copy) copy.reset(new (std::nothrow) uint8_t[v.clusterSize]);
    if (!copy) return -1;
    std::memcpy(copy.get(), data, v.clusterSize);
    return 0;
  }
  // A cluster gets its place in the temporary file at its first write and keeps it. With 8 sectors
  // per cluster, slot 9 starts at byte 4096.
  uint32_t& slot = cache->clusterSlots[index];
  const bool fresh = slot == 0;
  if (fresh) {
    slot = cache->nextSlot;
    cache->nextSlot += v.sectorsPerCluster;
  }
  if (WriteAt(cache->tempFile, data, (uint64_t{slot} - 1) * 512, v.clusterSize) != static_cast<int64_t>(v.clusterSize)) {
    // Gives back a place taken just now, so reads do not find a copy that was never fully written.
    // It was the last one handed out, so lowering nextSlot is enough.
    if (fresh) {
      cache->nextSlot -= v.sectorsPerCluster;
      slot = 0;
    }
    AppMessageBox(GetLangString(0, u"Error writing temporary file."), MB_OK | MB_ICONERROR);
    return -1;
  }
  return 0;
}

int ReadFatCluster(ImageDocument* doc, uint8_t* buffer, uint32_t cluster) {
  return ReadFatClusterRun(doc, buffer, cluster, 1);
}

int ReadFatClusterRun(ImageDocument* doc, uint8_t* buffer, uint32_t cluster, uint32_t count) {
  FatVolume& v = *doc->fatVolume;
  // The sum is made in 64 bits so that it cannot wrap. With 100 clusters the last number is 101: a
  // run of 2 from cluster 100 gives 102 and passes, a run of 3 fails.
  if (count == 0 || cluster < 2 || uint64_t{cluster} + count > uint64_t{v.clusterCount} + 2) return -1;
  const uint64_t sectors = uint64_t{count} * v.sectorsPerCluster;
  if (sectors > INT32_MAX) return -1;
  if (doc->imageFile == kNoFile && doc->byteSource == nullptr && doc->fatSectorCache == nullptr) {
    std::memset(buffer, 0, sectors * 512);
    return 0;
  }
  // FatClusterToSector counts from the start of the volume, while the disk read needs a sector of
  // the whole disk.
  const uint64_t first = v.partitionStart + FatClusterToSector(doc, cluster);
  const int n = static_cast<int>(sectors);
  return ReadDiskSectors(doc, static_cast<int64_t>(first), buffer, n) == n ? 0 : -1;
}

void FreeFatSectorCache(ImageDocument* doc) {
  FatSectorCache* cache = doc->fatSectorCache;
  if (cache == nullptr) return;
  // The file is closed before it is deleted, because Windows does not normally delete a file that
  // is still open.
  if (cache->tempFile != kNoFile) {
    platform::CloseFile(cache->tempFile);
    platform::UnlinkFile(cache->tempPath);
  }
  delete cache;
  doc->fatSectorCache = nullptr;
}
