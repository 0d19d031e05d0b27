// The build-time icon dump: icon files to UI-image records, refused when damaged, all or
// nothing on disk, and the compressed text with its 16 values a line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "resources/res_icon_dump.h"
#include "support/fixture_tree.h"

namespace {

namespace fs = std::filesystem;

// Low byte first, the order .ico files use: 0x1234 is stored as 34 12. Bits above the low 16 are
// dropped.
void Put16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, unsigned v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A one-image .ico: 32-bit BGRA rows bottom-up, then the AND mask; pixel i is (i, 2i, 3i, 255).
std::vector<std::uint8_t> IcoFile(unsigned w, unsigned h, unsigned bits = 32) {
  // Four bytes a pixel whatever `bits` says, so IcoFile(4, 4, 24) differs from a good icon only in
  // its two bit-count fields.
  const unsigned pixels = w * h * 4;
  // One bit a pixel, each row padded to 32 bits: a 3x2 icon has 4 bytes a row, 8 in all.
  const unsigned mask = ((w + 31) / 32) * 4 * h;
  std::vector<std::uint8_t> b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, 1);
  // The directory entry has one byte for each dimension, so w and h must stay below 256.
  b.push_back(static_cast<std::uint8_t>(w));
  b.push_back(static_cast<std::uint8_t>(h));
  b.push_back(0);
  b.push_back(0);
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, 40 + pixels + mask);
  // The image follows the 6-byte directory and its single 16-byte entry; tests index from this 22.
  Put32(b, 22);
  // The header's height covers the colour rows and the mask rows, hence h * 2.
  for (unsigned v : {40u, w, h * 2}) Put32(b, v);
  Put16(b, 1);
  Put16(b, bits);
  // The remaining 24 bytes of the 40-byte header, with compression 0 meaning plain pixels.
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  for (unsigned i = 0; i < w * h; ++i) {
    for (unsigned c : {i, 2 * i, 3 * i, 255u}) b.push_back(static_cast<std::uint8_t>(c));
  }
  b.resize(b.size() + mask);
  return b;
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  testsupport::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
}

TEST(ResIconDump, RecordCarriesSizeIdAndBottomUpPixels) {
  const auto ico = IcoFile(3, 2);
  std::vector<std::uint8_t> record;
  ASSERT_EQ(MakeResIconRecord(ico, 41, 1024, record), 12u + 24u);
  const std::vector<std::uint8_t> head(record.begin(), record.begin() + 12);
  // The size 24 is 3 * 2 * 4 pixel bytes; the 8 mask bytes are not counted. The id 41 follows,
  // then width and height in two bytes each.
  EXPECT_EQ(head, (std::vector<std::uint8_t>{24, 0, 0, 0, 41, 0, 0, 0, 3, 0, 2, 0}));
  // The pixels as the file stores them (the first pixel of the bottom row first).
  EXPECT_TRUE(std::equal(record.begin() + 12, record.end(), ico.begin() + 22 + 40));
}

TEST(ResIconDump, DamagedIconsAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> ico;
    std::size_t room;
  };
  std::vector<Case> cases;
  auto base = IcoFile(4, 4);
  cases.push_back({"cut in the directory", std::vector<std::uint8_t>(base.begin(), base.begin() + 10), 4096});
  cases.push_back({"cut in the pixels", std::vector<std::uint8_t>(base.begin(), base.begin() + 22 + 40 + 20), 4096});
  auto cursor = base;
  // Byte 2 is the low byte of the type field: 1 is an icon, 2 a cursor.
  cursor[2] = 2;
  cases.push_back({"a cursor file", cursor, 4096});
  auto offset = base;
  // Bytes 18 to 21 hold the image offset; 0xFFFF lies far beyond this 142-byte file.
  offset[18] = 0xFF;
  offset[19] = 0xFF;
  cases.push_back({"image offset past the end", offset, 4096});
  auto png = base;
  // The PNG signature takes the place of the header size 40 at the start of the image.
  png[22] = 0x89;
  png[23] = 'P';
  png[24] = 'N';
  png[25] = 'G';
  cases.push_back({"a PNG-compressed image", png, 4096});
  cases.push_back({"24 bits a pixel", IcoFile(4, 4, 24), 4096});
  auto height = base;
  height[22 + 8] = 4;  // the header's height must count the mask rows too
  cases.push_back({"height without the mask", height, 4096});
  // A 4x4 record needs 12 + 64 = 76 bytes, so this room is one byte short.
  cases.push_back({"record larger than the room", base, 12 + 63});
  for (const Case& c : cases) {
    std::vector<std::uint8_t> record;
    EXPECT_EQ(MakeResIconRecord(c.ico, 0, c.room, record), 0u) << c.what;
    EXPECT_TRUE(record.empty()) << c.what;
  }
}

TEST(ResIconDump, WritesOnlyWhenEveryIconIsThere) {
  testsupport::TempDir dir;
  const fs::path res = dir.path() / "res";
  fs::create_directories(res);
  for (const char* name : kResIconFiles) WriteBytes(res / name, IcoFile(2, 2));
  const fs::path records = dir.path() / "records.bin";
  const fs::path text = dir.path() / "icons.txt";

  // An icon from the middle of the list is missing, so a dump that wrote as it went would already
  // have touched the outputs. One output is absent and the other filled, to catch both creating
  // and truncating.
  fs::remove(res / kResIconFiles[37]);
  testsupport::WriteFileBytes(text, "kept");
  EXPECT_FALSE(DumpResIcons(res.string(), records.string(), text.string()));
  EXPECT_FALSE(fs::exists(records)) << "no file is created";
  EXPECT_EQ(testsupport::ReadFileBytes(text), "kept") << "no file is truncated";

  WriteBytes(res / kResIconFiles[37], IcoFile(2, 2));
  ASSERT_TRUE(DumpResIcons(res.string(), records.string(), text.string()));
  const std::string bytes = testsupport::ReadFileBytes(records);
  ASSERT_EQ(bytes.size(), 72u * (12 + 16));
  // Each record is 28 bytes with its id at offset 4; ids below 72 fit in the low byte.
  for (unsigned id = 0; id < 72; ++id) EXPECT_EQ(static_cast<unsigned char>(bytes[id * 28 + 4]), id);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // compressed values open.
  EXPECT_EQ(testsupport::ReadFileBytes(text).rfind("#define\tNUM_RES_ICON\t72\r\nBYTE\tg_ucResIcon[] = \r\n{\r\n\t0x", 0), 0u);
}

TEST(ResIconDump, SixteenValuesALine) {
  // One value more than a line holds, to show the break and the missing comma after the last
  // value. The 72 in the expected text does not depend on the block's size.
  std::vector<std::uint8_t> block(17);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 15);
  EXPECT_EQ(FormatResIconText(block),
            "#define\tNUM_RES_ICON\t72\r\nBYTE\tg_ucResIcon[] = \r\n{\r\n\t"
            "0x00, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1,\r\n\t"
            "0xf0\r\n};\r\n");
}

}  // namespace
