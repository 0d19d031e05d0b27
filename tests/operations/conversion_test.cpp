// Image conversion and the XDI container, checked against outside tools: images made by
// xorriso, bchunk's conversion of our BIN/CUE output back to ISO, python's zlib for the
// deflate chunks of an XDI image, and `cmp` for every round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "containers/conversion/image_conversion.h"
#include "containers/xdi/xdi_context.h"
#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/files.h"
#include "core/sector_io.h"
#include "operations/archive_save_settings.h"
#include "operations/console_executors.h"
#include "operations/open_image_file.h"
#include "operations/save_document.h"
#include "operations_test_support.h"
#include "platform/event.h"

namespace fs = std::filesystem;
using namespace optest;

namespace {

// Fixture for round trips: MakeIso builds a source image, Convert runs one conversion, and
// ExpectSameBytes compares the result with the source. All files live in the test's temporary
// folder.
class ConversionTest : public ConsoleRunTest {
 protected:
  void SetUp() override {
    // The conversion's hooks into the operations (settings, output creation) come with these.
    RegisterEngineOperationServices();
    ConsoleRunTest::SetUp();
  }
  // The random file differs on each run, so tests compare against this ISO and never against fixed
  // bytes. The path reaches the shell as $0 and not as part of the command text, so it needs no
  // escaping.
  fs::path MakeIso() {
    const fs::path tree = dir_.path() / "tree";
    fs::create_directories(tree);
    testsupport::MakeStandardFixtureTree(tree);
    // Some incompressible data so that stored chunks are exercised too.
    RunOk({"sh", "-c", "head -c 300000 /dev/urandom > \"$0\"", (tree / "random.bin").string()});
    const fs::path iso = dir_.path() / "src.iso";
    RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso.string(), tree.string()});
    return iso;
  }
  // Returns 0 on success and -1 on failure. The global error code is cleared first, so that an
  // error left by an earlier failed conversion is not carried into this one. There is no password
  // parameter; tests put it in state_.openPassword beforehand.
  int Convert(const fs::path& from, const fs::path& to, int target, const ArchiveSaveSettings* settings = nullptr) {
    g_lastErrorCode = ERR_NONE;
    return RunImageConversion(3, u"Converting", U16(from.string()), U16(to.string()), -1, target, settings);
  }
  // cmp returns nonzero for a missing file as well as for a difference, so both fail the check.
  void ExpectSameBytes(const fs::path& a, const fs::path& b) {
    const auto r = Tool({"cmp", a.string(), b.string()});
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors << Output();
  }
};

// Each case writes an XDI, checks the header fields that depend on its settings, then converts it
// back and compares the bytes with the source.
TEST_F(ConversionTest, IsoToXdiAndBackIsByteEqual) {
  const fs::path iso = MakeIso();
  struct Case {
    const char* name;
    int level;
    const char* password;
    const char* comment;
    uint64_t volumeSize;
  };
  // Only "all1" is split. The 300,000 random bytes in the source cannot be compressed and exceed
  // its limit of 262,144, so at least two volumes must appear.
  const Case cases[] = {
      {"plain0", 0, "", "", 0},
      {"all1", 1, "secret pass", "a comment\r\nline two", 262144},
      {"pw2", 2, "k", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveSaveSettings settings{};
    settings.compressionLevel = c.level;
    if (*c.password) {
      settings.passwordEnabled = 1;
      std::strcpy(settings.password.data(), c.password);
    }
    // The length excludes the terminating zero; an empty comment gives 0 and copies nothing.
    settings.commentLength = static_cast<uint32_t>(std::strlen(c.comment));
    std::memcpy(settings.comment.data(), c.comment, settings.commentLength);
    if (c.volumeSize) {
      settings.splitToVolumes = 1;
      settings.volumeSize = c.volumeSize;
    }
    const fs::path xdi = dir_.path() / (std::string(c.name) + ".xdi");
    ASSERT_EQ(Convert(iso, xdi, DOC_KIND_XDI, &settings), 0) << Output();
    fs::path first = xdi;
    // A split image never uses the requested name itself: for "all1" the set starts at
    // all1.part01.xdi and all1.xdi must not exist.
    if (c.volumeSize) {
      first = dir_.path() / (std::string(c.name) + ".part01.xdi");
      EXPECT_TRUE(fs::exists(dir_.path() / (std::string(c.name) + ".part02.xdi")));
      EXPECT_FALSE(fs::exists(xdi));
    }
    uint8_t header[65];
    std::ifstream(first, std::ios::binary).read(reinterpret_cast<char*>(header), sizeof header);
    // Byte 24 tells whether the image is encrypted: 3 with a password, 0 without.
    EXPECT_EQ(header[24], *c.password ? 3 : 0);
    // The 32-bit value at 29 is the comment's offset. The fixed header is 65 bytes long and the
    // comment follows it directly, hence 65, or 0 when there is no comment.
    EXPECT_EQ(GetLe32(header + 29), *c.comment ? 65u : 0u);
    if (c.volumeSize) {
      // The 16-bit volume count at 55 stays 0 for an unsplit image; it is not 1.
      EXPECT_GE(GetLe16(header + 55), 2) << "volumes";
    } else {
      EXPECT_EQ(GetLe16(header + 55), 0) << "volumes";
    }
    if (*c.password) {
      // A wrong password opens nothing and writes nothing.
      state_.openPassword = u"wrong";
      ResetCommandLinePasswordOffer();
      EXPECT_EQ(Convert(first, dir_.path() / "wrong.iso", DOC_KIND_ISO), -1);
      EXPECT_FALSE(fs::exists(dir_.path() / "wrong.iso"));
    }
    // This replaces the wrong password of the step above, or one left by the previous case. The
    // offer is reset after each change of password, before the next conversion.
    state_.openPassword = U16(c.password);
    ResetCommandLinePasswordOffer();
    const fs::path back = dir_.path() / (std::string(c.name) + ".iso");
    ASSERT_EQ(Convert(first, back, DOC_KIND_ISO), 0) << Output();
    ExpectSameBytes(iso, back);
  }
}

// The script reads the format without our code. The header CRC is computed with its own four bytes
// taken as zero. The chunk table is one little-endian bit string: for 65,536-byte chunks L is 16,
// so each entry has 17 bits, the low 16 holding the stored size minus 5 (minus 6 with a password)
// and the top bit the method.
TEST_F(ConversionTest, EveryDeflateChunkDecodesWithPythonZlibAndOpenssl) {
  // A chunk counts as raw when its data is as long as the ISO's piece and the overhead is 4 bytes
  // (CRC) or 5 (padding count and CRC). Encrypted raw chunks need no padding, since ISO pieces are
  // multiples of 2,048 and so of the 16-byte AES block. At the end the position must equal the
  // file size, so nothing may follow the last chunk, and at least one chunk must have been
  // deflated.
  const fs::path iso = MakeIso();
  // Each chunk: its CRC, then raw or a deflate stream python's zlib decodes; with a password
  // the blocks are first deciphered by openssl (AES-256-ECB, the password zero-padded as key).
  const char* script = R"PY(
import struct, sys, zlib, binascii, subprocess
x = open(sys.argv[1], 'rb').read(); iso = open(sys.argv[2], 'rb').read(); pw = sys.argv[3].encode()
hs, = struct.unpack_from('<I', x, 4)
assert x[:4] == b'XDI\0'
crc, = struct.unpack_from('<I', x, 8)
assert binascii.crc32(x[:8] + b'\0\0\0\0' + x[12:hs]) == crc
first, = struct.unpack_from('<I', x, 20); first &= 0xFFFFFF
assert x[24] == (3 if pw else 0)
chunk = (struct.unpack_from('<I', x, 25)[0] & 0xFFF) * 16384
size, = struct.unpack_from('<Q', x, 37)
L = (chunk - 1).bit_length(); n = (size + chunk - 1) // chunk
bits = int.from_bytes(x[hs:first], 'little'); pos = first; deflated = 0
key = (pw + b'\0' * 32)[:32].hex()
for i in range(n):
    e = (bits >> (i * (L + 1))) & ((1 << (L + 1)) - 1)
    stored = (e & ((1 << L) - 1)) + (6 if pw else 5); method = e >> L
    want = iso[i * chunk:(i + 1) * chunk]
    if pw:
        pad = x[pos]; blocks = x[pos + 1:pos + stored - 4]
        plain = subprocess.run(['openssl', 'enc', '-d', '-aes-256-ecb', '-nopad', '-K', key],
                               input=blocks, capture_output=True, check=True).stdout
        data = plain[:len(plain) - pad]
    else:
        data = x[pos:pos + stored - 4]
    assert binascii.crc32(data) == struct.unpack_from('<I', x, pos + stored - 4)[0]
    if len(data) == len(want) and stored - len(want) in (4, 5): assert data == want
    else:
        assert method == 1; assert zlib.decompressobj(-15).decompress(data) == want; deflated += 1
    pos += stored
assert pos == len(x) and deflated > 0
)PY";
  for (const char* password : {"", "pass phrase"}) {
    SCOPED_TRACE(password);
    ArchiveSaveSettings settings{};
    if (*password) {
      settings.passwordEnabled = 1;
      std::strcpy(settings.password.data(), password);
    }
    const fs::path xdi = dir_.path() / (*password ? "zp.xdi" : "z.xdi");
    ASSERT_EQ(Convert(iso, xdi, DOC_KIND_XDI, &settings), 0) << Output();
    // The password is the script's third argument; an empty one selects its unencrypted branch.
    const auto r = Tool({"python3", "-c", script, xdi.string(), iso.string(), password});
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
  }
}

// bchunk cuts the 2,352-byte raw sectors back to their 2,048 data bytes, so an equal ISO shows
// that both the BIN layout and the CUE sheet can be read by an outside tool.
TEST_F(ConversionTest, IsoToBinCueGivesTheIsoBackThroughBchunk) {
  const fs::path iso = MakeIso();
  const fs::path bin = dir_.path() / "out.bin";
  ASSERT_EQ(Convert(iso, bin, DOC_KIND_BIN), 0) << Output();
  ASSERT_TRUE(fs::exists(dir_.path() / "out.cue"));
  // bchunk appends the track number and extension to the base name "track", which gives
  // track01.iso.
  RunOkIn(dir_.path().string(), {"bchunk", "out.bin", "out.cue", "track"});
  ExpectSameBytes(iso, dir_.path() / "track01.iso");
}

TEST_F(ConversionTest, DaaToIsoThroughTheConsoleConvertCommand) {
  const fs::path iso = MakeIso();
  // A DAA image of the ISO's sectors, written by the DAA writer.
  ImageDocument* doc = ::OpenImageFile(U16(iso.string()), 0, 0, 0);
  ASSERT_NE(doc, nullptr);
  const fs::path daa = dir_.path() / "in.daa";
  // One document serves both ends of the copy: reads come from the opened ISO, while writes go to
  // outputFile in the format set here.
  doc->outputPath = U16(daa.string());
  doc->outputFile = CreateOrTruncateFile(doc->outputPath);
  doc->outputFormat = DOC_KIND_DAA;
  std::vector<uint8_t> sector(2048);
  // Sectors are passed one at a time in ascending order, and each call must report exactly one
  // sector done.
  for (int64_t s = 0; s < doc->sectorCount; ++s) {
    ASSERT_EQ(ReadImageSectors(doc, s, sector.data(), 1), 1);
    ASSERT_EQ(WriteImageSectors(doc, s, sector.data(), 1), 1);
  }
  // The output is closed before the conversion opens the DAA by path. The field is then set to
  // kNoFile so that the document no longer holds a closed handle when it is freed.
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  FreeImageDocument(doc);

  state_.inputPath = U16(daa.string());
  state_.outputFile = U16((dir_.path() / "out.iso").string());
  ASSERT_EQ(RunConvertCommand(state_), 0) << Output();
  ExpectSameBytes(iso, dir_.path() / "out.iso");
}

TEST_F(ConversionTest, RefusedOrCancelledConversionLeavesNoFile) {
  const fs::path iso = MakeIso();
  // Same kind: refused before anything is created.
  EXPECT_EQ(Convert(iso, dir_.path() / "same.iso", DOC_KIND_ISO), -1);
  EXPECT_FALSE(fs::exists(dir_.path() / "same.iso"));
  // Same file under another name (a hard link): refused, the source intact.
  fs::create_hard_link(iso, dir_.path() / "link.bin");
  // Both names lead to the same file, so truncating the destination would empty the source; an
  // unchanged size shows that the refusal came first.
  const auto before = fs::file_size(iso);
  EXPECT_EQ(Convert(iso, dir_.path() / "link.bin", DOC_KIND_BIN), -1);
  EXPECT_EQ(fs::file_size(iso), before);

  // Cancelled while copying: the partial output (and its volumes) is deleted.
  for (int split : {0, 1}) {
    SCOPED_TRACE(split);
    // The job is called directly instead of through Convert, so that the test can hand it a cancel
    // event. The global state is rebuilt on each pass so that nothing from the unsplit run reaches
    // the split one.
    g_conversion = ConversionState{};
    g_conversion.sourcePath = U16(iso.string());
    g_conversion.destinationPath = U16((dir_.path() / "cancel.xdi").string());
    g_conversion.targetFormat = DOC_KIND_XDI;
    ArchiveSaveSettings settings{};
    settings.splitToVolumes = split;
    settings.volumeSize = 131072;
    g_conversion.settings = &settings;
    g_conversion.sourceDocument = ::OpenImageFile(g_conversion.sourcePath, 0, 0, 0);
    ASSERT_NE(g_conversion.sourceDocument, nullptr);
    // The event is set before the job starts, so the cancellation does not depend on timing or on
    // the speed of the copy.
    platform::Event cancel(platform::Event::ResetMode::kAuto, true);
    ProgressCallbacks callbacks;
    callbacks.cancelEvent = &cancel;
    g_lastErrorCode = ERR_NONE;
    ConvertImageJob(&callbacks);
    EXPECT_EQ(g_conversion.result, -1);
    // The search covers the whole path, so the name of the temporary folder must not contain
    // "cancel" either. It finds the plain output and numbered volumes alike.
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      EXPECT_EQ(e.path().string().find("cancel"), std::string::npos) << e.path();
    }
  }
}

// One valid image is written once; each patch then spoils a single header field in a fresh copy,
// and the reader must return null.
TEST_F(ConversionTest, MalformedXdiHeadersAreRefused) {
  const fs::path iso = MakeIso();
  const fs::path xdi = dir_.path() / "good.xdi";
  ArchiveSaveSettings settings{};
  // A real comment is needed so that the patches of its offset (29) and length (33) act on fields
  // in use.
  settings.commentLength = 3;
  std::memcpy(settings.comment.data(), "abc", 3);
  ASSERT_EQ(Convert(iso, xdi, DOC_KIND_XDI, &settings), 0) << Output();
  std::vector<uint8_t> good(fs::file_size(xdi));
  std::ifstream(xdi, std::ios::binary).read(reinterpret_cast<char*>(good.data()), static_cast<std::streamsize>(good.size()));
  struct Patch {
    const char* name;
    int offset;
    uint32_t value;
  };
  // Offsets count from the start of the file. The image size is a 64-bit value at 37, so 0x100
  // written at 41 lands in its upper half and adds 2^40 bytes. A comment length of 100,000 from
  // offset 65 would end at 100,065.
  const Patch patches[] = {
      {"header size 64", 4, 64},
      {"comment past header", 33, 100000},
      {"comment offset inside fixed part", 29, 10},
      {"zero chunk size", 25, 0},
      {"first chunk inside table", 20, 70},
      {"volume count over 99", 55, 100},
      {"image far larger than the data", 41, 0x100},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.name);
    std::vector<uint8_t> bad = good;
    // The header size is read before patching, because the first patch overwrites this very field
    // and the CRC must still cover the real header.
    const uint32_t hs = GetLe32(&bad[4]);
    // The volume count has only 16 bits; a 32-bit write would also change the two bytes after it.
    if (p.offset == 55) {
      PutLe16(&bad[55], static_cast<uint16_t>(p.value));
    } else {
      PutLe32(&bad[static_cast<size_t>(p.offset)], p.value);
    }
    const uint32_t size = p.offset == 4 ? hs : hs;
    // The CRC is computed with its own field as zero, so the field is cleared before the new value
    // is stored. Without a matching CRC the reader could refuse the file for its checksum, and the
    // patched field would go untested.
    PutLe32(&bad[8], 0);
    PutLe32(&bad[8], Crc32(bad.data(), size));
    const fs::path path = dir_.path() / "bad.xdi";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bad.data()),
                                                                  static_cast<std::streamsize>(bad.size()));
    ImageDocument* doc = AllocImageDocument();
    doc->imagePath = U16(path.string());
    doc->imageFile = OpenFileRead(doc->imagePath);
    EXPECT_EQ(OpenXdiReader(doc, doc->imagePath, doc->imageFile), nullptr);
    CloseHandleSafe(doc->imageFile);
    doc->imageFile = kNoFile;
    FreeImageDocument(doc);
  }
}

// The 300,000 random bytes need at least three volumes of 131,072, so the second one is missing
// from the middle of the set, not from its end. Its bytes stay in the folder under a name that
// does not belong to the set.
TEST_F(ConversionTest, MissingLaterVolumeIsAskedForNotGuessed) {
  const fs::path iso = MakeIso();
  ArchiveSaveSettings settings{};
  settings.splitToVolumes = 1;
  settings.volumeSize = 131072;
  ASSERT_EQ(Convert(iso, dir_.path() / "set.xdi", DOC_KIND_XDI, &settings), 0) << Output();
  fs::rename(dir_.path() / "set.part02.xdi", dir_.path() / "moved.xdi");
  // Nobody answers the question: the open fails instead of reading from the wrong place.
  EXPECT_EQ(Convert(dir_.path() / "set.part01.xdi", dir_.path() / "x.iso", DOC_KIND_ISO), -1);
  EXPECT_FALSE(fs::exists(dir_.path() / "x.iso"));
}

// A ZIP has no sectors to copy, so there is no source image to compare with; the new ISO is
// unpacked by osirrox and its files are compared with the original tree.
TEST_F(ConversionTest, ArchiveSourceIsBuiltIntoAnImageAndReportsSuccess) {
  const fs::path tree = dir_.path() / "atree";
  fs::create_directories(tree / "sub");
  std::ofstream(tree / "a.txt") << "alpha";
  std::ofstream(tree / "sub" / "b.txt") << "beta";
  // Zipping "." from inside the tree keeps the entry names relative to it, so the extracted folder
  // can be compared directly.
  RunOkIn(tree.string(), {"zip", "-qr", (dir_.path() / "in.zip").string(), "."});
  const fs::path out = dir_.path() / "fromzip.iso";
  ASSERT_EQ(Convert(dir_.path() / "in.zip", out, DOC_KIND_ISO), 0) << Output();
  const fs::path into = dir_.path() / "fromzip";
  fs::create_directories(into);
  RunOk({"osirrox", "-indev", out.string(), "-extract", "/", into.string()});
  EXPECT_EQ(DiffTrees(tree, into), "");
}

TEST_F(ConversionTest, SavedAsXdiReopensWithTheSameTree) {
  const fs::path tree = MakeJolietTree();
  const fs::path iso = dir_.path() / "j.iso";
  RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-joliet-long", "-o", iso.string(), tree.string()});
  ImageDocument* doc = ::OpenImageFile(U16(iso.string()), 0, 0, 0);
  ASSERT_NE(doc, nullptr);
  // The current document is closed before its global pointer is overwritten, since nothing would
  // refer to it afterwards. The opened document then takes its place, with its root as current
  // folder, and the test does not free it itself.
  CloseCurrentDocument();
  g_currentDocument = doc;
  g_currentFolder = doc->rootFolder;
  doc->compressionLevel = 1;
  const fs::path xdi = dir_.path() / "saved.xdi";
  ASSERT_EQ(SaveDocument(U16(xdi.string()), -1), 0) << Output();
  // osirrox cannot read an XDI, so the saved image is first turned back into an ISO.
  const fs::path back = dir_.path() / "saved.iso";
  ASSERT_EQ(Convert(xdi, back, DOC_KIND_ISO), 0) << Output();
  const fs::path into = dir_.path() / "xb";
  fs::create_directories(into);
  RunOk({"osirrox", "-indev", back.string(), "-extract", "/", into.string()});
  EXPECT_EQ(DiffTrees(tree, into), "");
}

TEST_F(ConversionTest, FailedCopyRemovesEveryVolumeWritten) {
  const fs::path iso = MakeIso();
  const fs::path xdi = dir_.path() / "src.xdi";
  ArchiveSaveSettings plain{};
  ASSERT_EQ(Convert(iso, xdi, DOC_KIND_XDI, &plain), 0) << Output();
  // Damage the last stored chunk: the copy fails near its end, after volumes were written.
  {
    // Opening for both reading and writing keeps the existing contents. The file ends with the
    // last chunk's 4-byte CRC, so the bytes at 10 and 9 from the end belong to its data, which
    // then no longer matches that CRC.
    std::fstream f(xdi, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(xdi) - 10));
    f.put('\x5a').put('\xa5');
  }
  ArchiveSaveSettings split{};
  split.splitToVolumes = 1;
  split.volumeSize = 131072;
  EXPECT_EQ(Convert(xdi, dir_.path() / "out.xdi", DOC_KIND_XDI, &split), -1);
  // The prefix test covers out.xdi as well as names such as out.part01.xdi; src.xdi and src.iso
  // are allowed to stay.
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().rfind("out", 0), std::string::npos) << e.path();
  }
}

TEST_F(ConversionTest, DataAndAudioTracksAreNotConverted) {
  const fs::path iso = MakeIso();
  const fs::path bin = dir_.path() / "mixed.bin";
  ASSERT_EQ(Convert(iso, bin, DOC_KIND_BIN), 0) << Output();
  // A BIN sector takes 2,352 bytes, so this count is also the sector at which the audio added
  // below begins.
  const uint64_t dataSectors = fs::file_size(bin) / 2352;
  {
    std::ofstream f(bin, std::ios::binary | std::ios::app);
    const std::vector<char> audio(2352 * 300, 1);
    f.write(audio.data(), static_cast<std::streamsize>(audio.size()));
  }
  // CUE times are minutes, seconds and frames, with 75 sectors to the second. For example, 350
  // sectors give 0 minutes, 4 seconds and 50 frames, written 00:04:50.
  const uint64_t m = dataSectors / 75 / 60;
  const uint64_t sec = dataSectors / 75 % 60;
  const uint64_t fr = dataSectors % 75;
  char cue[512];
  std::snprintf(cue, sizeof cue,
                "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                "  TRACK 02 AUDIO\n    INDEX 01 %02llu:%02llu:%02llu\n",
                static_cast<unsigned long long>(m), static_cast<unsigned long long>(sec),
                static_cast<unsigned long long>(fr));
  std::ofstream(dir_.path() / "mixed.cue") << cue;
  // The CUE sheet is the source, because the bare BIN would not tell where the second track
  // starts.
  EXPECT_EQ(Convert(dir_.path() / "mixed.cue", dir_.path() / "mixed.iso", DOC_KIND_ISO), -1);
  EXPECT_NE(Output().find("can not be converted."), std::string::npos) << Output();
  EXPECT_FALSE(fs::exists(dir_.path() / "mixed.iso"));
}

// The volume index counts from zero, so 11 gives part 12. Letter case and the number of digits are
// kept: Part07 becomes Part01 and part007 becomes part001. A single digit, as in part7, is not
// taken as a volume number and the name comes back unchanged; a name without a part number gives
// an empty string.
TEST(XdiNames, VolumeNames) {
  EXPECT_EQ(MakeXdiMultiVolumeName(u"/a/b.XDI"), u"/a/b.part01.XDI");
  EXPECT_EQ(MakeXdiMultiVolumeName(u"/a/b.iso"), u"/a/b.iso.part01.xdi");
  EXPECT_EQ(BuildXdiVolumeName(u"/a/b.PART01.xdi", 11), u"/a/b.PART12.xdi");
  EXPECT_EQ(BuildXdiVolumeName(u"/a/b.xdi", 1), u"");
  EXPECT_EQ(GetXdiFirstVolumeName(u"/a/B.Part07.Xdi"), u"/a/B.Part01.Xdi");
  EXPECT_EQ(GetXdiFirstVolumeName(u"/a/b.part007.xdi"), u"/a/b.part001.xdi");
  EXPECT_EQ(GetXdiFirstVolumeName(u"/a/b.part7.xdi"), u"/a/b.part7.xdi");
}

TEST(EdcReport, SixteenLinesThenDotsAndWideOffsets) {
  // The offset needs 33 bits, so printing it through a 32-bit value would drop the leading digit
  // and show 0x23456789.
  std::vector<uint64_t> offsets(16, 0x123456789ull);
  std::u16string text = FormatEdcErrorReport(offsets);
  EXPECT_NE(text.find(u"16 EDC error(s) detected!"), std::u16string::npos);
  EXPECT_NE(text.find(u"16:  sector offset 0x123456789"), std::u16string::npos);
  EXPECT_EQ(text.find(u"..."), std::u16string::npos);
  // Sixteen errors are still listed in full; the seventeenth gets no line of its own and only
  // brings in the dots.
  offsets.push_back(1);
  text = FormatEdcErrorReport(offsets);
  EXPECT_EQ(text.find(u"17:"), std::u16string::npos);
  EXPECT_NE(text.find(u"..."), std::u16string::npos);
}

}  // namespace
