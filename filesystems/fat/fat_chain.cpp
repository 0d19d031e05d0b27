/*
 * Follows cluster chains through the FAT and keeps the last file's chain on the volume.
 * GetFatFileChain returns the kept chain while first cluster, size and FAT generation all match;
 * otherwise it has WalkFatChain build a new one.
 */
#include "filesystems/fat/fat_chain.h"

#include <mutex>
#include <new>

#include "core/image_document.h"
#include "filesystems/fat/fat_volume.h"

FatChainWalk WalkFatChain(ImageDocument* doc, uint32_t first, uint64_t limit) {
  const FatVolume& v = *doc->fatVolume;
  FatChainWalk walk;
  // Valid clusters are 2 .. N + 1.
  std::vector<bool> seen(size_t{v.clusterCount} + 2, false);
  uint32_t c = first;
  while (!IsFatChainEnd(v, c) && walk.clusters.size() < limit) {
    if (seen[c]) {
      walk.damaged = true;
      break;
    }
    seen[c] = true;
    walk.clusters.push_back(c);
    c = GetFatEntry(doc, c);
  }
  return walk;
}

std::shared_ptr<const FatFileChain> GetFatFileChain(ImageDocument* doc, const FatDirectoryRecord& record) {
  FatVolume& v = *doc->fatVolume;
  // Held while the chain is built, so threads asking at once do not replace lastChain under each
  // other.
  std::lock_guard lock(v.chainLock);
  const std::shared_ptr<const FatFileChain>& kept = v.lastChain;
  if (kept && kept->firstCluster == record.firstCluster && kept->size == record.size &&
      kept->fatGeneration == v.fatGeneration) {
    return kept;
  }
  auto chain = std::shared_ptr<FatFileChain>(new (std::nothrow) FatFileChain());
  if (!chain) return nullptr;
  chain->firstCluster = record.firstCluster;
  chain->size = record.size;
  chain->fatGeneration = v.fatGeneration;
  // Rounds up: 5000 bytes in 4096-byte clusters need 2. An empty file needs 0, so its chain is
  // empty and undamaged.
  const uint64_t needed = (uint64_t{record.size} + v.clusterSize - 1) / v.clusterSize;
  FatChainWalk walk = WalkFatChain(doc, record.firstCluster, needed);
  chain->damaged = walk.damaged || walk.clusters.size() < needed;
  chain->clusters = std::move(walk.clusters);
  v.lastChain = chain;
  return chain;
}
