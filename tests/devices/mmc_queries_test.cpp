// The routines on top of the MMC wrappers, against scripted replies: next writable address,
// format capacities, variable-length replies, and the comparison rules of verification.
#include <gtest/gtest.h>

#include "core/disc_layout.h"
#include "devices/mmc_commands.h"
#include "devices/mmc_queries.h"
#include "devices/verify.h"
#include "recording_transport.h"

namespace {

using devicetest::RecordingTransport;

// Builds drive replies byte by byte, queues them under the command's opcode, runs the query
// routines on them and checks the result and outputs. The list and track replies put their own
// length in front, and that length leaves out some leading bytes: here 46 for a 48-byte reply, as
// the two length bytes don't count. The comparison test at the end needs no device and works on
// plain sector buffers.
std::vector<uint8_t> TrackInfo(uint32_t start, uint32_t nwa, uint32_t freeBlocks, bool nwaValid) {
  std::vector<uint8_t> reply(48);
  PutBe16(reply.data(), 46);
  reply[7] = nwaValid ? 1 : 0;
  PutBe32(&reply[8], start);
  PutBe32(&reply[12], nwa);
  PutBe32(&reply[16], freeBlocks);
  return reply;
}

TEST(NextWritableAddress, TrackStartAheadOfTheAddressAndStrictness) {
  const struct {
    uint32_t start, nwa;
    bool valid, strict;
    int ok;
    uint32_t expected;
  } cases[] = {
      {1150, 1000, true, false, 1, 1150},  // NWA = track start - 150: the track start
      {1150, 1000, true, true, 1, 1150},
      {0, 0, true, true, 1, 0},
      {500, 600, true, false, 1, 600},
      {500, 600, true, true, 0, 0},  // strict: start must be the NWA
      {0, 0, false, false, 0, 0},    // NWA_V clear
  };
  for (const auto& c : cases) {
    RecordingTransport* transport = nullptr;
    auto device = devicetest::MakeRecordingDevice(&transport);
    transport->replies[0x52] = {TrackInfo(c.start, c.nwa, 77, c.valid), {}, 0};
    uint32_t nwa = 0;
    uint32_t freeBlocks = 0;
    EXPECT_EQ(devices::GetNextWritableAddress(device.get(), 1, c.strict, &nwa, &freeBlocks), c.ok) << c.start << "/" << c.nwa;
    // The outputs are checked on success only; what a refused call leaves in them is not fixed
    // here.
    if (c.ok) {
      EXPECT_EQ(nwa, c.expected);
      EXPECT_EQ(freeBlocks, 77u);
    }
  }
}

// Each descriptor becomes eight bytes: block count, type, then a 24-bit parameter. The type sits
// in the upper six bits of its byte, so 0x30 is stored as 0xC0.
std::vector<uint8_t> FormatList(std::initializer_list<std::array<uint32_t, 3>> descriptors) {
  std::vector<uint8_t> reply(4);
  for (const auto& d : descriptors) {
    uint8_t bytes[8];
    PutBe32(bytes, d[0]);
    bytes[4] = static_cast<uint8_t>(d[1] << 2);
    devices::PutBe24(&bytes[5], d[2]);
    reply.insert(reply.end(), bytes, bytes + 8);
  }
  // The length counts the descriptors without the four-byte header, 40 for five of them. It is a
  // single byte, so a list can hold at most 31.
  reply[3] = static_cast<uint8_t>(reply.size() - 4);
  return reply;
}

TEST(FormatCapacity, FirstLargestSmallestOfTheType) {
  RecordingTransport* transport = nullptr;
  auto device = devicetest::MakeRecordingDevice(&transport);
  // The current-capacity descriptor first; then three of type 0x30 and one of 0x31.
  transport->replies[0x23] = {FormatList({{999, 0, 2048}, {500, 0x30, 1}, {900, 0x30, 2}, {300, 0x30, 3}, {700, 0x31, 4}}), {}, 0};
  // Mode 0 takes the first match, 1 the largest and 2 the smallest; 3 is refused, as is a type not
  // in the list. The first 0x30 entry, 500, is neither largest nor smallest, and each parameter is
  // unique, so a wrong pick shows.
  const struct {
    uint8_t type;
    int mode;
    int ok;
    uint32_t blocks, parameter;
  } cases[] = {{0x30, 0, 1, 500, 1}, {0x30, 1, 1, 900, 2}, {0x30, 2, 1, 300, 3}, {0x31, 0, 1, 700, 4},
               {0x26, 0, 0, 0, 0},   {0x30, 3, 0, 0, 0}};
  for (const auto& c : cases) {
    uint32_t blocks = 0;
    uint32_t parameter = 0;
    EXPECT_EQ(devices::FindFormatCapacity(device.get(), c.type, c.mode, &blocks, &parameter), c.ok);
    if (c.ok) {
      EXPECT_EQ(blocks, c.blocks);
      EXPECT_EQ(parameter, c.parameter);
    }
  }
  // Only the current-capacity descriptor: nothing to choose from.
  transport->replies[0x23] = {FormatList({{999, 0x30, 2048}}), {}, 0};
  uint32_t blocks = 0;
  uint32_t parameter = 0;
  // The lone descriptor does carry type 0x30, so a search that failed to skip the first entry
  // would return 999.
  EXPECT_EQ(devices::FindFormatCapacity(device.get(), 0x30, 0, &blocks, &parameter), 0);
}

TEST(CdTextReply, ReadAtItsWholeLengthAndRefusedWhenTooShort) {
  RecordingTransport* transport = nullptr;
  auto device = devicetest::MakeRecordingDevice(&transport);
  std::vector<uint8_t> toc(4 + 36, 0x8F);
  // The length field leaves out its own two bytes: 38 for the 40-byte reply.
  PutBe16(toc.data(), static_cast<uint16_t>(toc.size() - 2));
  transport->replies[0x43] = {toc, {}, 0};
  EXPECT_EQ(devices::MmcReadCdText(device.get()), toc);
  ASSERT_EQ(transport->commands.size(), 2u);
  // Two reads are expected: four bytes to learn the length, then all 40.
  EXPECT_EQ(GetBe16(&transport->commands[0].cdb[7]), 4u);
  EXPECT_EQ(GetBe16(&transport->commands[1].cdb[7]), toc.size());
  std::vector<uint8_t> shortToc(20);
  // The length agrees with the buffer, so the refusal is due to size alone: 16 bytes after the
  // header don't fill one 18-byte CD-TEXT pack.
  PutBe16(shortToc.data(), 18);
  transport->replies[0x43] = {shortToc, {}, 0};
  EXPECT_TRUE(devices::MmcReadCdText(device.get()).empty());
}

TEST(VerifyComparison, ModesAndTheModeTwoTolerance) {
  const size_t sectors = 16;
  std::vector<uint8_t> source(sectors * 2352, 0x11);
  // Returns a copy of the source with the same byte range inverted in every sector. XOR with 0xFF
  // guarantees that each touched byte differs.
  auto differing = [&](size_t fromOffset, size_t bytesPerSector) {
    std::vector<uint8_t> disc = source;
    for (size_t s = 0; s < sectors; ++s) {
      for (size_t i = 0; i < bytesPerSector; ++i) disc[s * 2352 + fromOffset + i] ^= 0xFF;
    }
    return disc;
  };
  // Integer division gives 94 and 141 bytes per sector, one on each side of the tolerated share.
  const size_t fourPercent = 2352 * 4 / 100;
  const size_t sixPercent = 2352 * 6 / 100;
  const struct {
    const char* name;
    int mode;
    int track;
    uint32_t sectorSize;
    std::vector<uint8_t> disc;
    bool differs;
  } cases[] = {
      {"audio never differs", TRACK_MODE_AUDIO, 1, 2352, differing(0, 2352), false},
      {"Mode 1 header bytes are not compared", TRACK_MODE_MODE1_RAW, 0, 2352, differing(0, 16), false},
      {"Mode 1 user data is", TRACK_MODE_MODE1_RAW, 0, 2352, differing(100, 1), true},
      {"Mode 2 later track, 4%", TRACK_MODE_MODE2_RAW, 1, 2352, differing(24, fourPercent), false},
      {"Mode 2 later track, 6%", TRACK_MODE_MODE2_RAW, 1, 2352, differing(24, sixPercent), true},
      {"Mode 2 first track, any byte", TRACK_MODE_MODE2_RAW, 0, 2352, differing(24, 1), true},
      {"2048-byte sectors, any byte", TRACK_MODE_NONE, -1, 2048, differing(2000, 1), true},
      {"equal", TRACK_MODE_MODE1_RAW, 0, 2352, source, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(devices::SectorsDiffer(c.mode, c.track, c.sectorSize, source, c.disc), c.differs) << c.name;
  }
}

}  // namespace
