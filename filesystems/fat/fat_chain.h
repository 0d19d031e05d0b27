// Cluster chains of a FAT volume. Every walk keeps a mark per cluster, so a chain that comes back
// to a cluster (a loop) or runs on past the volume's cluster count ends there and is reported as
// damaged instead of being followed for ever. A file's chain is built once and kept beside the
// volume, so a file read in many pieces walks its chain once, not once per piece.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct ImageDocument;
struct FatDirectoryRecord;

struct FatChainWalk {
  std::vector<uint32_t> clusters;  // in chain order
  bool damaged = false;            // the chain looped or ran past the volume's clusters
};

// Follows the chain from `first` for at most `limit` clusters (the walk stops there without
// calling the chain damaged).
[[nodiscard]] FatChainWalk WalkFatChain(ImageDocument* doc, uint32_t first, uint64_t limit);

// The clusters of one file: as many as its size needs, no more.
struct FatFileChain {
  uint32_t firstCluster = 0;
  uint64_t size = 0;
  uint64_t fatGeneration = 0;      // the FAT this was built from (FatVolume::fatGeneration)
  std::vector<uint32_t> clusters;
  bool damaged = false;            // looped, ran past the volume, or ended before the size
};

// The chain of the file the record describes, built on first use and reused until the FAT
// changes; null only when memory is short.
[[nodiscard]] std::shared_ptr<const FatFileChain> GetFatFileChain(ImageDocument* doc, const FatDirectoryRecord& record);
