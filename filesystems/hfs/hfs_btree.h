// The B-trees of HFS and HFS+ volumes (catalog and extents overflow files), shared by both
// readers: node cache, node validation, binary search, descent and iteration by node links.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

// Compares a search key with a record's key; each span starts at the key's length field and
// covers the whole key area. Negative, 0 or positive as for memcmp.
using BTreeKeyCompare = int (*)(std::span<const uint8_t> searchKey, std::span<const uint8_t> recordKey);

// HFS keys have an 8-bit length; HFS+ keys a 16-bit one (with the "big keys" attribute).
enum class BTreeFlavor { kHfs, kHfsPlus };

inline constexpr int8_t kBTreeLeafNode = -1;
inline constexpr int8_t kBTreeIndexNode = 0;
inline constexpr int8_t kBTreeHeaderNode = 1;
inline constexpr int8_t kBTreeMapNode = 2;
inline constexpr uint32_t kBTreeBigKeys = 1u << 1;
inline constexpr uint32_t kBTreeVariableIndexKeys = 1u << 2;
inline constexpr size_t kBTreeNodeDescriptorSize = 14;
// Deeper trees do not exist on real volumes (a full 2^32-node tree of 512-byte nodes is
// shallower); a header naming more is damaged.
inline constexpr uint32_t kMaxBTreeDepth = 32;

struct BTreeNode {
  uint32_t number = 0;
  uint32_t forwardLink = 0;
  uint32_t backwardLink = 0;
  int8_t kind = 0;
  uint8_t height = 0;
  uint16_t recordCount = 0;
  bool failedValidation = false;
  std::vector<uint8_t> bytes;        // the node, nodeSize bytes
  std::vector<uint16_t> offsets;     // recordCount + 1 validated offsets (the last: free space)
  std::vector<uint16_t> keyAreas;    // per record: bytes of key area (length field included)

  std::span<const uint8_t> Key(int index) const;
  std::span<const uint8_t> Data(int index) const;
};

struct BTree {
  // Reads length bytes of the tree's file from byte offset; false when they cannot be read.
  std::function<bool(uint64_t offset, uint8_t* out, size_t length)> readFile;
  uint64_t fileSize = 0;             // logical size of the tree's file
  BTreeKeyCompare compare = nullptr;
  BTreeFlavor flavor = BTreeFlavor::kHfsPlus;
  uint32_t fileId = 0;
  uint32_t rootNode = 0;
  uint32_t totalNodes = 0;
  uint32_t attributes = 0;
  uint32_t nodeSize = 0;
  uint32_t nodeSizeLog2 = 0;
  uint32_t maxKeyLength = 0;
  uint32_t depth = 0;
  uint8_t keyCompareType = 0;        // HFS+ header byte 51 (0xBC binary), 0 for HFS
  std::array<std::vector<std::unique_ptr<BTreeNode>>, 256> buckets;
};

// Current record of a search or walk.
struct BTreeIterator {
  BTree* tree = nullptr;
  const BTreeNode* node = nullptr;
  int index = -1;
  std::span<const uint8_t> key;
  std::span<const uint8_t> data;
};

// Reads node 0 and takes the header record: root, total nodes, attributes, node size (a power
// of two from 512 to 32768), maximum key length and depth. False when the header is unusable.
bool OpenBTree(BTree* tree);

// The node, read and validated on first use and cached for the life of the tree; null when it
// cannot be read or failed validation (then every later request fails too).
const BTreeNode* GetBTreeNode(BTree* tree, uint32_t number);

enum class BTreeSearch { kFound, kBelow, kNotFound, kError };
// Descends from the root to the leaf that would hold the key. kFound: exact match; kBelow: the
// iterator is at the last record below the key; kNotFound: the key is below every record;
// kError: a node on the way is unreadable, invalid or out of place.
BTreeSearch SearchBTree(BTree* tree, std::span<const uint8_t> key, BTreeIterator* it);

// Moves one record forward (or backward), following the node links. kEnd: a link of 0; kLoop:
// a leaf entered before (recorded in `visited`); kError: the next node is unreadable or not a
// leaf.
enum class BTreeStep { kMoved, kEnd, kLoop, kError };
BTreeStep StepBTreeIterator(BTreeIterator* it, bool forward, std::unordered_set<uint32_t>* visited);

// Bucket of node n in the cache.
inline unsigned BTreeNodeBucket(uint32_t n) {
  const uint32_t h = n + (n >> 16);
  return (h + (h >> 8)) & 0xFF;
}
