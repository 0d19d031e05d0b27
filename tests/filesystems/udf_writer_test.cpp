// The UDF side of written images. The building blocks are checked against python3's
// binascii.crc_hqx (the CRC-CCITT of ECMA-167) and the byte values UDF 1.02 prescribes; whole
// images written through the image job are read back by udfinfo and 7z's UDF reader, and their
// descriptors are walked at the places the layout promises.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/byte_order.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "filesystems/iso9660/build_image_job.h"
#include "filesystems/udf/udf_descriptors.h"
#include "filesystems/udf/udf_writer.h"
#include "platform/utf.h"
#include "support/document_ptr.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::RunTool;

namespace {

using DocumentPtrForPlan = testsupport::DocumentPtr;

// Sectors are 2048 bytes, so sector 3 starts at byte 6144. The pointer refers to the string's own
// buffer, so the image must outlive it, and the caller keeps lba inside the image.
const uint8_t* At(const std::string& image, uint32_t lba) {
  return reinterpret_cast<const uint8_t*>(image.data()) + size_t{lba} * 2048;
}

std::span<const uint8_t> SectorSpan(const std::string& image, uint32_t lba) { return {At(image, lba), 2048}; }

// ---- building blocks ----

TEST(UdfDescriptors, CrcIsTheCcittOfPython) {
  // 0x31C3 is the published check value of this CRC for the nine digits with a start value of 0,
  // the same start value passed to crc_hqx below. This check needs no tool, so it runs even where
  // python3 is missing.
  EXPECT_EQ(UdfCrc(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
  if (!testsupport::ToolAvailable("python3")) GTEST_SKIP() << "python3 missing";
  testsupport::TempDir dir;
  const std::string bytes = testsupport::MakeFileContents("crc", 4000);
  testsupport::WriteFileBytes(dir.path() / "data", bytes);
  const auto r = RunTool({"python3", "-c",
                          "import binascii,sys; print(binascii.crc_hqx(open(sys.argv[1],'rb').read(), 0))",
                          (dir.path() / "data").string()});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(UdfCrc(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), std::stoul(r.output));
}

TEST(UdfDescriptors, TagIsCheckedByChecksumVersionLocationAndCrc) {
  std::vector<uint8_t> d(512, 0);
  // The body is filled before the tag is built because the tag stores a CRC over it. Of the 512
  // bytes the first 16 are the tag itself, which leaves the CRC length of 496 expected below.
  for (size_t i = 16; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7);
  BuildUdfTag(d.data(), UDF_TAG_PRIMARY_VOLUME, 32, 512);
  EXPECT_EQ(GetLe16(&d[0]), 1);
  EXPECT_EQ(GetLe16(&d[2]), 2);
  EXPECT_EQ(GetLe16(&d[10]), 496);
  EXPECT_EQ(GetLe32(&d[12]), 32u);
  EXPECT_EQ(CheckUdfTag(d, 32, true), UdfTagCheck::kOk);
  EXPECT_EQ(CheckUdfTag(d, 33, true), UdfTagCheck::kWrongLocation);
  // A location of -1 accepts a tag recorded for any sector.
  EXPECT_EQ(CheckUdfTag(d, -1, true), UdfTagCheck::kOk);
  auto body = d;
  // Byte 300 lies in the range the CRC covers but outside the tag, so the damage shows up only
  // when the CRC check is requested.
  body[300] ^= 1;
  EXPECT_EQ(CheckUdfTag(body, 32, true), UdfTagCheck::kBadCrc);
  EXPECT_EQ(CheckUdfTag(body, 32, false), UdfTagCheck::kOk);
  auto tag = d;
  // Byte 12 belongs to the tag, whose own checksum covers it. The change is found even with the
  // location and the CRC both left unchecked.
  tag[12] ^= 1;
  EXPECT_EQ(CheckUdfTag(tag, -1, false), UdfTagCheck::kBadChecksum);
  // 100 bytes hold the tag but not the 496 bytes its CRC covers; 8 bytes do not even hold the tag,
  // so that fails without the CRC check too.
  EXPECT_EQ(CheckUdfTag(std::span<const uint8_t>(d).first(100), 32, true), UdfTagCheck::kTooShort);
  EXPECT_EQ(CheckUdfTag(std::span<const uint8_t>(d).first(8), 32, false), UdfTagCheck::kTooShort);
}

TEST(UdfDescriptors, Cs0NamesAndDstrings) {
  // The field starts uninitialised, so the zeros expected between the text and the last byte must
  // come from MakeUdfDstring. The last byte counts the bytes used: the compression id and four
  // characters make 5.
  uint8_t field[32];
  MakeUdfDstring(field, sizeof field, u"DISC");
  const uint8_t expected[] = {8, 'D', 'I', 'S', 'C'};
  EXPECT_EQ(std::memcmp(field, expected, sizeof expected), 0);
  for (size_t i = sizeof expected; i < 31; ++i) EXPECT_EQ(field[i], 0) << i;
  EXPECT_EQ(field[31], 5);
  EXPECT_EQ(DecodeUdfDstring(field), u"DISC");

  struct Case {
    std::u16string text;
    size_t room;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {u"a.txt", 255, {8, 'a', '.', 't', 'x', 't'}},
      {u"caf\u00e9", 255, {16, 0, 'c', 0, 'a', 0, 'f', 0, 0xE9}},       // one wide character: all id 16
      {u"\u65e5\u672c", 255, {16, 0x65, 0xE5, 0x67, 0x2C}},
      {u"abcdef", 4, {8, 'a', 'b', 'c'}},                              // cut to the room
      {u"\u00e9\u00e9\u00e9", 6, {16, 0, 0xE9, 0, 0xE9}},              // room - 1 rounded down to even
  };
  for (const Case& c : cases) {
    // The filler 0xCC differs from the expected bytes, so a byte that is counted in the result but
    // never written shows up in the comparison.
    std::vector<uint8_t> out(c.room, 0xCC);
    const size_t n = EncodeCs0(out.data(), c.room, c.text);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), c.bytes);
  }
  EXPECT_EQ(DecodeCs0(std::vector<uint8_t>{16, 0, 'c', 0, 'a', 0, 'f', 0, 0xE9}), u"caf\u00e9");
  // With id 8 each byte is one code point, so 0xE9 alone is é; it is not read as UTF-8. With id 16
  // the high byte of each character comes first.
  EXPECT_EQ(DecodeCs0(std::vector<uint8_t>{8, 0xE9}), u"\u00e9");
  // A length byte beyond the field is clamped, never read past it.
  uint8_t bad[8] = {8, 'a', 'b', 'c', 'd', 'e', 'f', 200};
  // The eighth byte is the length itself, so 200 is cut to the seven bytes before it: the id and
  // six characters.
  EXPECT_EQ(DecodeUdfDstring(bad), u"abcdef");
}

TEST(UdfDescriptors, TimestampFromIsoDate) {
  struct Case {
    uint8_t iso[7];
    uint16_t typeAndZone;
    uint16_t year;
  };
  // ISO dates count years from 1900 and the zone in quarter hours: 8 * 15 = 120 minutes, and -20 *
  // 15 = -300. UDF keeps the minutes in the low 12 bits as two's complement, hence 0x1000 - 300,
  // with the type 1 for local time in the top four bits.
  const Case cases[] = {
      {{126, 12, 14, 10, 30, 5, 8}, 0x1000 | 120, 2026},                   // UTC+2
      {{99, 1, 2, 3, 4, 5, static_cast<uint8_t>(-20)}, 0x1000 | (0x1000 - 300), 1999},  // UTC-5
      {{70, 1, 1, 0, 0, 0, 0}, 0x1000, 1970},
  };
  for (const Case& c : cases) {
    uint8_t out[12];
    IsoDateToUdfTimestamp(c.iso, out);
    EXPECT_EQ(GetLe16(out), c.typeAndZone);
    EXPECT_EQ(GetLe16(out + 2), c.year);
    // Month, day, hour, minute and second are carried over as they are; the three fraction bytes
    // after them stay zero.
    EXPECT_EQ(std::memcmp(out + 4, c.iso + 1, 5), 0);
    EXPECT_EQ(out[9] | out[10] | out[11], 0);
  }
  uint8_t out[12];
  IsoDateToUdfTimestamp(cases[0].iso, out);
  // The recorded clock is local time, so the two hours of UTC+2 are subtracted to get back to UTC.
  EXPECT_EQ(UdfTimestampToTime(out), 1797244205 - 2 * 3600);  // date -u -d '2026-12-14 10:30:05' +%s
}

TEST(UdfWriterBuilders, ShortAllocationDescriptors) {
  std::vector<uint8_t> ads(kUdfMaxFileExtents * 8);
  const uint64_t fiveGiB = 5ull << 30;
  // An extent length has 30 bits, and 0x3FFFF800 is the largest multiple of 2048 that fits. Five
  // such extents cover 5,368,698,880 of the 5,368,709,120 bytes, and the sixth takes the remaining
  // 10,240. Each full extent moves the start block on by 524,287.
  ASSERT_EQ(MakeUdfShortAds(ads.data(), fiveGiB, 1000), 6);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(GetLe32(&ads[8 * i]), 0x3FFFF800u);
    EXPECT_EQ(GetLe32(&ads[8 * i + 4]), 1000u + static_cast<uint32_t>(i) * (0x3FFFF800u / 2048));
  }
  EXPECT_EQ(GetLe32(&ads[40]), 10240u);
  EXPECT_EQ(GetLe32(&ads[44]), 1000u + 5 * (0x3FFFF800u / 2048));
  // The limits: an empty file needs no extent, a single byte needs one, the largest size fills the
  // whole table, and one byte more returns -1.
  EXPECT_EQ(MakeUdfShortAds(ads.data(), 0, 7), 0);
  EXPECT_EQ(MakeUdfShortAds(ads.data(), 1, 7), 1);
  EXPECT_EQ(MakeUdfShortAds(ads.data(), uint64_t{kUdfMaxFileExtents} * 0x3FFFF800u, 7),
            static_cast<int>(kUdfMaxFileExtents));
  EXPECT_EQ(MakeUdfShortAds(ads.data(), uint64_t{kUdfMaxFileExtents} * 0x3FFFF800u + 1, 7), -1);
}

TEST(UdfWriterBuilders, FileIdentifierDescriptors) {
  uint8_t fid[300] = {};
  EXPECT_EQ(MakeUdfFid(fid, 3, 10, {}, 5, 0), 40u);  // the parent identifier
  // 10 combines the directory bit (2) and the parent bit (8). The parent identifier has no name,
  // so its fixed 38 bytes are rounded up to 40.
  EXPECT_EQ(fid[18], 10);
  EXPECT_EQ(fid[19], 0);
  EXPECT_EQ(GetLe32(&fid[20]), 2048u);
  EXPECT_EQ(GetLe32(&fid[24]), 5u);
  EXPECT_EQ(CheckUdfTag(std::span<const uint8_t>(fid, 40), 3, true), UdfTagCheck::kOk);
  // Clearing the buffer keeps bytes of the longer-lived parent identifier from passing for bytes
  // of the next one.
  std::memset(fid, 0, sizeof fid);
  EXPECT_EQ(MakeUdfFid(fid, 4, 0, u"abc", 9, 777), 44u);  // 38 + 4 rounded up to 4
  EXPECT_EQ(UdfFidLength(u"abc"), 44u);
  EXPECT_EQ(fid[19], 4);
  EXPECT_EQ(fid[38], 8);
  EXPECT_EQ(GetLe32(&fid[32]), 777u);  // unique ID in the ICB's implementation use
  EXPECT_EQ(CheckUdfTag(std::span<const uint8_t>(fid, 44), 4, true), UdfTagCheck::kOk);
  // é is stored as a wide character here, so 127 of them take 254 bytes plus the id. That makes
  // 255, the most the one-byte name length can express.
  EXPECT_EQ(UdfFidLength(std::u16string(127, u'\u00e9')), (38u + 255u + 3u) & ~3u);
}

TEST(UdfWriterBuilders, RetagMovesRecordedDescriptorsOnly) {
  const UdfWriteState saved = g_udfWriteState;
  const int32_t savedStart = g_sessionStartLba;
  g_sessionStartLba = 1000;
  g_udfWriteState = UdfWriteState{};
  // The location is recorded as 1035 while the session starts at 1000, so the sector passed as 35
  // below is the recorded one. Its tag location changes from 1035 to 35 and the tag must still
  // check out, CRC included.
  g_udfWriteState.logicalVolume.Record(1035);
  std::vector<uint8_t> lvd(2048, 0);
  lvd[100] = 42;
  BuildUdfTag(lvd.data(), UDF_TAG_LOGICAL_VOLUME, 1035, 446);
  RetagUdfDescriptors(nullptr, 35, lvd.data());
  EXPECT_EQ(GetLe32(&lvd[12]), 35u);
  EXPECT_EQ(CheckUdfTag(lvd, 35, true), UdfTagCheck::kOk);
  std::vector<uint8_t> other(2048, 0);
  // Sector 1036 was never recorded in the write state, so the retagging must leave it byte for
  // byte as it was, although it carries a valid tag.
  BuildUdfTag(other.data(), UDF_TAG_FILE_SET, 1036, 512);
  const auto before = other;
  RetagUdfDescriptors(nullptr, 36, other.data());
  EXPECT_EQ(other, before);
  // The checks above are EXPECTs, which do not leave the test, so the globals are put back even
  // after a failure.
  g_udfWriteState = saved;
  g_sessionStartLba = savedStart;
}

// An appended session: the partition starts at 16 so that earlier sessions' data stays
// addressable, and the file set descriptor's block is relative to it.
TEST(UdfWriterBuilders, AppendedSessionLayout) {
  DocumentPtrForPlan doc(NewIsoDocument());
  ASSERT_NE(doc, nullptr);
  const uint32_t s = 30000;
  // The recognition sequence takes three sectors, so planning it at s + 18 returns s + 21 as the
  // next free one.
  EXPECT_EQ(PlanUdfRecognition(doc.get(), s, s + 18), s + 21);
  const uint32_t next = PlanUdfDescriptorArea(doc.get(), s, s + 22);
  // This is a reference to the global state, so partitionEnd, checked last, shows what
  // PlanUdfPartitionEnd stored after this line.
  const UdfWriteState& st = g_udfWriteState;
  EXPECT_EQ(st.mainSequenceLba, s + 32);
  EXPECT_EQ(st.reserveSequenceLba, s + 48);
  EXPECT_EQ(st.integrityLba, s + 64);
  EXPECT_EQ(st.anchorLba, s + 256);
  EXPECT_EQ(st.partitionStart, 16u);
  EXPECT_EQ(st.fileSetLba, s + 257);
  // Blocks count from the partition start: sector 30257 is block 30241.
  EXPECT_EQ(st.fileSetBlock, s + 257 - 16);
  EXPECT_GE(next, s + 259);
  // One sector is taken beyond the partition's end. In the written images below, the last sector
  // holds the second anchor and lies outside the partition.
  EXPECT_EQ(PlanUdfPartitionEnd(doc.get(), next), next + 1);
  EXPECT_EQ(st.partitionEnd, next);
}

// ---- whole images ----

struct DocumentDeleter {
  void operator()(ImageDocument* doc) const {
    // The global is cleared before the document is freed, so it never points to freed memory after
    // a test that made this document current.
    if (g_currentDocument == doc) g_currentDocument = nullptr;
    FreeImageDocument(doc);
  }
};
using DocumentPtr = std::unique_ptr<ImageDocument, DocumentDeleter>;

// Writes one source tree through the image job and reads it back in two ways: with outside tools,
// and by walking the descriptors directly. The tree has 64 files and 4 folders, counting the root,
// and the checks below rely on those numbers, so a change in SetUp must be carried through to
// them.
class UdfImage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"udfinfo", "7z"}) {
      // Skipping in SetUp also keeps the test body from running, so the tests need no tool check
      // of their own.
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    source_ = dir_.path() / "src";
    fs::create_directories(source_ / "sub" / "inner");
    fs::create_directories(source_ / "empty");
    testsupport::WriteFileBytes(source_ / "zero.txt", "");
    testsupport::WriteFileBytes(source_ / "caf\xC3\xA9.txt", testsupport::MakeFileContents("cafe", 3000));
    testsupport::WriteFileBytes(source_ / "sub" / "big.bin", testsupport::MakeFileContents("big", 70001));
    testsupport::WriteFileBytes(source_ / "sub" / "inner" / "x", "x");
    for (int i = 0; i < 60; ++i) {  // the root's identifiers pass one sector
      const std::string name = "a file with a name long enough to fill sectors " + std::to_string(i);
      // The sizes run from 0 to 59 bytes, so the first of these files is a second empty one beside
      // zero.txt.
      testsupport::WriteFileBytes(source_ / name, testsupport::MakeFileContents(name, static_cast<size_t>(i)));
    }
  }

  DocumentPtr Write(bool iso, const fs::path& image) {
    DocumentPtr doc(NewIsoDocument());
    if (!doc) return doc;
    // The job is called without a document argument, so the document is made current first.
    g_currentDocument = doc.get();
    SetVolumeText(doc.get(), VOLUME_TEXT_LABEL, u"DISC");
    // The error code is shared between tests; it is reset before the files are added so that the
    // check at the end covers both the adding and the writing.
    g_lastErrorCode = 0;
    AddFolderContents(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(source_.string()), &doc->rootEntry);
    doc->isoDisabled = iso ? 0 : 1;
    doc->udfEnabled = iso ? 1 : 0;  // off with ISO off: the job switches to UDF only
    doc->outputFile = CreateOrTruncateFile(platform::Utf8ToUtf16(image.string()));
    doc->outputFormat = 0;
    const int ok = BuildImageJob(nullptr);
    // The file is closed before the result is checked, so the handle is released on failure too
    // and the tools later read a finished file.
    CloseHandleSafe(doc->outputFile);
    doc->outputFile = kNoFile;
    EXPECT_NE(ok, 0);
    EXPECT_EQ(g_lastErrorCode.load(), 0);
    return doc;
  }

  // A failed ASSERT in here ends this helper but not the calling test, which goes on to its own
  // checks.
  void ExpectToolsReadIt(const fs::path& image) {
    const auto info = RunTool({"udfinfo", image.string()});
    ASSERT_EQ(info.exitCode, 0) << info.output << info.errors;
    EXPECT_EQ(info.errors, "");  // no warning about any descriptor
    EXPECT_NE(info.output.find("label=DISC\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("numfiles=64\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("numdirs=4\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("udfrev=1.02\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("integrity=closed\n"), std::string::npos) << info.output;

    const fs::path out = dir_.path() / ("x-" + image.filename().string());
    // The type is forced to UDF because the image may also hold an ISO file system, which 7z could
    // otherwise extract instead. The recursive diff then compares names, contents and the empty
    // folder.
    const auto extract = RunTool({"7z", "x", "-tudf", "-y", "-o" + out.string(), image.string()});
    ASSERT_EQ(extract.exitCode, 0) << extract.output << extract.errors;
    const auto diff = RunTool({"diff", "-r", source_.string(), out.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
  }

  // Walks one folder's file entry and identifier stream; returns the count of identifiers and
  // checks every tag with its CRC. Blocks are partition-relative.
  int WalkFolder(const std::string& image, uint32_t p, uint32_t feBlock, uint32_t parentBlock, int depth) {
    // The limit ends the recursion if damaged links form a loop. The source tree itself reaches
    // depth 2, at sub/inner.
    if (depth > 8) return -1000;
    const uint8_t* fe = At(image, p + feBlock);
    EXPECT_EQ(CheckUdfTag(SectorSpan(image, p + feBlock), feBlock, true), UdfTagCheck::kOk);
    EXPECT_EQ(UdfTagIdentifier(fe), UDF_TAG_FILE_ENTRY);
    EXPECT_EQ(fe[27], 4);  // a directory
    const uint64_t length = GetLe64(fe + 56);
    // The first allocation descriptor starts at byte 176 when the entry has no extended
    // attributes; its length comes first and its block four bytes later.
    const uint32_t streamBlock = GetLe32(fe + 180);
    EXPECT_EQ(streamBlock, feBlock + 1);
    // The stream is read as one run from its first block, so the folder's identifiers must lie in
    // consecutive sectors.
    const std::string stream = image.substr(size_t{p + streamBlock} * 2048, length);
    size_t at = 0;
    int count = 0;
    while (at + 38 <= stream.size()) {
      const auto* fid = reinterpret_cast<const uint8_t*>(stream.data()) + at;
      // 38 fixed bytes, the name length and the implementation use length, rounded up to a
      // multiple of 4. A 48-character ASCII name takes 49 bytes with its id: 87 becomes 88.
      const size_t fidLength = (38 + fid[19] + GetLe16(fid + 36) + 3) & ~size_t{3};
      // An identifier's tag names the block in which it starts: one at stream offset 2100 carries
      // the stream block plus 1.
      EXPECT_EQ(CheckUdfTag(std::span<const uint8_t>(fid, fidLength), streamBlock + at / 2048, true),
                UdfTagCheck::kOk);
      const uint32_t target = GetLe32(fid + 24);
      if (count == 0) {
        EXPECT_EQ(fid[18], 10);  // parent
        EXPECT_EQ(target, parentBlock);
      } else if (fid[18] & 2) {
        // Bit 2 marks a folder. This folder's own block is passed on as the parent that the
        // subfolder's first identifier must point back to.
        WalkFolder(image, p, target, feBlock, depth + 1);
      } else {
        EXPECT_EQ(CheckUdfTag(SectorSpan(image, p + target), target, true), UdfTagCheck::kOk);
        EXPECT_EQ(At(image, p + target)[27], 5);
      }
      at += fidLength;
      ++count;
    }
    // The identifiers must fill the recorded length exactly; a leftover shorter than 38 bytes ends
    // the loop and is caught here.
    EXPECT_EQ(at, length);
    return count;
  }

  testsupport::TempDir dir_;
  fs::path source_;
};

TEST_F(UdfImage, IsoJolietAndUdfDescriptorsAtTheirPlaces) {
  const fs::path path = dir_.path() / "all.iso";
  auto doc = Write(true, path);
  ASSERT_NE(doc, nullptr);
  ExpectToolsReadIt(path);
  const std::string image = testsupport::ReadFileBytes(path);
  const uint32_t sectors = static_cast<uint32_t>(image.size() / 2048);
  // Fixed sectors up to 258 are read below, so a shorter image has to stop the test here.
  ASSERT_GT(sectors, 300u);

  // The sequence follows the ISO descriptors, which take sectors 16 to 18. The identifier starts
  // at byte 1 of the sector, after the type byte, and the version follows it at byte 6.
  const char* recognition[] = {"BEA01", "NSR02", "TEA01"};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(At(image, 19 + i)) + 1, 5), recognition[i]);
    EXPECT_EQ(At(image, 19 + i)[6], 1);
  }
  // Primary volume, implementation use, partition, logical volume, unallocated space and
  // terminator. The order fixes the sectors read later: 32 for the volume name, 34 for the
  // partition and 35 for the logical volume.
  const uint16_t sequence[] = {1, 4, 5, 6, 7, 8};
  for (uint32_t start : {32u, 48u}) {
    for (uint32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(UdfTagIdentifier(At(image, start + i)), sequence[i]) << start + i;
      EXPECT_EQ(CheckUdfTag(SectorSpan(image, start + i), start + i, true), UdfTagCheck::kOk) << start + i;
    }
  }
  EXPECT_EQ(UdfTagIdentifier(At(image, 64)), UDF_TAG_INTEGRITY);
  EXPECT_EQ(CheckUdfTag(SectorSpan(image, 64), 64, true), UdfTagCheck::kOk);
  EXPECT_EQ(GetLe32(At(image, 64) + 120), 64u);  // files
  EXPECT_EQ(GetLe32(At(image, 64) + 124), 4u);   // folders
  EXPECT_EQ(UdfTagIdentifier(At(image, 65)), UDF_TAG_TERMINATING);
  // Both anchors must point to the same two sequences, so a reader that finds either one reaches
  // the main copy at 32 and the reserve at 48.
  for (uint32_t anchor : {256u, sectors - 1}) {
    EXPECT_EQ(UdfTagIdentifier(At(image, anchor)), UDF_TAG_ANCHOR) << anchor;
    EXPECT_EQ(CheckUdfTag(SectorSpan(image, anchor), anchor, true), UdfTagCheck::kOk);
    EXPECT_EQ(GetLe32(At(image, anchor) + 20), 32u);
    EXPECT_EQ(GetLe32(At(image, anchor) + 28), 48u);
  }
  const uint8_t* pd = At(image, 34);
  const uint32_t p = GetLe32(pd + 188);
  EXPECT_EQ(p, 257u);
  // The partition runs from sector 257 to the one before the last, leaving the closing anchor
  // outside.
  EXPECT_EQ(GetLe32(pd + 192), sectors - 1 - p);
  EXPECT_EQ(GetLe32(At(image, 35) + 252), 0u);  // file set descriptor at block 0
  EXPECT_EQ(UdfTagIdentifier(At(image, p)), UDF_TAG_FILE_SET);
  // Tags inside the partition carry block numbers, so the file set at sector 257 is tagged 0 and
  // its terminator 1.
  EXPECT_EQ(CheckUdfTag(SectorSpan(image, p), 0, true), UdfTagCheck::kOk);
  EXPECT_EQ(UdfTagIdentifier(At(image, p + 1)), UDF_TAG_TERMINATING);
  EXPECT_EQ(GetLe32(At(image, p + 1) + 12), 1u);
  EXPECT_EQ(DecodeUdfDstring(SectorSpan(image, 32).subspan(24, 32)), u"DISC");

  // The root folder's address field starts at byte 400 with a length, and its block follows at
  // 404. The root counts as its own parent, so the walk gets the same block twice.
  const uint32_t root = GetLe32(At(image, p) + 404);
  EXPECT_EQ(WalkFolder(image, p, root, root, 0), 1 + 60 + 4);  // parent, 60 files, zero, café, sub, empty
}

TEST_F(UdfImage, UdfOnlyImage) {
  const fs::path path = dir_.path() / "udf-only.iso";
  auto doc = Write(false, path);
  ASSERT_NE(doc, nullptr);
  ExpectToolsReadIt(path);
  const std::string image = testsupport::ReadFileBytes(path);
  // Without ISO descriptors the UDF recognition sequence moves up to sector 16, where an ISO
  // reader would look for CD001.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(At(image, 16)) + 1, 5), "CD001");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(At(image, 16)) + 1, 5), "BEA01");
}

TEST(UdfImageRefusal, FileNeedingMoreThan234ExtentsIsRefusedBeforeWriting) {
  testsupport::TempDir dir;
  DocumentPtr doc(NewIsoDocument());
  ASSERT_NE(doc, nullptr);
  g_currentDocument = doc.get();
  RecordingServices services;
  // One byte more than the largest file the extent table can describe. The entry is created with
  // this size alone, so no file of that length is needed on disk.
  const uint64_t size = uint64_t{kUdfMaxFileExtents} * 0x3FFFF800u + 1;
  TreeEntry* huge = NewFileEntry(doc.get(), doc->rootFolder, u"huge.bin", size, 0);
  ASSERT_NE(huge, nullptr);
  doc->isoDisabled = 1;
  doc->udfEnabled = 1;
  const fs::path path = dir.path() / "huge.iso";
  doc->outputFile = CreateOrTruncateFile(platform::Utf8ToUtf16(path.string()));
  doc->outputFormat = 0;
  g_lastErrorCode = 0;
  EXPECT_EQ(BuildImageJob(nullptr), 0);
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  EXPECT_NE(g_lastErrorCode.load(), 0);
  // The output file was created empty above, so a size of 0 shows that the refusal came before the
  // first sector was written.
  EXPECT_EQ(fs::file_size(path), 0u);
  bool named = false;
  // The recorded service calls must mention the file by name, so that the user learns which one
  // stopped the job.
  for (const std::string& call : services.Calls()) named = named || call.find("huge.bin") != std::string::npos;
  EXPECT_TRUE(named) << testing::PrintToString(services.Calls());
}

}  // namespace
