// Golden descriptor blocks of every MMC wrapper. Each row names where its layout comes from:
// the MMC standard (MMC-6 table numbers as in T10/1836-D revision 2g), SPC-4 and SBC-3 for the
// commands shared with other device types.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "devices/mmc_commands.h"
#include "devices/scsi_command.h"
#include "recording_transport.h"

namespace {

using devices::DataDirection;
using devicetest::RecordingTransport;

// Runs the MMC wrappers against a recording transport, which keeps each command instead of
// reaching a drive, and compares what was recorded with fixed bytes. The rows of kRows pair one
// wrapper call with the descriptor, direction, length and timeout expected from it, and
// GoldenCdbTest runs once per row. Separate tests then cover the parameter lists, requests refused
// before sending, the packing of sense codes and the shortened timeouts. The sense codes and the
// skip-errors settings are globals of the devices code, so a test that changes a setting has to
// put it back.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  // The header has no increment because a space advances by one and a digit pair by two. A single
  // digit left at the end is ignored, and text that is not hexadecimal makes stoi throw.
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// `call` issues the command; the fields from `cdb` on are what the transport must have recorded
// for it. `source` only appears in the failure message.
struct GoldenRow {
  const char* name;
  const char* source;
  std::function<void(devices::DriveHandle)> call;
  const char* cdb;
  DataDirection direction;
  uint32_t dataLength;
  // Kept in seconds as the wrappers state it; the test multiplies by 1000 for the transport's
  // milliseconds.
  uint32_t timeoutSeconds;
  // Whether the wrapper hands over a buffer for sense data; its size is not compared.
  bool senseBuffer;
};

// Shared by the rows that need no buffer of their own. It has to hold the longest transfer among
// them, 4100 bytes for READ DISC STRUCTURE; its content does not matter, since the rows compare
// lengths only.
uint8_t g_buffer[8192];

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const GoldenRow& row, std::ostream* out) { *out << row.name; }

// Arguments are chosen so that packing shows in the bytes. RESERVE TRACK rounds 1000001 up to a
// multiple of 16, 1000016 = 0x0F4250. MODE SENSE puts page control 2 above page 05h: 2 << 6 | 5 =
// 0x85. READ TRACK INFORMATION joins the open bit 4 with address type 1 to 05. Return values are
// dropped because only the recorded command counts.
const GoldenRow kRows[] = {
    {"TEST UNIT READY", "SPC-4 6.47", [](auto h) { (void)devices::MmcTestUnitReady(h); }, "00 00 00 00 00 00",
     DataDirection::kNone, 0, 10, false},
    {"FORMAT UNIT", "MMC-6 6.5 (FmtData, format code 001)",
     [](auto h) { (void)devices::MmcFormatUnit(h, 0x00112233, 0x26, 1, 0x000ABC, 0x82, 0); }, "04 11 00 00 00 00",
     DataDirection::kOut, 12, 120, true},
    {"INQUIRY", "SPC-4 6.4.1", [](auto h) { (void)devices::MmcInquiry(h, g_buffer, 36); }, "12 00 00 00 24 00",
     DataDirection::kIn, 36, 100, false},
    {"START STOP UNIT", "MMC-6 6.42 (LoEj, Start)", [](auto h) { (void)devices::MmcStartStopUnit(h, false, true); },
     "1B 00 00 00 02 00", DataDirection::kNone, 0, 100, false},
    {"READ FORMAT CAPACITIES", "MMC-6 6.26",
     [](auto h) { (void)devices::MmcReadFormatCapacities(h, g_buffer, 252); }, "23 00 00 00 00 00 00 00 FC 00",
     DataDirection::kIn, 252, 100, false},
    {"READ CAPACITY", "SBC-3 5.15 / MMC-6 6.23", [](auto h) {
       uint32_t blocks;
       (void)devices::MmcReadCapacity(h, &blocks);
     }, "25 00 00 00 00 00 00 00 00 00", DataDirection::kIn, 8, 100, false},
    {"READ(10)", "SBC-3 5.8 / MMC-6 6.19", [](auto h) {
       // The length goes in by pointer and must cover the sectors asked for: 3 * 2048 = 6144. The
       // address 0x01020304 has four different bytes, so a wrong byte order cannot pass.
       uint32_t length = 3 * 2048;
       static uint8_t big[3 * 2048];
       (void)devices::MmcRead10(h, 0x01020304, 3, big, &length);
     }, "28 00 01 02 03 04 00 00 03 00", DataDirection::kIn, 3 * 2048, 100, true},
    {"WRITE(10)", "SBC-3 5.32 / MMC-6 6.47", [](auto h) {
       // The count in the descriptor comes from the buffer size, 4704 / 2352 = 2 sectors. The
       // start of -150, in the lead-in, is sent as its 32-bit two's complement, FF FF FF 6A.
       static uint8_t big[2 * 2352];
       (void)devices::WriteSectors(h, -150, big, sizeof big, 2352);
     }, "2A 00 FF FF FF 6A 00 00 02 00", DataDirection::kOut, 2 * 2352, 50, true},
    {"SYNCHRONIZE CACHE immediate", "MMC-6 6.45 (IMMED)", [](auto h) { (void)devices::MmcSynchronizeCache(h, true); },
     "35 02 00 00 00 00 00 00 00 00", DataDirection::kNone, 0, 600, false},
    {"SYNCHRONIZE CACHE", "MMC-6 6.45", [](auto h) { (void)devices::MmcSynchronizeCache(h, false); },
     "35 00 00 00 00 00 00 00 00 00", DataDirection::kNone, 0, 9999, false},
    {"READ TOC/PMA/ATIP", "MMC-6 6.33 (MSF, format 2 full TOC)",
     [](auto h) { (void)devices::MmcReadToc(h, true, 2, g_buffer, 1104); }, "43 02 02 00 00 00 00 04 50 00",
     DataDirection::kIn, 1104, 100, false},
    {"GET CONFIGURATION", "MMC-6 6.6 (RT 2, starting feature)",
     [](auto h) { (void)devices::MmcGetConfiguration(h, 2, 0x001E, g_buffer, 16); }, "46 02 00 1E 00 00 00 00 10 00",
     DataDirection::kIn, 16, 100, false},
    {"READ DISC INFORMATION", "MMC-6 6.22", [](auto h) { (void)devices::MmcReadDiscInfo(h, 0, g_buffer, 42); },
     "51 00 00 00 00 00 00 00 2A 00", DataDirection::kIn, 42, 100, false},
    {"READ TRACK INFORMATION", "MMC-6 6.34 (Open, address type 01 track)",
     [](auto h) { (void)devices::MmcReadTrackInfo(h, true, 1, 0xFF, g_buffer, 48); }, "52 05 00 00 00 FF 00 00 30 00",
     DataDirection::kIn, 48, 100, false},
    {"RESERVE TRACK", "MMC-6 6.37 (reservation size, rounded to 16)",
     [](auto h) { (void)devices::MmcReserveTrack(h, 1000001); }, "53 00 00 00 00 00 0F 42 50 00", DataDirection::kNone, 0,
     900, false},
    {"SEND OPC INFORMATION", "MMC-6 6.41 (DoOpc)", [](auto h) { (void)devices::MmcSendOpc(h); },
     "54 01 00 00 00 00 00 00 00 00", DataDirection::kNone, 0, 255, false},
    {"MODE SELECT(10)", "SPC-4 6.8 (PF)", [](auto h) { (void)devices::MmcModeSelect(h, g_buffer, 60); },
     "55 10 00 00 00 00 00 00 3C 00", DataDirection::kOut, 60, 100, true},
    {"MODE SENSE(10)", "SPC-4 6.10 (DBD, page control 2, page 05h)",
     [](auto h) { (void)devices::MmcModeSense(h, 0x05, 2, g_buffer, 60); }, "5A 08 85 00 00 00 00 00 3C 00",
     DataDirection::kIn, 60, 100, true},
    {"CLOSE TRACK/SESSION", "MMC-6 6.3 (IMMED, close function 001)",
     [](auto h) { (void)devices::MmcCloseTrackSession(h, true, 1, 0x0102); }, "5B 01 01 00 01 02 00 00 00 00",
     DataDirection::kNone, 0, 100, true},
    {"CLOSE TRACK/SESSION waiting", "MMC-6 6.3 (close function 110)",
     [](auto h) { (void)devices::MmcCloseTrackSession(h, false, 6, 0); }, "5B 00 06 00 00 00 00 00 00 00",
     DataDirection::kNone, 0, 9999, true},
    {"SEND CUE SHEET", "MMC-6 6.38 (cue sheet size, 24 bits)",
     [](auto h) { (void)devices::MmcSendCueSheet(h, g_buffer, 32); }, "5D 00 00 00 00 00 00 00 20 00",
     DataDirection::kOut, 32, 100, false},
    {"BLANK", "MMC-6 6.2 (IMMED, blanking type 001 minimal)", [](auto h) { (void)devices::MmcBlank(h, true, 1, 0); },
     "A1 11 00 00 00 00 00 00 00 00 00 00", DataDirection::kNone, 0, 100, false},
    {"GET PERFORMANCE", "MMC-6 6.7 (type 03h write speed)",
     [](auto h) { (void)devices::MmcGetPerformance(h, 0, 0, 1, 3, g_buffer, 24); },
     "AC 00 00 00 00 00 00 00 00 01 03 00", DataDirection::kIn, 24, 100, false},
    {"READ DISC STRUCTURE", "MMC-6 6.24 (media type 1 BD, format 00h)",
     [](auto h) { (void)devices::MmcReadDiscStructure(h, 1, 0, 0, 0, g_buffer, 4100); },
     "AD 01 00 00 00 00 00 00 10 04 00 00", DataDirection::kIn, 4100, 100, false},
    {"SET STREAMING", "MMC-6 6.44 (type 00h performance descriptor)",
     [](auto h) { (void)devices::MmcSetStreaming(h, 0, g_buffer, 28); }, "B6 00 00 00 00 00 00 00 00 00 1C 00",
     DataDirection::kOut, 28, 100, false},
    {"SET CD SPEED", "MMC-6 6.43 (KB/s)", [](auto h) { (void)devices::MmcSetCdSpeed(h, 0, 0xFFFF, 7056); },
     "BB 00 FF FF 1B 90 00 00 00 00 00 00", DataDirection::kNone, 0, 100, false},
    {"READ CD", "MMC-6 6.20 (sync, headers, user data, EDC/ECC: F8h)", [](auto h) {
       // One raw sector of 2352 bytes; address 16 appears as 00 00 00 10.
       uint32_t length = 2352;
       static uint8_t raw[2352];
       (void)devices::MmcReadCd(h, 16, 1, raw, &length);
     }, "BE 00 00 00 00 10 00 00 01 F8 00 00", DataDirection::kIn, 2352, 100, true},
    {"SEND DISC STRUCTURE", "MMC-6 6.39 (format 0Fh time stamp, 22 bytes)",
     [](auto h) { (void)devices::MmcSendTimestamp(h, "20070101000000"); }, "BF 00 00 00 00 00 00 0F 00 16 00 00",
     DataDirection::kOut, 22, 100, false},
};

// Holds no state: each row makes its own device and transport, so no row sees another's commands.
class GoldenCdbTest : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(GoldenCdbTest, DescriptorDirectionLengthAndTimeout) {
  const GoldenRow& row = GetParam();
  RecordingTransport* transport = nullptr;
  auto device = devicetest::MakeRecordingDevice(&transport);
  row.call(device.get());
  // Has to stop the test here, since front() on an empty list is undefined.
  ASSERT_FALSE(transport->commands.empty()) << row.name;
  // Only the first command is compared; anything a wrapper sends after it is not looked at.
  const devicetest::RecordedCommand& c = transport->commands.front();
  // Comparing whole vectors checks the descriptor's length of 6, 10 or 12 bytes too.
  EXPECT_EQ(c.cdb, Hex(row.cdb)) << row.name << " (" << row.source << ")";
  EXPECT_EQ(c.direction, row.direction) << row.name;
  EXPECT_EQ(c.dataLength, row.dataLength) << row.name;
  EXPECT_EQ(c.timeoutMs, row.timeoutSeconds * 1000) << row.name;
  EXPECT_EQ(c.senseLength != 0, row.senseBuffer) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Mmc, GoldenCdbTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name, and each name once per suite. READ(10) becomes READ_10_, so a
                           // new row needs a name that still differs after this replacement.
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Parameter lists sent with the descriptor.
TEST(MmcParameterLists, FormatUnitAndTimestampPayloads) {
  RecordingTransport* transport = nullptr;
  auto device = devicetest::MakeRecordingDevice(&transport);
  (void)devices::MmcFormatUnit(device.get(), 0x00112233, 0x26, 1, 0x000ABC, 0x82, 0);
  (void)devices::MmcSendTimestamp(device.get(), "20070101000000");
  (void)devices::MmcSendTimestamp(device.get(), "2007010100000");  // 13 characters: nothing sent
  ASSERT_GE(transport->commands.size(), 2u);
  // The header ends in the length 8 of the descriptor behind it. That holds the block count
  // 00112233, then format type 0x26 shifted left by two with the subtype 1 in the low bits, 0x98 |
  // 1 = 0x99, and the last argument in three bytes, 00 0A BC.
  EXPECT_EQ(transport->commands[0].dataOut, Hex("00 82 00 08 00 11 22 33 99 00 0A BC"));
  // 0x12 is 18, the bytes after the first four: four zeros and the 14 digits appended next.
  // Together that makes the 22 bytes named in the descriptor.
  std::vector<uint8_t> stamp = Hex("00 12 00 00 00 00 00 00");
  for (char ch : std::string("20070101000000")) stamp.push_back(static_cast<uint8_t>(ch));
  // The last command must still be the valid time stamp; had the 13-character one been sent, it
  // would stand here instead.
  const auto last = transport->commands.back();
  EXPECT_EQ(last.cdb[0], 0xBF);
  EXPECT_EQ(last.dataOut, stamp);
}

TEST(ExecuteScsiCommand, RefusesMalformedRequestsBeforeSending) {
  RecordingTransport* transport = nullptr;
  auto device = devicetest::MakeRecordingDevice(&transport);
  // Opcode 0x28 belongs to the 10-byte group. The array has 12 bytes so that the wrong length
  // passed first still describes real memory.
  uint8_t cdb12[12] = {0x28};
  uint8_t data[2048];
  uint32_t length = 2048;
  // A 12-byte descriptor for a 10-byte opcode, a data buffer without length, sense length without buffer.
  EXPECT_EQ(devices::ExecuteScsiCommand(device.get(), cdb12, 12, data, &length, nullptr, 0, DataDirection::kIn, 10), 0);
  // A variable of its own leaves `length` valid for the sense check that follows, so each call has
  // just one thing wrong.
  uint32_t zero = 0;
  EXPECT_EQ(devices::ExecuteScsiCommand(device.get(), cdb12, 10, data, &zero, nullptr, 0, DataDirection::kIn, 10), 0);
  EXPECT_EQ(devices::ExecuteScsiCommand(device.get(), cdb12, 10, data, &length, nullptr, 18, DataDirection::kIn, 10), 0);
  // A result of 0 could also come from a failed command; the empty list proves that the refusal
  // came before sending.
  EXPECT_TRUE(transport->commands.empty());
}

TEST(ExecuteScsiCommand, CheckConditionWithKeyZeroStillFailsAndPacksTheCode) {
  RecordingTransport* transport = nullptr;
  auto device = devicetest::MakeRecordingDevice(&transport);
  std::vector<uint8_t> sense(18);
  // 0x70 marks current errors in the fixed sense format, with the key in byte 2, the additional
  // code in byte 12 and its qualifier in byte 13.
  sense[0] = 0x70;
  sense[12] = 0x24;
  // Replies are looked up by opcode; 2 is the CHECK CONDITION status. The sense key is still zero,
  // so the status alone has to make the call fail.
  transport->replies[0x5A] = {{}, sense, 2};
  uint8_t reply[8];
  EXPECT_EQ(devices::MmcModeSense(device.get(), 0x2A, 0, reply, 8), 0);
  // Packed as key, additional code, qualifier: 00 24 00.
  EXPECT_EQ(devices::g_scsiSenseCode.load(), 0x002400u);
  // The user error is stored scrambled, and the same XOR restores it. Its low byte is the opcode
  // 5A, then come the key and the additional code 24.
  EXPECT_EQ(devices::g_scsiUserError.load() ^ devices::kUserErrorScramble, 0x0024005Au);
  sense[2] = 0x05;
  // The opposite case: the status reports success, but sense key 5 is enough for a failure.
  transport->replies[0x5A] = {{}, sense, 0};
  EXPECT_EQ(devices::MmcModeSense(device.get(), 0x2A, 0, reply, 8), 0);
  EXPECT_EQ(devices::g_scsiSenseCode.load(), 0x052400u);
  EXPECT_EQ(devices::g_scsiUserError.load() ^ devices::kUserErrorScramble, 0x0024055Au);
}

TEST(ExecuteScsiCommand, SkipErrorsModeHalvesTheTimeoutPerFailureDownToOneSecond) {
  RecordingTransport* transport = nullptr;
  auto device = devicetest::MakeRecordingDevice(&transport);
  devices::g_ignoreAllReadErrors = true;
  // Starting from 100 seconds, the halving works in whole seconds: 100, 50, 25, 12 after three
  // failures. Seven would give 0 and are held at one second; 40 exceeds the width of a 32-bit
  // value, so a plain shift by the failure count would be undefined.
  const struct {
    uint32_t failures;
    uint32_t expectedMs;
  } cases[] = {{0, 100000}, {1, 50000}, {3, 12000}, {7, 1000}, {40, 1000}};
  for (const auto& c : cases) {
    devices::g_discReadFailures = c.failures;
    uint32_t length = 8;
    uint8_t reply[8];
    (void)devices::MmcReadCapacity(device.get(), &length);
    (void)reply;
    // The device is shared by all cases, so the newest command is the one to check.
    EXPECT_EQ(transport->commands.back().timeoutMs, c.expectedMs) << c.failures;
  }
  // Both globals outlive the test; left set, they would shorten the timeouts that later tests in
  // this process compare.
  devices::g_ignoreAllReadErrors = false;
  devices::g_discReadFailures = 0;
}

}  // namespace
