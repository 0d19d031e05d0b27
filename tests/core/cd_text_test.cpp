// CD-TEXT packs: the CRC against python's CRC-16 and the CRC-16/GSM check value, single-bit
// repair, CD-TEXT file sizes, and our packs read back by libcdio.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/cd_text.h"
#include "core/disc_layout.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// CdTextCrc16 returns the plain CRC with start value 0, so it is inverted only for the GSM check
// value: 0x31C3 becomes 0xCE3C. Python's crc_hqx uses the same polynomial and start value and is
// compared directly.
TEST(CdText, CrcIsTheInvertedXmodemCrc) {
  const std::string check = "123456789";
  // CRC-16/GSM (poly 0x1021, init 0, xorout 0xFFFF) has the check value 0xCE3C.
  EXPECT_EQ(static_cast<uint16_t>(~CdTextCrc16(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0xCE3C);
  const std::string data = testsupport::MakeFileContents("crc", 1000);
  const auto result = RunTool({"python3", "-c",
                               "import binascii,sys; d=bytes.fromhex(sys.argv[1]); print(binascii.crc_hqx(d, 0))",
                               [&] {
                                 // The data goes to Python as hex text, since raw bytes could hold
                                 // a NUL, which would end a command-line argument.
                                 std::string hex;
                                 char b[3];
                                 // unsigned char matters here: a negative char would be widened
                                 // and printed as ffffff.. instead of two digits.
                                 for (unsigned char c : data) {
                                   std::snprintf(b, sizeof b, "%02x", c);
                                   hex += b;
                                 }
                                 return hex;
                               }()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(CdTextCrc16(reinterpret_cast<const uint8_t*>(data.data()), data.size()), std::stoi(result.output));
}

// The list fills 16 of the 18 bytes: four of header, starting with the title type 0x80, and twelve
// of text that stop in the middle of a third string. The last two start as zero and receive the
// CRC.
std::array<uint8_t, 18> GoodPack() {
  std::array<uint8_t, 18> pack = {0x80, 0, 0, 0, 'A', 'l', 'b', 'u', 'm', 0, 'O', 'n', 'e', 0, 'T', 'w'};
  StoreCdTextPackCrc(pack.data(), pack.size());
  return pack;
}

TEST(CdText, RepairsEverySingleBitAndNoDoubleBit) {
  const auto good = GoodPack();
  // 18 bytes of 8 bits make 144, so damage to the header and to the CRC itself is covered too.
  for (int bit = 0; bit < 144; ++bit) {
    auto pack = good;
    pack[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    ASSERT_TRUE(RepairCdTextPack(pack.data())) << bit;
    EXPECT_EQ(pack, good) << bit;
  }
  // The sample pairs lie in one byte, in header and text, in text and CRC, and within the CRC,
  // whose bits start at 128. A pack that cannot be repaired must come back unaltered.
  for (const auto& [a, b] : std::vector<std::pair<int, int>>{{0, 1}, {5, 77}, {40, 143}, {130, 131}}) {
    auto pack = good;
    pack[a / 8] ^= static_cast<uint8_t>(1u << (a % 8));
    pack[b / 8] ^= static_cast<uint8_t>(1u << (b % 8));
    const auto damaged = pack;
    EXPECT_FALSE(RepairCdTextPack(pack.data())) << a << "," << b;
    EXPECT_EQ(pack, damaged);
  }
}

TEST(CdText, FileSizesAndHeader) {
  const auto pack = GoodPack();
  // The first two bytes are a big-endian length that does not count itself: two more header bytes
  // and one pack of 18 make 20.
  std::vector<uint8_t> headed = {0, 20, 0, 0};
  headed.insert(headed.end(), pack.begin(), pack.end());
  const auto normal = NormaliseCdTextFile(headed);
  EXPECT_EQ(normal, headed);  // 22 bytes whose header says 20: one pack
  headed[1] = 21;
  EXPECT_TRUE(NormaliseCdTextFile(headed).empty());
  EXPECT_TRUE(NormaliseCdTextFile(std::vector<uint8_t>(headed.begin(), headed.begin() + 20)).empty());
  const std::vector<uint8_t> plain(pack.begin(), pack.end());
  EXPECT_EQ(NormaliseCdTextFile(plain), normal);  // a bare pack gets the header
  auto badType = plain;
  badType[0] = 0x70;
  // The CRC is computed again after the type is changed, so the pack is rejected for its type and
  // not for a wrong CRC.
  StoreCdTextPackCrc(badType.data(), badType.size());
  EXPECT_TRUE(NormaliseCdTextFile(badType).empty());
  auto oneBit = plain;
  oneBit[7] ^= 0x10;
  EXPECT_EQ(NormaliseCdTextFile(oneBit), normal);  // repaired
}

// Lays the tracks end to end, 1000 long each. The track arrays start at index 0 for track 1,
// whereas in the CD-TEXT slots 0 is the whole disc and track 1 has slot 1.
DiscLayoutPtr AudioLayout(int tracks) {
  DiscLayoutPtr layout(NewDiscLayout());
  for (int t = 0; t < tracks; ++t) {
    layout->trackMode[t] = TRACK_MODE_AUDIO;
    layout->trackStart[t] = t * 1000;
    layout->trackLength[t] = 1000;
  }
  layout->trackCount = tracks;
  layout->firstTrackNumber = 1;
  return layout;
}

TEST(CdText, LibcdioReadsOurPacks) {
  DiscLayoutPtr layout = AudioLayout(3);
  // text[0] holds the title and text[1] the performer. The strings are set out of track order, so
  // the pack order cannot simply follow the order of these calls.
  GetTrackCdText(0, layout.get())->text[0] = u"Café Album";
  GetTrackCdText(0, layout.get())->text[1] = u"The Performers";
  GetTrackCdText(1, layout.get())->text[0] = u"First Title";
  GetTrackCdText(3, layout.get())->text[0] = u"A third title longer than the twelve bytes of one pack";
  GetTrackCdText(2, layout.get())->text[0] = u"Second";
  GetTrackCdText(1, layout.get())->text[1] = u"Duo";
  GetTrackCdText(2, layout.get())->text[1] = u"Solo";
  GetTrackCdText(3, layout.get())->text[1] = u"Trio";
  GetTrackCdText(1, layout.get())->text[kCdTextIsrcSlot] = u"USAB12345678";
  ASSERT_TRUE(DiscLayoutHasCdText(layout.get()));
  // The narrow strings are made before the packs are built from them. The accented letter becomes
  // the single byte E9 instead of its two UTF-8 bytes.
  MakeLayoutCdTextMultiByte(layout.get());
  EXPECT_EQ(layout->cdText[0]->textMultiByte[0], "Caf\xE9 Album");  // ISO 8859-1
  const std::vector<uint8_t> stream = BuildCdTextPackStream(layout.get());
  ASSERT_FALSE(stream.empty());
  ASSERT_EQ(stream.size() % 18, 0u);
  for (size_t p = 0; p < stream.size(); p += 18) {
    auto pack = std::vector<uint8_t>(stream.begin() + p, stream.begin() + p + 18);
    EXPECT_EQ(pack[2], p / 18);  // sequence numbers
    auto copy = pack;
    // Repair also accepts an undamaged pack. That the copy is still equal afterwards shows that no
    // bit had to be put right.
    EXPECT_TRUE(RepairCdTextPack(copy.data()));
    EXPECT_EQ(copy, pack);  // every CRC is right
  }

  TempDir dir;
  WriteFileBytes(dir.path() / "packs.bin", std::string(stream.begin(), stream.end()));
  // The script gets the pack file and the number of tracks, and prints one tab-separated line per
  // string.
  const auto result =
      RunTool({"python3", std::string(VB_TEST_SOURCE_DIR) + "/core/cdtext_libcdio.py", (dir.path() / "packs.bin").string(), "3"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // A set makes the comparison independent of the order in which the script prints the strings.
  std::set<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.insert(result.output.substr(start, end - start));
  }
  const std::set<std::string> expected = {
      "0\tTITLE\tCafé Album",     "0\tPERFORMER\tThe Performers", "1\tTITLE\tFirst Title",
      "3\tTITLE\tA third title longer than the twelve bytes of one pack", "2\tPERFORMER\tSolo",
      "1\tISRC\tUSAB12345678", "2\tTITLE\tSecond",  "1\tPERFORMER\tDuo", "3\tPERFORMER\tTrio"};
  EXPECT_EQ(lines, expected) << result.output;

  // Our own reader reads the same stream back.
  std::vector<uint8_t> headed = {static_cast<uint8_t>((stream.size() + 2) >> 8), static_cast<uint8_t>(stream.size() + 2), 0, 0};
  // The reader gets the stream behind a four-byte header, whose length is the stream size plus 2,
  // high byte first.
  headed.insert(headed.end(), stream.begin(), stream.end());
  DiscLayoutPtr back = AudioLayout(3);
  ParseCdTextPacks(back.get(), headed);
  EXPECT_EQ(back->cdText[0]->text[0], u"Café Album");
  EXPECT_EQ(back->cdText[1]->text[kCdTextIsrcSlot], u"USAB12345678");
  EXPECT_EQ(back->cdText[3]->text[0], u"A third title longer than the twelve bytes of one pack");
  EXPECT_EQ(back->cdText[2]->text[1], u"Solo");
  EXPECT_EQ(back->cdText[3]->text[1], u"Trio");

  // A layout of one track keeps the disc's and its own strings; nothing spills past it.
  DiscLayoutPtr small = AudioLayout(1);
  // The stream still describes three tracks, so the reader has to drop the strings for slots 2 and
  // 3.
  ParseCdTextPacks(small.get(), headed);
  EXPECT_EQ(small->cdText[1]->text[0], u"First Title");
  EXPECT_EQ(small->cdText[2], nullptr);
  EXPECT_EQ(small->cdText[3], nullptr);
}

// A type that some blocks lack gets empty strings for them, so that each NUL still moves to the
// next track (libcdio skips empty strings, so this is checked with our own reader).
TEST(CdText, MissingStringsAreEmptyStrings) {
  DiscLayoutPtr layout = AudioLayout(2);
  GetTrackCdText(1, layout.get())->text[0] = u"One";
  GetTrackCdText(2, layout.get())->text[0] = u"Two";
  MakeLayoutCdTextMultiByte(layout.get());
  const std::vector<uint8_t> stream = BuildCdTextPackStream(layout.get());
  ASSERT_GE(stream.size(), 18u);
  EXPECT_EQ(stream[0], 0x80);
  EXPECT_EQ(stream[1], 0);  // the first string is the disc's, empty
  // The text starts after the four header bytes. One NUL for the disc, then "One" and "Two" with a
  // NUL each, make 1 + 4 + 4 = 9 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&stream[4]), 9), std::string("\0One\0Two\0", 9));
  std::vector<uint8_t> headed = {0, static_cast<uint8_t>(stream.size() + 2), 0, 0};
  headed.insert(headed.end(), stream.begin(), stream.end());
  DiscLayoutPtr back = AudioLayout(2);
  ParseCdTextPacks(back.get(), headed);
  // The disc's empty string only moves the reader on to track 1; it creates no slot of its own.
  EXPECT_EQ(back->cdText[0], nullptr);
  EXPECT_EQ(back->cdText[1]->text[0], u"One");
  EXPECT_EQ(back->cdText[2]->text[0], u"Two");
}

// Character code 0 is ISO 8859-1: 0x92 is U+0092, not the Windows-1252 quote U+2019.
TEST(CdText, StringsAreLatin1) {
  std::vector<uint8_t> headed = {0, 20, 0, 0, 0x80, 0, 0, 0, 'A', 0x92, 0xE9, 0};
  // Fills the pack up with zeros to its full 18 bytes, because the CRC covers the unused text
  // bytes as well.
  headed.resize(4 + 18, 0);
  StoreCdTextPackCrc(headed.data() + 4, 18);
  DiscLayoutPtr layout = AudioLayout(1);
  ParseCdTextPacks(layout.get(), headed);
  ASSERT_NE(layout->cdText[0], nullptr);
  EXPECT_EQ(layout->cdText[0]->text[0], u"A\u0092\u00E9");
  GetTrackCdText(1, layout.get())->text[0] = u"\u20AC";  // not in ISO 8859-1
  // Converting back must give the same bytes for the disc title, while a character outside the set
  // becomes a question mark.
  MakeLayoutCdTextMultiByte(layout.get());
  EXPECT_EQ(layout->cdText[0]->textMultiByte[0], "A\x92\xE9");
  EXPECT_EQ(layout->cdText[1]->textMultiByte[0], "?");
}

TEST(CdText, RawFormRepeatsToAMultipleOfFourPacks) {
  // Three bytes are cut into four groups of six bits: 11111111 00000000 10101011 becomes 111111
  // 110000 000010 101011, which is 3F 30 02 2B.
  EXPECT_EQ(CdTextToSixBit(std::vector<uint8_t>{0xFF, 0x00, 0xAB}), (std::vector<uint8_t>{0x3F, 0x30, 0x02, 0x2B}));
  for (int tracks : {1, 2, 3, 5}) {
    DiscLayoutPtr layout = AudioLayout(tracks);
    GetTrackCdText(0, layout.get())->text[0] = u"T";
    MakeLayoutCdTextMultiByte(layout.get());
    const size_t packs = BuildCdTextPackStream(layout.get()).size() / 18;
    ASSERT_TRUE(BuildCdTextPacks(layout.get()));
    // The smallest factor that makes the pack count divisible by four: 3 packs are written 4 times
    // and 6 packs twice, 12 in both cases.
    const size_t repeats = packs % 4 == 0 ? 1 : packs % 2 == 0 ? 2 : 4;
    // Each pack of 18 bytes grows to 24 in six-bit form, so 12 packs take 288 bytes.
    EXPECT_EQ(static_cast<size_t>(layout->rawCdTextSize), packs * repeats * 18 * 4 / 3) << tracks;
  }
  // A layout without any text yields no packs, and the build reports this by returning false.
  DiscLayoutPtr none = AudioLayout(2);
  EXPECT_FALSE(BuildCdTextPacks(none.get()));
  EXPECT_FALSE(DiscLayoutHasCdText(none.get()));
}

TEST(CdText, Isrc) {
  // nullptr marks a text that must be refused. Single hyphens between the parts are removed and
  // anything after the twelfth character is cut off. Lower case, only 11 characters, a letter
  // among the digits and a double hyphen are refused.
  const std::vector<std::pair<std::u16string, const char16_t*>> cases = {
      {u"USAB12345678", u"USAB12345678"},  {u"US-AB1-23-45678", u"USAB12345678"},
      {u"USAB1-2345678", u"USAB12345678"}, {u"USAB12345678XYZ", u"USAB12345678"},
      {u"usab12345678", nullptr},          {u"USAB1234567", nullptr},
      {u"USAB1A345678", nullptr},          {u"US--AB12345678", nullptr},
  };
  for (const auto& [text, normal] : cases) {
    std::u16string out;
    EXPECT_EQ(ValidateIsrc(text, &out), normal != nullptr);
    // The output is checked only on success; the test expects nothing of it after a refusal.
    if (normal != nullptr) {
      EXPECT_EQ(out, normal);
    }
  }
}

}  // namespace
