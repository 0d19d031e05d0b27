// The UDF reader against images of outside tools: genisoimage -udf bridge images (the UDF tree
// is used, the ISO 9660 label kept; tree and bytes equal 7-Zip's UDF listing and extraction) and
// mkudffs volumes of revisions 1.02 to 2.01 on a disk layout and CD-R and BD-R (2.50) layouts
// with a VAT (labels equal udfinfo's). Crafted damage (a directory that names its ancestor, an
// allocation extent that continues into itself, more than 16 partition maps, a descriptor
// pointer back to its own extent) ends in bounded time with an open error or "not UDF".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "filesystems/iso9660/identical_files.h"
#include "filesystems/udf/udf_descriptors.h"
#include "filesystems/udf/udf_partition_maps.h"
#include "filesystems/udf/udf_reader.h"
#include "hfs_test_support.h"
#include "iso_test_support.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/sevenzip_listing.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::RunTool;

namespace {

fstest::DocumentPtr OpenUdfImage(const fs::path& image, int* code) {
  RegisterFileSystemLoader(UdfFileSystemLoader());
  return fstest::OpenImage(image, code);
}

// The entry's bytes through the reader every user path takes.
std::string ReadUdfEntry(ImageDocument* doc, const TreeEntry* entry) {
  std::string bytes(entry->size, '\0');
  const auto out = std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  return ReadEntryData(doc, const_cast<TreeEntry*>(entry), kNoFile, out, 0) == EntryRead::kOk ? bytes : "<failed read>";
}

// 7-Zip's UDF listing: path -> folder flag.
std::map<std::string, bool> SevenZipUdfListing(const fs::path& image) {
  std::map<std::string, bool> items;
  for (const auto& [path, item] : testsupport::SevenZipItems(image.string(), {"-tudf"})) items["/" + path] = item.isDir;
  return items;
}

class UdfBridge : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::ToolAvailable("genisoimage") || !testsupport::ToolAvailable("7z")) {
      GTEST_SKIP() << "genisoimage or 7z is not installed";
    }
    source_ = dir_.path() / "source";
    fs::create_directories(source_ / "nested" / "deeper");
    fs::create_directories(source_ / "empty folder");
    fs::create_directories(source_ / "many");
    auto file = [&](const std::string& rel, size_t size) {
      testsupport::WriteFileBytes(source_ / rel, testsupport::MakeFileContents(rel, size));
    };
    file("nested/deeper/deep.bin", 70000);
    file("nested/top.txt", 100);
    file("empty.bin", 0);
    file("one.bin", 1);
    file("caf\xc3\xa9.txt", 12);
    for (int i = 0; i < 150; ++i) file("many/a fairly long file name number " + std::to_string(i), i * 7);
    image_ = dir_.path() / "bridge.iso";
    const auto result = RunTool({"genisoimage", "-quiet", "-udf", "-R", "-J", "-input-charset", "utf-8", "-V",
                                 "BRIDGEVOL", "-o", image_.string(), source_.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
  }

  hfstest::ScopedLoaders loaders_;
  testsupport::TempDir dir_;
  fs::path source_;
  fs::path image_;
};

}  // namespace

TEST_F(UdfBridge, UdfTreeAndDataEqualSevenZipAndTheIsoLabelStays) {
  int code = -1;
  auto doc = OpenUdfImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_EQ(doc->udfEnabled, 1);
  ASSERT_NE(doc->udfVolume, nullptr);
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"BRIDGEVOL");

  const auto listing = SevenZipUdfListing(image_);
  ASSERT_GT(listing.size(), 150u);
  const auto tree = fstest::CollectTree(doc.get());
  std::vector<std::string> ours;
  for (const auto& [path, entry] : tree) ours.push_back(path);
  std::vector<std::string> theirs;
  for (const auto& [path, folder] : listing) theirs.push_back(path);
  EXPECT_EQ(ours, theirs);
  for (const auto& [path, entry] : tree) {
    const auto it = listing.find(path);
    if (it == listing.end()) continue;
    EXPECT_EQ(entry->IsDirectory(), it->second) << path;
    if (entry->IsDirectory()) continue;
    EXPECT_TRUE(ReadUdfEntry(doc.get(), entry) == testsupport::ReadFileBytes(source_ / path.substr(1))) << path;
  }
  // From the middle, through the end: 70,000 bytes are 35 sectors, the last one partial.
  auto* deep = const_cast<TreeEntry*>(tree.at("/nested/deeper/deep.bin"));
  ASSERT_NE(deep->udfExtents, nullptr);
  const std::string source = testsupport::ReadFileBytes(source_ / "nested/deeper/deep.bin");
  std::string part(70000 - 32 * 2048, '\x55');
  auto bytes = [](std::string& s) { return std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(ReadEntryData(doc.get(), deep, kNoFile, bytes(part), 32 * 2048), EntryRead::kOk);
  EXPECT_TRUE(part == source.substr(32 * 2048));
  // A read past the data's end is refused whole.
  std::string beyond(2048, '\0');
  EXPECT_EQ(ReadEntryData(doc.get(), deep, kNoFile, bytes(beyond), 69000), EntryRead::kOutOfRange);
  // The shared entry reader, at an unaligned range, and up to the last byte of a partial sector.
  std::string slice(5000, '\0');
  EXPECT_EQ(ReadEntryData(doc.get(), deep, kNoFile, bytes(slice), 3001), EntryRead::kOk);
  EXPECT_TRUE(slice == source.substr(3001, 5000));
  std::string tail(100, '\0');
  EXPECT_EQ(ReadEntryData(doc.get(), deep, kNoFile, bytes(tail), 70000 - 100), EntryRead::kOk);
  EXPECT_TRUE(tail == source.substr(70000 - 100));
}

namespace {

struct MkudffsCase {
  const char* name;
  std::vector<std::string> options;
  bool trimToWrittenSectors;  // a CD-R image ends at its last written sector (the VAT)
  uint16_t expectedKind;      // of one of the partition maps
};

class MkudffsVolumes : public testing::TestWithParam<MkudffsCase> {
 protected:
  hfstest::ScopedLoaders loaders_;
  testsupport::TempDir dir_;
};

}  // namespace

TEST_P(MkudffsVolumes, LabelEqualsUdfinfoAndTheVolumeOpens) {
  if (!testsupport::ToolAvailable("mkudffs") || !testsupport::ToolAvailable("udfinfo")) {
    GTEST_SKIP() << "udftools are not installed";
  }
  const MkudffsCase& c = GetParam();
  const fs::path image = dir_.path() / "udf.img";
  testsupport::WriteFileBytes(image, std::string(30 << 20, '\0'));
  std::vector<std::string> argv{"mkudffs"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back("--label=Label " + std::string(c.name));
  argv.push_back(image.string());
  const auto made = RunTool(argv);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  if (c.trimToWrittenSectors) {
    const std::string bytes = testsupport::ReadFileBytes(image);
    size_t end = bytes.size();
    auto zeroSector = [&](size_t stop) {
      return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(stop - 2048),
                         bytes.begin() + static_cast<std::ptrdiff_t>(stop), [](char c) { return c == 0; });
    };
    while (end >= 2048 && zeroSector(end)) end -= 2048;
    fs::resize_file(image, end);
  }
  const auto info = RunTool({"udfinfo", image.string()});
  const size_t label = info.output.find("\nlabel=");
  ASSERT_NE(label, std::string::npos) << info.output;
  const std::string expected = info.output.substr(label + 7, info.output.find('\n', label + 7) - label - 7);

  int code = -1;
  auto doc = OpenUdfImage(image, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_EQ(doc->udfEnabled, 1);
  EXPECT_EQ(platform::Utf16ToUtf8(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL)), expected);
  ASSERT_GT(doc->udfVolume->mapCount, 0);
  bool expectedKindFound = false;
  for (int i = 0; i < doc->udfVolume->mapCount; ++i) {
    const UdfPartitionMap& map = doc->udfVolume->maps[i];
    expectedKindFound |= map.kind == c.expectedKind;
    if (map.translates) {
      EXPECT_GT(map.vatEntryCount, 0u) << "the VAT was found";
    }
    if (map.kind == UDF_MAP_METADATA) {
      EXPECT_FALSE(doc->udfVolume->metadataExtents.empty());
    }
  }
  EXPECT_TRUE(expectedKindFound);
  EXPECT_EQ(doc->rootFolder->firstEntry, nullptr);  // mkudffs leaves the root empty
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, MkudffsVolumes,
    testing::Values(MkudffsCase{"r102", {"--media-type=hd", "--udfrev=0x0102", "--blocksize=2048"}, false, UDF_MAP_PHYSICAL},
                    MkudffsCase{"r150", {"--media-type=hd", "--udfrev=0x0150", "--blocksize=2048"}, false, UDF_MAP_PHYSICAL},
                    MkudffsCase{"r201", {"--media-type=hd", "--udfrev=0x0201", "--blocksize=2048"}, false, UDF_MAP_PHYSICAL},
                    MkudffsCase{"r250bdr", {"--media-type=bdr", "--udfrev=0x0250"}, true, UDF_MAP_VIRTUAL_200},
                    MkudffsCase{"cdr", {"--media-type=cdr", "--udfrev=0x0201"}, true, UDF_MAP_VIRTUAL_200}),
    [](const testing::TestParamInfo<MkudffsCase>& info) { return std::string(info.param.name); });

namespace {

// A bridge image patched by each test, through the reader's own view of where things are.
class DamagedUdf : public UdfBridge {
 protected:
  void Patch(uint64_t offset, const std::vector<uint8_t>& bytes) { fstest::PatchFile(image_, offset, bytes); }
  // Rewrites a descriptor's tag checksum (and its CRC over crcLength bytes) after a change.
  void Retag(uint64_t sector) {
    std::string bytes = fstest::ReadFile(image_).substr(sector * 2048, 2048);
    auto* d = reinterpret_cast<uint8_t*>(bytes.data());
    const uint16_t crcLength = GetLe16(d + 10);
    if (16u + crcLength <= 2048) PutLe16(d + 8, UdfCrc(d + 16, crcLength));
    d[4] = UdfTagChecksum(d);
    Patch(sector * 2048, std::vector<uint8_t>(d, d + 16));
  }
  int Open() {
    int code = -1;
    auto doc = OpenUdfImage(image_, &code);
    return code;
  }
};

}  // namespace

TEST_F(DamagedUdf, DirectoryNamingItsAncestorIsALoop) {
  int code = -1;
  auto doc = OpenUdfImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  // Find the file identifier of "deeper" inside "nested" and point its ICB at the root's.
  const auto tree = fstest::CollectTree(doc.get());
  const TreeEntry* nested = tree.at("/nested");
  ASSERT_NE(nested->udfExtents, nullptr);
  const uint32_t rootBlock = doc->udfVolume->rootBlock;
  const int64_t sector = MapUdfBlock(doc->udfVolume, nested->udfExtents->extents[0].block,
                                     nested->udfExtents->extents[0].partition, 0);
  doc.reset();
  std::string data = fstest::ReadFile(image_).substr(static_cast<size_t>(sector) * 2048, 2048);
  const size_t name = data.find("deeper");
  ASSERT_NE(name, std::string::npos);
  // The descriptor starts 38 + implementation use bytes + 1 (compression id) before the name.
  size_t fid = std::string::npos;
  for (size_t at = 0; at + 38 < name; at += 4) {
    const auto* d = reinterpret_cast<const uint8_t*>(data.data() + at);
    if (GetLe16(d) == UDF_TAG_FILE_IDENTIFIER && at + 38 + GetLe16(d + 36) + 1 == name) fid = at;
  }
  ASSERT_NE(fid, std::string::npos);
  auto* d = reinterpret_cast<uint8_t*>(data.data() + fid);
  PutLe32(d + 24, rootBlock);
  const size_t size = (38 + GetLe16(d + 36) + d[19] + 3) & ~size_t{3};
  PutLe16(d + 8, UdfCrc(d + 16, size - 16));
  d[4] = UdfTagChecksum(d);
  Patch(static_cast<uint64_t>(sector) * 2048 + fid, std::vector<uint8_t>(d, d + size));
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
}

TEST_F(DamagedUdf, SeventeenPartitionMapsAreNotUdf) {
  int code = -1;
  auto doc = OpenUdfImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  doc.reset();
  // The logical volume descriptor: the first sector after 256's main sequence with tag 6.
  const std::string bytes = fstest::ReadFile(image_);
  const auto* anchor = reinterpret_cast<const uint8_t*>(bytes.data() + 256 * 2048);
  const uint32_t first = GetLe32(anchor + 20);
  uint64_t lvd = 0;
  for (uint32_t s = first; s < first + 16; ++s) {
    if (GetLe16(reinterpret_cast<const uint8_t*>(bytes.data() + uint64_t{s} * 2048)) == UDF_TAG_LOGICAL_VOLUME) lvd = s;
  }
  ASSERT_NE(lvd, 0u);
  std::vector<uint8_t> count(4);
  PutLe32(count.data(), 17);
  Patch(lvd * 2048 + 268, count);
  Retag(lvd);
  doc = OpenUdfImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);  // the ISO 9660 tree of the bridge
  EXPECT_EQ(doc->udfEnabled, 0);
  EXPECT_EQ(doc->udfVolume, nullptr);
}

TEST_F(DamagedUdf, SequencePointerBackToItsOwnExtentEnds) {
  // Replace the terminating descriptor of the main sequence by a pointer to the sequence itself.
  const std::string bytes = fstest::ReadFile(image_);
  const auto* anchor = reinterpret_cast<const uint8_t*>(bytes.data() + 256 * 2048);
  const uint32_t first = GetLe32(anchor + 20);
  const uint32_t length = GetLe32(anchor + 16);
  uint64_t terminator = 0;
  for (uint32_t s = first; s < first + length / 2048; ++s) {
    if (GetLe16(reinterpret_cast<const uint8_t*>(bytes.data() + uint64_t{s} * 2048)) == UDF_TAG_TERMINATING) {
      terminator = s;
      break;
    }
  }
  ASSERT_NE(terminator, 0u);
  std::vector<uint8_t> pointer(512, 0);
  PutLe16(pointer.data(), UDF_TAG_VOLUME_POINTER);
  PutLe16(pointer.data() + 2, 2);
  PutLe32(pointer.data() + 12, static_cast<uint32_t>(terminator));
  PutLe16(pointer.data() + 10, 512 - 16);
  PutLe32(pointer.data() + 16, 99);
  PutLe32(pointer.data() + 20, length);
  PutLe32(pointer.data() + 24, first);
  PutLe16(pointer.data() + 8, UdfCrc(pointer.data() + 16, 512 - 16));
  pointer[4] = UdfTagChecksum(pointer.data());
  Patch(terminator * 2048, pointer);
  const int code = Open();
  EXPECT_TRUE(code == OPEN_OK || code == OPEN_TREE_UNREADABLE) << code;
}

TEST_F(DamagedUdf, TruncatedCopiesEndCleanly) {
  for (uint64_t size : {uint64_t{300 * 2048}, uint64_t{257 * 2048}, uint64_t{40 * 2048}}) {
    fs::resize_file(image_, size);
    const int code = Open();
    EXPECT_TRUE(code == OPEN_OK || code == OPEN_UNRECOGNISED || code == OPEN_TREE_UNREADABLE) << code;
  }
}

TEST_F(DamagedUdf, AllocationExtentContinuingIntoItselfIsRefused) {
  int code = -1;
  auto doc = OpenUdfImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  const uint32_t partitionStart = doc->udfVolume->maps[0].start;
  doc.reset();
  // The file entry of deep.bin: the one entry whose information length is 70,000.
  const std::string bytes = fstest::ReadFile(image_);
  uint64_t entrySector = 0;
  for (uint64_t s = 257; s * 2048 < bytes.size(); ++s) {
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.data() + s * 2048);
    if (GetLe16(d) == UDF_TAG_FILE_ENTRY && GetLe64(d + 56) == 70000) entrySector = s;
  }
  ASSERT_NE(entrySector, 0u);
  std::string entry = bytes.substr(entrySector * 2048, 2048);
  auto* fe = reinterpret_cast<uint8_t*>(entry.data());
  const unsigned adType = GetLe16(fe + 34) & 7;
  ASSERT_LE(adType, 1u);
  uint8_t* ad = fe + 176 + GetLe32(fe + 168);
  const uint32_t dataBlock = GetLe32(ad + 4);
  const size_t adSize = adType == 0 ? 8 : 16;
  PutLe32(ad, (3u << 30) | 2048);  // continue in the allocation extent at the data's first block
  PutLe16(fe + 8, UdfCrc(fe + 16, GetLe16(fe + 10)));
  fe[4] = UdfTagChecksum(fe);
  Patch(entrySector * 2048, std::vector<uint8_t>(fe, fe + 2048));

  std::vector<uint8_t> aed(24 + adSize, 0);
  PutLe16(aed.data(), UDF_TAG_ALLOCATION_EXTENT);
  PutLe16(aed.data() + 2, 2);
  PutLe32(aed.data() + 12, dataBlock);
  PutLe16(aed.data() + 10, static_cast<uint16_t>(aed.size() - 16));
  PutLe32(aed.data() + 20, static_cast<uint32_t>(adSize));
  std::memcpy(aed.data() + 24, ad, adSize);  // ... which continues into itself
  PutLe16(aed.data() + 8, UdfCrc(aed.data() + 16, aed.size() - 16));
  aed[4] = UdfTagChecksum(aed.data());
  Patch((uint64_t{partitionStart} + dataBlock) * 2048, aed);

  doc = OpenUdfImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);  // the rest of the volume still lists
  const auto tree = fstest::CollectTree(doc.get());
  EXPECT_EQ(tree.count("/nested/deeper/deep.bin"), 0u);
  EXPECT_EQ(tree.count("/one.bin"), 1u);
}

TEST(UdfMaps, MapsRemappedThroughThemselvesEnd) {
  // A metadata map whose metadata file lies in the metadata partition itself, and a virtual map
  // whose VAT sends every block back to a virtual partition: both end with -1.
  UdfVolume volume;
  volume.mapCount = 2;
  volume.maps[0].kind = UDF_MAP_METADATA;
  volume.maps[0].partitionNumber = 0;
  volume.metadataExtents = {{0, 0, 10 * 2048}};
  EXPECT_EQ(MapUdfBlock(&volume, 5, 0, 0), -1);
  volume.maps[1].kind = UDF_MAP_VIRTUAL_200;
  volume.maps[1].translates = true;
  volume.maps[1].partitionNumber = 7;
  volume.maps[1].vatData.assign(64, 0);
  volume.maps[1].vatEntryCount = 16;
  EXPECT_EQ(MapUdfBlock(&volume, 3, 1, 0), -1) << "no physical map of partition 7";
  EXPECT_EQ(MapUdfBlock(&volume, 99, 1, 0), -1) << "past the VAT";
  EXPECT_EQ(MapUdfBlock(&volume, 0, 5, 0), -1) << "no such map";
  volume.maps[0] = UdfPartitionMap{};
  volume.maps[0].kind = UDF_MAP_PHYSICAL;
  volume.maps[0].partitionNumber = 7;
  volume.maps[0].start = 1000;
  PutLe32(volume.maps[1].vatData.data() + 12, 42);
  EXPECT_EQ(MapUdfBlock(&volume, 3, 1, 2), 1044);
}
