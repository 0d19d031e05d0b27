// MDS sheets: hand-built descriptors beside MDF images, the data checked against mdf2iso, the
// track offsets of sector sizes other than 2352, and damaged descriptors refused.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/mds_sheet.h"
#include "core/raw_sectors.h"
#include "platform/utf.h"
#include "support/document_ptr.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

struct MdsTrack {
  uint16_t mode;     // 0xA9 audio, 0xAA Mode 1 ...
  int32_t lba;       // index 01
  uint16_t sectorSize;
  // This and the length go into the track's separate 8-byte extra block, not into its 80-byte
  // track block.
  uint32_t pregap;   // extra block
  uint32_t length;
  // For a later track this is the byte where its stored pregap begins, not where index 01 lies.
  // The parser has to add pregap x sectorSize to reach index 01.
  uint64_t startOffset;
};

// The bytes are stored low first whatever the host's order: 2352 (0x0930) becomes 30 09. The
// string must already reach past the written bytes, as nothing here grows it.
void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void Put64(std::string& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// A version 1 descriptor: header, one session, three lead-in blocks, the track blocks, their
// extra blocks, the file-name block and the name "*.mdf".
std::string BuildMds(const std::vector<MdsTrack>& tracks) {
  // Each part starts where the one before it ends. With one track there are 4 blocks, so the extra
  // block is at 112 + 320 = 432, the name block at 440, the name at 456 and the whole descriptor
  // is 462 bytes. The damage tests below compute their offsets from this layout, so a change here
  // has to be carried over to them.
  const size_t blocks = 3 + tracks.size();
  const size_t blockAt = 112;
  const size_t extraAt = blockAt + blocks * 80;
  const size_t nameBlockAt = extraAt + tracks.size() * 8;
  const size_t nameAt = nameBlockAt + 16;
  // The zero fill supplies every field not written below, as well as the terminator after the five
  // characters of the name.
  std::string b(nameAt + 6, '\0');
  std::memcpy(b.data(), "MEDIA DESCRIPTOR", 16);
  b[16] = 1;
  b[17] = 3;
  Put16(b, 20, 1);           // sessions
  Put32(b, 88, static_cast<uint32_t>(-150));
  Put16(b, 96, 1);
  // The block count is a single byte and includes the three lead-in blocks, while the track count
  // written below leaves them out.
  b[98] = static_cast<char>(blocks);
  b[99] = 3;
  Put16(b, 100, 1);
  Put16(b, 102, static_cast<uint16_t>(tracks.size()));
  Put32(b, 108, static_cast<uint32_t>(blockAt));
  for (size_t i = 0; i < 3; ++i) b[blockAt + i * 80 + 4] = static_cast<char>(0xA0 + i);  // lead-in points
  for (size_t t = 0; t < tracks.size(); ++t) {
    const size_t at = blockAt + (3 + t) * 80;
    // The address counts from 150 sectors before LBA 0 and is split into binary minutes, seconds
    // and frames at 75 frames a second. LBA 350 becomes 500, which is stored as 0, 6, 50.
    const int32_t msf = tracks[t].lba + 150;
    Put16(b, at, tracks[t].mode);
    b[at + 4] = static_cast<char>(t + 1);
    b[at + 9] = static_cast<char>(msf / 4500);
    b[at + 10] = static_cast<char>(msf / 75 % 60);
    b[at + 11] = static_cast<char>(msf % 75);
    Put32(b, at + 12, static_cast<uint32_t>(extraAt + t * 8));
    Put16(b, at + 16, tracks[t].sectorSize);
    Put32(b, at + 36, static_cast<uint32_t>(tracks[t].lba));
    Put64(b, at + 40, tracks[t].startOffset);
    Put32(b, at + 48, 1);
    // All tracks share one name block, so the whole disc lies in a single image file.
    Put32(b, at + 52, static_cast<uint32_t>(nameBlockAt));
    Put32(b, extraAt + t * 8, tracks[t].pregap);
    Put32(b, extraAt + t * 8 + 4, tracks[t].length);
  }
  Put32(b, nameBlockAt, static_cast<uint32_t>(nameAt));
  // The star stands for the descriptor's own base name: the tests expect disc.mds to lead to
  // disc.mdf.
  std::memcpy(b.data() + nameAt, "*.mdf", 5);
  return b;
}

using DocPtr = testsupport::DocumentPtr;

// The document takes over both the opened file and the layout, so callers pass the raw pointer and
// do not free it. Tests that build no document keep their layout in a DiscLayoutPtr instead.
DocPtr DocumentOn(const std::filesystem::path& image, DiscLayout* layout) {
  RegisterDiscLayoutHooks();
  DocPtr doc(AllocImageDocument());
  doc->imageFile = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  doc->discLayout = layout;
  return doc;
}

TEST(MdsSheet, DataTrackReadsLikeMdf2iso) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "src");
  testsupport::MakeStandardFixtureTree(dir.path() / "src");
  const auto isoPath = dir.path() / "src.iso";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-o", isoPath.string(), (dir.path() / "src").string()}).exitCode, 0);
  const std::string iso = ReadFileBytes(isoPath);
  const int sectors = static_cast<int>(iso.size() / 2048);
  std::string mdf(static_cast<size_t>(sectors) * 2352, '\0');
  for (int s = 0; s < sectors; ++s) {
    // Each 2048-byte sector becomes a full 2352-byte Mode 1 sector, so the reader has to strip the
    // bytes around the user data to get the ISO back.
    EncodeMode1Sector(s, reinterpret_cast<const uint8_t*>(iso.data()) + size_t(s) * 2048,
                      reinterpret_cast<uint8_t*>(mdf.data()) + size_t(s) * 2352);
  }
  WriteFileBytes(dir.path() / "disc.mdf", mdf);
  // The first track declares a pregap of 150 but its data starts at byte 0. Its pregap is not in
  // the file, and adding it to the offset would shift every read by 150 sectors.
  WriteFileBytes(dir.path() / "disc.mds", BuildMds({{0xAA, 0, 2352, 150, static_cast<uint32_t>(sectors), 0}}));

  const std::u16string mdfPath = platform::U16((dir.path() / "disc.mdf").string());
  EXPECT_EQ(FindCompanionSheet(mdfPath), platform::U16((dir.path() / "disc.mds").string()));
  DiscLayout* layout = ParseMdsSheet(platform::U16((dir.path() / "disc.mds").string()));
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->imagePath, mdfPath);
  EXPECT_EQ(layout->trackCount, 1);
  EXPECT_EQ(layout->trackMode[0], TRACK_MODE_MODE1_RAW);
  // trackStart has one entry more than there are tracks, and the last one marks the end of the
  // last track.
  EXPECT_EQ(layout->trackStart[1], sectors);  // the lead-out
  DocPtr doc = DocumentOn(dir.path() / "disc.mdf", layout);

  std::string ours(iso.size(), '\0');
  ASSERT_EQ(ReadLayoutUserSectors(doc.get(), 0, reinterpret_cast<uint8_t*>(ours.data()), sectors), sectors);
  const auto result = RunTool({"mdf2iso", (dir.path() / "disc.mdf").string(), (dir.path() / "out.iso").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // The outside tool and the source ISO are compared separately, so a mismatch shows whether the
  // reader or the test's own image is at odds.
  EXPECT_EQ(ReadFileBytes(dir.path() / "out.iso"), ours);
  EXPECT_EQ(ours, iso);
}

// Sector s of a track holds bytes derived from (track, s).
std::string Pattern(int track, int sectors, int size) {
  std::string out(static_cast<size_t>(sectors) * size, '\0');
  // The same byte of neighbouring sectors differs by 7, so a read that is one sector off cannot
  // match. Byte 0 of sector 40 in track 2 is 62 + 280 = 342, stored as 86.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(track * 31 + (i / size) * 7 + i % size);
  return out;
}

TEST(MdsSheet, LaterTracksFoundWithTheirOwnSectorSize) {
  // Two audio tracks stored with 96 bytes of sub-channel after each sector (2448 bytes); the
  // second track's data starts behind the first's, not at its LBA x 2352.
  TempDir dir;
  const std::string one = Pattern(1, 200, 2448);
  // The pregap gets a pattern of its own, number 9, so that reading it cannot be confused with
  // reading either track.
  const std::string gap = Pattern(9, 150, 2448);
  const std::string two = Pattern(2, 100, 2448);
  WriteFileBytes(dir.path() / "cd.mdf", one + gap + two);
  WriteFileBytes(dir.path() / "cd.mds", BuildMds({{0xA9, 0, 2448, 150, 200, 0},
                                                  {0xA9, 350, 2448, 150, 100, uint64_t{200} * 2448}}));
  DiscLayout* layout = ParseMdsSheet(platform::U16((dir.path() / "cd.mds").string()));
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->trackCount, 2);
  EXPECT_EQ(layout->trackStart[1], 350);
  EXPECT_EQ(layout->trackPregap[1], 150);
  // The track's start offset is 200 x 2448 = 489600, and the 150 pregap sectors add 367200, giving
  // 856800. A fixed 2352-byte sector would give 823200.
  EXPECT_EQ(layout->trackFileOffset[1], uint64_t{350} * 2448);
  DocPtr doc = DocumentOn(dir.path() / "cd.mdf", layout);
  std::vector<uint8_t> raw(2352);
  // The file holds 2448 bytes for this sector, but a raw read returns the first 2352 and leaves
  // the sub-channel out.
  ASSERT_EQ(ReadLayoutRawSectors(doc.get(), 350 + 40, raw.data(), 1), 1);
  EXPECT_EQ(std::string(raw.begin(), raw.end()), two.substr(40 * 2448, 2352));
  ASSERT_EQ(ReadLayoutRawSectors(doc.get(), 200 + 10, raw.data(), 1), 1);  // the pregap is in the file
  EXPECT_EQ(std::string(raw.begin(), raw.end()), gap.substr(10 * 2448, 2352));
}

TEST(MdsSheet, RefusesDamagedDescriptors) {
  TempDir dir;
  WriteFileBytes(dir.path() / "x.mdf", std::string(4096, '\0'));
  const std::string good = BuildMds({{0xAA, 0, 2352, 150, 1, 0}});
  const auto path = dir.path() / "x.mds";
  auto parse = [&](const std::string& bytes) {
    WriteFileBytes(path, bytes);
    DiscLayoutPtr layout(ParseMdsSheet(platform::U16(path.string())));
    return layout != nullptr;
  };
  // The undamaged descriptor has to parse first, otherwise the refusals below could come from a
  // fault in the builder.
  ASSERT_TRUE(parse(good));
  std::vector<std::pair<const char*, std::string>> cases;
  // 112 bytes keep the header and the session block but cut off every track block.
  cases.push_back({"short", good.substr(0, 112)});
  std::string sig = good;
  sig[0] = 'X';
  cases.push_back({"signature", sig});
  std::string blocks = good;
  // Adding one 80-byte block to this offset in 32 bits wraps round to 64, which lies inside the
  // file, so the bounds check needs wider arithmetic.
  Put32(blocks, 108, 0xFFFFFFF0u);  // track blocks beyond the file
  cases.push_back({"block offset", blocks});
  std::string name = good;
  Put32(name, good.size() - 6 - 16, 0x7FFFFFFF);  // the name beyond the file
  cases.push_back({"name offset", name});
  std::string nameBlock = good;
  // The offset skips the three lead-in blocks and lands on the name-block field of the first real
  // track, byte 404.
  Put32(nameBlock, 112 + 3 * 80 + 52, 0xFFFFFF00u);
  cases.push_back({"name block offset", nameBlock});
  std::string length = good;
  // With one track the extra block follows four track blocks, and its second field, the length, is
  // at byte 436.
  Put32(length, 112 + 4 * 80 + 4, 0xFFFFFFFFu);  // a track length no disc has
  cases.push_back({"length", length});
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(parse(bytes)) << what;

  // A block count larger than the blocks in the file reads only the blocks present.
  std::string count = good;
  // Only 30 bytes follow the four blocks, so a fifth block of 80 cannot be read and parsing has to
  // stop there.
  count[98] = static_cast<char>(255);
  EXPECT_TRUE(parse(count));
  // A sub-channel mode other than 0 gives a track of mode 0.
  std::string sub = good;
  // This is the second byte of the track block, the high half of the 16-bit mode that BuildMds
  // writes, which is 0 in the good descriptor.
  sub[112 + 3 * 80 + 1] = 8;
  WriteFileBytes(path, sub);
  DiscLayoutPtr layout(ParseMdsSheet(platform::U16(path.string())));
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->trackMode[0], TRACK_MODE_NONE);
}

// Mutated descriptors (bytes of the header, blocks, offsets and name changed at random) are
// read or refused, never read out of bounds (the sanitizers watch).
TEST(MdsSheet, MutatedDescriptorsAreSafe) {
  TempDir dir;
  WriteFileBytes(dir.path() / "m.mdf", std::string(8192, '\0'));
  const std::string good = BuildMds({{0xA9, 0, 2352, 150, 1, 0}, {0xAA, 151, 2448, 0, 2, 2352}});
  // The fixed seed makes each run produce the same mutations, so a failing round can be repeated.
  std::mt19937 random(1234);
  const auto path = dir.path() / "m.mds";
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) bytes[random() % bytes.size()] = static_cast<char>(random());
    // Every fifth round also cuts the file to a random shorter length, possibly to nothing, so
    // truncation is tried together with damaged fields.
    if (round % 5 == 0) bytes.resize(random() % bytes.size());
    WriteFileBytes(path, bytes);
    DiscLayoutPtr layout(ParseMdsSheet(platform::U16(path.string())));
    if (layout) {
      // A mutated descriptor may still be accepted, but then its track count must stay between 1
      // and 99.
      EXPECT_TRUE(layout->trackCount >= 1 && layout->trackCount <= 99);
    }
  }
}

}  // namespace
