// The UIF reader against images written by make_uif.py in the three sector layouts the opener
// tries: 2048-byte sectors, and raw 2352-byte Mode 1 and Mode 2 Form 1 sectors (encoded by the
// core's raw-sector encoder) whose user data sits at 16 and 24. No outside tool reads UIF, so the
// images are checked against the ISO they were made from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blockmap_test_support.h"
#include "containers/blockmap/block_map.h"
#include "containers/blockmap/uif.h"
#include "core/raw_sectors.h"

namespace {

using blockmaptest::DocPtr;
using blockmaptest::IsoFixture;
namespace fs = std::filesystem;

// The ISO's sectors as raw 2352-byte sectors with user data at `userDataOffset` (16: Mode 1,
// 24: Mode 2 Form 1).
std::string RawSectors(const std::string& iso, int userDataOffset) {
  std::string out(iso.size() / 2048 * 2352, '\0');
  for (size_t s = 0; s < iso.size() / 2048; ++s) {
    const auto* data = reinterpret_cast<const uint8_t*>(iso.data()) + s * 2048;
    auto* raw = reinterpret_cast<uint8_t*>(out.data()) + s * 2352;
    if (userDataOffset == 16) {
      EncodeMode1Sector(static_cast<int32_t>(s), data, raw);
    } else {
      EncodeMode2Form1Sector(static_cast<int32_t>(s), data, raw);
    }
  }
  return out;
}

struct UifVariant {
  const char* name;
  int sectorSize;
  int userDataOffset;
  std::vector<std::string> args;
};

class UifVariants : public ::testing::TestWithParam<UifVariant> {};

TEST_P(UifVariants, SectorDumpEqualsTheIso) {
  const UifVariant& variant = GetParam();
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  fs::path stream = iso.path();
  if (variant.sectorSize == 2352) {
    stream = dir.path() / "raw.bin";
    testsupport::WriteFileBytes(stream, RawSectors(iso.bytes(), variant.userDataOffset));
  }
  const fs::path uif = dir.path() / "image.uif";
  std::vector<std::string> args = {stream.string(), uif.string(), "--sector-size", std::to_string(variant.sectorSize)};
  args.insert(args.end(), variant.args.begin(), variant.args.end());
  ASSERT_TRUE(blockmaptest::RunGenerator("make_uif.py", args));

  int code = -1;
  DocPtr doc = blockmaptest::OpenDocument(uif, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->kind, DOC_KIND_UIF);
  EXPECT_EQ(doc->blockMap->sectorSize, variant.sectorSize);
  EXPECT_EQ(doc->blockMap->userDataOffset, variant.userDataOffset);
  EXPECT_EQ(doc->sectorCount, iso.sectors());
  EXPECT_TRUE(blockmaptest::ReadAllSectors(doc.get(), iso.sectors()) == iso.bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UifVariants,
    ::testing::Values(UifVariant{"plain_2048", 2048, 0, {}},
                      UifVariant{"mode1_2352", 2352, 16, {"--run-sectors", "20"}},
                      UifVariant{"mode2_form1_2352", 2352, 24, {"--kinds", "zlib"}},
                      UifVariant{"skipped_type_4", 2048, 0, {"--skipped-entry", "4"}},
                      UifVariant{"skipped_type_6", 2352, 16, {"--skipped-entry", "6"}}),
    [](const ::testing::TestParamInfo<UifVariant>& info) { return std::string(info.param.name); });

TEST(UifReader, LargeZlibRunSizesTheWorkBufferOnce) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  const fs::path uif = dir.path() / "large.uif";
  ASSERT_TRUE(blockmaptest::RunGenerator("make_uif.py", {iso.path().string(), uif.string(), "--large-run"}));
  int code = -1;
  DocPtr doc = blockmaptest::OpenDocument(uif, &code);
  ASSERT_EQ(code, OPEN_OK);
  uint64_t largest = 0;
  for (const BlockRun& run : doc->blockMap->runs) {
    if (run.kind == BLOCK_RUN_ZLIB) largest = std::max({largest, run.storedLength, run.outputLength});
  }
  ASSERT_GE(largest, uint64_t{1} << 20);
  EXPECT_EQ(doc->blockMap->workCapacity, largest);
  EXPECT_TRUE(blockmaptest::ReadAllSectors(doc.get(), iso.sectors()) == iso.bytes());
}

TEST(UifReader, DamagedImagesFailCleanly) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  const fs::path uif = dir.path() / "image.uif";
  ASSERT_TRUE(blockmaptest::RunGenerator("make_uif.py", {iso.path().string(), uif.string()}));
  const std::string bytes = testsupport::ReadFileBytes(uif);

  // A file of exactly the trailer's 64 bytes, and cut files, are refused.
  const fs::path small = dir.path() / "small.uif";
  testsupport::WriteFileBytes(small, bytes.substr(bytes.size() - 64));
  EXPECT_EQ(blockmaptest::OpenAndReadEverything(small), OPEN_UNRECOGNISED);
  const fs::path cut = dir.path() / "cut.uif";
  testsupport::WriteFileBytes(cut, bytes.substr(0, bytes.size() - 100));
  EXPECT_EQ(blockmaptest::OpenAndReadEverything(cut), OPEN_UNRECOGNISED);

  // The table offset, the table and the trailer, then the runs.
  uint64_t table = 0;
  for (int i = 7; i >= 0; --i) table = table << 8 | static_cast<uint8_t>(bytes[bytes.size() - 64 + 28 + i]);
  blockmaptest::MutateAndOpen(uif, table, bytes.size(), 40, 3);
  blockmaptest::MutateAndOpen(uif, 64, table, 20, 40);
}

}  // namespace
