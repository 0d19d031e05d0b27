// The ISZ reader against images written by make_isz.py from an ISO made by xorriso: plain, zlib,
// bzip2 (with both signatures), uncompressed, split by the segment table or by size, and
// AES-encrypted (python3-cryptography); our sector dump must equal the ISO. No outside tool
// reads ISZ, so the images are checked only against the ISO they were made from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blockmap_test_support.h"
#include "containers/blockmap/block_map.h"
#include "containers/blockmap/isz.h"
#include "core/services.h"

namespace {

using blockmaptest::DocPtr;
using blockmaptest::IsoFixture;
namespace fs = std::filesystem;

// Answers the password question as the operations service does for ISZ images: the text becomes
// the map's key text (`viaMap`) or only the document's password, which the reader then takes; or
// declines (null).
class PasswordAnswer : public OperationServices {
 public:
  // The object is the registered operations service for as long as it lives, so a test creates it
  // before opening the image. It keeps the password pointer without copying the text, so that text
  // must outlive it; the tests pass string literals or null.
  explicit PasswordAnswer(const char* password, bool viaMap = false) : password_(password), viaMap_(viaMap) {
    SetOperationServices(this);
  }
  ~PasswordAnswer() override { SetOperationServices(nullptr); }
  // Returns 1 when a password was handed over, and 0 when it was declined or the map refused the
  // key text. `asked` goes up first, so a declined question is counted too.
  int QueryArchivePassword(ImageDocument* doc, void*) override {
    ++asked;
    EXPECT_EQ(doc->kind, DOC_KIND_ISZ) << "the service takes the length limit from the kind";
    EXPECT_NE(doc->blockMap, nullptr);
    if (password_ == nullptr) return 0;
    if (viaMap_ && !SetBlockMapKeyText(doc->blockMap, password_)) return 0;
    // strncpy writes no terminator for a password of 32 characters, such as the one of the
    // aes256_split variant, so the array is cleared first and whatever follows the copied bytes is
    // zero.
    doc->openPassword.text.fill('\0');
    std::strncpy(doc->openPassword.text.data(), password_, 32);
    doc->openPassword.isSet = 1;
    return 1;
  }
  int asked = 0;

 private:
  const char* password_;
  bool viaMap_;
};

// Runs the import in a separate python3 and takes exit code 0 as yes, so a machine without the
// module skips the encrypted cases and still runs the others.
bool CryptographyAvailable() {
  return testsupport::RunTool({"python3", "-c", "import cryptography.hazmat.primitives.ciphers"}).exitCode == 0;
}

// One image layout. `args` go to the generator after the ISO and the output base path; the other
// fields say what is opened and what the document must end up with. The name is more than a label:
// the test looks for "split" and "uncompressed" in it to choose its checks.
struct IszVariant {
  const char* name;
  std::vector<std::string> args;
  const char* openName;   // the file of the set that is opened
  const char* firstName;  // the set's first file, which the document ends up reading
  const char* password;   // null: not encrypted
  bool keyInMap = false;  // the password service sets the map's key text itself
};

class IszVariants : public ::testing::TestWithParam<IszVariant> {};

TEST_P(IszVariants, SectorDumpEqualsTheIso) {
  const IszVariant& variant = GetParam();
  if (variant.password != nullptr && !CryptographyAvailable()) GTEST_SKIP() << "python3-cryptography is not installed";
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  std::vector<std::string> args = {iso.path().string(), (dir.path() / "image").string()};
  args.insert(args.end(), variant.args.begin(), variant.args.end());
  ASSERT_TRUE(blockmaptest::RunGenerator("make_isz.py", args));

  // Registered for plain variants too, where `asked` must stay 0: an image without encryption may
  // not raise the question.
  PasswordAnswer answer(variant.password, variant.keyInMap);
  int code = -1;
  DocPtr doc = blockmaptest::OpenDocument(dir.path() / variant.openName, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->kind, DOC_KIND_ISZ);
  // One question has to be enough with the right password; a higher count would mean that the
  // first answer was not accepted.
  EXPECT_EQ(answer.asked, variant.password != nullptr ? 1 : 0);
  // When image.i02 or image.part03.isz is opened, the reader has to go back to the first file of
  // the set, and the document's path must show that.
  EXPECT_EQ(platform::U8(doc->imagePath), (dir.path() / variant.firstName).string());
  EXPECT_EQ(doc->sectorCount, iso.sectors());
  if (std::string(variant.name).find("split") != std::string::npos) {
    const std::vector<IszVolume>& volumes = doc->blockMap->volumes;
    EXPECT_GE(volumes.size(), 2u);
    // A split image is cut by the segment table unless its name says "uncompressed". Table cuts
    // must leave bytes of a chunk to be carried over a file boundary, while sets cut by size must
    // have none.
    const bool byTable = std::string(variant.name).find("uncompressed") == std::string::npos;
    // Chunks cut by a file boundary must occur, or the test would not show that they read whole.
    EXPECT_EQ(std::any_of(volumes.begin(), volumes.end(), [](const IszVolume& v) { return v.carriedBytes > 0; }),
              byTable);
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole images.
  EXPECT_TRUE(blockmaptest::ReadAllSectors(doc.get(), iso.sectors()) == iso.bytes());
}

// image.i02 and image.part03.isz are both the third file of their set, because image.isz comes
// before image.i01. The padded variants use chunks of 14336 bytes, which is 7 sectors of 2048. The
// lambda makes the variant name part of the test name, so names must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, IszVariants,
    ::testing::Values(
        IszVariant{"mixed_chunks", {}, "image.isz", "image.isz", nullptr},
        IszVariant{"zlib_small_chunks", {"--kinds", "zlib", "--chunk-size", "8192"}, "image.isz", "image.isz", nullptr},
        IszVariant{"bzip2_bzh_signature", {"--kinds", "bzip2", "--bzip-signature", "bzh"}, "image.isz", "image.isz", nullptr},
        IszVariant{"bzip2_isz_signature", {"--kinds", "bzip2", "--bzip-signature", "isz"}, "image.isz", "image.isz", nullptr},
        IszVariant{"uncompressed", {"--uncompressed"}, "image.isz", "image.isz", nullptr},
        IszVariant{"last_zlib_chunk_inflates_to_a_whole_chunk", {"--kinds", "zlib", "--chunk-size", "14336", "--pad-last-chunk"},
                   "image.isz", "image.isz", nullptr},
        IszVariant{"last_bzip2_chunk_decodes_to_a_whole_chunk", {"--kinds", "bzip2", "--chunk-size", "14336", "--pad-last-chunk"},
                   "image.isz", "image.isz", nullptr},
        IszVariant{"split_by_table", {"--segment-size", "400000"}, "image.isz", "image.isz", nullptr},
        IszVariant{"split_later_part_opened", {"--segment-size", "300000"}, "image.i02", "image.isz", nullptr},
        IszVariant{"split_part01_naming", {"--segment-size", "300000", "--naming", "part01"}, "image.part03.isz",
                   "image.part01.isz", nullptr},
        IszVariant{"uncompressed_split_part001", {"--uncompressed", "--segment-size", "500000", "--naming", "part001"},
                   "image.part004.isz", "image.part001.isz", nullptr},
        IszVariant{"aes128", {"--password", "open sesame", "--password-type", "1"}, "image.isz", "image.isz", "open sesame"},
        IszVariant{"aes192", {"--password", "pw192", "--password-type", "3"}, "image.isz", "image.isz", "pw192", true},
        IszVariant{"aes256_split", {"--password", "a-32-byte-password-exactly-here!", "--password-type", "4",
                                    "--segment-size", "350000"},
                   "image.isz", "image.isz", "a-32-byte-password-exactly-here!"}),
    [](const ::testing::TestParamInfo<IszVariant>& info) { return std::string(info.param.name); });

TEST(IszReader, WrongOrDeclinedPasswordGivesItsOpenCode) {
  if (!CryptographyAvailable()) GTEST_SKIP() << "python3-cryptography is not installed";
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  // Each kind gets its own image. Raw chunks pass through no decompressor that could fail on badly
  // deciphered bytes, so a wrong password has to be noticed there in another way.
  for (const char* kinds : {"zlib", "raw", "bzip2"}) {
    SCOPED_TRACE(kinds);
    const fs::path base = dir.path() / kinds;
    ASSERT_TRUE(blockmaptest::RunGenerator(
        "make_isz.py", {iso.path().string(), base.string(), "--kinds", kinds, "--password", "right", "--password-type", "4"}));
    const fs::path image = base.string() + ".isz";
    int code = -1;
    {
      // The braces end this service before the next one registers itself, so the two answers
      // cannot mix.
      PasswordAnswer wrong("wrong");
      EXPECT_FALSE(blockmaptest::OpenDocument(image, &code));
      EXPECT_EQ(code, OPEN_WRONG_PASSWORD);
    }
    {
      // A null password makes the service return 0, which must give a different code from a wrong
      // password.
      PasswordAnswer declined(nullptr);
      EXPECT_FALSE(blockmaptest::OpenDocument(image, &code));
      EXPECT_EQ(code, OPEN_PASSWORD_REQUIRED);
    }
  }
}

TEST(IszReader, PartNames) {
  EXPECT_EQ(GetIszPartNaming(u"/d/x.part01.isz"), 1);
  EXPECT_EQ(GetIszPartNaming(u"/d/X.PART001.ISZ"), 2);
  EXPECT_EQ(GetIszPartNaming(u"/d/x.isz"), 0);
  EXPECT_EQ(MakeIszPartName(u"/d/x.part01.isz", 1, 3), u"/d/x.part04.isz");
  EXPECT_EQ(MakeIszPartName(u"/d/x.part001.isz", 2, 3), u"/d/x.part004.isz");
  EXPECT_EQ(MakeIszPartName(u"/d/x.isz", 0, 3), u"/d/x.i03");
  // An empty result means that the path is not taken for a later part: x.isz has no number, part3
  // has one digit, and the .i01 in "/d.i01/x" belongs to the folder. The case of "Part" and ".ISZ"
  // is kept, while ".I07" becomes a lower-case ".isz".
  const struct {
    const char16_t* path;
    const char16_t* first;
  } candidates[] = {{u"/d/x.i02", u"/d/x.isz"},
                    {u"/d/x.I07", u"/d/x.isz"},
                    {u"/d/x.part03.isz", u"/d/x.part01.isz"},
                    {u"/d/x.Part012.ISZ", u"/d/x.Part001.ISZ"},
                    {u"/d/x.isz", u""},
                    {u"/d/x.part3.isz", u""},
                    {u"/d.i01/x", u""},
                    {u"/d/x.iso", u""}};
  for (const auto& c : candidates) EXPECT_EQ(IszFirstSegmentCandidate(c.path), std::u16string(c.first)) << platform::U8(c.path);
}

TEST(IszReader, UnusableHeadersAreRefused) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  ASSERT_TRUE(blockmaptest::RunGenerator("make_isz.py", {iso.path().string(), (dir.path() / "good").string()}));
  const std::string good = testsupport::ReadFileBytes(dir.path() / "good.isz");
  // Numbers are patched in with the lowest byte first, so FF FF FF 7F is 0x7FFFFFFF.
  const struct {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  } patches[] = {
      {"sector size 0", 10, {0, 0}},
      {"pointer length 4", 33, {4}},
      {"chunk size 0", 29, {0, 0, 0, 0}},
      {"chunk count too small", 25, {1, 0, 0, 0}},
      {"chunk count huge", 25, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"pointer table past the end", 35, {0xF0, 0xFF, 0xFF, 0x7F}},
      {"total sectors twice", 13, {0x10}},
  };
  for (const auto& patch : patches) {
    // Starts from the good image for every patch, so that one field alone is wrong and the refusal
    // can be put down to it.
    std::string bad = good;
    std::memcpy(bad.data() + patch.offset, patch.bytes.data(), patch.bytes.size());
    const fs::path path = dir.path() / "bad.isz";
    testsupport::WriteFileBytes(path, bad);
    int code = -1;
    EXPECT_FALSE(blockmaptest::OpenDocument(path, &code)) << patch.what;
    EXPECT_EQ(code, OPEN_UNRECOGNISED) << patch.what;
  }
}

TEST(IszReader, MoreThanAHundredSegmentsAreRefused) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  // Raw 2 KB chunks in 8 KB files: well over 100 files, each with chunks starting in it.
  ASSERT_TRUE(blockmaptest::RunGenerator("make_isz.py", {iso.path().string(), (dir.path() / "many").string(), "--kinds",
                                                         "raw", "--chunk-size", "2048", "--segment-size", "8192"}));
  // With .isz as the first file, .i99 is the hundredth. This stops the test from passing with a
  // set that turned out too small to reach the limit.
  ASSERT_TRUE(fs::exists(dir.path() / "many.i99"));
  int code = -1;
  EXPECT_FALSE(blockmaptest::OpenDocument(dir.path() / "many.isz", &code));
  EXPECT_EQ(code, OPEN_UNRECOGNISED);
  // The same without a segment table (cut by size).
  ASSERT_TRUE(blockmaptest::RunGenerator("make_isz.py", {iso.path().string(), (dir.path() / "cut").string(),
                                                         "--uncompressed", "--segment-size", "8192"}));
  EXPECT_FALSE(blockmaptest::OpenDocument(dir.path() / "cut.isz", &code));
  EXPECT_EQ(code, OPEN_UNRECOGNISED);
}

TEST(IszReader, DamagedImagesFailCleanly) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  ASSERT_TRUE(blockmaptest::RunGenerator("make_isz.py", {iso.path().string(), (dir.path() / "image").string(),
                                                         "--chunk-size", "16384"}));
  const fs::path image = dir.path() / "image.isz";
  const std::string bytes = testsupport::ReadFileBytes(image);
  // A truncated file: its chunks reach past the end, so the map is refused.
  const fs::path cut = dir.path() / "cut.isz";
  testsupport::WriteFileBytes(cut, bytes.substr(0, bytes.size() * 2 / 3));
  // The first two thirds still hold an unchanged header, so the refusal must come from comparing
  // the chunks with the real file size.
  EXPECT_EQ(blockmaptest::OpenAndReadEverything(cut), OPEN_UNRECOGNISED);
  // Damaged header and pointer table, then damaged chunks.
  const uint64_t dataOffset = static_cast<uint8_t>(bytes[43]) | static_cast<uint8_t>(bytes[44]) << 8;
  // Starting at byte 4 leaves the first four bytes of the file as they are.
  blockmaptest::MutateAndOpen(image, 4, dataOffset, 40, 3);
  blockmaptest::MutateAndOpen(image, dataOffset, bytes.size(), 20, 40);
}

TEST(IszReader, MissingSegmentFileFailsTheReadsThatNeedIt) {
  const IsoFixture& iso = IsoFixture::Get();
  testsupport::TempDir dir;
  ASSERT_TRUE(blockmaptest::RunGenerator("make_isz.py", {iso.path().string(), (dir.path() / "image").string(),
                                                         "--segment-size", "400000"}));
  int code = -1;
  DocPtr doc = blockmaptest::OpenDocument(dir.path() / "image.isz", &code);
  ASSERT_EQ(code, OPEN_OK);
  // Without a second file, back() would name the first one and the last check below could not
  // hold.
  ASSERT_GE(doc->blockMap->volumes.size(), 2u);
  // Removed after the open, so that the loss shows up in a read and not in the open. An empty
  // result from ReadAllSectors stands for the failure.
  fs::remove(platform::U8(doc->blockMap->volumes.back().fileName));
  doc->quietReads = 1;
  EXPECT_TRUE(blockmaptest::ReadAllSectors(doc.get(), iso.sectors()).empty());
  std::vector<uint8_t> sector(2048);
  // Sector 16 starts at byte 32768 of the ISO, far before the first cut at 400000, so it does not
  // depend on the removed file.
  EXPECT_EQ(ReadImageSectors(doc.get(), 16, sector.data(), 1), 1) << "the first file still reads";
}

}  // namespace
