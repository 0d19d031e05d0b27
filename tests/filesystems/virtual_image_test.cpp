// The virtual image of a compilation against the image file the writer makes of the same
// compilation: every sector equal, whether the burn reads ascending, in random order or twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "core/settings.h"
#include "filesystems/iso9660/build_image_job.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/virtualimage/virtual_image.h"
#include "iso_test_support.h"
#include "operations/refresh_image_layout.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;

namespace {

struct DocumentDeleter {
  void operator()(ImageDocument* doc) const {
    if (g_currentDocument == doc) g_currentDocument = nullptr;
    FreeImageDocument(doc);
  }
};
using DocumentPtr = std::unique_ptr<ImageDocument, DocumentDeleter>;

void MakeSource(const fs::path& root) {
  using testsupport::MakeFileContents;
  using testsupport::WriteFileBytes;
  fs::create_directories(root / "sub/deeper");
  WriteFileBytes(root / "empty.bin", "");
  WriteFileBytes(root / "one.bin", "x");
  WriteFileBytes(root / "sector.bin", MakeFileContents("sector", 2048));
  WriteFileBytes(root / "five.bin", MakeFileContents("five", 5000));
  WriteFileBytes(root / "sub/odd.bin", MakeFileContents("odd", 32769));
  WriteFileBytes(root / "sub/deeper/big.bin", MakeFileContents("big", 300 * 1024 + 7));
  WriteFileBytes(root / "sub/same.bin", MakeFileContents("five", 5000));  // shares its data
}

// Writes the document as an image file through the job; the file's bytes.
std::string WriteImageFile(ImageDocument* doc, const fs::path& image, int format) {
  doc->outputFile = CreateOrTruncateFile(platform::Utf8ToUtf16(image.string()));
  EXPECT_NE(doc->outputFile, kNoFile);
  doc->outputFormat = format;
  g_currentDocument = doc;
  g_lastErrorCode = 0;
  EXPECT_EQ(BuildImageJob(nullptr), 1) << g_lastErrorCode.load();
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  return testsupport::ReadFileBytes(image);
}

// Where two byte strings first differ, or "equal"; keeps failure output short.
std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a == b) return "equal";
  if (a.size() != b.size()) return a.size() < 64 ? a : "size " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  size_t i = 0;
  while (a[i] == b[i]) ++i;
  return "byte " + std::to_string(i);
}

std::string ReadVirtual(ImageDocument* doc, int64_t lba, int count, int sectorSize) {
  std::string out(static_cast<size_t>(count) * sectorSize, '\0');
  const int got = ReadVirtualSectorsAs(doc, lba, reinterpret_cast<uint8_t*>(out.data()), count, sectorSize);
  if (got != count) return "<short read at " + std::to_string(lba) + ">";
  return out;
}

}  // namespace

// Reads the virtual image of `doc` ascending in uneven runs, then sector by sector in a random
// order, twice, and compares each sector with the image file.
void ExpectSameSectors(ImageDocument* doc, const std::string& file, int sectorSize) {
  ASSERT_EQ(file.size() % sectorSize, 0u);
  const int64_t sectors = static_cast<int64_t>(file.size() / sectorSize);
  ASSERT_EQ(sectors, static_cast<int64_t>(doc->virtualImage->mapUsed));
  for (int64_t lba = 0; lba < sectors;) {
    const int run = static_cast<int>(std::min<int64_t>(7, sectors - lba));
    ASSERT_EQ(FirstDifference(ReadVirtual(doc, lba, run, sectorSize), file.substr(lba * sectorSize, run * sectorSize)),
              "equal")
        << lba;
    lba += run;
  }
  std::vector<int64_t> order(static_cast<size_t>(sectors));
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(12345);
  for (int pass = 0; pass < 2; ++pass) {
    std::shuffle(order.begin(), order.end(), random);
    for (int64_t lba : order) {
      ASSERT_EQ(FirstDifference(ReadVirtual(doc, lba, 1, sectorSize), file.substr(lba * sectorSize, sectorSize)),
                "equal")
          << pass << " " << lba;
    }
  }
  // Past the end of the map nothing is produced.
  std::string past(sectorSize, '\0');
  EXPECT_EQ(ReadVirtualSectorsAs(doc, sectors, reinterpret_cast<uint8_t*>(past.data()), 1, sectorSize), 0);
  std::string two(2 * static_cast<size_t>(sectorSize), '\0');
  EXPECT_EQ(ReadVirtualSectorsAs(doc, sectors - 1, reinterpret_cast<uint8_t*>(two.data()), 2, sectorSize), 1);
}

// A fixed image time, so that the two runs of the writer give the same descriptors.
class VirtualImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterVirtualImageHooks();
    if (const char* old = std::getenv("VELMORABINDER_CONFIG_DIR")) oldConfig_ = old;
    fs::create_directories(dir_.path() / "config");
    ::setenv("VELMORABINDER_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    ASSERT_TRUE(RegSetDword(u"TimeFixed", 1700000000));
  }
  void TearDown() override {
    g_lastErrorCode = 0;  // a refused write must not leak into later tests
    if (oldConfig_.empty()) {
      ::unsetenv("VELMORABINDER_CONFIG_DIR");
    } else {
      ::setenv("VELMORABINDER_CONFIG_DIR", oldConfig_.c_str(), 1);
    }
  }
  TempDir dir_;
  std::string oldConfig_;
};

TEST_F(VirtualImageTest, FilePieceGivesOneEntryPerSectorWithTheLastFlagged) {
  VirtualImage* image = NewVirtualImage(nullptr);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(AppendFileDataRefs(image, u"/some/file", 0, 0, 5000, 1), 1);
  ASSERT_EQ(image->mapUsed, 3u);
  const uint32_t record = image->map[0].word1;
  const uint32_t expected[3] = {kVirtualFileFirst | 2048, kVirtualFileNext | 2048,
                                kVirtualFileNext | kVirtualLastSector | 904};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(image->map[i].word0, expected[i]) << i;
    EXPECT_EQ(image->map[i].word1, record) << i;
  }
  // A piece that does not start the file is a continuation from its first sector.
  ASSERT_EQ(AppendFileDataRefs(image, u"/some/file", 0, 4096, 100, 0), 1);
  EXPECT_EQ(image->map[3].word0, kVirtualFileNext | 100);
  // Stored bytes are whole, zero-filled sectors.
  ASSERT_EQ(AppendToVirtualImage(image, reinterpret_cast<const uint8_t*>("abc"), 3), 1);
  EXPECT_EQ(image->map[4].word0, kVirtualStored);
  EXPECT_EQ(image->store[image->map[4].word1 + 2], 'c');
  EXPECT_EQ(image->store[image->map[4].word1 + 2047], 0);
  FreeVirtualImage(image);
}

// Read raw, as a Mode 2 burn reads it, the last sector of each file carries the end-of-file
// submode flag in both subheader copies, and no other sector does.
TEST_F(VirtualImageTest, RawSectorsFlagTheLastSectorOfEachFile) {
  const fs::path source = dir_.path() / "source";
  MakeSource(source);
  RecordingServices services;
  DocumentPtr doc(NewIsoDocument());
  g_currentDocument = doc.get();
  AddFolderContents(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(source.string()), &doc->rootEntry);
  ASSERT_EQ(RefreshImageLayoutForBurn(doc.get()), 0) << g_lastErrorCode.load();
  int flagged = 0;
  for (size_t i = 0; i < doc->virtualImage->mapUsed; ++i) {
    const std::string raw = ReadVirtual(doc.get(), static_cast<int64_t>(i), 1, 2352);
    ASSERT_EQ(raw.size(), 2352u) << raw;
    const bool last = (doc->virtualImage->map[i].word0 & kVirtualLastSector) != 0;
    EXPECT_EQ(static_cast<uint8_t>(raw[18]), last ? 0x88 : 0x08) << i;
    EXPECT_EQ(raw[22], raw[18]) << i;
    flagged += last ? 1 : 0;
  }
  // one, sector, five, odd and big (same.bin shares the sectors of five; empty.bin has none).
  EXPECT_EQ(flagged, 5);
  g_currentDocument = nullptr;
}

// A compilation of files from disk, filled through the operation the burn uses.
TEST_F(VirtualImageTest, CompilationFromDiskEqualsTheWrittenImage) {
  const fs::path source = dir_.path() / "source";
  MakeSource(source);
  RecordingServices services;
  for (int udf : {0, 1}) {
    SCOPED_TRACE(udf);
    DocumentPtr doc(NewIsoDocument());
    ASSERT_TRUE(doc);
    g_currentDocument = doc.get();
    doc->udfEnabled = udf;
    g_lastErrorCode = 0;
    AddFolderContents(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(source.string()), &doc->rootEntry);
    ASSERT_EQ(g_lastErrorCode.load(), 0);
    const std::string file = WriteImageFile(doc.get(), dir_.path() / "plain.iso", DOC_KIND_ISO);
    ASSERT_EQ(RefreshImageLayoutForBurn(doc.get()), 0) << g_lastErrorCode.load();
    ASSERT_NE(doc->virtualImage, nullptr);
    EXPECT_EQ(doc->writeToVirtualImage, 0);
    // File data is referenced, not copied: one file entry per sector of each file's data (the
    // second copy of "five" shares the first one's sectors).
    size_t fileEntries = 0;
    for (size_t i = 0; i < doc->virtualImage->mapUsed; ++i) {
      const uint32_t kind = doc->virtualImage->map[i].word0 & kVirtualKindMask;
      if (kind == kVirtualFileFirst || kind == kVirtualFileNext) ++fileEntries;
    }
    EXPECT_EQ(fileEntries, 1u + 1 + 3 + 17 + 151);
    ExpectSameSectors(doc.get(), file, 2048);
    // The burn's reads go through ReadImageSectors.
    doc->readFromVirtualImage = 1;
    std::string through(2048 * 3, '\0');
    ASSERT_EQ(ReadImageSectors(doc.get(), 16, reinterpret_cast<uint8_t*>(through.data()), 3), 3);
    EXPECT_EQ(through, file.substr(16 * 2048, 3 * 2048));
    doc->readFromVirtualImage = 0;
    // Burn progress: the structures before the first file, then the files by name.
    EXPECT_EQ(GetFileAtSector(doc.get(), 0), u"Directory information");
    // The last file's data ends where the padding after the file data begins.
    const std::u16string owner =
        GetFileAtSector(doc.get(), static_cast<int64_t>(file.size() / 2048) - kTailPaddingSectors - 2);
    if (udf == 0) {
      EXPECT_EQ(owner, u"big.bin");
    }
  }
}

// An opened image written again: its files are sectors of the source image.
TEST_F(VirtualImageTest, OpenedImageEqualsTheWrittenImage) {
  const fs::path source = dir_.path() / "source";
  MakeSource(source);
  const fs::path original = dir_.path() / "original.iso";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", original.string(), source.string()}).exitCode,
            0);
  RecordingServices services;
  int code = 0;
  fstest::DocumentPtr doc = fstest::OpenImage(original, &code);
  ASSERT_TRUE(doc) << code;
  g_currentDocument = doc.get();
  const std::string file = WriteImageFile(doc.get(), dir_.path() / "again.iso", DOC_KIND_ISO);
  ASSERT_EQ(RefreshImageLayoutForBurn(doc.get()), 0) << g_lastErrorCode.load();
  size_t sourceEntries = 0;
  for (size_t i = 0; i < doc->virtualImage->mapUsed; ++i) {
    if ((doc->virtualImage->map[i].word0 & kVirtualKindMask) == kVirtualSourceSector) ++sourceEntries;
  }
  EXPECT_GT(sourceEntries, 150u);
  ExpectSameSectors(doc.get(), file, 2048);
  g_currentDocument = nullptr;
}

// A file that shrank after the virtual image was made: the read fails instead of giving stale
// or shifted bytes.
TEST_F(VirtualImageTest, ShrunkenSourceFileFailsTheRead) {
  const fs::path source = dir_.path() / "source";
  MakeSource(source);
  RecordingServices services;
  DocumentPtr doc(NewIsoDocument());
  g_currentDocument = doc.get();
  AddFolderContents(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(source.string()), &doc->rootEntry);
  ASSERT_EQ(RefreshImageLayoutForBurn(doc.get()), 0);
  const int64_t sectors = static_cast<int64_t>(doc->virtualImage->mapUsed);
  fs::resize_file(source / "sub/deeper/big.bin", 10);
  std::vector<uint8_t> buffer(static_cast<size_t>(sectors) * 2048);
  g_lastErrorCode = 0;
  EXPECT_LT(ReadVirtualSectorsAs(doc.get(), 0, buffer.data(), static_cast<int>(sectors), 2048), sectors);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_SOURCE_READ_FAILED);
  // While a burn ignores read errors the sectors come back zero-filled instead.
  g_ignoreReadErrors = 1;
  const TreeEntry* big = nullptr;
  for (const auto& [path, entry] : fstest::CollectTree(doc.get())) {
    if (entry->name == u"big.bin") big = entry;
  }
  ASSERT_NE(big, nullptr);
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  EXPECT_EQ(ReadVirtualSectorsAs(doc.get(), big->dataLba, buffer.data(), 2, 2048), 2);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 4096, [](uint8_t b) { return b == 0; }));
  g_ignoreReadErrors = 0;
  g_lastErrorCode = 0;
}
