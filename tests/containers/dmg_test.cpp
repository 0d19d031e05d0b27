// The DMG reader against images written by make_dmg.py from an ISO made by xorriso. The
// generator is checked by outside readers first: dmg2img and 7-Zip must give back the ISO from
// the same file; then our sector dump of the opened document must equal the ISO too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blockmap_test_support.h"
#include "containers/blockmap/block_map.h"
#include "core/messages.h"

namespace {

using blockmaptest::DocPtr;
using blockmaptest::IsoFixture;
namespace fs = std::filesystem;

uint64_t GetBe64At(const std::string& bytes, size_t at) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Offset of the property list, from the "koly" trailer.
uint64_t PlistOffset(const fs::path& dmg) {
  const std::string bytes = testsupport::ReadFileBytes(dmg);
  EXPECT_EQ(bytes.substr(bytes.size() - 512, 4), "koly");
  return GetBe64At(bytes, bytes.size() - 512 + 216);
}

std::string Dmg2Img(const fs::path& dmg, const fs::path& out) {
  const auto result = testsupport::RunTool({"dmg2img", "-s", dmg.string(), out.string()});
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
  return testsupport::ReadFileBytes(out);
}

// 7-Zip's view of the DMG: its partitions extracted and joined in order.
std::string SevenZipPartitions(const fs::path& dmg, const fs::path& folder) {
  const auto result = testsupport::RunTool({"7z", "x", "-y", "-tdmg", "-o" + folder.string(), dmg.string()});
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
  std::vector<fs::path> parts;
  for (const auto& entry : fs::directory_iterator(folder)) parts.push_back(entry.path());
  std::sort(parts.begin(), parts.end());
  std::string joined;
  for (const auto& part : parts) joined += testsupport::ReadFileBytes(part);
  return joined;
}

struct DmgVariant {
  const char* name;
  std::vector<std::string> args;
  bool sevenZipAgrees;  // 7-Zip leaves "ignore" runs out of its CRC and knows no relative offsets
  bool dmg2imgAgrees;
};

class DmgVariants : public ::testing::TestWithParam<DmgVariant> {};

TEST_P(DmgVariants, OutsideReadersAndOurSectorsEqualTheIso) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  const fs::path dmg = dir.path() / "image.dmg";
  std::vector<std::string> args = {iso.path().string(), dmg.string()};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  ASSERT_TRUE(blockmaptest::RunGenerator("make_dmg.py", args));

  if (GetParam().dmg2imgAgrees) {
    if (testsupport::ToolAvailable("dmg2img")) {
      EXPECT_TRUE(Dmg2Img(dmg, dir.path() / "dmg2img.iso") == iso.bytes()) << "dmg2img disagrees with the generator";
    } else {
      ADD_FAILURE() << "dmg2img is not installed";
    }
  }
  if (GetParam().sevenZipAgrees) {
    fs::create_directories(dir.path() / "7z");
    EXPECT_TRUE(SevenZipPartitions(dmg, dir.path() / "7z") == iso.bytes()) << "7-Zip disagrees with the generator";
  }

  int code = -1;
  DocPtr doc = blockmaptest::OpenDocument(dmg, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->kind, DOC_KIND_DMG);
  EXPECT_EQ(doc->sectorCount, iso.sectors());
  EXPECT_TRUE(blockmaptest::ReadAllSectors(doc.get(), iso.sectors()) == iso.bytes());
  // A sector wholly past the last run gives nothing, whether the request starts there or inside
  // the last run: a reader never gets zeros for data the image does not hold.
  std::vector<uint8_t> two(4096, 0xCC);
  doc->quietReads = 1;
  EXPECT_EQ(ReadBlockMapSectors(doc.get(), iso.sectors() - 1, two.data(), 1), 1);
  EXPECT_EQ(ReadBlockMapSectors(doc.get(), iso.sectors() - 1, two.data(), 2), 0);
  EXPECT_EQ(ReadBlockMapSectors(doc.get(), iso.sectors(), two.data(), 1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DmgVariants,
    ::testing::Values(DmgVariant{"mixed_runs", {"--kinds", "raw,zlib,bzip2", "--run-sectors", "64"}, true, true},
                      DmgVariant{"two_partitions", {"--run-sectors", "48", "--partitions", "2"}, true, true},
                      DmgVariant{"ignore_runs", {"--zero-type", "2"}, false, true},
                      DmgVariant{"largest_zlib_runs", {"--kinds", "zlib", "--run-sectors", "512"}, true, true},
                      DmgVariant{"bzip2_megabyte_runs", {"--kinds", "bzip2", "--run-sectors", "2048"}, true, true},
                      DmgVariant{"relative_offsets", {"--partitions", "3", "--relative"}, false, false}),
    [](const ::testing::TestParamInfo<DmgVariant>& info) { return std::string(info.param.name); });

TEST(DmgReader, InsideXarTheLaterDmgEntryIsOpened) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  const fs::path plain = dir.path() / "plain.dmg";
  const fs::path xar = dir.path() / "package.pkg";
  ASSERT_TRUE(blockmaptest::RunGenerator("make_dmg.py", {iso.path().string(), plain.string()}));
  ASSERT_TRUE(blockmaptest::RunGenerator("make_dmg.py", {iso.path().string(), xar.string(), "--xar", "--xar-decoy"}));
  // 7-Zip reads the wrapper and finds the very DMG the generator was given.
  const auto result = testsupport::RunTool({"7z", "x", "-y", "-txar", "-o" + (dir.path() / "x").string(), xar.string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const fs::path inner = dir.path() / "x" / "Image.DMG";
  EXPECT_TRUE(testsupport::ReadFileBytes(inner) == testsupport::ReadFileBytes(plain));
  // ... and that DMG holds the ISO for both outside readers.
  fs::create_directories(dir.path() / "7z");
  EXPECT_TRUE(SevenZipPartitions(inner, dir.path() / "7z") == iso.bytes());
  if (testsupport::ToolAvailable("dmg2img")) {
    EXPECT_TRUE(Dmg2Img(inner, dir.path() / "dmg2img.iso") == iso.bytes());
  } else {
    ADD_FAILURE() << "dmg2img is not installed";
  }

  int code = -1;
  DocPtr doc = blockmaptest::OpenDocument(xar, &code);
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_EQ(doc->kind, DOC_KIND_DMG);
  EXPECT_TRUE(blockmaptest::ReadAllSectors(doc.get(), iso.sectors()) == iso.bytes());
}

// A run of a compression the reader does not decode opens (the file system lies in other runs)
// and fails the read of its sectors with an error that names the compression; it never reads as
// zeros.
TEST(DmgReader, UndecodableCompressionFailsWithItsName) {
  const IsoFixture& iso = IsoFixture::Get();
  const struct {
    const char* type;
    const char16_t* name;
  } cases[] = {{"0x80000007", u"LZFSE"}, {"0x80000008", u"LZMA"}, {"0x80000004", u"ADC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    testsupport::TempDir dir;
    const fs::path dmg = dir.path() / "odd.dmg";
    // Runs of 64 512-byte sectors hold 16 ISO sectors each; run 40 lies well past the descriptors.
    ASSERT_TRUE(blockmaptest::RunGenerator(
        "make_dmg.py", {iso.path().string(), dmg.string(), "--run-sectors", "64", "--odd-type", c.type, "--odd-run", "40"}));
    int code = -1;
    DocPtr doc = blockmaptest::OpenDocument(dmg, &code);
    ASSERT_EQ(code, OPEN_OK);
    doc->quietReads = 1;
    SetLastErrorText(nullptr);
    std::vector<uint8_t> sector(2048);
    EXPECT_EQ(ReadImageSectors(doc.get(), 40 * 16 + 3, sector.data(), 1), 0);
    EXPECT_NE(GetLastErrorText().find(c.name), std::u16string::npos);
    EXPECT_EQ(ReadImageSectors(doc.get(), 39 * 16, sector.data(), 1), 1) << "the runs before it still read";
  }
}

TEST(DmgReader, ZlibRunsAboveQuarterMegabyteRefuseTheImage) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  const fs::path dmg = dir.path() / "big.dmg";
  ASSERT_TRUE(blockmaptest::RunGenerator("make_dmg.py", {iso.path().string(), dmg.string(), "--kinds", "zlib",
                                                         "--run-sectors", "513"}));
  int code = -1;
  DocPtr doc = blockmaptest::OpenDocument(dmg, &code);
  EXPECT_EQ(code, OPEN_UNRECOGNISED);
  EXPECT_FALSE(doc);
}

TEST(DmgReader, PropertyListMoreThanSixMegabytesBeforeTheEndIsNotFound) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  const fs::path dmg = dir.path() / "far.dmg";
  ASSERT_TRUE(blockmaptest::RunGenerator("make_dmg.py", {iso.path().string(), dmg.string(), "--kinds", "zlib",
                                                         "--trailing-junk", "6400000"}));
  int code = -1;
  DocPtr doc = blockmaptest::OpenDocument(dmg, &code);
  EXPECT_EQ(code, OPEN_UNRECOGNISED);
}

// The search for the property list reads the last 6 MB a quarter megabyte at a time: a list
// whose opening tag straddles two pieces is still found.
TEST(DmgReader, PropertyListAcrossTwoSearchPiecesIsFound) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  const fs::path plain = dir.path() / "plain.dmg";
  ASSERT_TRUE(blockmaptest::RunGenerator("make_dmg.py", {iso.path().string(), plain.string(), "--kinds", "raw"}));
  const uint64_t plist = PlistOffset(plain);
  const uint64_t tail = fs::file_size(plain) - plist;
  ASSERT_GT(plist, 262144u) << "the image must be long enough to push the search past its start";
  // Junk after the trailer puts the search's start 6 MB before the end, and the tag 10 bytes
  // before the end of its first piece.
  const uint64_t junk = 6291456 - tail - (262144 - 10);
  const fs::path dmg = dir.path() / "across.dmg";
  ASSERT_TRUE(blockmaptest::RunGenerator("make_dmg.py", {iso.path().string(), dmg.string(), "--kinds", "raw",
                                                         "--trailing-junk", std::to_string(junk)}));
  EXPECT_EQ(blockmaptest::OpenAndReadEverything(dmg), OPEN_OK);
}

TEST(DmgReader, DamagedImagesFailCleanly) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  const fs::path dmg = dir.path() / "image.dmg";
  ASSERT_TRUE(blockmaptest::RunGenerator("make_dmg.py", {iso.path().string(), dmg.string(), "--kinds", "zlib,bzip2,raw",
                                                         "--run-sectors", "64"}));
  const std::string bytes = testsupport::ReadFileBytes(dmg);
  const uint64_t plist = PlistOffset(dmg);

  // Cut anywhere: the property list or the runs it points to are gone.
  for (const size_t keep : {bytes.size() / 2, size_t(plist + 100), bytes.size() - 600}) {
    const fs::path cut = dir.path() / "cut.dmg";
    testsupport::WriteFileBytes(cut, bytes.substr(0, keep));
    EXPECT_NE(blockmaptest::OpenAndReadEverything(cut), OPEN_OK) << "kept " << keep;
  }
  // Damaged run tables (the base64 text) and damaged stored runs.
  blockmaptest::MutateAndOpen(dmg, plist, bytes.size() - 512, 40, 6);
  blockmaptest::MutateAndOpen(dmg, 0, plist, 20, 30);
}

// A stored run that decodes to fewer bytes than its run says is a read error, also right after
// another run filled the cache slot the failed decode was given.
TEST(DmgReader, CorruptRunIsAReadErrorNotStaleBytes) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  const fs::path dmg = dir.path() / "image.dmg";
  ASSERT_TRUE(blockmaptest::RunGenerator("make_dmg.py", {iso.path().string(), dmg.string(), "--kinds", "zlib",
                                                         "--run-sectors", "64"}));
  int code = -1;
  DocPtr doc = blockmaptest::OpenDocument(dmg, &code);
  ASSERT_EQ(code, OPEN_OK);
  BlockMap* map = doc->blockMap;
  ASSERT_NE(map, nullptr);
  // One zlib run is cut short (its stored length now ends inside the stream); four others fill
  // every cache slot before each read of it.
  std::vector<size_t> zlibRuns;
  for (size_t i = 0; i < map->runs.size(); ++i) {
    if (map->runs[i].kind == BLOCK_RUN_ZLIB && map->runs[i].outputLength == 32768) zlibRuns.push_back(i);
  }
  ASSERT_GE(zlibRuns.size(), 5u);
  const size_t damaged = zlibRuns[0];
  map->runs[damaged].storedLength /= 2;
  doc->quietReads = 1;
  std::vector<uint8_t> sector(2048);
  for (int pass = 0; pass < 6; ++pass) {
    for (size_t k = 1; k < 5; ++k) {
      const int64_t lba = static_cast<int64_t>(map->runs[zlibRuns[k]].outputStart / 2048);
      ASSERT_EQ(ReadImageSectors(doc.get(), lba, sector.data(), 1), 1);
    }
    const int64_t lba = static_cast<int64_t>(map->runs[damaged].outputStart / 2048) + pass;
    EXPECT_EQ(ReadImageSectors(doc.get(), lba, sector.data(), 1), 0);
  }
}

}  // namespace
