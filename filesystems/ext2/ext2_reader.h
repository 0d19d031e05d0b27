// The ext2 and ext3 reader: opens the file system on a partition of a disk image (also inside a
// Linux LVM partition, or a bare file-system image at partition start 0), loads the whole tree
// into the document and writes a file's data to the extractor's output. The ext3 journal is not
// replayed; the file system is read as ext2. File systems that use ext4's incompatible features
// (extents, 64-bit block numbers, flexible groups, inline data ...) are refused with a message.
// It never writes. All reads go through ReadDiskSectors.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/entry_data.h"
#include "platform/file_io.h"

struct ImageDocument;
struct TreeEntry;
struct ProgressCallbacks;

// One block and the number of the block it holds (-1 none).
struct Ext2CachedBlock {
  std::vector<uint8_t> bytes;
  int64_t number = -1;
};

struct Ext2Volume {
  ImageDocument* doc = nullptr;
  uint64_t startSector = 0;       // first 512-byte disk sector of the file system
  std::array<uint8_t, 1024> superblock{};
  uint32_t blockSize = 0;
  uint32_t addressBits = 0;       // log2(block numbers per indirect block)
  uint32_t blocksCount = 0;
  uint32_t firstDataBlock = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t inodesCount = 0;
  uint32_t inodesPerGroup = 0;
  uint32_t firstInode = 0;
  uint32_t inodeSize = 0;
  uint32_t groupCount = 0;
  uint32_t descriptorsPerBlock = 0;
  std::vector<uint8_t> groupDescriptors;
  Ext2CachedBlock inodeTableBlock;
  // The last block read at each level of the indirect, double and triple indirect maps.
  std::array<std::array<Ext2CachedBlock, 3>, 3> mapBlocks;
  // Held by entry reads, which use the caches above and may come from several threads.
  std::mutex readLock;
};

// The fields of an inode the reader uses.
struct Ext2Inode {
  uint16_t mode = 0;
  uint64_t size = 0;              // with the high 32 bits for regular files
  uint32_t modificationTime = 0;
  uint16_t linksCount = 0;
  uint32_t sectorCount = 0;       // i_blocks: 512-byte units held, extended-attribute block included
  uint32_t flags = 0;
  uint32_t fileAcl = 0;
  std::array<uint32_t, 15> block{};
  std::array<uint8_t, 60> blockBytes{};  // the block array as bytes (a fast symbolic link's target)
};

inline constexpr uint16_t kExt2TypeMask = 0xF000;
inline constexpr uint16_t kExt2TypeDirectory = 0x4000;
inline constexpr uint16_t kExt2TypeRegular = 0x8000;
inline constexpr uint16_t kExt2TypeSymlink = 0xA000;

// Entry types kept in TreeEntry::readerValue (the directory-entry file types).
inline constexpr int kExt2EntryRegular = 1;
inline constexpr int kExt2EntryDirectory = 2;
inline constexpr int kExt2EntrySymlink = 7;

// Folder levels below the root; deeper is a damaged file system.
inline constexpr int kMaxExt2DirectoryDepth = 1000;
// A directory larger than this is taken for damage.
inline constexpr uint64_t kMaxExt2DirectoryBytes = uint64_t{64} << 20;
// The longest symbolic link target read (the kernel's own limit is one page).
inline constexpr uint64_t kMaxExt2LinkTarget = 4096;

// 1 when the partition holds ext2/ext3 and its tree was loaded (the document then owns the
// volume; its label becomes "/"), else 0 with nothing kept. An ext2 superblock whose features
// this reader cannot read is refused with a message to the user and -1.
int OpenExt2Volume(ImageDocument* doc);
// The entry reader of ext2/ext3 documents (core/entry_data.h): a range of a regular file's data
// (holes as zeros), or of a symbolic link's target text.
EntryRead ReadExt2Entry(ImageDocument* doc, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out);
void FreeExt2Volume(Ext2Volume* volume);
// Registers the reader with the partition opener and the document's state release; after the
// FAT and NTFS readers.
void RegisterExt2Reader();

// ---- used by the tree loader and the tests ----

// The text shown when a file system uses incompatible features; empty when it uses none.
std::u16string DescribeUnsupportedExt2Features(uint32_t incompatibleFeatures);
std::optional<Ext2Inode> ReadExt2Inode(Ext2Volume* volume, uint32_t number);
// The physical block of logical block `index` of the inode: 0 for a hole; nothing when a map
// block cannot be read or names a block outside the file system.
std::optional<uint32_t> MapExt2Block(Ext2Volume* volume, const Ext2Inode& inode, uint64_t index);
// Reads whole blocks from `block` on; false when they cannot all be read.
bool ReadExt2Blocks(Ext2Volume* volume, uint32_t block, uint8_t* buffer, uint32_t count);
// The first `bytes` bytes of the inode's data (holes as zeros); nothing on a failed read.
std::optional<std::vector<uint8_t>> ReadExt2Data(Ext2Volume* volume, const Ext2Inode& inode, uint64_t bytes);
// The target text of a symbolic link inode; nothing when it cannot be read.
std::optional<std::string> ReadExt2LinkTarget(Ext2Volume* volume, const Ext2Inode& inode);
// Loads the tree under the document's root folder from the root directory (inode 2).
bool LoadExt2Tree(Ext2Volume* volume);
