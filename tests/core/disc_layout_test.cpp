// Disc layouts: the queries probing and the writers ask, raw sectors read through a CUE layout
// across its gaps, and BIN/CUE images opened with their layout.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cue_sheet.h"
#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/raw_sectors.h"
#include "core/sector_io.h"
#include "filesystems/filesystem_registry.h"
#include "platform/utf.h"
#include "support/document_ptr.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// A raw CD sector holds 2048 bytes of Mode 1 user data plus sync, header, EDC and ECC, or 2352
// bytes of audio.
constexpr int kRaw = 2352;

// Lays the tracks end to end from LBA 0, so lengths 100, 50 and 300 start at 0, 100 and 150. Just
// mode, start and length are set; gaps and session data stay as NewDiscLayout left them, and a
// test that needs them sets them itself.
DiscLayoutPtr MakeLayout(std::initializer_list<std::pair<uint8_t, int>> tracks) {
  DiscLayoutPtr layout(NewDiscLayout());
  int32_t lba = 0;
  for (const auto& [mode, length] : tracks) {
    const int t = layout->trackCount++;
    layout->trackMode[t] = mode;
    layout->trackStart[t] = lba;
    layout->trackLength[t] = length;
    lba += length;
  }
  return layout;
}

// The checks share one layout and change it as they go, so their order matters: each altered field
// is put back before the next group relies on it.
TEST(DiscLayout, Queries) {
  EXPECT_EQ(DiscLayoutSectorCount(nullptr), 0);
  DiscLayoutPtr empty(NewDiscLayout());
  EXPECT_EQ(DiscLayoutSectorCount(empty.get()), 0);
  EXPECT_FALSE(ValidateDiscLayout(empty.get()));
  EXPECT_EQ(empty->playingTrack, -1);

  // Starts are 0, 100 and 150, and the data track ends at 450.
  DiscLayoutPtr layout = MakeLayout({{TRACK_MODE_AUDIO, 100}, {TRACK_MODE_AUDIO, 50}, {TRACK_MODE_MODE1_RAW, 300}});
  layout->trackPostgap[2] = 150;
  EXPECT_TRUE(ValidateDiscLayout(layout.get()));
  // The disc count takes in the postgap: 100 + 50 + 300 + 150 = 600. The session count below
  // leaves it out and gives 450.
  EXPECT_EQ(DiscLayoutSectorCount(layout.get()), 600);
  EXPECT_TRUE(IsMixedModeFrom(layout.get(), 0));
  // From index 2 on there is just the data track, so nothing is mixed; index 3 lies behind the
  // last track and is answered with false as well.
  EXPECT_FALSE(IsMixedModeFrom(layout.get(), 2));
  EXPECT_FALSE(IsMixedModeFrom(layout.get(), 3));
  EXPECT_EQ(FindFirstDataTrackOfSession(layout.get(), 0), 2);
  EXPECT_EQ(SessionSectorCount(layout.get(), 0), 450);
  // Sectors count as 2352 bytes until layoutSectorSize says otherwise.
  EXPECT_EQ(SessionSizeBytes(layout.get(), 0), 450 * 2352);
  layout->layoutSectorSize = 2048;
  EXPECT_EQ(SessionSizeBytes(layout.get(), 0), 450 * 2048);
  EXPECT_EQ(SessionSizeBytes(layout.get(), 1), 0);

  // A sheet without session lines is one session: its track starts answer (an audio-first
  // mixed image is probed at its data track).
  ASSERT_EQ(layout->sessionCount, 0);
  // The session index comes before the track index, both from zero. Session 1 and track 3 do not
  // exist here, which gives -1, as 0 would be a real address.
  EXPECT_EQ(GetTrackStartLba(layout.get(), 0, 2), 150);
  EXPECT_EQ(GetTrackStartLba(layout.get(), 1, 2), -1);
  EXPECT_EQ(GetTrackStartLba(layout.get(), 0, 3), -1);

  // Track 0 ends at 100, so a start of 99 overlaps it by one sector, and validation lets that
  // pass. Further down, track 2 starting at 100, the very start of track 1, is refused.
  layout->trackStart[1] = 100 - 1;
  EXPECT_TRUE(ValidateDiscLayout(layout.get()));
  layout->trackStart[1] = 100;
  layout->trackStart[2] = 100;
  EXPECT_FALSE(ValidateDiscLayout(layout.get()));
  layout->trackStart[2] = 150;
  // CD track numbers end at 99, so a count of 100 must fail.
  layout->trackCount = 100;
  EXPECT_FALSE(ValidateDiscLayout(layout.get()));
  layout->trackCount = 3;

  // Audio, audio, data: cut to the two audio tracks. Data, audio: false, nothing cut.
  EXPECT_TRUE(StartsWithAudioTracks(layout.get(), 0));
  // The question has a side effect: a true answer drops the tracks from the first data track on,
  // here from 3 to 2. Ask it after everything that needs the data track.
  EXPECT_EQ(layout->trackCount, 2);
  DiscLayoutPtr dataFirst = MakeLayout({{TRACK_MODE_MODE1_RAW, 100}, {TRACK_MODE_AUDIO, 50}});
  EXPECT_FALSE(StartsWithAudioTracks(dataFirst.get(), 0));
  EXPECT_EQ(dataFirst->trackCount, 2);
  // Asked from index 1, the audio track is the last one, so the answer is true and there is
  // nothing behind it to cut.
  EXPECT_TRUE(StartsWithAudioTracks(dataFirst.get(), 1));
  EXPECT_EQ(dataFirst->trackCount, 2);

  // The index limit is 99 whatever trackCount says: the layout is down to two tracks by now, yet
  // index 99 still has an entry.
  EXPECT_EQ(GetTrackCdText(100, layout.get()), nullptr);
  ASSERT_NE(GetTrackCdText(99, layout.get()), nullptr);
  GetTrackCdText(1, layout.get())->text[0] = u"freed with the layout";
  FreeDiscLayout(nullptr);
}

// Sector s of the test BIN holds bytes derived from s.
std::string PatternSectors(int first, int count, int size) {
  std::string out(static_cast<size_t>(count) * size, '\0');
  for (int s = 0; s < count; ++s) {
    // The cast keeps the low eight bits: byte 2 of sector 1 is 7 + 26 = 33. The pattern repeats
    // every 256 sectors, so gaps in a test must not shift data by a multiple of 256, or a
    // misplaced sector would compare equal.
    for (int i = 0; i < size; ++i) out[static_cast<size_t>(s) * size + i] = static_cast<char>((first + s) * 7 + i * 13);
  }
  return out;
}

using DocPtr = testsupport::DocumentPtr;

// The disc reads as follows: LBA 0 to 599 are a.bin unshifted, 600 to 674 silence, 675 to 1074
// file sectors 600 to 999, 1075 to 1084 the Mode 1 gap, and 1085 to 1124 the 40 sectors of d.bin.
TEST(DiscLayout, RawSectorsAcrossGaps) {
  RegisterDiscLayoutHooks();
  TempDir dir;
  WriteFileBytes(dir.path() / "a.bin", PatternSectors(0, 1000, kRaw));
  WriteFileBytes(dir.path() / "d.bin", PatternSectors(0, 40, 2048));
  // CUE times are minutes:seconds:frames at 75 frames a second, so 00:04:00 is sector 300,
  // 00:06:00 is 450, 00:08:00 is 600, and the last PREGAP is 10 sectors. INDEX times count from
  // the start of their own file, and a PREGAP takes no room in it.
  WriteFileBytes(dir.path() / "d.cue",
                 "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"
                 "  TRACK 03 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:08:00\n"
                 "FILE \"d.bin\" BINARY\n  TRACK 04 MODE1/2048\n    PREGAP 00:00:10\n    INDEX 01 00:00:00\n");
  DocPtr doc(AllocImageDocument());
  ASSERT_NE(doc, nullptr);
  // Just a.bin is opened by hand; the sectors of d.bin have to be reached through the sheet.
  doc->imageFile = ::open((dir.path() / "a.bin").c_str(), O_RDONLY | O_CLOEXEC);
  doc->discLayout = ParseCueSheet(platform::U16((dir.path() / "d.cue").string()));
  ASSERT_NE(doc->discLayout, nullptr);
  const DiscLayout& layout = *doc->discLayout;
  ASSERT_EQ(layout.trackStart[2], 675);  // 600 + 75 sectors of PREGAP
  ASSERT_EQ(layout.trackStart[3], 1075 + 10);  // track 3 holds file sectors 600..999

  const int total = DiscLayoutSectorCount(&layout);
  ASSERT_EQ(total, 1125);
  std::vector<uint8_t> raw(static_cast<size_t>(total) * kRaw);
  // A single read of the whole disc crosses both gaps and the change of file, so the pieces must
  // be joined within one call.
  ASSERT_EQ(ReadRawSectors(doc.get(), 0, raw.data(), total), total);
  auto sector = [&](int lba) { return std::string(reinterpret_cast<const char*>(raw.data()) + size_t(lba) * kRaw, kRaw); };
  const std::string file = PatternSectors(0, 1000, kRaw);
  auto fileSector = [&](int s) { return file.substr(size_t(s) * kRaw, kRaw); };
  // Track 2's INDEX 00 stretch is audio of the file, not silence.
  EXPECT_EQ(sector(300), fileSector(300));
  // The last sector of the INDEX 00 stretch and the first of INDEX 01: LBA and file sector stay
  // equal across the border.
  EXPECT_EQ(sector(449), fileSector(449));
  EXPECT_EQ(sector(450), fileSector(450));
  // Track 3's PREGAP is not in the file: 75 silent sectors, then its INDEX 01 at file sector 600.
  EXPECT_EQ(sector(600), std::string(kRaw, '\0'));
  EXPECT_EQ(sector(674), std::string(kRaw, '\0'));
  // From here the LBA runs 75 ahead of the file sector, which is why LBA 999 below is file sector
  // 924.
  EXPECT_EQ(sector(675), fileSector(600));
  EXPECT_EQ(sector(999), fileSector(924));
  // The Mode 1 track's gap is empty Mode 1 sectors; its 2048-byte sectors get sync, header,
  // EDC and ECC.
  std::vector<uint8_t> expected(kRaw);
  std::vector<uint8_t> zeros(2048);
  // The sector header carries the address, so the expected sector must be encoded for the LBA it
  // is read from, even when its data is zeros.
  EncodeMode1Sector(1080, zeros.data(), expected.data());
  EXPECT_EQ(sector(1080), std::string(expected.begin(), expected.end()));
  const std::string data = PatternSectors(0, 40, 2048);
  // The track starts at 1085, so LBA 1087 is its third sector, at byte 4096 of d.bin.
  EncodeMode1Sector(1087, reinterpret_cast<const uint8_t*>(data.data()) + 2 * 2048, expected.data());
  EXPECT_EQ(sector(1087), std::string(expected.begin(), expected.end()));
  // The EDC covers 12 bytes of sync, 4 of header and 2048 of data, 2064 in all, and is stored
  // right behind them with its low byte first.
  EXPECT_EQ(ComputeEdc(raw.data() + size_t(1087) * kRaw, 2064),
            uint32_t(raw[1087 * kRaw + 2064]) | uint32_t(raw[1087 * kRaw + 2065]) << 8 |
                uint32_t(raw[1087 * kRaw + 2066]) << 16 | uint32_t(raw[1087 * kRaw + 2067]) << 24);

  std::vector<uint8_t> user(2048);
  ASSERT_EQ(ReadLayoutUserSectors(doc.get(), 1087, user.data(), 1), 1);
  EXPECT_EQ(std::string(user.begin(), user.end()), data.substr(2 * 2048, 2048));
  EXPECT_EQ(ReadLayoutUserSectors(doc.get(), 10, user.data(), 1), 0);  // audio has no user data
  // Past the end of the disc nothing is delivered.
  EXPECT_EQ(ReadRawSectors(doc.get(), total, raw.data(), 1), 0);
}

std::string MakeIso(const std::filesystem::path& dir, const std::vector<std::string>& extra) {
  std::filesystem::create_directories(dir / "src");
  testsupport::MakeStandardFixtureTree(dir / "src");
  std::vector<std::string> argv = {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", (dir / "data.iso").string()};
  // The extra options go before the source folder, which has to be the last argument.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back((dir / "src").string());
  const auto result = RunTool(argv);
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed tool run is
  // recorded and the function goes on.
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return ReadFileBytes(dir / "data.iso");
}

// Wraps each 2048-byte block of the ISO in a raw sector addressed firstLba + s. Division drops a
// rest shorter than 2048 bytes, so the image should be a whole number of blocks.
std::string Mode1Sectors(const std::string& iso, int firstLba) {
  std::string out(iso.size() / 2048 * kRaw, '\0');
  for (size_t s = 0; s < iso.size() / 2048; ++s) {
    EncodeMode1Sector(firstLba + static_cast<int32_t>(s), reinterpret_cast<const uint8_t*>(iso.data()) + s * 2048,
                      reinterpret_cast<uint8_t*>(out.data()) + s * kRaw);
  }
  return out;
}

// File systems and layout hooks are registered before the open, which depends on them to recognise
// the content. The outcome goes to code; callers check it before they touch the document.
DocPtr OpenWithSheet(const std::filesystem::path& bin, const std::filesystem::path& cue, int* code) {
  RegisterBuiltinFileSystems();
  RegisterDiscLayoutHooks();
  const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return DocPtr(OpenImageDocument(platform::U16(bin.string()), platform::U16(cue.string()), fd, 1, 1, code));
}

TEST(DiscLayout, AudioFirstMixedImageOpensAtItsDataTrack) {
  TempDir dir;
  // The data track starts at LBA 300, behind 300 sectors of audio; its ISO is mastered there.
  const std::string iso = MakeIso(dir.path(), {"-C", "0,300"});
  // Three places must agree on 300: the -C option that shifts the addresses inside the ISO, the
  // addresses in the sector headers, and INDEX 01 at 00:04:00, which is 4 * 75.
  std::string bin = PatternSectors(0, 300, kRaw) + Mode1Sectors(iso, 300);
  WriteFileBytes(dir.path() / "mixed.bin", bin);
  WriteFileBytes(dir.path() / "mixed.cue",
                 "FILE \"mixed.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 MODE1/2352\n    INDEX 01 00:04:00\n");
  int code = -1;
  DocPtr doc = OpenWithSheet(dir.path() / "mixed.bin", dir.path() / "mixed.cue", &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->kind, DOC_KIND_BIN);
  EXPECT_EQ(doc->isMixedMode, 1);
  ASSERT_NE(doc->discLayout, nullptr);
  EXPECT_EQ(doc->discLayout->trackCount, 2);
  ASSERT_NE(doc->rootFolder, nullptr);
  // The folder comes from the fixture tree, so finding it shows that the directory was read from
  // the data track and not from LBA 0.
  EXPECT_NE(FindEntryByName(doc->rootFolder, u"empty folder"), nullptr);
}

TEST(DiscLayout, AudioOnlyImageBecomesAnAudioDocument) {
  TempDir dir;
  WriteFileBytes(dir.path() / "cd.bin", PatternSectors(0, 500, kRaw));
  // Track 2 begins at file sector 225 (3 * 75), so the file splits into 225 and 275 sectors, and
  // the 150 sectors of PREGAP lie between them on the disc.
  WriteFileBytes(dir.path() / "cd.cue",
                 "FILE \"cd.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:03:00\n");
  int code = -1;
  DocPtr doc = OpenWithSheet(dir.path() / "cd.bin", dir.path() / "cd.cue", &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->kind, DOC_KIND_AUDIO);
  EXPECT_EQ(doc->sectorSize, 2352);
  EXPECT_EQ(doc->sectorCount, 650);  // 500 sectors of the file and the 150 of the PREGAP
}

}  // namespace
