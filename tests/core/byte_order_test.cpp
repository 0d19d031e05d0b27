// Byte-order fields checked against fixed byte patterns, python3's struct module, and the
// both-endian fields of an image written by xorriso.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "support/tools.h"

namespace {

// Copies the bytes into a vector so that EXPECT_EQ compares and prints contents instead of
// pointers.
std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// Reads two digits per byte and drops an odd last digit.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(ByteOrderTest, BothEndianForms) {
  uint8_t b[8];
  PutBothEndian32(b, 0x01020304);
  // The little-endian half comes first, then the same value in big-endian order.
  EXPECT_EQ(Bytes(b, 8), (std::vector<uint8_t>{4, 3, 2, 1, 1, 2, 3, 4}));
  EXPECT_EQ(GetBothEndian32(b), 0x01020304u);
  PutBothEndian16(b, 1);
  EXPECT_EQ(Bytes(b, 4), (std::vector<uint8_t>{1, 0, 0, 1}));
  EXPECT_EQ(GetBothEndian16(b), 1u);

  // Readers trust the little-endian half, whatever the other half says.
  const uint8_t mismatched[8] = {0x10, 0, 0, 0, 0, 0, 0, 0x20};
  EXPECT_EQ(GetBothEndian32(mismatched), 0x10u);
  // The 16-bit reader takes bytes 0 and 1, which give 0x10; its big-endian half, bytes 2 and 3,
  // holds 0.
  EXPECT_EQ(GetBothEndian16(mismatched), 0x10u);
}

TEST(ByteOrderTest, SingleOrdersMatchPythonStruct) {
  // All eight bytes differ, so a swapped pair shows. The low parts 0xEEFF and 0xCCDDEEFF have
  // their top bit set, so an unwanted sign extension would show too.
  const uint64_t v = 0x8899AABBCCDDEEFFull;
  auto r = testsupport::RunTool(
      {"python3", "-c",
       "import struct; v=0x8899AABBCCDDEEFF\n"
       "for f,x in (('<H',v&0xFFFF),('>H',v&0xFFFF),('<I',v&0xFFFFFFFF),('>I',v&0xFFFFFFFF),('<Q',v),('>Q',v)):"
       " print(struct.pack(f,x).hex())"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  std::vector<std::vector<uint8_t>> expected;
  size_t start = 0;
  // Python ends each line with a newline, so each pass takes one line. The order of the formats in
  // the script fixes the indexes used below: 0 is '<H' and 5 is '>Q'.
  for (size_t nl; (nl = r.output.find('\n', start)) != std::string::npos; start = nl + 1)
    expected.push_back(Hex(r.output.substr(start, nl - start)));
  ASSERT_EQ(expected.size(), 6u);

  uint8_t b[8];
  PutLe16(b, static_cast<uint16_t>(v));
  EXPECT_EQ(Bytes(b, 2), expected[0]);
  EXPECT_EQ(LoadU16(b), static_cast<uint16_t>(v));
  EXPECT_EQ(GetLe16(b), static_cast<uint16_t>(v));
  PutBe16(b, static_cast<uint16_t>(v));
  EXPECT_EQ(Bytes(b, 2), expected[1]);
  EXPECT_EQ(GetBe16(b), static_cast<uint16_t>(v));
  PutLe32(b, static_cast<uint32_t>(v));
  EXPECT_EQ(Bytes(b, 4), expected[2]);
  EXPECT_EQ(GetLe32(b), static_cast<uint32_t>(v));
  EXPECT_EQ(GetLe32Bytes(b), static_cast<uint32_t>(v));
  PutBe32(b, static_cast<uint32_t>(v));
  EXPECT_EQ(Bytes(b, 4), expected[3]);
  EXPECT_EQ(GetBe32(b), static_cast<uint32_t>(v));
  PutLe64(b, v);
  EXPECT_EQ(Bytes(b, 8), expected[4]);
  EXPECT_EQ(GetLe64(b), v);
  // No big-endian 64-bit writer is used here, so the reader works directly on Python's bytes.
  EXPECT_EQ(GetBe64(expected[5].data()), v);
  EXPECT_EQ(LoadU8(expected[5].data()), 0x88);
}

TEST(ByteOrderTest, ReadsTheBothEndianFieldsOfAnXorrisoImage) {
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  char pattern[] = "/tmp/vb-byteorder-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so pattern has to be a writable array
  // and not a pointer to a literal.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::filesystem::create_directory(dir + "/tree");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // xorriso reads it.
  std::ofstream(dir + "/tree/data.bin") << std::string(300000, 'x');
  auto r = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-o", dir + "/x.iso", dir + "/tree"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  std::ifstream in(dir + "/x.iso", std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  // The image is already in memory, so the folder can go before the checks, and a failed one
  // leaves nothing behind.
  std::filesystem::remove_all(dir);
  // 34816 is 17 sectors of 2048 bytes: 16 reserved ones, which end at 32768, and the descriptor
  // read below.
  ASSERT_GE(image.size(), 34816u);

  const uint8_t* pvd = image.data() + 32768;
  EXPECT_EQ(LoadU8(pvd), 1);                                      // primary descriptor type
  // The product is computed in 64 bits, so a large block count could not wrap around.
  EXPECT_EQ(uint64_t{GetBothEndian32(pvd + 80)} * 2048, image.size());  // volume space size
  EXPECT_EQ(GetBe32(pvd + 84), GetBothEndian32(pvd + 80));        // both halves agree
  EXPECT_EQ(GetBothEndian16(pvd + 128), 2048u);                   // logical block size
  EXPECT_EQ(GetBothEndian16(pvd + 120), 1u);                      // volume set size
  EXPECT_EQ(GetBothEndian32(pvd + 132), GetBe32(pvd + 136));      // path table size
  // A path table entry has 8 fixed bytes plus the name; the root's name is one byte, padded to an
  // even length, which makes 10. The tree has no subfolder to add another.
  EXPECT_EQ(GetBothEndian32(pvd + 132), 10u);                     // the root's entry alone
}

TEST(ByteOrderTest, CopyTextBoundedCopiesWithoutTerminator) {
  uint8_t field[8];
  std::memset(field, ' ', sizeof field);
  EXPECT_EQ(CopyTextBounded(field, "CDROM", sizeof field), 5u);
  // Only the five copied bytes change, so the blanks set beforehand remain as padding. The return
  // value is the number of bytes copied.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 8), "CDROM   ");
  EXPECT_EQ(CopyTextBounded(field, "A_LONGER_LABEL", sizeof field), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 8), "A_LONGER");
  EXPECT_EQ(CopyTextBounded(field, "", sizeof field), 0u);
  // A null source counts as empty: it returns 0 and leaves the field alone.
  EXPECT_EQ(CopyTextBounded(field, nullptr, sizeof field), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 8), "A_LONGER");
  // The source need not be terminated within the bound.
  const char unterminated[4] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(CopyTextBounded(field, unterminated, 4), 4u);
}

}  // namespace
