#include "core/sector_io.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/messages.h"
#include "image_test_util.h"
#include "support/recording_services.h"

namespace {

using imagetest::DocPtr;

class SectorIoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    const auto source = dir_->path() / "tree";
    std::filesystem::create_directories(source / "sub");
    testsupport::WriteFileBytes(source / "a.bin", testsupport::MakeFileContents("a", 200000));
    testsupport::WriteFileBytes(source / "sub" / "b.txt", testsupport::MakeFileContents("b", 32769));
    iso_ = new std::string(imagetest::MakeIso(source, dir_->path() / "base.iso"));
  }
  static void TearDownTestSuite() {
    delete iso_;
    delete dir_;
  }
  void SetUp() override { g_lastErrorCode = 0; }

  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const auto path = dir_->path() / name;
    testsupport::WriteFileBytes(path, bytes);
    return path;
  }
  int MessageBoxes() const {
    int n = 0;
    for (const std::string& call : services_.Calls()) n += call.rfind("ShowMessageBox", 0) == 0;
    return n;
  }

  static testsupport::TempDir* dir_;
  static std::string* iso_;
  RecordingServices services_;
};
testsupport::TempDir* SectorIoTest::dir_ = nullptr;
std::string* SectorIoTest::iso_ = nullptr;

// Each raw geometry of the table opens under its own extension, is recognised as its own row
// (also where several rows share an extension), and reads back byte-identical.
TEST_F(SectorIoTest, EveryGeometryRowReadsBackByteIdentical) {
  ASSERT_FALSE(iso_->empty());
  ASSERT_GE(iso_->find_first_not_of('\0'), 32768u) << "the fixture needs an empty system area";
  const int sectors = static_cast<int>(iso_->size() / 2048);
  for (int row = 0; row < g_imageFormatCount; ++row) {
    const ImageFormat& format = g_imageFormats[row];
    if (format.sectorSize == 0) continue;
    SCOPED_TRACE(row);
    const std::string wrapped =
        imagetest::WrapImage(*iso_, format.sectorSize, format.userDataOffset, format.dataOffset);
    const auto path = Write("row" + std::to_string(row) + "." + platform::U8(format.extension), wrapped);
    int code = -1;
    DocPtr doc = imagetest::OpenDocument(path, &code);
    ASSERT_EQ(code, OPEN_OK);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->kind, row);
    EXPECT_EQ(doc->sectorCount, sectors);
    EXPECT_TRUE(imagetest::ReadAllSectors(doc.get(), sectors) == *iso_);
  }
  EXPECT_EQ(MessageBoxes(), 0);
}

// The "fcd" geometry starts 63 x 512 bytes into sector 0: exactly that many zeros come before
// the file's first byte, not a whole number of zero sectors.
TEST_F(SectorIoTest, NegativeDataOffsetIsByteExact) {
  const std::string file = testsupport::MakeFileContents("fcd", 40 * 2048);
  const auto path = Write("plain.fcd", file);
  DocPtr doc(AllocImageDocument());
  doc->imageFile = OpenFileRead(platform::U16(path.string()));
  doc->kind = 19;
  doc->sectorSize = 2048;
  doc->dataOffset = -32256;
  std::string sectors(3 * 2048, 'x');
  ASSERT_EQ(ReadImageSectors(doc.get(), 14, reinterpret_cast<uint8_t*>(sectors.data()), 3), 3);
  EXPECT_EQ(sectors.substr(0, 2048 + 1536), std::string(2048 + 1536, '\0'));
  EXPECT_EQ(sectors.substr(2048 + 1536), file.substr(0, 512 + 2048));
}

TEST_F(SectorIoTest, CdiSectorZeroStartsBehindThePause) {
  const std::string file = std::string(307200, '\0') + testsupport::MakeFileContents("cdi", 20 * 2048);
  const auto path = Write("plain.cdi", file);
  DocPtr doc(AllocImageDocument());
  doc->imageFile = OpenFileRead(platform::U16(path.string()));
  doc->kind = 10;
  doc->sectorSize = 2048;
  doc->dataOffset = 307200;
  std::string sectors(16 * 2048, 'x');
  ASSERT_EQ(ReadImageSectors(doc.get(), 0, reinterpret_cast<uint8_t*>(sectors.data()), 16), 16);
  EXPECT_TRUE(sectors == file.substr(307200, 16 * 2048));
}

// Reading past the end of a truncated image asks once per operation. Cancel stays a refusal
// (later reads fail without asking), OK zero-fills, and neither answer wipes a pending error.
TEST_F(SectorIoTest, TruncatedImageAsksOncePerOperation) {
  const std::string truncated = iso_->substr(0, iso_->size() - 10 * 2048 - 100);
  const auto path = Write("cut.iso", truncated);
  int code = -1;
  DocPtr doc = imagetest::OpenDocument(path, &code);
  ASSERT_EQ(code, OPEN_OK);
  const int last = doc->sectorCount;  // whole sectors that the file holds
  std::vector<uint8_t> buffer(4 * 2048);
  services_.Clear();

  services_.QueueAnswer(IDCANCEL);
  EXPECT_LT(ReadImageSectors(doc.get(), last - 1, buffer.data(), 4), 4);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_IMAGE_READ_FAILED);
  EXPECT_EQ(MessageBoxes(), 1);
  g_lastErrorCode = 0;
  EXPECT_LT(ReadImageSectors(doc.get(), last - 1, buffer.data(), 4), 4);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_IMAGE_READ_FAILED);
  EXPECT_EQ(MessageBoxes(), 1) << "a refusal is not asked again and never becomes acceptance";

  // A new operation starts from "not asked"; a write error is pending when the read happens.
  doc->truncationAccepted = TRUNCATION_NOT_ASKED;
  g_lastErrorCode = ERR_WRITE_FAILED;
  services_.QueueAnswer(IDOK);
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  EXPECT_EQ(ReadImageSectors(doc.get(), last - 1, buffer.data(), 4), 4);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_WRITE_FAILED);
  EXPECT_EQ(std::memcmp(buffer.data(), truncated.data() + size_t(last - 1) * 2048, 2048), 0);
  EXPECT_EQ(std::count(buffer.begin() + 2048, buffer.end(), 0), 3 * 2048);
  EXPECT_EQ(ReadImageSectors(doc.get(), last, buffer.data(), 2), 2);
  EXPECT_EQ(MessageBoxes(), 2);

  // Probing reads are quiet.
  doc->truncationAccepted = TRUNCATION_NOT_ASKED;
  doc->quietReads = 1;
  EXPECT_LT(ReadImageSectors(doc.get(), last - 1, buffer.data(), 4), 4);
  EXPECT_EQ(MessageBoxes(), 2);
}

// While a burn runs, read errors become zero sectors and are logged once.
TEST_F(SectorIoTest, BurnReadsTurnErrorsIntoZeros) {
  const auto path = Write("small.iso", iso_->substr(0, 40 * 2048));
  DocPtr doc(AllocImageDocument());
  doc->imageFile = OpenFileRead(platform::U16(path.string()));
  doc->kind = 0;
  doc->sectorSize = 2048;
  doc->sectorCount = 40;
  g_ignoreReadErrors = 1;
  g_readErrorReported = 0;
  std::vector<uint8_t> buffer(2 * 2048, 0xEE);
  EXPECT_EQ(ReadImageSectors(doc.get(), 45, buffer.data(), 2), 2);
  EXPECT_EQ(ReadImageSectors(doc.get(), 50, buffer.data(), 2), 2);
  g_ignoreReadErrors = 0;
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 2 * 2048);
  int logged = 0;
  for (const std::string& call : services_.Calls()) logged += call.find("Error reading image data.") != std::string::npos;
  EXPECT_EQ(logged, 1);
  EXPECT_EQ(MessageBoxes(), 0);
}

// Raw sectors written through the "bin" row carry the address of their own LBA, also when one
// is rewritten out of order; their EDC is checked by an independent implementation.
TEST_F(SectorIoTest, RawWritesCarryTheirOwnAddress) {
  DocPtr doc(NewIsoDocument());
  const auto path = dir_->path() / "written.bin";
  doc->outputFile = CreateOrTruncateFile(platform::U16(path.string()));
  doc->outputFormat = 1;
  const std::string data = testsupport::MakeFileContents("raw", 20 * 2048);
  ASSERT_EQ(WriteImageSectors(doc.get(), 0, reinterpret_cast<const uint8_t*>(data.data()), 20), 20);
  const std::string patched = testsupport::MakeFileContents("patched", 2048);
  ASSERT_EQ(WriteImageSectors(doc.get(), 16, reinterpret_cast<const uint8_t*>(patched.data()), 1), 1);
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;

  const std::string file = testsupport::ReadFileBytes(path);
  ASSERT_EQ(file.size(), 20u * 2352);
  EXPECT_EQ(file.substr(16 * 2352 + 16, 2048), patched);
  const std::string checker = R"PY(
import sys
table = []
for i in range(256):
    r = i
    for _ in range(8):
        r = (r >> 1) ^ (0xD8018001 if r & 1 else 0)
    table.append(r)
def edc(b):
    r = 0
    for x in b:
        r = table[(r ^ x) & 0xFF] ^ (r >> 8)
    return r
data = open(sys.argv[1], 'rb').read()
bad = []
for lba in range(len(data) // 2352):
    s = data[lba * 2352:(lba + 1) * 2352]
    total = lba + 150
    bcd = lambda n: (n // 10) * 16 + n % 10
    header = bytes([bcd(total // 4500), bcd(total % 4500 // 75), bcd(total % 75), 1])
    sync = b'\x00' + b'\xff' * 10 + b'\x00'
    if s[:12] != sync or s[12:16] != header or int.from_bytes(s[2064:2068], 'little') != edc(s[:2064]):
        bad.append(lba)
print(' '.join(map(str, bad)))
)PY";
  testsupport::WriteFileBytes(dir_->path() / "edc.py", checker);
  const auto result = testsupport::RunTool({"python3", (dir_->path() / "edc.py").string(), path.string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "\n") << "sectors with a wrong header or EDC: " << result.output;
}

// Raw reads of a 2352-byte image without a disc layout return the stored sectors unchanged.
TEST_F(SectorIoTest, RawSectorsOfABinImage) {
  const std::string wrapped = imagetest::WrapImage(*iso_, 2352, 16, 0);
  int code = -1;
  DocPtr doc = imagetest::OpenDocument(Write("raw.bin", wrapped), &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_EQ(doc->kind, 1);
  std::vector<uint8_t> raw(3 * 2352);
  ASSERT_EQ(ReadRawSectors(doc.get(), 16, raw.data(), 3), 3);
  EXPECT_EQ(std::memcmp(raw.data(), wrapped.data() + 16 * 2352, raw.size()), 0);
  EXPECT_EQ(ReadRawSectors(doc.get(), doc->sectorCount, raw.data(), 1), 0);
  // Checked raw reads classify every stored sector and still deliver the user data.
  doc->checkRawReads = 1;
  std::vector<uint8_t> user(2048);
  ASSERT_EQ(ReadImageSectors(doc.get(), 16, user.data(), 1), 1);
  EXPECT_EQ(std::memcmp(user.data(), iso_->data() + 16 * 2048, 2048), 0);
}

// A raw document with a sheet reads its user sectors where the layout puts them, whatever raw
// geometry its row has: here the second track is a file of its own, so sector 20 is that
// file's first sector, and a run across the track boundary joins both files.
TEST_F(SectorIoTest, SheetDocumentsReadThroughTheirLayout) {
  const std::string first = testsupport::MakeFileContents("first", 20 * 2048);
  const std::string second = testsupport::MakeFileContents("second", 30 * 2048);
  const auto image = Write("one.img", first);
  Write("two.img", second);
  const auto cue = Write("split.cue",
                         "FILE \"one.img\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n"
                         "FILE \"two.img\" BINARY\r\n  TRACK 02 MODE1/2048\r\n    INDEX 01 00:00:00\r\n");
  const std::string expected = first.substr(15 * 2048) + second.substr(0, 5 * 2048);
  for (const int kind : {int{DOC_KIND_BIN}, 9 /* bin, data at 24 */, 11 /* mdf, 2448-byte sectors */}) {
    SCOPED_TRACE(kind);
    DocPtr doc(AllocImageDocument());
    doc->imageFile = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(doc->imageFile, kNoFile);
    doc->kind = kind;
    doc->sectorSize = g_imageFormats[kind].sectorSize;
    doc->userDataOffset = g_imageFormats[kind].userDataOffset;
    doc->discLayout = ParseCueSheet(platform::U16(cue.string()));
    ASSERT_NE(doc->discLayout, nullptr);
    ASSERT_EQ(doc->discLayout->trackStart[1], 20);
    std::string data(expected.size(), '\0');
    ASSERT_EQ(ReadImageSectors(doc.get(), 15, reinterpret_cast<uint8_t*>(data.data()), 10), 10);
    EXPECT_TRUE(data == expected);
    // A run over the layout's end delivers the sectors before it; past the end nothing.
    doc->quietReads = 1;
    ASSERT_EQ(ReadImageSectors(doc.get(), 45, reinterpret_cast<uint8_t*>(data.data()), 10), 5);
    EXPECT_TRUE(data.substr(0, 5 * 2048) == second.substr(25 * 2048));
    EXPECT_EQ(ReadImageSectors(doc.get(), 50, reinterpret_cast<uint8_t*>(data.data()), 1), 0);
  }
  EXPECT_EQ(MessageBoxes(), 0);
}

TEST_F(SectorIoTest, ContainerRowsAreRegisteredLater) {
  EXPECT_EQ(g_imageFormats[DOC_KIND_NRG].read, nullptr);
  const ImageReadFn reader = [](ImageDocument*, int64_t, uint8_t* buffer, int count) {
    std::memset(buffer, 0x42, size_t(count) * 2048);
    return count;
  };
  EXPECT_TRUE(RegisterImageFormat(DOC_KIND_NRG, reader, nullptr));
  EXPECT_FALSE(RegisterImageFormat(g_imageFormatCount, reader, nullptr));
  DocPtr doc(AllocImageDocument());
  doc->kind = DOC_KIND_NRG;
  std::vector<uint8_t> buffer(2048);
  EXPECT_EQ(ReadImageSectors(doc.get(), 3, buffer.data(), 1), 1);
  EXPECT_EQ(buffer[100], 0x42);
  RegisterImageFormat(DOC_KIND_NRG, nullptr, nullptr);
}

TEST_F(SectorIoTest, ShortWriteIsReported) {
  DocPtr doc(NewIsoDocument());
  doc->outputFormat = 0;
  doc->outputPath = u"/nowhere/out.iso";
  std::vector<uint8_t> buffer(2048);
  EXPECT_EQ(WriteImageSectors(doc.get(), 0, buffer.data(), 1), 0);  // no output file
  EXPECT_EQ(g_lastErrorCode.load(), ERR_WRITE_FAILED);
  EXPECT_EQ(MessageBoxes(), 1);
}

}  // namespace
