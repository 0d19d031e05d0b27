// An audio compilation written disc-at-once with CD-TEXT: three sox tones in a BIN/CUE with
// titles. What the simulated CD-R keeps is checked with outside tools: bchunk splits the
// exported BIN/CUE into WAVE files whose PCM must equal the tones, libcdio reads the CD-TEXT
// packs the drive received in the lead-in, and cd-info reads the exported sheet's titles.
#include <gtest/gtest.h>

#include "burn_test_support.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "devices/burn_session.h"
#include "devices/cd_writer.h"
#include "devices/source_layout.h"
#include "filesystems/filesystem_registry.h"

namespace {

using devicetest::BurnTest;
using devicetest::SimulatedBurner;
using testsupport::ReadFileBytes;
using testsupport::RunTool;

using devicetest::kTones;
using devicetest::Tone;

class AudioBurn : public BurnTest {
 protected:
  std::vector<std::string> MakeCompilation(const std::filesystem::path& bin, const std::filesystem::path& cue) {
    return devicetest::MakeToneCompilation(temp_.path(), bin, cue);
  }
};

TEST_F(AudioBurn, DiscAtOnceWithCdTextGivesTheTonesAndTheTitlesBack) {
  const auto bin = temp_.path() / "tones.bin";
  const auto cue = temp_.path() / "tones.cue";
  const std::vector<std::string> pcm = MakeCompilation(bin, cue);
  RegisterBuiltinFileSystems();
  RegisterDiscLayoutHooks();
  const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int code = -1;
  imagetest::DocPtr doc(OpenImageDocument(platform::U16(bin.string()), platform::U16(cue.string()), fd, 1, 1, &code));
  ASSERT_TRUE(doc) << code;
  ASSERT_EQ(doc->kind, DOC_KIND_AUDIO);

  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  devices::g_burnChoices.verifyAfterBurn = [] { return true; };
  EXPECT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1) << BurnLog();
  EXPECT_NE(BurnLog().find("Writting Audio CD-Text..."), std::string::npos) << BurnLog();
  // Audio cannot be compared bit for bit: the log says so instead of claiming a match.
  EXPECT_NE(BurnLog().find("Audio tracks were not compared."), std::string::npos) << BurnLog();
  burner.Flush();

  // The disc's layout as the imaging side reads it: three audio tracks where the tones are.
  DiscLayoutPtr read(NewDiscLayout());
  devices::SourceDiscInfo source;
  ASSERT_EQ(devices::ReadSourceLayoutFromLetter(burner.letter(), read.get(), &source), 1);
  ASSERT_EQ(read->trackCount, 3);
  EXPECT_EQ(read->layoutSectorSize, 2352);
  int32_t start = 0;
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(read->trackMode[t], TRACK_MODE_AUDIO) << t;
    EXPECT_EQ(read->trackStart[t], start) << t;
    EXPECT_EQ(read->trackLength[t], kTones[t].seconds * 75) << t;
    start += kTones[t].seconds * 75;
  }
  EXPECT_TRUE(source.multiTrack);

  const auto outBin = temp_.path() / "out" / "disc.bin";
  std::filesystem::create_directories(outBin.parent_path());
  ASSERT_TRUE(devices::sim::ExportBinCue(burner.folder(), outBin.string()));
  const auto outCue = temp_.path() / "out" / "disc.cue";
  const auto split = RunTool({"bchunk", "-w", outBin.string(), outCue.string(), (temp_.path() / "out" / "t").string()});
  ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const std::string wave = ReadFileBytes(temp_.path() / "out" / ("t0" + std::to_string(i + 1) + ".wav"));
    ASSERT_GT(wave.size(), 44u);
    EXPECT_EQ(wave.substr(44), pcm[i]) << "track " << i + 1;
  }

  // The packs the drive received in the lead-in, read by libcdio.
  const auto packs = RunTool({"python3", std::string(VB_TEST_SOURCE_DIR) + "/core/cdtext_libcdio.py",
                              burner.folder() + "/cdtext.bin", "3"});
  ASSERT_EQ(packs.exitCode, 0) << packs.errors;
  EXPECT_NE(packs.output.find("0\tTITLE\tTones"), std::string::npos) << packs.output;
  for (size_t i = 0; i < std::size(kTones); ++i) {
    EXPECT_NE(packs.output.find(std::to_string(i + 1) + "\tTITLE\t" + kTones[i].title), std::string::npos) << packs.output;
  }
  const auto info = RunTool({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", outCue.string()});
  for (const Tone& tone : kTones) EXPECT_NE(info.output.find(tone.title), std::string::npos) << info.output;
}

TEST(CueSheet, EntriesOfAThreeMinuteAudioTrack) {
  DiscLayoutPtr layout(NewDiscLayout());
  layout->trackCount = 1;
  layout->trackMode[0] = TRACK_MODE_AUDIO;
  layout->trackLength[0] = 3 * 60 * 75;
  std::vector<uint8_t> sheet;
  ASSERT_TRUE(devices::BuildCueSheet(layout.get(), false, &sheet));
  const std::vector<uint8_t> expected = {
      0x21, 0x00, 0x00, 0x01, 0, 0, 0, 0,   // lead-in
      0x21, 0x01, 0x00, 0x00, 0, 0, 0, 0,   // INDEX 0 at 00:00:00
      0x21, 0x01, 0x01, 0x00, 0, 0, 2, 0,   // INDEX 1 at 00:02:00
      0x01, 0xAA, 0x01, 0x01, 0, 3, 2, 0};  // lead-out at 03:02:00
  EXPECT_EQ(sheet, expected);
  layout->trackCount = 0;
  EXPECT_FALSE(devices::BuildCueSheet(layout.get(), false, &sheet));
  layout->trackCount = 100;
  EXPECT_FALSE(devices::BuildCueSheet(layout.get(), false, &sheet));
}

}  // namespace
