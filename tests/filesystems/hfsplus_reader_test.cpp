// The HFS+ and HFSX reader against hybrid images written by xorriso (-hfsplus, Apple partition
// maps of 512- and 2048-byte blocks): the tree must equal 7-Zip's listing of the HFS+ volume and
// every file's bytes the bytes 7-Zip extracts. Damaged copies (leaf chains and folders that loop,
// child links out of place, partition maps that point at themselves, truncation) must give an
// open error or a clean "not HFS+", never a hang or a crash; a catalog fragmented past its
// first eight extents must read whole through the extents overflow file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "filesystems/hfs/hfs_case_tables.h"
#include "filesystems/hfs/hfsplus_reader.h"
#include "hfs_test_support.h"
#include "iso_test_support.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/sevenzip_listing.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::RunTool;

namespace {

struct ListedItem {
  bool folder = false;
  uint64_t size = 0;
};

// 7-Zip's technical listing of the HFS+ volume, by path below the volume folder ("/a/b").
std::map<std::string, ListedItem> SevenZipListing(const fs::path& image) {
  std::map<std::string, ListedItem> items;
  for (const auto& [path, item] : testsupport::SevenZipItems(image.string(), {"-thfs"})) {
    const size_t slash = path.find('/');
    if (slash != std::string::npos) items["/" + path.substr(slash + 1)] = {item.isDir, item.size};
  }
  return items;
}

void MakeSource(const fs::path& root) {
  testsupport::MakeStandardFixtureTree(root);
  fs::create_directories(root / "thousand");
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "entry_" + std::to_string(i) + ".txt";
    testsupport::WriteFileBytes(root / "thousand" / name, testsupport::MakeFileContents(name, i % 7));
  }
  // Decomposed: e + COMBINING ACUTE ACCENT, and a 200-character name.
  testsupport::WriteFileBytes(root / "decomposed_cafe\xcc\x81.txt", "accent");
  testsupport::WriteFileBytes(root / std::string(200, 'n'), "long");
}

fs::path MakeHybrid(const fs::path& dir, const fs::path& source, int apmBlockSize, const std::string& name) {
  const fs::path image = dir / name;
  const auto result = RunTool({"xorriso", "-as", "mkisofs", "-hfsplus", "-apm-block-size", std::to_string(apmBlockSize),
                               "-V", "MACVOL", "-o", image.string(), source.string()});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return image;
}

bool HaveTools() { return testsupport::ToolAvailable("xorriso") && testsupport::ToolAvailable("7z"); }

// Where the HFS+ volume lies in an image, found without the reader: its header is the first
// "H+" (version 4) at byte 1024 of a 512-byte-aligned offset.
struct VolumeGeometry {
  uint64_t start = 0;
  uint32_t blockSize = 0;
};

VolumeGeometry FindVolume(const std::string& bytes) {
  for (uint64_t at = 0; at + 1024 + 512 <= bytes.size(); at += 512) {
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.data() + at + 1024);
    if (h[0] == 'H' && h[1] == '+' && GetBe16(h + 2) == 4) return {at, GetBe32(h + 40)};
  }
  ADD_FAILURE() << "no HFS+ volume header";
  return {};
}

class HfsPlusImages : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "xorriso or 7z is not installed";
    source_ = dir_.path() / "source";
    fs::create_directories(source_);
    MakeSource(source_);
    image_ = MakeHybrid(dir_.path(), source_, GetParam(), "hybrid.iso");
  }

  hfstest::ScopedLoaders loaders_;
  testsupport::TempDir dir_;
  fs::path source_;
  fs::path image_;
};

}  // namespace

TEST_P(HfsPlusImages, TreeAndDataEqualSevenZip) {
  hfstest::MacSettings settings(1);
  int code = -1;
  auto doc = hfstest::OpenMacImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_TRUE(doc);
  ASSERT_NE(doc->hfsPlusVolume, nullptr);
  EXPECT_EQ(doc->hfsPlusVolume->deviceBlockUnits, GetParam() / 512);
  EXPECT_EQ(doc->readOnly, 1);
  EXPECT_EQ(doc->macHybrid, 1);
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"MACVOL");

  const auto listing = SevenZipListing(image_);
  ASSERT_GT(listing.size(), 1000u);
  const auto tree = fstest::CollectTree(doc.get());
  std::vector<std::string> ours;
  for (const auto& [path, entry] : tree) ours.push_back(path);
  std::vector<std::string> theirs;
  for (const auto& [path, item] : listing) theirs.push_back(path);
  EXPECT_EQ(ours, theirs);

  const fs::path extracted = dir_.path() / "7z";
  const auto x = RunTool({"7z", "x", "-thfs", "-y", "-o" + extracted.string(), image_.string()});
  ASSERT_EQ(x.exitCode, 0) << x.errors;
  for (const auto& [path, entry] : tree) {
    const auto it = listing.find(path);
    if (it == listing.end()) continue;
    EXPECT_EQ(entry->IsDirectory(), it->second.folder) << path;
    if (entry->IsDirectory()) continue;
    EXPECT_EQ(entry->size, it->second.size) << path;
    const std::string expected = testsupport::ReadFileBytes(extracted / "MACVOL" / path.substr(1));
    EXPECT_EQ(hfstest::ExtractEntry(doc.get(), entry), expected) << path;
  }
}

TEST_P(HfsPlusImages, HybridShowsIsoTreeUnlessMacFilesAreAsked) {
  hfstest::MacSettings settings(0);
  int code = -1;
  auto doc = hfstest::OpenMacImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc->hfsPlusVolume, nullptr);
  EXPECT_EQ(doc->macHybrid, 1);
  const TreeEntry* file = nullptr;
  for (const auto& [path, entry] : fstest::CollectTree(doc.get())) {
    if (!entry->IsDirectory() && entry->size > 0) file = entry;
  }
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(HfsPlusEntryFork(doc.get(), file), nullptr);  // an ISO 9660 entry
  EXPECT_NE(file->lba, 0u);
}

INSTANTIATE_TEST_SUITE_P(ApmBlockSizes, HfsPlusImages, testing::Values(512, 2048),
                         [](const testing::TestParamInfo<int>& info) { return "Apm" + std::to_string(info.param); });

namespace {

// One image with the thousand-file catalog, patched by each test.
class DamagedHfsPlus : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "xorriso or 7z is not installed";
    source_ = dir_.path() / "source";
    fs::create_directories(source_ / "sub" / "inner");
    testsupport::WriteFileBytes(source_ / "sub" / "inner" / "leaf.txt", "leaf");
    fs::create_directories(source_ / "thousand");
    for (int i = 0; i < 1000; ++i) {
      testsupport::WriteFileBytes(source_ / "thousand" / ("f" + std::to_string(i)), std::to_string(i));
    }
    image_ = MakeHybrid(dir_.path(), source_, 2048, "damaged.iso");
    bytes_ = fstest::ReadFile(image_);
    volume_ = FindVolume(bytes_);
    const uint8_t* header = Header();
    catalogSize_ = GetBe64(header + 272);
    catalogStart_ = GetBe32(header + 272 + 16);
    ASSERT_EQ(GetBe32(header + 272 + 20) * uint64_t{volume_.blockSize}, catalogSize_) << "catalog in one extent";
    nodeSize_ = GetBe16(CatalogNode(0) + 32);
  }

  const uint8_t* Header() const { return reinterpret_cast<const uint8_t*>(bytes_.data() + volume_.start + 1024); }
  uint64_t CatalogOffset(uint32_t node) const {
    return volume_.start + uint64_t{catalogStart_} * volume_.blockSize + uint64_t{node} * nodeSize_;
  }
  const uint8_t* CatalogNode(uint32_t node) const {
    return reinterpret_cast<const uint8_t*>(bytes_.data() + CatalogOffset(node));
  }
  // The leaf nodes in chain order, from the header's first leaf.
  std::vector<uint32_t> Leaves() const {
    std::vector<uint32_t> leaves;
    for (uint32_t n = GetBe32(CatalogNode(0) + 14 + 10); n != 0 && leaves.size() < 1000;
         n = GetBe32(CatalogNode(n))) {
      leaves.push_back(n);
    }
    return leaves;
  }
  void Patch(uint64_t offset, std::vector<uint8_t> patch) {
    fstest::PatchFile(image_, offset, patch);
    std::memcpy(bytes_.data() + offset, patch.data(), patch.size());
  }
  static std::vector<uint8_t> Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

  int Open() {
    int code = -1;
    auto doc = hfstest::OpenMacImage(image_, &code);
    return code;
  }

  hfstest::MacSettings settings_{1};
  hfstest::ScopedLoaders loaders_;
  testsupport::TempDir dir_;
  fs::path source_;
  fs::path image_;
  std::string bytes_;
  VolumeGeometry volume_;
  uint64_t catalogSize_ = 0;
  uint32_t catalogStart_ = 0;
  uint32_t nodeSize_ = 0;
};

}  // namespace

TEST_F(DamagedHfsPlus, UndamagedImageOpensWithTheWholeFolder) {
  int code = -1;
  auto doc = hfstest::OpenMacImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  const auto tree = fstest::CollectTree(doc.get());
  EXPECT_EQ(tree.size(), 1004u);  // sub, sub/inner, leaf.txt, thousand and its 1,000 files
  ASSERT_GE(Leaves().size(), 3u) << "the catalog must span several leaf nodes";
}

TEST_F(DamagedHfsPlus, LeafChainThatComesBackIsALoop) {
  const auto leaves = Leaves();
  ASSERT_GE(leaves.size(), 3u);
  Patch(CatalogOffset(leaves[2]), Be32(leaves[1]));  // the third leaf links back to the second
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
  Patch(CatalogOffset(leaves[2]), Be32(leaves[2]));  // ... or to itself
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
}

TEST_F(DamagedHfsPlus, FolderInsideItselfIsALoop) {
  // Give the folder record "sub" the root's id: its listing would start over at the root.
  for (uint32_t leaf : Leaves()) {
    const uint8_t* node = CatalogNode(leaf);
    const uint16_t count = GetBe16(node + 10);
    for (uint16_t i = 0; i < count; ++i) {
      const uint16_t at = GetBe16(node + nodeSize_ - 2 * (i + 1));
      const uint8_t* key = node + at;
      if (GetBe32(key + 2) != 2 || GetBe16(key + 6) != 3 || GetBe16(key + 8) != 's') continue;
      const uint8_t* data = key + GetBe16(key) + 2;
      ASSERT_EQ(GetBe16(data), 1) << "a folder record";
      Patch(CatalogOffset(leaf) + (data - node) + 8, Be32(2));
      EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
      return;
    }
  }
  FAIL() << "folder record of sub not found";
}

TEST_F(DamagedHfsPlus, ChildLinkOutOfPlaceFailsTheSearch) {
  const uint32_t root = GetBe32(CatalogNode(0) + 16);
  const uint8_t* node = CatalogNode(root);
  ASSERT_EQ(static_cast<int8_t>(node[8]), 0) << "an index root";
  const uint16_t at = GetBe16(node + nodeSize_ - 2);
  const uint16_t keyLength = GetBe16(node + at);
  Patch(CatalogOffset(root) + at + keyLength + 2, Be32(root));  // the first child is the root itself
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
}

TEST_F(DamagedHfsPlus, BadRecordOffsetsFailValidation) {
  const auto leaves = Leaves();
  const uint16_t count = GetBe16(CatalogNode(leaves[0]) + 10);
  for (const std::vector<uint8_t>& offset : {std::vector<uint8_t>{0xFF, 0xFE}, std::vector<uint8_t>{0, 15}}) {
    Patch(CatalogOffset(leaves[0]) + nodeSize_ - 2 * (count / 2 + 1), offset);
    EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
  }
}

TEST_F(DamagedHfsPlus, TruncatedCopiesNeverCrash) {
  // Cut inside the catalog and inside the partition map: the open fails or falls back to the
  // ISO 9660 tree, but always ends.
  for (uint64_t size : {CatalogOffset(1) + 100, CatalogOffset(3), uint64_t{4096}, uint64_t{2000}}) {
    fs::resize_file(image_, size);
    const int code = Open();
    EXPECT_TRUE(code == OPEN_OK || code == OPEN_UNRECOGNISED || code == OPEN_TREE_UNREADABLE) << size << " " << code;
  }
}

TEST_F(DamagedHfsPlus, PartitionMapEntriesAtBlockZeroAreNotFollowed) {
  // Every partition entry points at block 0, where the map itself lies: no HFS+ volume, and the
  // probe ends (the ISO 9660 tree opens).
  for (uint64_t block = 1; block < 8; ++block) {
    const auto* entry = reinterpret_cast<const uint8_t*>(bytes_.data() + block * 2048);
    if (entry[0] != 'P' || entry[1] != 'M') break;
    Patch(block * 2048 + 8, Be32(0));
  }
  int code = -1;
  auto doc = hfstest::OpenMacImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_EQ(doc->hfsPlusVolume, nullptr);
}

TEST_F(DamagedHfsPlus, CatalogFragmentedPastEightExtentsReadsThroughTheOverflowFile) {
  // Rewrite the catalog's one extent as eight one-block extents plus an overflow record for the
  // rest, kept in a leaf node appended to the extents overflow file.
  ASSERT_EQ(volume_.blockSize, 2048u);
  const uint8_t* header = Header();
  const uint32_t catalogBlocks = GetBe32(header + 272 + 20);
  ASSERT_GT(catalogBlocks, 9u);
  const uint32_t extentsStart = GetBe32(header + 192 + 16);
  const uint64_t extentsHeader = volume_.start + uint64_t{extentsStart} * 2048;
  ASSERT_EQ(GetBe16(reinterpret_cast<const uint8_t*>(bytes_.data() + extentsHeader) + 32), 2048) << "node size";
  const uint64_t newBlockOffset = (bytes_.size() + 2047) / 2048 * 2048;
  const uint32_t newBlock = static_cast<uint32_t>((newBlockOffset - volume_.start) / 2048);
  // The volume grows by that block, given out in its allocation bitmap, as a volume that holds it would.
  const uint64_t bitmapNeeded = newBlock / 8u + 1;
  ASSERT_GE(uint64_t{GetBe32(header + 112 + 12)} * 2048, bitmapNeeded) << "the bitmap's blocks cover the new block";
  const uint64_t bitmapSize = std::max<uint64_t>(GetBe64(header + 112), bitmapNeeded);
  const uint64_t bitmapByte = volume_.start + uint64_t{GetBe32(header + 112 + 16)} * 2048 + newBlock / 8;
  const uint8_t bitmapBits = static_cast<uint8_t>(bytes_[bitmapByte] | (0x80 >> (newBlock % 8)));

  std::vector<uint8_t> leaf(2048, 0);
  leaf[8] = 0xFF;  // leaf
  leaf[9] = 1;
  PutBe16(leaf.data() + 10, 1);
  PutBe16(leaf.data() + 14, 10);             // key length
  PutBe32(leaf.data() + 18, 4);              // the catalog file, data fork
  PutBe32(leaf.data() + 22, 8);              // from fork block 8
  PutBe32(leaf.data() + 26, catalogStart_ + 8);
  PutBe32(leaf.data() + 30, catalogBlocks - 8);
  PutBe16(leaf.data() + 2046, 14);
  PutBe16(leaf.data() + 2044, 14 + 12 + 64);
  std::vector<uint8_t> padded(newBlockOffset - bytes_.size(), 0);
  padded.insert(padded.end(), leaf.begin(), leaf.end());
  Patch(bytes_.size(), padded);

  Patch(volume_.start + 1024 + 44, Be32(newBlock + 1));  // total blocks
  Patch(volume_.start + 1024 + 112, Be32(static_cast<uint32_t>(bitmapSize >> 32)));
  Patch(volume_.start + 1024 + 116, Be32(static_cast<uint32_t>(bitmapSize)));
  Patch(bitmapByte, {bitmapBits});
  Patch(extentsHeader + 14, {0, 1});         // depth 1
  Patch(extentsHeader + 16, Be32(1));        // root node 1
  Patch(extentsHeader + 20, Be32(1));        // one leaf record
  Patch(extentsHeader + 24, Be32(1));        // first and last leaf
  Patch(extentsHeader + 28, Be32(1));
  Patch(extentsHeader + 36, Be32(2));        // two nodes
  const uint64_t extentsFork = volume_.start + 1024 + 192;
  Patch(extentsFork, {0, 0, 0, 0, 0, 0, 0x10, 0});  // 4,096 bytes
  Patch(extentsFork + 12, Be32(2));
  Patch(extentsFork + 24, Be32(newBlock));
  Patch(extentsFork + 28, Be32(1));
  const uint64_t catalogFork = volume_.start + 1024 + 272;
  for (uint32_t i = 0; i < 8; ++i) {
    Patch(catalogFork + 16 + 8 * i, Be32(catalogStart_ + i));
    Patch(catalogFork + 20 + 8 * i, Be32(1));
  }

  int code = -1;
  auto doc = hfstest::OpenMacImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc->hfsPlusVolume, nullptr);
  const auto tree = fstest::CollectTree(doc.get());
  EXPECT_EQ(tree.size(), 1004u);
  const auto it = tree.find("/thousand/f999");
  ASSERT_NE(it, tree.end());
  EXPECT_EQ(hfstest::ExtractEntry(doc.get(), it->second), "999");
}

// A file whose extent runs past the volume's end, or onto a block the allocation bitmap gives
// out as free, is damage said with its reason rather than a failed read, and the file beside
// it still reads.
TEST_F(DamagedHfsPlus, AnExtentPastTheVolumeOrOnAFreeBlockIsDamageWithItsReason) {
  // leaf.txt's catalog record follows its key (length, parent, name in UTF-16); the data fork's
  // first extent lies 104 bytes into the record.
  std::string key = {0, 8};
  for (const char c : std::string("leaf.txt")) key += std::string{0, c};
  const size_t name = bytes_.find(key);
  ASSERT_NE(name, std::string::npos);
  const auto* keyStart = reinterpret_cast<const uint8_t*>(bytes_.data() + name - 6);
  const uint64_t record = name - 6 + 2 + GetBe16(keyStart);
  ASSERT_EQ(GetBe16(reinterpret_cast<const uint8_t*>(bytes_.data() + record)), 2) << "a file record";
  const uint64_t extent = record + 88 + 16;
  const uint32_t block = GetBe32(reinterpret_cast<const uint8_t*>(bytes_.data() + extent));
  const uint32_t volumeBlocks = GetBe32(Header() + 44);
  const uint32_t bitmapStart = GetBe32(Header() + 112 + 16);
  const uint64_t bitmapByte = volume_.start + uint64_t{bitmapStart} * volume_.blockSize + block / 8;
  const uint8_t bits = static_cast<uint8_t>(bytes_[bitmapByte]);
  ASSERT_NE(bits & (0x80 >> (block % 8)), 0) << "the file's block is in use";

  const std::string original = bytes_;
  const struct {
    const char* what;
    std::function<void()> damage;
    std::string reason;
  } cases[] = {
      {"past the end", [&] { Patch(extent, Be32(volumeBlocks)); }, "lies past the end of the volume"},
      {"free block", [&] { Patch(bitmapByte, {static_cast<uint8_t>(bits & ~(0x80 >> (block % 8)))}); },
       "marked free in the volume's allocation bitmap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bytes_ = original;
    testsupport::WriteFileBytes(image_, original);
    c.damage();
    int code = -1;
    auto doc = hfstest::OpenMacImage(image_, &code);
    ASSERT_EQ(code, OPEN_OK);
    const auto tree = fstest::CollectTree(doc.get());
    ASSERT_EQ(tree.count("/sub/inner/leaf.txt"), 1u);
    std::array<uint8_t, 4> out{};
    SetLastErrorText(nullptr);
    EXPECT_EQ(ReadEntryData(doc.get(), const_cast<TreeEntry*>(tree.at("/sub/inner/leaf.txt")), kNoFile, out, 0),
              EntryRead::kDamaged);
    EXPECT_NE(platform::Utf16ToUtf8(GetLastErrorText()).find(c.reason), std::string::npos);
    EXPECT_EQ(hfstest::ExtractEntry(doc.get(), tree.at("/thousand/f7")), "7");
  }
}

TEST_F(DamagedHfsPlus, VolumeEmbeddedInAnHfsWrapperOpens) {
  // A classic HFS wrapper whose master directory block names an embedded HFS+ volume 64
  // sectors in: 16 sectors before allocation block 0, then 48 blocks of 512 bytes.
  std::string image(64 * 512, '\0');
  auto* mdb = reinterpret_cast<uint8_t*>(image.data() + 1024);
  mdb[0] = 'B';
  mdb[1] = 'D';
  PutBe16(mdb + 10, (1u << 15) | (1u << 9));  // software lock, spared blocks
  PutBe32(mdb + 20, 512);
  PutBe16(mdb + 28, 16);
  mdb[124] = 'H';
  mdb[125] = '+';
  PutBe16(mdb + 126, 48);
  PutBe16(mdb + 128, 2000);
  image += bytes_.substr(volume_.start);
  const fs::path wrapped = dir_.path() / "wrapped.img";
  testsupport::WriteFileBytes(wrapped, image);
  int code = -1;
  auto doc = hfstest::OpenMacImage(wrapped, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc->hfsPlusVolume, nullptr);
  EXPECT_EQ(doc->hfsPlusVolume->volumeStart, 64u * 512);
  const auto tree = fstest::CollectTree(doc.get());
  EXPECT_EQ(tree.size(), 1004u);
  EXPECT_EQ(hfstest::ExtractEntry(doc.get(), tree.at("/sub/inner/leaf.txt")), "leaf");
  // Without the wrapper's lock and spared-blocks bits it is not an HFS+ volume.
  PutBe16(reinterpret_cast<uint8_t*>(image.data()) + 1024 + 10, 0);
  testsupport::WriteFileBytes(wrapped, image);
  doc = hfstest::OpenMacImage(wrapped, &code);
  EXPECT_TRUE(doc == nullptr || doc->hfsPlusVolume == nullptr);
}

TEST_F(DamagedHfsPlus, HfsxWithBinaryOrderOpens) {
  Patch(volume_.start + 1024, {'H', 'X'});
  Patch(volume_.start + 1024 + 2, {0, 5});
  Patch(CatalogOffset(0) + 51, {0xBC});
  int code = -1;
  auto doc = hfstest::OpenMacImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc->hfsPlusVolume, nullptr);
  EXPECT_TRUE(doc->hfsPlusVolume->isHfsx);
  EXPECT_EQ(doc->hfsPlusVolume->catalog.compare, &CompareHfsxCatalogKeys);
  EXPECT_EQ(fstest::CollectTree(doc.get()).size(), 1004u);
  // Another compare type keeps case folding.
  Patch(CatalogOffset(0) + 51, {0xCF});
  doc = hfstest::OpenMacImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_EQ(doc->hfsPlusVolume->catalog.compare, &CompareHfsPlusCatalogKeys);
}

TEST(HfsPlusNames, CaseFoldingOrderOfTheVolumeFormat) {
  struct Case {
    std::u16string a;
    std::u16string b;
    int order;
  };
  const Case cases[] = {
      {u"abc", u"ABC", 0},
      {u"a\u200Db", u"ab", 0},                 // ignorable joiner
      {u"ab", u"abc", -1},
      {u"\u00C6", u"\u00E6", 0},                // Æ folds, precomposed À does not
      {u"\u00C0", u"\u00E0", -1},
      {u"\u0391", u"\u03B1", 0},                // Greek
      {u"\u0410", u"\u0430", 0},                // Cyrillic
      {u"\uFF21", u"\uFF41", 0},                // full-width
      {u"a", std::u16string(1, u'\0'), -1},     // U+0000 sorts after everything
      {u"Z", u"a", 1},                          // z after a once folded (binary would say less)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareHfsPlusNames(c.a, c.b), c.order) << platform::Utf16ToUtf8(c.a);
    EXPECT_EQ(CompareHfsPlusNames(c.b, c.a), -c.order) << platform::Utf16ToUtf8(c.a);
  }
  EXPECT_EQ(CompareHfsxNames(u"Z", u"a"), -1);
  EXPECT_EQ(CompareHfsxNames(u"ab", u"abc"), -1);
  EXPECT_EQ(HfsPlusCaseFoldTable().size(), 2816u);
  EXPECT_EQ(HfsPlusCaseFoldTable()[0x21], 0x0800);  // page of U+21xx (Roman numerals)
}

TEST_F(DamagedHfsPlus, RandomlyCorruptedCatalogsEndCleanly) {
  // Bytes scattered over the catalog's header, index and leaf nodes: whatever they hit, the
  // open ends with a tree, an open error or the ISO 9660 fallback.
  std::mt19937 random(12345);
  const std::string original = bytes_;
  for (int round = 0; round < 40; ++round) {
    testsupport::WriteFileBytes(image_, original);
    bytes_ = original;
    for (int hit = 0; hit < 8; ++hit) {
      const uint64_t at = CatalogOffset(0) + random() % std::min<uint64_t>(catalogSize_, 8 * nodeSize_);
      Patch(at, {static_cast<uint8_t>(random())});
    }
    const int code = Open();
    EXPECT_TRUE(code == OPEN_OK || code == OPEN_TREE_UNREADABLE || code == OPEN_UNRECOGNISED) << code;
  }
}
