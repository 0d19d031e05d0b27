// B-trees of HFS and HFS+ volumes, after Apple's "Inside Macintosh: Files" (HFS) and Technical
// Note TN1150 (HFS+): a header node 0 names the root, the node size and the depth; index and
// leaf nodes carry a 14-byte descriptor, records packed from offset 14 on, and a table of 16-bit
// record offsets growing backwards from the node's end. Index records hold a key and a child node
// number, leaf records a key and data; leaves are chained by forward and backward links.
//
// Strategy: nodes are read whole through the tree's file reader, validated once (kind, height,
// every offset, every key area inside its record) and cached for the life of the tree in 256
// hash buckets; a node that fails validation stays failed. Searches descend exactly one level per
// node, so a child link back up the tree cannot loop; iteration records the leaves it entered, so
// a cycle in the leaf chain is found instead of walked forever.
#include "filesystems/hfs/hfs_btree.h"

#include <algorithm>
#include <bit>

#include "core/byte_order.h"

namespace {

constexpr uint32_t kMinNodeSize = 512;
constexpr uint32_t kMaxNodeSize = 32768;
constexpr size_t kHeaderRecordEnd = 56;  // header record fields used, from node start

// Bytes of the key area of a record: the length field, the key, the padding the format adds.
// 0 when the record's own key length does not fit the record.
size_t KeyAreaSize(const BTree& tree, int8_t kind, std::span<const uint8_t> record) {
  if (tree.flavor == BTreeFlavor::kHfs) {
    if (record.empty()) return 0;
    const size_t keyLength = record[0];
    if (keyLength + 1 >= record.size()) return 0;
    if (kind == kBTreeIndexNode) return tree.maxKeyLength + 1;
    return (keyLength | 1) + 1;
  }
  if (record.size() < 2) return 0;
  const size_t keyLength = GetBe16(record.data());
  if (keyLength + 2 >= record.size() || (keyLength & 1) != 0) return 0;
  if (kind == kBTreeIndexNode && (tree.attributes & kBTreeVariableIndexKeys) == 0) return tree.maxKeyLength + 2;
  if (tree.attributes & kBTreeBigKeys) return keyLength + 2;
  return ((record[0] + 1u) | 1u) + 1u;  // 8-bit key length, rounded up to even
}

bool ValidateNode(const BTree& tree, BTreeNode* node) {
  const uint8_t* b = node->bytes.data();
  node->forwardLink = GetBe32(b);
  node->backwardLink = GetBe32(b + 4);
  node->kind = static_cast<int8_t>(b[8]);
  node->height = b[9];
  node->recordCount = GetBe16(b + 10);
  switch (node->kind) {
    case kBTreeIndexNode:
      if (node->height < 2 || node->height > tree.depth) return false;
      break;
    case kBTreeLeafNode:
      if (node->height != 1) return false;
      break;
    case kBTreeHeaderNode:
    case kBTreeMapNode:
      if (node->height != 0) return false;
      break;
    default:
      return false;
  }
  // The descriptor, the records and the offset table (count + 1 entries) must all fit.
  const size_t tableBytes = (size_t{node->recordCount} + 1) * 2;
  if (kBTreeNodeDescriptorSize + tableBytes > tree.nodeSize) return false;
  const size_t recordsEnd = tree.nodeSize - tableBytes;
  node->offsets.resize(size_t{node->recordCount} + 1);
  for (size_t i = 0; i <= node->recordCount; ++i) {
    const uint16_t offset = GetBe16(b + tree.nodeSize - 2 * (i + 1));
    if (i == 0) {
      if (offset != kBTreeNodeDescriptorSize) return false;
    } else if (offset <= node->offsets[i - 1] || (offset & 1) != 0 || offset > recordsEnd) {
      return false;
    }
    node->offsets[i] = offset;
  }
  if (node->kind != kBTreeIndexNode && node->kind != kBTreeLeafNode) return true;
  node->keyAreas.resize(node->recordCount);
  for (size_t i = 0; i < node->recordCount; ++i) {
    const std::span<const uint8_t> record(b + node->offsets[i], size_t{node->offsets[i + 1]} - node->offsets[i]);
    const size_t keyArea = KeyAreaSize(tree, node->kind, record);
    if (keyArea == 0 || keyArea > record.size()) return false;
    if (node->kind == kBTreeIndexNode && record.size() - keyArea < 4) return false;  // child link
    node->keyAreas[i] = static_cast<uint16_t>(keyArea);
  }
  return true;
}

}  // namespace

std::span<const uint8_t> BTreeNode::Key(int index) const {
  return {bytes.data() + offsets[index], keyAreas[index]};
}

std::span<const uint8_t> BTreeNode::Data(int index) const {
  const size_t start = size_t{offsets[index]} + keyAreas[index];
  return {bytes.data() + start, offsets[index + 1] - start};
}

bool OpenBTree(BTree* tree) {
  if (!tree->readFile || tree->compare == nullptr) return false;
  uint8_t header[kMinNodeSize];
  if (tree->fileSize < kMinNodeSize || !tree->readFile(0, header, sizeof header)) return false;
  if (static_cast<int8_t>(header[8]) != kBTreeHeaderNode) return false;
  tree->depth = GetBe16(header + 14);
  tree->rootNode = GetBe32(header + 16);
  tree->nodeSize = GetBe16(header + 32);
  tree->maxKeyLength = GetBe16(header + 34);
  tree->totalNodes = GetBe32(header + 36);
  if (tree->flavor == BTreeFlavor::kHfsPlus) {
    tree->keyCompareType = header[51];
    tree->attributes = GetBe32(header + 52);
  } else {
    tree->keyCompareType = 0;
    tree->attributes = 0;
  }
  static_assert(kHeaderRecordEnd <= kMinNodeSize);
  if (tree->nodeSize < kMinNodeSize || tree->nodeSize > kMaxNodeSize || !std::has_single_bit(tree->nodeSize)) {
    return false;
  }
  tree->nodeSizeLog2 = static_cast<uint32_t>(std::countr_zero(tree->nodeSize));
  if (tree->totalNodes == 0 || tree->depth > kMaxBTreeDepth) return false;
  // A key must leave room for a record and its offset in the smallest node.
  if (tree->maxKeyLength < 6 || tree->maxKeyLength > tree->nodeSize / 2) return false;
  // Nodes past the end of the file cannot exist.
  tree->totalNodes = static_cast<uint32_t>(std::min<uint64_t>(tree->totalNodes, tree->fileSize >> tree->nodeSizeLog2));
  if (tree->depth > 0 && (tree->rootNode == 0 || tree->rootNode >= tree->totalNodes)) return false;
  return true;
}

const BTreeNode* GetBTreeNode(BTree* tree, uint32_t number) {
  if (number >= tree->totalNodes) return nullptr;
  auto& bucket = tree->buckets[BTreeNodeBucket(number)];
  for (const auto& cached : bucket) {
    if (cached->number == number) return cached->failedValidation ? nullptr : cached.get();
  }
  auto node = std::make_unique<BTreeNode>();
  node->number = number;
  node->bytes.assign(tree->nodeSize, 0);
  const uint64_t offset = uint64_t{number} << tree->nodeSizeLog2;
  // An unreadable node is not cached: the read may succeed later (a retried disc read).
  if (!tree->readFile(offset, node->bytes.data(), tree->nodeSize)) return nullptr;
  node->failedValidation = !ValidateNode(*tree, node.get());
  if (node->failedValidation) {
    node->bytes.clear();
    node->bytes.shrink_to_fit();
  }
  bucket.push_back(std::move(node));
  return bucket.back()->failedValidation ? nullptr : bucket.back().get();
}

namespace {

void SetRecord(BTreeIterator* it, const BTreeNode* node, int index) {
  it->node = node;
  it->index = index;
  if (index >= 0 && index < node->recordCount) {
    it->key = node->Key(index);
    it->data = node->Data(index);
  } else {
    it->key = {};
    it->data = {};
  }
}

// Binary search: index of an exact match (*exact true), or of the last record below the key
// (-1 when none).
int SearchNode(const BTree& tree, const BTreeNode& node, std::span<const uint8_t> key, bool* exact) {
  int low = 0;
  int high = static_cast<int>(node.recordCount) - 1;
  *exact = false;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const int order = tree.compare(key, node.Key(middle));
    if (order == 0) {
      *exact = true;
      return middle;
    }
    if (order > 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return high;
}

}  // namespace

BTreeSearch SearchBTree(BTree* tree, std::span<const uint8_t> key, BTreeIterator* it) {
  it->tree = tree;
  it->node = nullptr;
  it->index = -1;
  it->key = {};
  it->data = {};
  if (tree->depth == 0) return BTreeSearch::kNotFound;  // an empty tree
  uint32_t number = tree->rootNode;
  for (uint32_t level = tree->depth; level >= 1; --level) {
    const BTreeNode* node = GetBTreeNode(tree, number);
    if (node == nullptr || node->height != level) return BTreeSearch::kError;
    const bool leaf = node->kind == kBTreeLeafNode;
    if (leaf != (level == 1) || (!leaf && node->kind != kBTreeIndexNode)) return BTreeSearch::kError;
    bool exact = false;
    const int index = SearchNode(*tree, *node, key, &exact);
    SetRecord(it, node, index);
    if (index < 0) return BTreeSearch::kNotFound;
    if (leaf) return exact ? BTreeSearch::kFound : BTreeSearch::kBelow;
    number = GetBe32(node->Data(index).data());
  }
  return BTreeSearch::kError;
}

BTreeStep StepBTreeIterator(BTreeIterator* it, bool forward, std::unordered_set<uint32_t>* visited) {
  if (it->node == nullptr) return BTreeStep::kError;
  const BTreeNode* node = it->node;
  int index = it->index + (forward ? 1 : -1);
  while (index < 0 || index >= node->recordCount) {
    const uint32_t next = forward ? node->forwardLink : node->backwardLink;
    if (next == 0) return BTreeStep::kEnd;
    if (!visited->insert(next).second) return BTreeStep::kLoop;
    node = GetBTreeNode(it->tree, next);
    if (node == nullptr || node->kind != kBTreeLeafNode) return BTreeStep::kError;
    index = forward ? 0 : static_cast<int>(node->recordCount) - 1;
  }
  SetRecord(it, node, index);
  return BTreeStep::kMoved;
}
