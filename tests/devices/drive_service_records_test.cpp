// The drive-service channel's records, byte by byte at the offsets both sides rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/drive_service_records.h"
#include "devices/virtual_drives.h"

namespace {

using devices::ChannelRecord;

// Checks the channel's records from both ends: the builders' and writers' output is compared at
// literal offsets, and the same bytes, or tampered copies, go to the readers. U32 and Text decode
// little-endian values on their own, so an error shared by a writer and its reader still shows.
// Requests start with the command at 0 and the drive index at 4, while reply data starts at 12.
// ZeroFrom then proves that nothing stray follows the last field.
uint32_t U32(const ChannelRecord& r, std::size_t at) {
  // The three lower bytes fit in an int after their shifts, but a top byte of 0x80 or more shifted
  // by 24 would not, hence the cast on that one.
  return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}

// Takes a character count and does not stop at a zero, so a caller can compare terminators and
// blank fields as well as text.
std::u16string Text(const ChannelRecord& r, std::size_t at, std::size_t chars) {
  std::u16string text;
  for (std::size_t i = 0; i < chars; ++i) text.push_back(static_cast<char16_t>(r[at + 2 * i] | r[at + 2 * i + 1] << 8));
  return text;
}

// Every byte from `from` on is zero.
bool ZeroFrom(const ChannelRecord& r, std::size_t from) {
  // Runs to the record's end; a `from` equal to the size leaves nothing to check and gives true.
  for (std::size_t i = from; i < r.size(); ++i) {
    if (r[i] != 0) return false;
  }
  return true;
}

TEST(DriveServiceRecords, SimpleRequestsHaveTheirThreeWords) {
  const ChannelRecord letter = devices::BuildDriveRequest(devices::kCommandSetDriveLetter, 3, u'F');
  const uint8_t head[12] = {5, 0, 0, 0, 3, 0, 0, 0, 'F', 0, 0, 0};
  EXPECT_TRUE(std::equal(head, head + 12, letter.begin()));
  EXPECT_TRUE(ZeroFrom(letter, 12));
  // Without a third argument the third word must stay zero, which is why the check below starts at
  // 8 and not at 12. 23 is the number of letters from D to Z.
  const ChannelRecord count = devices::BuildDriveRequest(devices::kCommandSetDriveCount, 23);
  EXPECT_EQ(U32(count, 0), 4u);
  EXPECT_EQ(U32(count, 4), 23u);
  EXPECT_TRUE(ZeroFrom(count, 8));
}

TEST(DriveServiceRecords, MountArchiveCarriesPathAndPasswordAndNeverCutsThem) {
  const auto request = devices::BuildMountArchiveRequest(2, u"/tmp/a.zip", u"pw");
  ASSERT_TRUE(request);
  EXPECT_EQ(U32(*request, 0), 1u);
  EXPECT_EQ(U32(*request, 4), 2u);
  // The explicit length of 11 keeps the terminator in the expected string: ten characters of path
  // and one zero.
  EXPECT_EQ(Text(*request, 12, 11), std::u16string(u"/tmp/a.zip\0", 11));
  // The password field follows the path field of 1024 characters: 12 + 2 * 1024 = 2060. "pw" and
  // its terminator take 6 bytes, so the rest is zero from 2066.
  EXPECT_EQ(Text(*request, 2060, 3), std::u16string(u"pw\0", 3));
  EXPECT_TRUE(ZeroFrom(*request, 2066));

  // A path that fills its field has no terminator; the password field follows at once.
  const std::u16string full(1024, u'x');
  const auto filled = devices::BuildMountArchiveRequest(0, full, u"");
  ASSERT_TRUE(filled);
  EXPECT_EQ(Text(*filled, 12, 1024), full);
  EXPECT_EQ(devices::ReadMountRequest(*filled)->path, full);
  // One character over the field's 1024 refuses the whole request instead of shortening the path;
  // the overlong password below is treated alike.
  EXPECT_FALSE(devices::BuildMountArchiveRequest(0, std::u16string(1025, u'x'), u""));
  EXPECT_FALSE(devices::BuildMountArchiveRequest(0, u"/a", std::u16string(257, u'p')));
}

TEST(DriveServiceRecords, LongestImagePathFillsTheRequestExactly) {
  devices::ImageDescriptorFields fields;
  fields.containerKind = 2;
  fields.sectorSize = 2048;
  fields.valueAfterSectorSize = 16;
  fields.valueBeforeSectorSize = -1;
  fields.ansiPassword = "secret";
  fields.daaFirst = 0x11223344;
  fields.daaSecond = 0x55667788;
  // 4492 characters with the slash, far more than the 1024 of the fixed path field, so the path
  // can travel only in the descriptor.
  const std::u16string path = u"/" + std::u16string(4491, u'p');
  const auto request = devices::BuildMountImageRequest(7, path, fields);
  ASSERT_TRUE(request);
  EXPECT_EQ(U32(*request, 0), 2u);
  EXPECT_EQ(U32(*request, 4), 7u);
  EXPECT_TRUE(Text(*request, 12, 1024) == std::u16string(1024, u'\0')) << "a path longer than the field stays out of it";
  EXPECT_EQ(U32(*request, 2060), 5336u + 2 * 4492u);
  // 5336 + 8984 = 14320 bytes of descriptor behind the 2064 bytes before it give 16384.
  EXPECT_EQ(2064 + U32(*request, 2060), 16384u);
  const std::size_t d = 2064;
  EXPECT_EQ(U32(*request, d + 0), 0u);
  EXPECT_EQ(U32(*request, d + 4), 0u);
  EXPECT_EQ((*request)[d + 8], 1);
  EXPECT_EQ(U32(*request, d + 12), 2u);
  EXPECT_EQ(U32(*request, d + 16), 2048u);
  EXPECT_EQ(U32(*request, d + 20), 16u);
  EXPECT_EQ(U32(*request, d + 24), 0xFFFFFFFFu);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->data() + d + 28)), "secret");
  // The two daa values lie in reverse order: the second at 5308, the first at 5312.
  EXPECT_EQ(U32(*request, d + 5308), 0x55667788u);
  EXPECT_EQ(U32(*request, d + 5312), 0x11223344u);
  EXPECT_EQ((*request)[d + 5316] | (*request)[d + 5317] << 8, 2 * (4492 + 4));
  EXPECT_EQ(Text(*request, d + 5318, 4 + 4492 + 1), u"\\??\\" + path + std::u16string(1, u'\0'));
  // Text and terminator end at 5318 + 8994 = 14312 within the descriptor, which leaves 8 zero
  // bytes of its 14320.
  EXPECT_TRUE(ZeroFrom(*request, d + 5318 + 2 * (4 + 4492 + 1)));

  const auto read = devices::ReadMountRequest(*request);
  ASSERT_TRUE(read);
  // The fixed path field is blank here, so the reader has to take the path from the descriptor and
  // strip the prefix.
  EXPECT_EQ(read->path, path);
  EXPECT_EQ(read->ansiPassword, "secret");
  EXPECT_EQ(read->fields.sectorSize, 2048);
  // Offset 28 is where the password starts in the descriptor; the reader returns it in
  // ansiPassword and clears it in the head it keeps.
  EXPECT_EQ(read->descriptorHead[28], 0) << "the descriptor kept for the mounted-file answer holds no password";

  // One more character adds two bytes, 16386 in all.
  EXPECT_FALSE(devices::BuildMountImageRequest(7, path + u"q", fields)) << "4,493 characters do not fit";
}

TEST(DriveServiceRecords, ReceivedRecordsWithFieldsOutOfBoundsAreRefused) {
  auto request = devices::BuildMountImageRequest(0, u"/a.iso", {});
  ASSERT_TRUE(request);
  ChannelRecord tooLong = *request;
  tooLong[2060] = 0xFF;
  tooLong[2061] = 0xFF;  // descriptor beyond the record
  EXPECT_FALSE(devices::ReadMountRequest(tooLong));
  ChannelRecord pathPastDescriptor = *request;
  // Claims a path of 0x7FFE = 32766 bytes while the descriptor's own length stays valid, so the
  // inner length needs its own check.
  pathPastDescriptor[2064 + 5316] = 0xFE;
  pathPastDescriptor[2064 + 5317] = 0x7F;
  EXPECT_FALSE(devices::ReadMountRequest(pathPastDescriptor));
  // A well-formed record with another command is no mount request.
  EXPECT_FALSE(devices::ReadMountRequest(devices::BuildDriveRequest(devices::kCommandUnmount, 0)));
}

TEST(DriveServiceRecords, MountedFileAnswerKeepsTheDriverLayout) {
  const struct {
    std::u16string path;
    std::u16string kernel;
  } cases[] = {
      {u"/srv/images/a.iso", u"\\??\\/srv/images/a.iso"},
      {u"\\\\server\\share\\b.iso", u"\\??\\UNC\\server\\share\\b.iso"},
      {u"\\device\\c.iso", u"\\device\\c.iso"},
  };
  for (const auto& c : cases) {
    ChannelRecord reply{};
    std::array<uint8_t, 5316> head{};
    head[8] = 1;
    devices::WriteMountedFileReply(reply, head, c.path);
    EXPECT_EQ(reply[12 + 8], 1);
    EXPECT_EQ(reply[12 + 5316] | reply[12 + 5317] << 8, static_cast<int>(2 * c.kernel.size()));
    EXPECT_EQ(Text(reply, 12 + 5318, c.kernel.size()), c.kernel);
    EXPECT_EQ(devices::ReadMountedFileReply(reply), c.path);
  }
  ChannelRecord empty{};
  EXPECT_EQ(devices::ReadMountedFileReply(empty), u"");
}

// A reply's declared count never takes the reading past the drive table, and only D..Z are
// drive letters.
TEST(DriveServiceRecords, DriveListReplyIsBoundedByTheTable) {
  ChannelRecord reply{};
  reply[12] = 0xFF;
  reply[13] = 0xFF;  // 65,535 drives declared
  // The zero, C and the lower-case a must be skipped, yet skipped entries still count for the
  // index: Z keeps 3.
  const char16_t letters[] = {u'E', 0, u'C', u'Z', u'a'};
  for (std::size_t i = 0; i < std::size(letters); ++i) {
    reply[16 + 2 * i] = static_cast<uint8_t>(letters[i]);
    reply[17 + 2 * i] = static_cast<uint8_t>(letters[i] >> 8);
  }
  reply[16 + 2 * 22] = 'Y';  // the last index of the table
  reply[16 + 2 * 23] = 'X';  // one past it: not a drive
  const std::vector<devices::ListedDrive> drives = devices::ReadDriveListReply(reply);
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].index, 0);
  EXPECT_EQ(drives[0].letter, u'E');
  EXPECT_EQ(drives[1].index, 3);
  EXPECT_EQ(drives[1].letter, u'Z');
  EXPECT_EQ(drives[2].index, 22);
  EXPECT_EQ(drives[2].letter, u'Y');
}

TEST(DriveServiceRecords, FreeLetterIsTheWantedOneOrTheFirstFree) {
  // Bit 0 stands for A, so E is 1 << 4.
  auto bit = [](char16_t letter) { return 1u << (letter - u'A'); };
  // A wanted letter is taken in either case; one that is used or below D falls back to the first
  // free from D on. 0x03FFFFF8 sets bits 3 to 25, D to Z all used, and gives 0.
  const struct {
    char16_t wanted;
    uint32_t used;
    char16_t picked;
  } cases[] = {
      {u'E', 0, u'E'},
      {u'e', 0, u'E'},
      {u'E', bit(u'E'), u'D'},
      {u'E', bit(u'D') | bit(u'E'), u'F'},
      {u'A', 0, u'D'},
      {u'C', 0, u'D'},
      {u'Z', bit(u'Z'), u'D'},
      {u'D', 0x03FFFFF8u, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(devices::PickFreeDriveLetter(c.wanted, c.used), c.picked) << char(c.wanted);
}

}  // namespace

namespace {

TEST(DriveServiceRecords, SectorReadsAskNoMoreThanOneReplyHolds) {
  const auto request = devices::BuildReadSectorsRequest(2, 1000, 6, true);
  ASSERT_TRUE(request);
  const uint8_t head[20] = {9, 0, 0, 0, 2, 0, 0, 0, 0xE8, 3, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_TRUE(std::equal(head, head + 20, request->begin()));
  EXPECT_TRUE(ZeroFrom(*request, 20));
  // Seven sectors of 2048 take 14336 bytes, while eight take 16384 and leave no room for the
  // reply's header. Raw sectors of 2352 fit six times (14112) but not seven (16464). Zero sectors
  // are refused too.
  const struct {
    uint32_t count;
    bool raw;
    bool fits;
  } cases[] = {{7, false, true}, {8, false, false}, {6, true, true}, {7, true, false}, {0, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(devices::BuildReadSectorsRequest(0, 0, c.count, c.raw).has_value(), c.fits);
    // Written past the builder's check, so the reader has to apply the same limit itself.
    ChannelRecord forged = devices::BuildDriveRequest(devices::kCommandReadSectors, 0);
    forged[devices::kRequestSectorCountAt] = static_cast<uint8_t>(c.count);
    forged[devices::kRequestRawAt] = c.raw ? 1 : 0;
    EXPECT_EQ(devices::ReadSectorsRequest(forged).has_value(), c.fits);
  }

  // A reply delivers exactly the sectors asked for, or it is not taken.
  ChannelRecord reply{};
  std::vector<uint8_t> sectors(2 * 2048, 0x5A);
  devices::WriteSectorsReply(reply, sectors, 2048);
  EXPECT_EQ(U32(reply, 12), 2u);
  std::vector<uint8_t> out(2 * 2048);
  EXPECT_TRUE(devices::ReadSectorsReply(reply, out, 2));
  EXPECT_EQ(out, sectors);
  std::vector<uint8_t> three(3 * 2048);
  EXPECT_FALSE(devices::ReadSectorsReply(reply, three, 3));
}

TEST(DriveServiceRecords, LayoutReplyKeepsTracksAndRefusesTooMany) {
  devices::ServedDisc disc;
  disc.sectors = 12345;
  disc.rawReadable = true;
  // The order is start, length, pregap, postgap, mode, session.
  disc.tracks = {{0, 1000, 0, 0, 3, 0}, {1150, 300, 150, 2, 1, 1}};
  ChannelRecord reply{};
  devices::WriteLayoutReply(reply, disc);
  EXPECT_EQ(U32(reply, 12), 12345u);
  EXPECT_EQ(U32(reply, 20), 2u);
  // A track takes 20 bytes in the record, so the second one's start lies at 24 + 20.
  EXPECT_EQ(U32(reply, 24 + 20), 1150u);
  const auto read = devices::ReadLayoutReply(reply);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sectors, 12345u);
  EXPECT_TRUE(read->rawReadable);
  ASSERT_EQ(read->tracks.size(), 2u);
  EXPECT_EQ(read->tracks[1].start, 1150);
  EXPECT_EQ(read->tracks[1].pregap, 150);
  EXPECT_EQ(read->tracks[1].postgap, 2);
  EXPECT_EQ(read->tracks[1].mode, 1);
  EXPECT_EQ(read->tracks[1].session, 1);

  reply[20] = 100;  // more tracks than a disc has
  EXPECT_FALSE(devices::ReadLayoutReply(reply));
  // Restores the valid count, so that the length changed next is the only reason left to refuse.
  reply[20] = 2;
  // Byte 31 is the top byte of the first track's length at 28; 0x80 sets its sign bit.
  reply[24 + 4 + 3] = 0x80;  // a negative length
  EXPECT_FALSE(devices::ReadLayoutReply(reply));
}

}  // namespace
