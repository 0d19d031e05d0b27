// The text and date fields of the primary and Joliet volume descriptors, byte for byte, and the
// texts-only rewrite that must leave every other byte of an opened image's descriptors alone.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "core/image_document.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/iso9660/volume_descriptors.h"
#include "support/document_ptr.h"

namespace {

using DocumentPtr = testsupport::DocumentPtr;

// The slice is taken by length, so zero bytes inside it stay part of the string. Offset plus
// length must stay within the 2048 bytes, since nothing here checks it.
std::string Bytes(const std::array<uint8_t, 2048>& vd, size_t offset, size_t length) {
  return std::string(reinterpret_cast<const char*>(vd.data()) + offset, length);
}

// Puts a zero high byte before each character, the big-endian order Joliet uses: "My" becomes 00
// 4D 00 79, twice the length.
std::string Ucs2(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

TEST(VolumeDescriptors, TextFieldsOfNewImage) {
  DocumentPtr doc(NewIsoDocument());
  ASSERT_TRUE(doc);
  SetVolumeText(doc.get(), VOLUME_TEXT_LABEL, u"My Disc");
  SetVolumeText(doc.get(), VOLUME_TEXT_COPYRIGHT, u"");
  doc->expirationTime = 0;
  std::array<uint8_t, 2048>& pvd = doc->primaryDescriptor;
  std::array<uint8_t, 2048>& svd = doc->jolietDescriptor;
  BuildPrimaryVolumeDescriptor(doc.get(), pvd.data(), 0);
  BuildJolietVolumeDescriptor(doc.get(), svd.data(), 0);

  // The literal is split after \x01 because the hex escape would otherwise swallow the C and D
  // that follow.
  EXPECT_EQ(Bytes(pvd, 0, 7), std::string("\x01" "CD001\x01", 7));
  // The length is passed because the literal holds zeros. Set size 1, sequence number 1 and block
  // size 2048 each stand low byte first, then high byte first: 0x0800 is 00 08 08 00.
  EXPECT_EQ(Bytes(pvd, 120, 12), std::string("\x01\x00\x00\x01\x01\x00\x00\x01\x00\x08\x08\x00", 12));
  EXPECT_EQ(Bytes(pvd, 40, 32), "My Disc" + std::string(25, ' '));
  EXPECT_EQ(Bytes(pvd, 702, 37), std::string(37, ' '));
  EXPECT_EQ(Bytes(pvd, 847, 17), std::string(16, '0') + std::string(1, '\0'));

  EXPECT_EQ(Bytes(svd, 0, 7), std::string("\x02" "CD001\x01", 7));
  // The escape sequence %/E announces UCS-2 level 3.
  EXPECT_EQ(Bytes(svd, 88, 4), std::string("\x25\x2F\x45\x00", 4));
  EXPECT_EQ(Bytes(svd, 40, 32), Ucs2("My Disc" + std::string(9, ' ')));
  // 37 bytes is an odd count: 18 two-byte spaces fill 36 of them and the last byte stays zero.
  EXPECT_EQ(Bytes(svd, 702, 37), Ucs2(std::string(18, ' ')) + std::string(1, '\0'));
}

TEST(VolumeDescriptors, TextsOnlyRewriteChangesNothingElse) {
  DocumentPtr doc(NewIsoDocument());
  ASSERT_TRUE(doc);
  doc->freshDescriptors = 0;
  SetVolumeText(doc.get(), VOLUME_TEXT_LABEL, u"NEW LABEL");
  SetVolumeText(doc.get(), VOLUME_TEXT_PUBLISHER, u"Publisher");
  for (int joliet = 0; joliet < 2; ++joliet) {
    SCOPED_TRACE(joliet);
    std::array<uint8_t, 2048> before{};
    // Neighbouring bytes get different values, so a stray fill or a shifted copy shows up.
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7 + 3);
    before[0] = joliet ? 2 : 1;
    std::memcpy(before.data() + 1, "CD001\x01", 6);
    std::array<uint8_t, 2048> after = before;
    if (joliet) {
      BuildJolietVolumeDescriptor(doc.get(), after.data(), 1);
    } else {
      BuildPrimaryVolumeDescriptor(doc.get(), after.data(), 1);
    }
    // Pairs of offset and length. The last one, 776 + 37, ends at 813, where the dates begin that
    // must survive.
    const std::pair<size_t, size_t> texts[] = {{8, 32},    {40, 32},   {190, 128}, {318, 128}, {446, 128},
                                               {574, 128}, {702, 37},  {739, 37},  {776, 37}};
    for (size_t i = 0; i < after.size(); ++i) {
      bool inText = false;
      for (const auto& [offset, length] : texts) inText |= i >= offset && i < offset + length;
      if (!inText) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    const std::string label = joliet ? Ucs2("NEW LABEL" + std::string(7, ' ')) : "NEW LABEL" + std::string(23, ' ');
    EXPECT_EQ(Bytes(after, 40, 32), label);
  }
}

// Bytes round up to whole sectors, then to an even count: 4097 needs 3 and gets 4.
TEST(LayoutPlan, PathTableSectorsAreEvenAndCoverTheBytes) {
  const std::pair<uint32_t, int32_t> cases[] = {{1, 2}, {10, 2}, {2048, 2}, {2049, 2}, {4096, 2}, {4097, 4}, {6145, 4}};
  for (const auto& [bytes, sectors] : cases) EXPECT_EQ(PathTableSectorsFor(bytes), sectors) << bytes;
}

}  // namespace
