// One xorriso image stored in every sector geometry of the format table (raw Mode 1 and Mode 2
// Form 1 sectors with their EDC and parity, subchannel bytes, pregaps in front, negative data
// offsets, header-prefixed sectors) and under extensions that name no geometry: each copy must
// open through probing and give the same tree with the same bytes as the plain image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/raw_sectors.h"
#include "core/sector_io.h"
#include "iso_test_support.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSector = 2048;

// The stored form of one 2048-byte sector in a geometry.
std::string StoredSector(const ImageFormat& row, int32_t lba, const char* data) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  std::string stored(static_cast<size_t>(row.sectorSize), '\0');
  auto* out = reinterpret_cast<uint8_t*>(stored.data());
  if (row.sectorSize == kRawSectorSize || row.sectorSize == 2448) {
    // Raw sectors; 2448-byte ones carry 96 subchannel bytes behind.
    if (row.userDataOffset == 16) {
      EncodeMode1Sector(lba, bytes, out);
    } else {
      EncodeMode2Form1Sector(lba, bytes, out);
    }
  } else {
    std::memcpy(out + row.userDataOffset, bytes, kSector);
  }
  return stored;
}

// The image file of `iso` in the row's geometry: stored sector L at L x sectorSize + dataOffset,
// clipped at the file start when the offset is negative; the bytes in front of a positive
// offset are zeros.
std::string InGeometry(const ImageFormat& row, const std::string& iso) {
  const int64_t sectors = static_cast<int64_t>(iso.size() / kSector);
  const int64_t end = sectors * row.sectorSize + row.dataOffset;
  std::string file(static_cast<size_t>(end), '\0');
  for (int64_t lba = 0; lba < sectors; ++lba) {
    const std::string stored = StoredSector(row, static_cast<int32_t>(lba), iso.data() + lba * kSector);
    const int64_t at = lba * row.sectorSize + row.dataOffset;
    const int64_t skip = at < 0 ? std::min<int64_t>(-at, row.sectorSize) : 0;
    if (skip == row.sectorSize) continue;
    file.replace(static_cast<size_t>(at + skip), stored.size() - skip, stored, static_cast<size_t>(skip));
  }
  return file;
}

std::map<std::string, std::string> ContentsByPath(ImageDocument* doc) {
  std::map<std::string, std::string> contents;
  for (const auto& [path, entry] : fstest::CollectTree(doc)) {
    contents[path] = entry->IsDirectory() ? std::string("<folder>") : fstest::ReadEntryBytes(doc, entry);
  }
  return contents;
}

class IsoGeometries : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    source_ = dir_.path() / "source";
    fs::create_directories(source_);
    testsupport::MakeStandardFixtureTree(source_);
    plain_ = dir_.path() / "plain.iso";
    const auto result = testsupport::RunTool(
        {"xorriso", "-as", "mkisofs", "-input-charset", "utf-8", "-J", "-joliet-long", "-o", plain_.string(),
         source_.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    iso_ = fstest::ReadFile(plain_);
    int code = -1;
    auto doc = fstest::OpenImage(plain_, &code);
    ASSERT_EQ(code, OPEN_OK);
    expected_ = ContentsByPath(doc.get());
    ASSERT_GT(expected_.size(), 80u);
  }

  testsupport::TempDir dir_;
  fs::path source_;
  fs::path plain_;
  std::string iso_;
  std::map<std::string, std::string> expected_;
};

}  // namespace

TEST_F(IsoGeometries, EveryRawAndOffsetRowOpensWithTheSameTree) {
  int tried = 0;
  for (int kind = 0; kind < g_imageFormatCount; ++kind) {
    const ImageFormat& row = g_imageFormats[kind];
    if (row.sectorSize == 0) continue;  // containers
    const std::string extension = platform::Utf16ToUtf8(row.extension);
    SCOPED_TRACE("row " + std::to_string(kind) + " ." + extension);
    const fs::path image = dir_.path() / ("image." + extension);
    testsupport::WriteFileBytes(image, InGeometry(row, iso_));
    ++tried;
    int code = -1;
    auto doc = fstest::OpenImage(image, &code);
    ASSERT_EQ(code, OPEN_OK);
    EXPECT_EQ(doc->kind, kind);
    EXPECT_EQ(ContentsByPath(doc.get()), expected_);
  }
  EXPECT_EQ(tried, 16);
}

TEST_F(IsoGeometries, PlainImagesUnderOtherExtensionsAreFound) {
  for (const char* extension : {"bin", "img", "dat", "mdf"}) {
    SCOPED_TRACE(extension);
    const fs::path image = dir_.path() / (std::string("renamed.") + extension);
    fs::copy_file(plain_, image, fs::copy_options::overwrite_existing);
    int code = -1;
    auto doc = fstest::OpenImage(image, &code);
    ASSERT_EQ(code, OPEN_OK);
    EXPECT_EQ(doc->sectorSize, 2048);
    EXPECT_EQ(doc->dataOffset, 0);
    EXPECT_EQ(ContentsByPath(doc.get()), expected_);
  }
}
