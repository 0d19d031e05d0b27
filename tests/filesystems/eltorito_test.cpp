// El Torito boot data carried from an opened image into new images. Fixtures come from
// genisoimage and xorriso (an isolinux-style no-emulation image with a boot-info table, a 1.44 MB
// floppy image, a second UEFI entry as a file of the tree and as a hidden appended partition);
// the images written are checked with dumpet and xorriso -report_el_torito, and the boot-info
// table we patch is compared with the one genisoimage patched.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/byte_order.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/progress.h"
#include "filesystems/eltorito/boot_catalog.h"
#include "filesystems/iso9660/build_image_job.h"
#include "iso_test_support.h"
#include "platform/file_io.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::RunTool;

namespace {

// Stored in 5 sectors of 2048 bytes: 9996 bytes fill 4 of them and 1804 bytes of the fifth,
// leaving 244 bytes of padding. The tests therefore use 5 * 2048 for the space and kLoaderSize for
// the content.
constexpr uint32_t kLoaderSize = 9996;  // a multiple of 4, not of 2048

// Filled by one of the Make functions below. For the floppy and hard disk images originalLoader
// holds the whole disk image, which has no boot-info table and is expected back byte for byte.
struct BootFixture {
  testsupport::TempDir dir;
  fs::path image;
  std::string originalLoader;  // the loader before genisoimage patched its boot-info table
};

// The three tools are checked together, so a test that needs just one of them is skipped as well
// when another is missing.
bool HaveTools() {
  return testsupport::ToolAvailable("genisoimage") && testsupport::ToolAvailable("xorriso") &&
         testsupport::ToolAvailable("dumpet");
}

// genisoimage -no-emul-boot -boot-load-size 4 -boot-info-table over a small tree.
void MakeNoEmulationImage(BootFixture& f) {
  // The fixture is filled through a reference because gtest's ASSERT macros can stand only in
  // functions that return void.
  const fs::path src = f.dir.path() / "src";
  fs::create_directories(src / "boot");
  fs::create_directories(src / "docs");
  f.originalLoader = testsupport::MakeFileContents("loader", kLoaderSize);
  testsupport::WriteFileBytes(src / "boot" / "loader.bin", f.originalLoader);
  // genisoimage gives an empty file the LBA of the file after it: here the loader's.
  testsupport::WriteFileBytes(src / "boot" / "empty", "");
  // The rewrite test deletes this file. Its 5000 bytes take 3 sectors, so what lies behind it can
  // move in the new image.
  testsupport::WriteFileBytes(src / "docs" / "first.txt", testsupport::MakeFileContents("first", 5000));
  testsupport::WriteFileBytes(src / "docs" / "second.txt", testsupport::MakeFileContents("second", 70000));
  f.image = f.dir.path() / "noemul.iso";
  // A load size of 4 stands for 4 * 512 = 2048 bytes, far less than the 9996-byte loader. The
  // catalog alone can't tell a reader the file's length, while the boot-info table can.
  const auto r = RunTool({"genisoimage", "-quiet", "-o", f.image.string(), "-V", "BOOTTEST", "-J", "-b",
                          "boot/loader.bin", "-c", "boot/boot.cat", "-no-emul-boot", "-boot-load-size", "4",
                          "-boot-info-table", src.string()});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
}

void MakeFloppyImage(BootFixture& f) {
  const fs::path src = f.dir.path() / "src";
  fs::create_directories(src);
  // Without an emulation option genisoimage makes a floppy boot entry and accepts just the
  // standard floppy sizes, so the file must have exactly this length.
  std::string floppy = testsupport::MakeFileContents("floppy", kFloppy144Bytes);
  floppy[510] = 0x55;
  floppy[511] = static_cast<char>(0xAA);
  testsupport::WriteFileBytes(src / "floppy.img", floppy);
  testsupport::WriteFileBytes(src / "readme.txt", testsupport::MakeFileContents("readme", 3000));
  f.originalLoader = floppy;
  f.image = f.dir.path() / "floppy.iso";
  const auto r = RunTool({"genisoimage", "-quiet", "-o", f.image.string(), "-V", "FLOPPY", "-b", "floppy.img", "-c",
                          "boot.cat", src.string()});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
}

// genisoimage -hard-disk-boot over a disk image whose one partition has 3000 sectors.
void MakeHardDiskImage(BootFixture& f) {
  const fs::path src = f.dir.path() / "src";
  fs::create_directories(src);
  constexpr uint32_t kPartitionSectors = 3000;
  // One extra sector in front holds the partition table, which makes 3001 * 512 = 1536512 bytes in
  // all.
  std::string disk = testsupport::MakeFileContents("disk", (kPartitionSectors + 1) * 512);
  // Clears the four 16-byte partition entries at 446 to 509. The generated contents would
  // otherwise read as extra partitions, and genisoimage wants a single one in a hard disk boot
  // image.
  std::memset(disk.data() + 446, 0, 64);
  // Byte 4 is the partition type 0x06, bytes 8 to 11 the first sector (1) and bytes 12 to 15 the
  // sector count, low byte first: 0xB8, 0x0B is 0x0BB8 = 3000.
  const uint8_t entry[16] = {0x80, 1, 1, 0, 0x06, 0xFE, 0xFF, 0xFF, 1, 0, 0, 0, 0xB8, 0x0B, 0, 0};  // 1 + 3000
  std::memcpy(disk.data() + 446, entry, sizeof entry);
  disk[510] = 0x55;
  disk[511] = static_cast<char>(0xAA);
  testsupport::WriteFileBytes(src / "disk.img", disk);
  testsupport::WriteFileBytes(src / "readme.txt", testsupport::MakeFileContents("readme", 3000));
  f.originalLoader = disk;
  f.image = f.dir.path() / "hd.iso";
  const auto r = RunTool({"genisoimage", "-quiet", "-o", f.image.string(), "-V", "HD", "-b", "disk.img", "-c",
                          "boot.cat", "-hard-disk-boot", src.string()});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
}

// A BIOS entry plus a UEFI entry, the UEFI image either a file of the tree or a hidden
// partition appended behind the ISO 9660 volume.
void MakeUefiImage(BootFixture& f, bool hidden) {
  const fs::path src = f.dir.path() / "src";
  fs::create_directories(src / "EFI");
  f.originalLoader = testsupport::MakeFileContents("loader", kLoaderSize);
  testsupport::WriteFileBytes(src / "ld.bin", f.originalLoader);
  // The hidden image is put outside src. Inside it, the file would also enter the tree and the
  // entry could be found by path.
  const fs::path efi = hidden ? f.dir.path() / "efi.img" : src / "EFI" / "efi.img";
  testsupport::WriteFileBytes(efi, testsupport::MakeFileContents("efi", 40960));
  f.image = f.dir.path() / "uefi.iso";
  std::vector<std::string> args = {"xorriso", "-as", "mkisofs", "-quiet", "-o", f.image.string(), "-V", "UEFI", "-J",
                                   "-b", "ld.bin", "-c", "boot.cat", "-no-emul-boot", "-boot-load-size", "4",
                                   "-boot-info-table"};
  if (hidden) {
    // The option takes three values: partition number, type and the image's path, which is pushed
    // separately behind them. The number 2 must agree with appended_partition_2 in the -e argument
    // below.
    for (const char* a : {"-append_partition", "2", "0xef"}) args.emplace_back(a);
    args.push_back(efi.string());
    for (const char* a : {"-eltorito-alt-boot", "-e", "--interval:appended_partition_2:all::", "-no-emul-boot"}) {
      args.emplace_back(a);
    }
  } else {
    for (const char* a : {"-eltorito-alt-boot", "-e", "EFI/efi.img", "-no-emul-boot"}) args.emplace_back(a);
  }
  args.push_back(src.string());
  const auto r = RunTool(args);
  ASSERT_EQ(r.exitCode, 0) << r.errors;
}

// Registers the El Torito hooks before each opening, so a test doesn't depend on another having
// run first. The check of the code is an EXPECT because the function returns a value; callers test
// the pointer themselves.
fstest::DocumentPtr OpenBootable(const fs::path& image) {
  RegisterElToritoHooks();
  int code = 0;
  auto doc = fstest::OpenImage(image, &code);
  EXPECT_EQ(code, OPEN_OK);
  return doc;
}

// Looks up a path that starts with a slash, spelled as the opened tree spells it. The map is
// rebuilt on each call and discarded, but the entry belongs to the document: the pointer is good
// while the document lives and the entry isn't deleted.
const TreeEntry* EntryAt(const ImageDocument* doc, const std::string& path) {
  const auto tree = fstest::CollectTree(doc);
  const auto it = tree.find(path);
  return it == tree.end() ? nullptr : it->second;
}

// What xorriso reports about the El Torito images of an image.
struct ReportedImage {
  // Kept as xorriso prints them, for example "BIOS" or "UEFI", and "none", "fd1.4" or "hd".
  std::string platform, emulation;
  uint32_t loadSize = 0;
  uint32_t lba = 0;
};
// The fields keep their defaults when the report lacks the matching line, so tests check ok or the
// number of images before they index into images. The full text is there for failure messages.
struct ElToritoReport {
  bool ok = false;
  std::string text;
  uint32_t catalogLba = 0;
  std::vector<ReportedImage> images;
  bool bootInfoTable = false;  // xorriso found a boot-info table matching image 1's LBA
};

ElToritoReport ReportElTorito(const fs::path& image) {
  ElToritoReport report;
  const auto r = RunTool({"xorriso", "-indev", image.string(), "-report_el_torito", "plain"});
  report.ok = r.exitCode == 0;
  report.text = r.output;
  // Group 1 is the catalog's sector number.
  const std::regex catalog(R"(El Torito catalog\s*:\s*(\d+))");
  // The columns are image number, platform, the bootable mark, emulation, two that are skipped,
  // load size and LBA. The literal y means an image marked as not bootable gives no match and is
  // missing from images.
  const std::regex img(R"(El Torito boot img\s*:\s*\d+\s+(\S+)\s+y\s+(\S+)\s+\S+\s+\S+\s+(\d+)\s+(\d+))");
  std::smatch m;
  if (std::regex_search(r.output, m, catalog)) report.catalogLba = static_cast<uint32_t>(std::stoul(m[1]));
  // Matches come in the order of the report, so images[0] is the default entry and images[1] the
  // UEFI entry in the tests with two.
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), img); it != std::sregex_iterator(); ++it) {
    report.images.push_back({(*it)[1], (*it)[2], static_cast<uint32_t>(std::stoul((*it)[3])),
                             static_cast<uint32_t>(std::stoul((*it)[4]))});
  }
  report.bootInfoTable = r.output.find("img opts :   1  boot-info-table") != std::string::npos;
  return report;
}

// dumpet -i must accept the catalog; returns its output.
std::string DumpetReport(const fs::path& image) {
  // A failed exit code is recorded without ending the test, and the output is still returned for
  // the caller's own searches.
  const auto r = RunTool({"dumpet", "-i", image.string()});
  EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
  return r.output;
}

// Widening lba to size_t keeps the product from wrapping in 32 bits, which would happen from
// sector 2097152 (4 GiB) on. The result is shorter than asked if the image ends early, and substr
// throws if the start lies behind the end.
std::string SectorBytes(const std::string& image, uint32_t lba, size_t bytes) {
  return image.substr(size_t{lba} * 2048, bytes);
}

// Writes the opened document again through the image job.
bool WriteThroughJob(ImageDocument* doc, const fs::path& out) {
  // The job gets its target from the document, so path, open handle and format are set before it
  // runs. The file is created anew or truncated.
  doc->outputPath = platform::Utf8ToUtf16(out.string());
  doc->outputFile = platform::OpenFile(doc->outputPath, platform::OpenMode::kCreateTruncate);
  if (doc->outputFile == kNoFile) return false;
  doc->outputFormat = 0;
  ProgressCallbacks callbacks;
  callbacks.document = doc;
  // Cleared first so that a code left by an earlier operation isn't taken for a failure of this
  // job. Success below needs both a nonzero result and a code that is still 0.
  g_lastErrorCode = 0;
  const int ok = BuildImageJob(&callbacks);
  platform::CloseFile(doc->outputFile);
  // The handle is closed by now, so the document must not go on naming it.
  doc->outputFile = kNoFile;
  return ok != 0 && g_lastErrorCode == 0;
}

// ---- boot-info table and master boot record ----

TEST(ElToritoInfoTable, PatchMatchesGenisoimageAndCheckFindsIt) {
  if (!HaveTools()) GTEST_SKIP() << "genisoimage, xorriso or dumpet missing";
  BootFixture f;
  MakeNoEmulationImage(f);
  const std::string image = fstest::ReadFile(f.image);
  auto doc = OpenBootable(f.image);
  ASSERT_NE(doc, nullptr);
  const TreeEntry* loader = EntryAt(doc.get(), "/boot/loader.bin");
  ASSERT_NE(loader, nullptr);
  // The loader as it lies in the image, with the table genisoimage wrote into it. This is the
  // reference our own patch is compared with.
  const std::string patchedByTool = SectorBytes(image, loader->lba, kLoaderSize);
  ASSERT_NE(patchedByTool, f.originalLoader);  // the tool did patch the table

  BootCatalog catalog;
  // Starts from the unpatched loader and gives the patch the same inputs genisoimage had: the
  // length in bytes, the loader's LBA and the primary descriptor at sector 16.
  catalog.bootImage.assign(f.originalLoader.begin(), f.originalLoader.end());
  catalog.bootImage.resize(5 * 2048, 0);
  catalog.bootImageSize = kLoaderSize;
  catalog.bootImageLba = loader->lba;
  catalog.descriptorLba = 16;
  PatchBootInfoTable(&catalog);
  // Compares the file's own bytes and leaves out the 244 bytes of padding added by the resize.
  EXPECT_EQ(std::string(catalog.bootImage.begin(), catalog.bootImage.begin() + kLoaderSize), patchedByTool);

  const std::vector<uint8_t> bytes(patchedByTool.begin(), patchedByTool.end());
  EXPECT_TRUE(CheckBootInfoTable(bytes, loader->lba, kLoaderSize));
  // An LBA of -1 leaves the position out of the check. Length and checksum must still agree, as
  // the unpatched loader at the end of the test shows by failing with -1 too.
  EXPECT_TRUE(CheckBootInfoTable(bytes, -1, kLoaderSize));
  EXPECT_FALSE(CheckBootInfoTable(bytes, loader->lba + 1, kLoaderSize));
  EXPECT_FALSE(CheckBootInfoTable(bytes, loader->lba, kLoaderSize - 4));
  std::vector<uint8_t> damaged = bytes;
  // Byte 100 lies behind the table, in the part from byte 64 on that the checksum covers. Flipping
  // one bit changes the sum while the table's own fields stay intact.
  damaged[100] ^= 1;
  EXPECT_FALSE(CheckBootInfoTable(damaged, loader->lba, kLoaderSize));
  const std::vector<uint8_t> original(f.originalLoader.begin(), f.originalLoader.end());
  EXPECT_FALSE(CheckBootInfoTable(original, -1, kLoaderSize));
}

// Builds a master boot record with up to two partitions and checks the size derived from it: the
// furthest partition end in sectors, times 512. For example, start 9000 and count 100 give 9100 *
// 512 = 4659200 bytes, and the second entry's end at 563 doesn't matter.
TEST(ElToritoInfoTable, HardDiskImageSizeFromPartitionTable) {
  struct Case {
    const char* what;
    uint8_t type0, type1;
    // Starts and counts are in sectors of 512 bytes.
    uint32_t start0, count0, start1, count1;
    bool signature;
    // Size in bytes, or -1 when the signature is missing or both entries are empty. The type is
    // compared just for positive sizes.
    int64_t expected;
    uint8_t expectedType;
  };
  const Case cases[] = {
      {"first partition", 0x06, 0, 63, 4000, 0, 0, true, (63 + 4000) * 512, 0x06},
      {"partition at sector 2048", 0x0C, 0, 2048, 6144, 0, 0, true, (2048 + 6144) * 512, 0x0C},
      {"first empty, second used", 0, 0x0B, 0, 0, 32, 100, true, (32 + 100) * 512, 0x0B},
      {"65536 sectors or more count whole", 0x83, 0, 2048, 65536 + 7, 0, 0, true, int64_t{2048 + 65536 + 7} * 512, 0x83},
      {"the furthest end wins over the first entry", 0x06, 0x83, 9000, 100, 63, 500, true, (9000 + 100) * 512, 0x06},
      {"no partition", 0, 0, 0, 0, 0, 0, true, -1, 0},
      {"no signature", 0x06, 0, 63, 4000, 0, 0, false, -1, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> mbr(512, 0);
    // The entries start at 446 and 462, 16 bytes apart. Each has its type at offset 4, the start
    // at 8 and the count at 12.
    mbr[446 + 4] = c.type0;
    PutLe32(&mbr[446 + 8], c.start0);
    PutLe32(&mbr[446 + 12], c.count0);
    mbr[462 + 4] = c.type1;
    PutLe32(&mbr[462 + 8], c.start1);
    PutLe32(&mbr[462 + 12], c.count1);
    if (c.signature) {
      mbr[510] = 0x55;
      mbr[511] = 0xAA;
    }
    uint8_t type = 0;
    EXPECT_EQ(HardDiskBootImageSize(mbr, &type), c.expected) << c.what;
    if (c.expected > 0) {
      EXPECT_EQ(type, c.expectedType) << c.what;
    }
  }
}

// ---- reading ----

TEST(ElToritoRead, NoEmulationImageWithBootInfoTableTakesTheWholeFile) {
  if (!HaveTools()) GTEST_SKIP() << "genisoimage, xorriso or dumpet missing";
  BootFixture f;
  MakeNoEmulationImage(f);
  auto doc = OpenBootable(f.image);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->bootCatalog, nullptr);
  const BootCatalog& c = *doc->bootCatalog;
  const TreeEntry* loader = EntryAt(doc.get(), "/boot/loader.bin");
  const TreeEntry* catalogFile = EntryAt(doc.get(), "/boot/boot.cat");
  ASSERT_NE(loader, nullptr);
  ASSERT_NE(catalogFile, nullptr);
  EXPECT_EQ(c.hasBootInfoTable, 1u);
  // The full 9996 bytes and not the 2048 that the catalog's sector count of 4 would give, although
  // that count itself is kept as read.
  EXPECT_EQ(c.bootImageSize, kLoaderSize);
  EXPECT_EQ(c.bootImageLba, loader->lba);
  const TreeEntry* empty = EntryAt(doc.get(), "/boot/empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->lba, loader->lba);
  // Both files have this LBA, so a search by LBA alone could return the empty one.
  EXPECT_EQ(FindEntryBySourceLba(doc.get(), loader->lba), loader);
  EXPECT_EQ(c.catalogLba, catalogFile->lba);
  EXPECT_EQ(c.sectorCount, 4);
  EXPECT_EQ(c.loadSegment, 0);
  EXPECT_FALSE(c.hardDiskEmulation);
  // bootImage may be padded to whole sectors, so the comparison stops at the file's length.
  EXPECT_EQ(std::string(c.bootImage.begin(), c.bootImage.begin() + kLoaderSize), fstest::ReadEntryBytes(doc.get(), loader));
  EXPECT_TRUE(c.sections.empty());
}

TEST(ElToritoRead, FloppyImageAndUnreadableCatalog) {
  if (!HaveTools()) GTEST_SKIP() << "genisoimage, xorriso or dumpet missing";
  BootFixture f;
  MakeFloppyImage(f);
  {
    auto doc = OpenBootable(f.image);
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->bootCatalog, nullptr);
    EXPECT_EQ(doc->bootCatalog->bootImageSize, kFloppy144Bytes);
    EXPECT_EQ(doc->bootCatalog->hasBootInfoTable, 0u);
    EXPECT_EQ(std::string(doc->bootCatalog->bootImage.begin(), doc->bootCatalog->bootImage.end()), f.originalLoader);
  }
  // A boot record whose catalog lies beyond the image: the image opens without boot data.
  auto doc = OpenBootable(f.image);
  ASSERT_NE(doc, nullptr);
  // Volume descriptors start at sector 16 with the primary one, so a boot record can't come before
  // 17. The check also keeps the cast below from turning a negative index into a huge sector
  // number.
  ASSERT_GE(doc->bootRecordIndex, 17);
  const uint32_t bootRecord = static_cast<uint32_t>(doc->bootRecordIndex);
  // The document is let go before the image file is changed underneath it.
  doc.reset();
  std::vector<uint8_t> lba(4);
  // Sector 16777200 would lie about 34 GB into the file, far behind the end of this small image.
  PutLe32(lba.data(), 0x00FFFFF0);
  fstest::PatchFile(f.image, uint64_t{bootRecord} * 2048 + BOOT_RECORD_CATALOG_LBA, lba);
  // Set up after the first two openings, so the calls searched below come from opening the damaged
  // image. No message box may appear among them.
  RecordingServices services;
  doc = OpenBootable(f.image);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->bootCatalog, nullptr);
  for (const std::string& call : services.Calls()) EXPECT_EQ(call.find("MessageBox"), std::string::npos) << call;
}

TEST(ElToritoRead, FindEntryBySourceLbaSkipsEmptyFilesAndSearchesDepthFirst) {
  fstest::DocumentPtr doc(NewIsoDocument());
  ASSERT_NE(doc, nullptr);
  TreeEntry* loader = NewFileEntry(doc.get(), doc->rootFolder, u"loader.bin", 10, 0);
  TreeEntry* empty = NewFileEntry(doc.get(), doc->rootFolder, u"empty", 0, 0);
  ASSERT_NE(loader, nullptr);
  ASSERT_NE(empty, nullptr);
  loader->lba = 100;
  empty->lba = 100;  // as genisoimage records an empty file before the loader
  // Both root files claim sector 100, and the one with contents must be found.
  EXPECT_EQ(FindEntryBySourceLba(doc.get(), 100), loader);
  TreeEntry* folder = NewFolderEntry(doc.get(), doc->rootFolder, u"sub");
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(folder->folder, nullptr);
  TreeEntry* deep = NewFileEntry(doc.get(), folder->folder, u"deep.bin", 4, 0);
  ASSERT_NE(deep, nullptr);
  deep->lba = 200;
  // This entry lies one folder down, so the search has to go into subfolders. The next line checks
  // that an LBA no entry has gives null.
  EXPECT_EQ(FindEntryBySourceLba(doc.get(), 200), deep);
  EXPECT_EQ(FindEntryBySourceLba(doc.get(), 300), nullptr);
}

// A catalog whose sections claim more entries than the sector holds, and entries whose images
// lie beyond the image: the walk stays inside the sector and such entries are left out.
TEST(ElToritoRead, DamagedSectionsAreBoundedAndDropped) {
  if (!HaveTools()) GTEST_SKIP() << "genisoimage, xorriso or dumpet missing";
  BootFixture f;
  MakeNoEmulationImage(f);
  uint32_t catalogLba = 0;
  {
    auto doc = OpenBootable(f.image);
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->bootCatalog, nullptr);
    catalogLba = doc->bootCatalog->catalogLba;
  }
  // Covers the catalog sector behind its first two 32-byte entries, the validation entry and the
  // default entry, which stay as genisoimage wrote them.
  std::vector<uint8_t> tail(2048 - 64, 0);
  tail[0] = 0x90;  // a header that is never marked final
  tail[1] = 0xEF;
  // Claims 65535 entries where the sector has room for (1984 - 32) / 32 = 61 behind this header.
  PutLe16(&tail[2], 0xFFFF);
  for (size_t at = 32; at + 32 <= tail.size(); at += 32) {
    // Marks each slot as bootable, so that the slots are rejected for where their images lie and
    // not for being unused.
    tail[at] = 0x88;
    PutLe16(&tail[at + 6], 200);            // 200 virtual sectors
    PutLe32(&tail[at + 8], 0x7FFFFF00u);    // far beyond the image
  }
  fstest::PatchFile(f.image, uint64_t{catalogLba} * 2048 + 64, tail);
  auto doc = OpenBootable(f.image);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->bootCatalog, nullptr);  // the default entry is sound
  // The section survives without entries, and there is one note for each of the 61 slots. A walk
  // past the sector's end would give more notes, one that stopped early fewer.
  ASSERT_EQ(doc->bootCatalog->sections.size(), 1u);
  EXPECT_TRUE(doc->bootCatalog->sections[0].entries.empty());
  EXPECT_EQ(doc->bootCatalog->droppedNotes.size(), (2048u - 64 - 32) / 32);
  EXPECT_EQ(doc->bootCatalog->hasBootInfoTable, 1u);

  // Without the validation entry's key bytes the catalog is not taken at all.
  fstest::PatchFile(f.image, uint64_t{catalogLba} * 2048 + 30, {0, 0});
  // The two key bytes at offsets 30 and 31 are now zero. The image must still open, just without
  // boot data.
  doc = OpenBootable(f.image);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->bootCatalog, nullptr);
}

// ---- writing at the byte level: the catalog and its images moved behind the old volume ----

TEST(ElToritoWrite, RelocatedCatalogPassesDumpetAndXorriso) {
  if (!HaveTools()) GTEST_SKIP() << "genisoimage, xorriso or dumpet missing";
  BootFixture f;
  MakeNoEmulationImage(f);
  // The writes go into a copy while the document goes on reading from the original image.
  const fs::path copy = f.dir.path() / "moved.iso";
  fs::copy_file(f.image, copy);
  auto doc = OpenBootable(f.image);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->bootCatalog, nullptr);
  // The image's length in sectors, which is also the number of the first free sector behind it.
  const uint32_t end = static_cast<uint32_t>(fs::file_size(f.image) / 2048);

  doc->outputFile = platform::OpenFile(platform::Utf8ToUtf16(copy.string()), platform::OpenMode::kReadWrite);
  ASSERT_NE(doc->outputFile, kNoFile);
  // Planning comes before the writers because it assigns the new positions they store. The catalog
  // takes sector end, the boot image the 5 sectors from end + 1, and the result is the first
  // sector behind both.
  const uint32_t next = PlanBootCatalog(doc.get(), 0, end);
  EXPECT_EQ(next, end + 1 + 5);
  // Each writer returns the sector behind what it wrote, so the chain of results can be checked
  // against the plan.
  EXPECT_EQ(WriteBootRecord(doc.get(), static_cast<uint32_t>(doc->bootRecordIndex), nullptr),
            doc->bootRecordIndex + 1);
  EXPECT_EQ(WriteBootCatalog(doc.get(), end, nullptr), end + 1);
  EXPECT_EQ(WriteBootImage(doc.get(), end + 1, nullptr), next);
  // The volume's size at offset 80 of the primary descriptor is stored in both byte orders, 8
  // bytes in all. It has to be raised because the moved catalog and boot image lie behind the old
  // end of the volume.
  std::vector<uint8_t> size(8);
  PutBothEndian32(size.data(), next);
  // Closed before PatchFile and the tools open the same file.
  platform::CloseFile(doc->outputFile);
  doc->outputFile = kNoFile;
  fstest::PatchFile(copy, 16 * 2048 + 80, size);

  const std::string dumpet = DumpetReport(copy);
  EXPECT_NE(dumpet.find("Load LBA: " + std::to_string(end + 1)), std::string::npos) << dumpet;
  EXPECT_NE(dumpet.find("Load Sectors: 20"), std::string::npos) << dumpet;  // ceil(9996 / 512)
  const ElToritoReport report = ReportElTorito(copy);
  ASSERT_TRUE(report.ok) << report.text;
  EXPECT_EQ(report.catalogLba, end) << report.text;
  ASSERT_EQ(report.images.size(), 1u) << report.text;
  EXPECT_EQ(report.images[0].lba, end + 1);

  const std::string bytes = fstest::ReadFile(copy);
  const std::string moved = SectorBytes(bytes, end + 1, kLoaderSize);
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(moved.data()) + 8), 16u);
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(moved.data()) + 12), end + 1);
  // The table ends at byte 64, and from there on the loader must be unchanged.
  EXPECT_EQ(moved.substr(64), f.originalLoader.substr(64, kLoaderSize - 64));
}

// Floppy sizes select media types 1 to 3 with a sector count of 1. Other sizes get type 0 and the
// length in 512-byte sectors, rounded up: 1000 bytes give 2. The 40 MiB case would need 81920,
// more than 16 bits hold, and is capped at 0xFFFF.
TEST(ElToritoWrite, DefaultEntryFollowsTheBootImageSize) {
  struct Case {
    uint32_t size;
    uint8_t mediaType;
    uint16_t sectorCount;
  };
  const Case cases[] = {
      {kFloppy120Bytes, 1, 1}, {kFloppy144Bytes, 2, 1}, {kFloppy288Bytes, 3, 1},
      {2048, 0, 4},            {1000, 0, 2},            {40u << 20, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    BootCatalog catalog;
    catalog.catalog[0] = 1;
    // The buffer is rounded up to whole 2048-byte sectors, so 1000 bytes get 2048. The constant
    // filling holds no valid boot-info table, which is why the flag is expected to stay 0.
    catalog.bootImage.assign((c.size + 2047) / 2048 * 2048, 0x5A);
    catalog.bootImageSize = c.size;
    catalog.bootImageLba = 1234;
    UpdateDefaultBootEntry(&catalog);
    const uint8_t* entry = catalog.catalog.data() + BOOT_CAT_DEFAULT;
    EXPECT_EQ(entry[1], c.mediaType) << c.size;
    EXPECT_EQ(GetLe16(entry + 6), c.sectorCount) << c.size;
    EXPECT_EQ(GetLe32(entry + 8), 1234u) << c.size;
    EXPECT_EQ(catalog.hasBootInfoTable, 0u) << c.size;
  }
}

// An appended session's boot-info table names that session's primary descriptor, not sector 16.
TEST(ElToritoWrite, BootInfoTableNamesTheSessionsPrimaryDescriptor) {
  RegisterElToritoHooks();
  fstest::DocumentPtr doc(AllocImageDocument());
  ASSERT_NE(doc, nullptr);
  auto* catalog = new BootCatalog;
  doc->bootCatalog = catalog;  // freed with the document, which owns its tree and boot data
  doc->ownsTree = 1;
  // The validation entry's header byte and its two key bytes, set by hand because this catalog
  // isn't read from an image. The checksum is left for the planning and building steps and is
  // tested at the end.
  catalog->catalog[0] = 1;
  catalog->catalog[30] = 0x55;
  catalog->catalog[31] = 0xAA;
  const std::string loader = testsupport::MakeFileContents("loader", kLoaderSize);
  catalog->bootImage.assign(loader.begin(), loader.end());
  catalog->bootImage.resize(5 * 2048, 0);
  catalog->bootImageSize = kLoaderSize;
  // Says that the loader wants a table, although its contents don't have a valid one yet.
  catalog->hasBootInfoTable = 1;

  // The session starts at sector 30000 and 30500 is its first free sector. The catalog goes there,
  // the boot image to 30501 and the next free sector is 30506. The primary descriptor is 16
  // sectors into the session, at 30016.
  EXPECT_EQ(PlanBootCatalog(doc.get(), 30000, 30500), 30500u + 1 + 5);
  BuildBootRecord(doc.get());
  EXPECT_EQ(GetLe32(catalog->bootRecord.data() + BOOT_RECORD_CATALOG_LBA), 30500u);
  EXPECT_EQ(GetLe32(catalog->catalog.data() + BOOT_CAT_DEFAULT + 8), 30501u);
  EXPECT_EQ(GetLe32(catalog->bootImage.data() + 8), 30016u);
  EXPECT_TRUE(CheckBootInfoTable(catalog->bootImage, 30501, kLoaderSize));
  uint16_t sum = 0;  // the validation entry's words sum to zero
  // Adds the 16 little-endian words of the 32-byte entry; the cast keeps the sum modulo 65536.
  for (size_t i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + GetLe16(catalog->catalog.data() + i));
  EXPECT_EQ(sum, 0);
}

// ---- through the image job: opened, edited, written again ----

class ElToritoRewrite : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests of this class don't repeat
  // the check.
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "genisoimage, xorriso or dumpet missing";
  }
  // Opens the image, deletes one file (so every later LBA moves), adds a file from disk and
  // writes the document to out.
  static fstest::DocumentPtr Rewrite(const fs::path& image, const fs::path& out, const char* deletePath,
                                     const char16_t* addedName = u"added.bin") {
    auto doc = OpenBootable(image);
    // Each failure on the way gives null, so callers need a single check. On success the document
    // comes back with the positions planned for the new image, which the tests compare with the
    // tools' reports.
    if (!doc || !doc->bootCatalog) return nullptr;
    if (deletePath != nullptr) {
      // EntryAt gives a const pointer, but the entry belongs to this document, which may be
      // changed, so casting the const away is allowed.
      TreeEntry* victim = const_cast<TreeEntry*>(EntryAt(doc.get(), deletePath));
      if (victim == nullptr) return nullptr;
      DeleteEntry(doc.get(), victim);
    }
    // Written next to the output under one fixed name, so a second rewrite in the same directory
    // replaces it. The name inside the image comes from addedName.
    const fs::path extra = out.parent_path() / "added.bin";
    testsupport::WriteFileBytes(extra, testsupport::MakeFileContents("added", 123457));
    if (AddPathToImage(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(extra.string()), addedName) == nullptr) {
      return nullptr;
    }
    if (!WriteThroughJob(doc.get(), out)) return nullptr;
    return doc;
  }
};

TEST_F(ElToritoRewrite, NoEmulationImageGetsItsBootInfoTableAtTheNewPlace) {
  BootFixture f;
  MakeNoEmulationImage(f);
  const fs::path out = f.dir.path() / "rewritten.iso";
  // Created before the rewrite so that the calls made during it can be printed if it fails.
  RecordingServices services;
  auto doc = Rewrite(f.image, out, "/docs/first.txt");
  ASSERT_NE(doc, nullptr) << testing::PrintToString(services.Calls());
  const BootCatalog& c = *doc->bootCatalog;

  DumpetReport(out);
  const ElToritoReport report = ReportElTorito(out);
  ASSERT_TRUE(report.ok) << report.text;
  EXPECT_EQ(report.catalogLba, c.catalogLba);
  ASSERT_EQ(report.images.size(), 1u) << report.text;
  EXPECT_EQ(report.images[0].lba, c.bootImageLba);
  EXPECT_EQ(report.images[0].emulation, "none");

  const std::string bytes = fstest::ReadFile(out);
  // The boot image in the written file; offsets 8, 12 and 16 of it hold the descriptor's LBA, the
  // image's own LBA and its length.
  const auto* table = reinterpret_cast<const uint8_t*>(bytes.data()) + size_t{c.bootImageLba} * 2048;
  EXPECT_EQ(GetLe32(table + 8), 16u);
  EXPECT_EQ(GetLe32(table + 12), c.bootImageLba);
  EXPECT_EQ(GetLe32(table + 16), kLoaderSize);
  EXPECT_EQ(bytes.substr(size_t{c.bootImageLba} * 2048 + 64, kLoaderSize - 64), f.originalLoader.substr(64));
  const std::vector<uint8_t> image(bytes.begin() + size_t{c.bootImageLba} * 2048,
                                   bytes.begin() + size_t{c.bootImageLba} * 2048 + kLoaderSize);
  EXPECT_TRUE(CheckBootInfoTable(image, c.bootImageLba, kLoaderSize));

  // Written again from the rewritten image, everything still holds.
  const fs::path again = f.dir.path() / "again.iso";
  // Deletes the file the first rewrite added and adds another under a new name. Its input is an
  // image written by our own job and not by genisoimage.
  auto second = Rewrite(out, again, "/added.bin", u"added-again.bin");
  ASSERT_NE(second, nullptr);
  DumpetReport(again);
  const ElToritoReport report2 = ReportElTorito(again);
  ASSERT_EQ(report2.images.size(), 1u) << report2.text;
  const BootCatalog& c2 = *second->bootCatalog;
  EXPECT_EQ(report2.images[0].lba, c2.bootImageLba);
  EXPECT_EQ(c2.hasBootInfoTable, 1u);
  const std::string bytes2 = fstest::ReadFile(again);
  const std::vector<uint8_t> image2(bytes2.begin() + size_t{c2.bootImageLba} * 2048,
                                    bytes2.begin() + size_t{c2.bootImageLba} * 2048 + c2.bootImageSize);
  EXPECT_TRUE(CheckBootInfoTable(image2, c2.bootImageLba, c2.bootImageSize));
  // The length in the table must agree with the size the document carries.
  EXPECT_EQ(GetLe32(image2.data() + 16), c2.bootImageSize);
}

TEST_F(ElToritoRewrite, FloppyImageKeepsItsEmulation) {
  BootFixture f;
  MakeFloppyImage(f);
  const fs::path out = f.dir.path() / "rewritten.iso";
  // This fixture is made without -J, so the tree has the upper-case ISO 9660 names. The Joliet
  // names of the no-emulation image keep their lower case.
  auto doc = Rewrite(f.image, out, "/README.TXT");
  ASSERT_NE(doc, nullptr);
  const std::string dumpet = DumpetReport(out);
  EXPECT_NE(dumpet.find("1.44MB floppy"), std::string::npos) << dumpet;
  const ElToritoReport report = ReportElTorito(out);
  ASSERT_EQ(report.images.size(), 1u) << report.text;
  EXPECT_EQ(report.images[0].emulation, "fd1.4");
  // A floppy entry loads a single 512-byte sector, while the full 1.44 MB image must still be
  // carried, as the comparison below checks.
  EXPECT_EQ(report.images[0].loadSize, 1u);
  EXPECT_EQ(report.images[0].lba, doc->bootCatalog->bootImageLba);
  const std::string bytes = fstest::ReadFile(out);
  EXPECT_EQ(bytes.substr(size_t{doc->bootCatalog->bootImageLba} * 2048, kFloppy144Bytes), f.originalLoader);
}

TEST_F(ElToritoRewrite, HardDiskEmulationKeepsItsPartitionType) {
  BootFixture f;
  MakeHardDiskImage(f);
  {
    auto doc = OpenBootable(f.image);
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->bootCatalog, nullptr);
    // The size comes from the partition table: 3001 * 512 = 1536512 bytes are 750.25 sectors,
    // rounded up to 751, or 1538048 bytes.
    EXPECT_TRUE(doc->bootCatalog->hardDiskEmulation);
    // The partition ends at 1 + 3000 sectors of 512 bytes; whole 2048-byte sectors are carried.
    EXPECT_EQ(doc->bootCatalog->bootImageSize, (3001 * 512 + 2047) / 2048 * 2048);
  }
  const fs::path out = f.dir.path() / "rewritten.iso";
  auto doc = Rewrite(f.image, out, "/README.TXT");
  ASSERT_NE(doc, nullptr);
  const std::string dumpet = DumpetReport(out);
  EXPECT_NE(dumpet.find("hard disk emulation"), std::string::npos) << dumpet;
  EXPECT_NE(dumpet.find("System type: 6 (0x06)"), std::string::npos) << dumpet;
  const ElToritoReport report = ReportElTorito(out);
  ASSERT_EQ(report.images.size(), 1u) << report.text;
  EXPECT_EQ(report.images[0].emulation, "hd");
  EXPECT_EQ(report.images[0].lba, doc->bootCatalog->bootImageLba);
  const std::string bytes = fstest::ReadFile(out);
  // Compares the 1536512 bytes of the disk image and leaves out the padding behind them in its
  // last sector.
  EXPECT_EQ(bytes.substr(size_t{doc->bootCatalog->bootImageLba} * 2048, f.originalLoader.size()), f.originalLoader);
}

TEST_F(ElToritoRewrite, UefiEntryPointsAtItsFileInTheNewImage) {
  BootFixture f;
  MakeUefiImage(f, false);
  const fs::path out = f.dir.path() / "rewritten.iso";
  // Nothing is deleted here; the added file is the one change to the tree.
  auto doc = Rewrite(f.image, out, nullptr);
  ASSERT_NE(doc, nullptr);
  DumpetReport(out);
  const ElToritoReport report = ReportElTorito(out);
  ASSERT_EQ(report.images.size(), 2u) << report.text;
  EXPECT_EQ(report.images[1].platform, "UEFI");
  const TreeEntry* efi = EntryAt(doc.get(), "/EFI/efi.img");
  ASSERT_NE(efi, nullptr);
  // After writing, dataLba is the file's place in the new image. The entry must follow it there
  // and not keep the sector it had in the source.
  EXPECT_EQ(report.images[1].lba, efi->dataLba);
  EXPECT_NE(report.text.find("img path :   2  /EFI/efi.img"), std::string::npos) << report.text;
  const std::string bytes = fstest::ReadFile(out);
  EXPECT_EQ(bytes.substr(size_t{report.images[1].lba} * 2048, 40960), testsupport::MakeFileContents("efi", 40960));
}

TEST_F(ElToritoRewrite, HiddenUefiImageIsCarriedAlong) {
  BootFixture f;
  // The UEFI image has no file in the tree, so its new place is known just from the report, and
  // its contents are compared there.
  MakeUefiImage(f, true);
  const fs::path out = f.dir.path() / "rewritten.iso";
  auto doc = Rewrite(f.image, out, nullptr);
  ASSERT_NE(doc, nullptr);
  DumpetReport(out);
  const ElToritoReport report = ReportElTorito(out);
  ASSERT_EQ(report.images.size(), 2u) << report.text;
  EXPECT_EQ(report.images[1].platform, "UEFI");
  const std::string bytes = fstest::ReadFile(out);
  // Checked first because substr would throw for a start behind the end of the file.
  ASSERT_LE(size_t{report.images[1].lba} * 2048 + 40960, bytes.size());
  EXPECT_EQ(bytes.substr(size_t{report.images[1].lba} * 2048, 40960), testsupport::MakeFileContents("efi", 40960));
}

TEST_F(ElToritoRewrite, UefiEntryWhoseFileWasDeletedIsDroppedWithANote) {
  BootFixture f;
  MakeUefiImage(f, false);
  const fs::path out = f.dir.path() / "rewritten.iso";
  RecordingServices services;
  auto doc = Rewrite(f.image, out, "/EFI/efi.img");
  ASSERT_NE(doc, nullptr);
  DumpetReport(out);
  const ElToritoReport report = ReportElTorito(out);
  ASSERT_EQ(report.images.size(), 1u) << report.text;
  EXPECT_EQ(report.images[0].platform, "BIOS");
  bool noted = false;
  // One call containing these words is enough; the others may report anything.
  for (const std::string& call : services.Calls()) noted = noted || call.find("left out") != std::string::npos;
  EXPECT_TRUE(noted) << testing::PrintToString(services.Calls());
}

}  // namespace
