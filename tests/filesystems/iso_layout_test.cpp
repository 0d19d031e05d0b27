// ISO 9660 layouts no tool writes on request, laid out sector by sector here from ECMA-119:
// zero record lengths inside and at the start of a sector, a directory of 2049 bytes, a second
// primary descriptor, Joliet escape sequences, and a hierarchy deeper than the reader accepts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/image_document.h"
#include "filesystems/iso9660/iso_reader.h"
#include "iso_test_support.h"
#include "support/fixture_tree.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kSector = 2048;

void PutBoth32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
void PutBoth16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> Name(std::string_view text) { return {text.begin(), text.end()}; }
std::vector<uint8_t> JolietName(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c >> 8));
    bytes.push_back(static_cast<uint8_t>(c));
  }
  return bytes;
}

class SyntheticIso {
 public:
  explicit SyntheticIso(size_t sectors) : bytes_(sectors * kSector, 0) {}

  uint8_t* At(size_t sector, size_t offset = 0) { return bytes_.data() + sector * kSector + offset; }

  // A directory record; returns its length (even, as ECMA-119 pads it).
  size_t Record(size_t sector, size_t offset, uint32_t extent, uint32_t length, uint8_t flags,
                const std::vector<uint8_t>& identifier) {
    uint8_t* r = At(sector, offset);
    const size_t recordLength = (33 + identifier.size() + 1) & ~size_t{1};
    r[0] = static_cast<uint8_t>(recordLength);
    PutBoth32(r + 2, extent);
    PutBoth32(r + 10, length);
    r[18] = 120;  // 2020
    r[19] = 1;
    r[20] = 1;
    r[25] = flags;
    PutBoth16(r + 28, 1);
    r[32] = static_cast<uint8_t>(identifier.size());
    std::memcpy(r + 33, identifier.data(), identifier.size());
    return recordLength;
  }

  // "." and ".." at the start of a directory sector; returns the offset behind them.
  size_t Dots(size_t sector, uint32_t self, uint32_t selfLength, uint32_t parent, uint32_t parentLength) {
    size_t at = Record(sector, 0, self, selfLength, 2, {0});
    at += Record(sector, at, parent, parentLength, 2, {1});
    return at;
  }

  void Descriptor(size_t sector, uint8_t type, uint32_t rootExtent, uint32_t rootLength, const char* escape,
                  const std::vector<uint8_t>& label) {
    uint8_t* d = At(sector);
    d[0] = type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    std::memset(d + 8, type == 1 ? ' ' : 0, 64);
    std::memcpy(d + 40, label.data(), std::min<size_t>(label.size(), 32));
    PutBoth32(d + 80, static_cast<uint32_t>(bytes_.size() / kSector));
    if (escape) std::memcpy(d + 88, escape, 3);
    PutBoth16(d + 120, 1);
    PutBoth16(d + 124, 1);
    PutBoth16(d + 128, kSector);
    Record(sector, 156, rootExtent, rootLength, 2, {0});
    d[881] = 1;
  }
  void Terminator(size_t sector) {
    uint8_t* d = At(sector);
    d[0] = 255;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
  }

  fs::path Write(const fs::path& dir, const std::string& name) const {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()),
                                                static_cast<std::streamsize>(bytes_.size()));
    return path;
  }

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<std::string> RootNames(const ImageDocument* doc) {
  std::vector<std::string> names;
  for (const auto& [path, entry] : fstest::CollectTree(doc)) names.push_back(path);
  return names;
}

constexpr uint32_t kRoot = 20;

}  // namespace

class IsoLayouts : public testing::Test {
 protected:
  testsupport::TempDir dir_;
};

TEST_F(IsoLayouts, ZeroRecordLengthsAndOddDirectoryLengths) {
  struct Case {
    const char* what;
    uint32_t rootLength;
    bool zeroStartsSecondSector;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // A zero length inside the first sector continues in the second.
      {"two sectors", 2 * kSector, false, {"/A", "/B"}},
      // A zero length at the start of a sector ends the directory.
      {"zero at a boundary", 2 * kSector, true, {"/A"}},
      // 2049 bytes are two sectors: the record at the start of the second is read.
      {"2049 bytes", kSector + 1, false, {"/A", "/B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyntheticIso iso(40);
    iso.Descriptor(16, 1, kRoot, c.rootLength, nullptr, Name("LAYOUT"));
    iso.Terminator(17);
    size_t at = iso.Dots(kRoot, kRoot, c.rootLength, kRoot, c.rootLength);
    at += iso.Record(kRoot, at, 30, 1, 0, Name("A;1"));
    // Bytes behind the zero length in the first sector are never parsed.
    std::memset(iso.At(kRoot, at + 10), 0xEE, 100);
    const size_t second = c.zeroStartsSecondSector ? 40 : 0;
    iso.Record(kRoot + 1, second, 31, 1, 0, Name("B;1"));
    int code = -1;
    auto doc = fstest::OpenImage(iso.Write(dir_.path(), "layout.iso"), &code);
    ASSERT_EQ(code, OPEN_OK);
    EXPECT_EQ(RootNames(doc.get()), c.expected);
  }
}

TEST_F(IsoLayouts, OnlyTheFirstPrimaryDescriptorCounts) {
  SyntheticIso iso(40);
  iso.Descriptor(16, 1, kRoot, kSector, nullptr, Name("FIRST"));
  iso.Descriptor(17, 1, kRoot + 2, kSector, nullptr, Name("SECOND"));
  iso.Terminator(18);
  const size_t at = iso.Dots(kRoot, kRoot, kSector, kRoot, kSector);
  iso.Record(kRoot, at, 30, 1, 0, Name("ONE;1"));
  iso.Dots(kRoot + 2, kRoot + 2, kSector, kRoot + 2, kSector);
  int code = -1;
  auto doc = fstest::OpenImage(iso.Write(dir_.path(), "two.iso"), &code);
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"FIRST");
  EXPECT_EQ(doc->primaryDescriptorIndex, 16);
  EXPECT_EQ(RootNames(doc.get()), std::vector<std::string>{"/ONE"});
  EXPECT_EQ(ClassifyVolumeDescriptor(doc.get(), 17, iso.At(17)), -1);
}

TEST_F(IsoLayouts, JolietEscapeSequencesChooseTheHierarchy) {
  struct Case {
    const char* escape;
    int level;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"%/@", 1, {"/long name.txt"}},
      {"%/C", 2, {"/long name.txt"}},
      {"%/E", 3, {"/long name.txt"}},
      // An unknown level is not taken: the primary hierarchy is read with its own names.
      {"%/X", 0, {"/LONGNAME.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escape);
    SyntheticIso iso(40);
    iso.Descriptor(16, 1, kRoot, kSector, nullptr, Name("PRIMARY"));
    iso.Descriptor(17, 2, kRoot + 1, kSector, c.escape, JolietName(u"Joliet label"));
    iso.Terminator(18);
    size_t at = iso.Dots(kRoot, kRoot, kSector, kRoot, kSector);
    iso.Record(kRoot, at, 30, 5, 0, Name("LONGNAME.TXT;1"));
    at = iso.Dots(kRoot + 1, kRoot + 1, kSector, kRoot + 1, kSector);
    iso.Record(kRoot + 1, at, 30, 5, 0, JolietName(u"long name.txt;1"));
    int code = -1;
    auto doc = fstest::OpenImage(iso.Write(dir_.path(), "joliet.iso"), &code);
    ASSERT_EQ(code, OPEN_OK);
    // A volume read without Joliet is written with it (level 3), as a new image is.
    EXPECT_EQ(TreeReadThroughJoliet(doc.get()), c.level != 0);
    EXPECT_EQ(doc->jolietLevel, c.level != 0 ? c.level : 3);
    EXPECT_EQ(RootNames(doc.get()), c.expected);
    EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), c.level ? u"Joliet label" : u"PRIMARY");
  }
}

TEST_F(IsoLayouts, HierarchiesDeeperThanTheLimitFailTheOpen) {
  // A chain of folders "D", each in its own sector; one level more than accepted fails.
  for (const int depth : {kMaxIsoDirectoryDepth, kMaxIsoDirectoryDepth + 1}) {
    SCOPED_TRACE(depth);
    SyntheticIso iso(kRoot + depth + 2);
    iso.Descriptor(16, 1, kRoot, kSector, nullptr, Name("DEEP"));
    iso.Terminator(17);
    for (int level = 0; level <= depth; ++level) {
      const uint32_t self = kRoot + level;
      const size_t at = iso.Dots(self, self, kSector, level ? self - 1 : self, kSector);
      if (level < depth) iso.Record(self, at, self + 1, kSector, 2, Name("D"));
    }
    int code = -1;
    auto doc = fstest::OpenImage(iso.Write(dir_.path(), "deep.iso"), &code);
    if (depth <= kMaxIsoDirectoryDepth) {
      EXPECT_EQ(code, OPEN_OK);
    } else {
      EXPECT_EQ(code, OPEN_TREE_UNREADABLE);
      EXPECT_EQ(LastIsoTreeFault(), IsoTreeFault::kTooDeep);
    }
  }
}
