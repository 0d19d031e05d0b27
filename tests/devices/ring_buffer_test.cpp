// The burn ring buffer: what the reader produces for a data image, spans at and across the end
// of the storage, and the capacity setting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "burn_test_support.h"
#include "core/image_document.h"
#include "core/settings.h"
#include "devices/burn_ring_buffer.h"

namespace {

using devicetest::BurnTest;

class RingBuffer : public BurnTest {
 protected:
  // A plain image of `sectors` sectors whose every byte is its sector number + 1 (never zero).
  imagetest::DocPtr MakeImage(int sectors) {
    std::string bytes;
    for (int s = 0; s < sectors; ++s) bytes.append(2048, static_cast<char>(s % 255 + 1));
    const auto path = temp_.path() / "plain.iso";
    testsupport::WriteFileBytes(path, bytes);
    imagetest::DocPtr doc(AllocImageDocument());
    doc->kind = FindFormatByExtension(u"iso");
    doc->imagePath = platform::U16(path.string());
    doc->imageFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    doc->sectorSize = 2048;
    doc->sectorCount = sectors;
    return doc;
  }
};

TEST_F(RingBuffer, HundredSectorImageIsFollowedByZerosUpToSixHundred) {
  auto doc = MakeImage(100);
  auto buffer = devices::BurnRingBuffer::Create(doc.get(), 2048, 0);
  ASSERT_TRUE(buffer);
  std::vector<uint8_t> scratch(16 * 2048);
  for (int taken = 0; taken < 600; taken += 16) {
    const uint32_t n = std::min(16, 600 - taken);
    // Look first, release after: released slots belong to the reader again at once.
    const uint8_t* p = buffer->Take(scratch.data(), n, false);
    ASSERT_NE(p, nullptr) << taken;
    for (uint32_t i = 0; i < n; ++i) {
      const int sector = taken + static_cast<int>(i);
      const uint8_t expected = sector < 100 ? static_cast<uint8_t>(sector % 255 + 1) : 0;
      EXPECT_EQ(p[i * 2048], expected) << sector;
      EXPECT_EQ(p[i * 2048 + 2047], expected) << sector;
    }
    ASSERT_NE(buffer->Take(scratch.data(), n, true), nullptr);
  }
  EXPECT_EQ(buffer->Take(scratch.data(), 1, true), nullptr);  // the reader produced exactly 600
  EXPECT_FALSE(buffer->Failed());
}

TEST_F(RingBuffer, SpansAtAndAcrossTheEndOfTheStorage) {
  auto doc = MakeImage(400);
  auto buffer = devices::BurnRingBuffer::Create(doc.get(), 2048, 0, 64);
  ASSERT_TRUE(buffer);
  std::vector<uint8_t> scratch(40 * 2048);
  // 48 + 16 end exactly at the end of the 64 slots: no copy.
  ASSERT_NE(buffer->Take(scratch.data(), 48, true), nullptr);
  const uint8_t* atEnd = buffer->Take(scratch.data(), 16, false);
  ASSERT_NE(atEnd, nullptr);
  EXPECT_NE(atEnd, scratch.data());
  EXPECT_EQ(atEnd[0], 49);
  ASSERT_NE(buffer->Take(scratch.data(), 16, true), nullptr);
  // From slot 0 again; 40 then 40 wraps and comes back in the scratch, in order.
  const uint8_t* first = buffer->Take(scratch.data(), 40, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], 65);
  ASSERT_NE(buffer->Take(scratch.data(), 40, true), nullptr);
  const uint8_t* wrapped = buffer->Take(scratch.data(), 40, false);
  ASSERT_EQ(wrapped, scratch.data());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(wrapped[i * 2048], 105 + i) << i;
}

TEST_F(RingBuffer, ShortSourceAfterPrimingEndsWithNullAndOneErrorLine) {
  auto doc = MakeImage(400);
  ASSERT_EQ(::truncate((temp_.path() / "plain.iso").c_str(), 200 * 2048), 0);  // half lost after opening
  auto buffer = devices::BurnRingBuffer::Create(doc.get(), 2048, 0, 64);
  ASSERT_TRUE(buffer);  // the first 64 sectors were there
  std::vector<uint8_t> scratch(16 * 2048);
  int taken = 0;
  while (const uint8_t* p = buffer->Take(scratch.data(), 16, false)) {
    EXPECT_NE(p[0], 0) << "sector " << taken << " would have been burnt as zeros";
    ASSERT_NE(buffer->Take(scratch.data(), 16, true), nullptr);
    taken += 16;
  }
  // Never past the 200 readable sectors (fills that reach beyond them fail whole).
  EXPECT_GE(taken, 64);
  EXPECT_LE(taken, 200);
  EXPECT_TRUE(buffer->Failed());
  EXPECT_EQ(buffer->Take(scratch.data(), 16, true), nullptr);
  int lines = 0;
  for (const auto& call : services_.Calls()) lines += call.find("Error reading image data.") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

TEST_F(RingBuffer, CapacitySettingOutsideItsRangeGivesTheDefault) {
  const struct {
    uint32_t megabytes;
    int32_t sectors;
  } cases[] = {{4, 4096}, {200, 4096}, {8, 4096}, {16, 8192}, {128, 65536}};
  for (const auto& c : cases) {
    ASSERT_TRUE(RegSetDword(u"BurnBuffer", c.megabytes));
    EXPECT_EQ(devices::BurnBufferCapacitySectors(), c.sectors) << c.megabytes;
  }
}

}  // namespace
