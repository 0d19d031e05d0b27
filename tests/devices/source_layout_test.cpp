// The layout of a disc in a drive, read from media the engine burnt: the single track of a
// data disc with its mode and sector size, and a DVD+RW's track cut to its ISO 9660 volume.
#include <gtest/gtest.h>

#include <regex>

#include "burn_test_support.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "devices/burn_session.h"
#include "devices/disc_device_services.h"
#include "devices/source_layout.h"

namespace {

using devicetest::BurnTest;
using devicetest::SimulatedBurner;
namespace sim = devices::sim;

struct LayoutCase {
  const char* name;
  uint16_t profile;
  uint8_t media;
  int32_t sectorSize;
  int32_t roundTo;   // the track holds the image rounded up to this many sectors
  bool runOut;       // ... followed by the CD run-out: 2 sectors, or up to 300 in all
  bool trimmed;      // cut from the whole disc to its file system
};

class SourceLayout : public BurnTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(SourceLayout, SingleDataTrackOfTheBurntImage) {
  const LayoutCase& c = GetParam();
  const auto iso = MakeSourceIso();
  const auto sectors = static_cast<int32_t>(std::filesystem::file_size(iso) / 2048);
  SimulatedBurner burner(temp_.path() / "drive", c.profile);
  int code = 0;
  auto doc = imagetest::OpenDocument(iso, &code);
  ASSERT_TRUE(doc);
  ASSERT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1) << BurnLog();

  DiscLayoutPtr layout(NewDiscLayout());
  devices::SourceDiscInfo info;
  ASSERT_EQ(devices::ReadSourceLayoutFromLetter(burner.letter(), layout.get(), &info), 1);
  EXPECT_EQ(layout->mediaType, c.media);
  ASSERT_EQ(layout->trackCount, 1);
  EXPECT_EQ(layout->sessionCount, 1);
  EXPECT_EQ(layout->trackStart[0], 0);
  EXPECT_EQ(layout->trackMode[0], TRACK_MODE_MODE1);
  EXPECT_EQ(layout->layoutSectorSize, c.sectorSize);
  const int32_t expected = c.runOut ? sectors + std::max(2, 300 - sectors)
                                    : (sectors + c.roundTo - 1) / c.roundTo * c.roundTo;
  EXPECT_EQ(layout->trackLength[0], expected);
  EXPECT_EQ(info.untrimmedLength, c.trimmed ? static_cast<int32_t>(sim::DefaultCapacity(c.profile)) : 0);
  EXPECT_EQ(info.dataOnly, c.sectorSize == 2048);
  EXPECT_FALSE(info.multiTrack);
}

INSTANTIATE_TEST_SUITE_P(Media, SourceLayout,
                         ::testing::Values(LayoutCase{"CD_R", sim::kCdR, 2, 2352, 1, true, false},
                                           LayoutCase{"DVD_plus_R", sim::kDvdPlusR, 21, 2048, 16, false, false},
                                           LayoutCase{"DVD_plus_RW", sim::kDvdPlusRw, 22, 2048, 16, false, true},
                                           LayoutCase{"BD_RE", sim::kBdRe, 39, 2048, 32, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rewritable disc holding only a UDF file system (made by mkudffs, burnt by the engine) is cut
// to the end of the partition that udfinfo reports, plus one chunk, in whole chunks.
TEST_F(BurnTest, UdfOnlyOverwritableDiscIsCutToItsPartition) {
  const auto image = temp_.path() / "udf.img";
  testsupport::WriteFileBytes(image, std::string(8u << 20, '\0'));
  const auto made = testsupport::RunTool({"mkudffs", "--blocksize=2048", "--media-type=hd", "--label=UDFONLY", image.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const auto described = testsupport::RunTool({"udfinfo", image.string()});
  std::smatch space;
  const std::regex spaceLine("start=(\\d+), blocks=(\\d+), type=PSPACE");
  ASSERT_TRUE(std::regex_search(described.output, space, spaceLine)) << described.output;
  const int64_t partitionEnd = std::stoll(space[1].str()) + std::stoll(space[2].str());

  devices::InstallDiscDeviceServices();  // the UDF reader reads the disc as a document
  const struct {
    const char* name;
    uint16_t profile;
    int64_t chunk;
  } cases[] = {{"DVD+RW", sim::kDvdPlusRw, 16}, {"BD-RE", sim::kBdRe, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBurner burner(temp_.path() / c.name, c.profile);
    int code = 0;
    auto doc = imagetest::OpenDocument(image, &code);
    ASSERT_TRUE(doc) << code;
    ASSERT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1) << BurnLog();
    DiscLayoutPtr layout(NewDiscLayout());
    devices::SourceDiscInfo info;
    ASSERT_EQ(devices::ReadSourceLayoutFromLetter(burner.letter(), layout.get(), &info), 1);
    ASSERT_EQ(layout->trackCount, 1);
    EXPECT_EQ(layout->trackLength[0], (partitionEnd + c.chunk) / c.chunk * c.chunk);
    EXPECT_EQ(info.untrimmedLength, static_cast<int32_t>(sim::DefaultCapacity(c.profile)));
  }
  SetDeviceServices(&services_);
}

}  // namespace
