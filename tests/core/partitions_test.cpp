// Partitioned disks made by sfdisk (two primaries, an extended partition with three logical
// ones) and filled by mkfs.fat and mtools: the partition list must equal `sfdisk -d`, and the
// chosen partition must open as the FAT volume mtools sees at that offset.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/partitions.h"
#include "filesystems/fat/fat_filesystem.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"
#include "support/tree_listing.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Builds disk images with external tools and holds the partition code to what those tools report.
// MakeDisk creates a file, writes its table through Sfdisk, formats most partitions and fills two
// of them. A test then either lists the table from sector 0 or opens the image, with a queued
// answer standing for the user's choice of partition. A failed command is recorded as a fatal
// failure, but it ends just the helper it occurs in, so the calling code runs on. The last test
// builds its table in memory and needs no tools.
void RunOk(const std::vector<std::string>& argv) {
  const auto r = RunTool(argv);
  ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.errors;
}

bool HaveTools() {
  // Finding mcopy is taken to mean that mtools is installed, since mmd from the same package is
  // run too.
  return testsupport::ToolAvailable("sfdisk") && testsupport::ToolAvailable("mkfs.fat") &&
         testsupport::ToolAvailable("mcopy") && testsupport::ToolAvailable("python3");
}

// Partitions 1, 2 (primary) and 5, 6, 7 (logical, in the extended partition 3).
constexpr const char* kLayout =
    "label: dos\n"
    "start=2048, size=10240, type=6\n"
    "start=12288, size=2048, type=1\n"
    "start=14336, size=18432, type=5\n"
    "start=16384, size=2048, type=e\n"
    "start=20480, size=2048, type=1\n"
    "start=24576, size=2048, type=83\n";

void Sfdisk(const TempDir& dir, const std::string& disk, const std::string& script) {
  const auto scriptPath = dir.path() / "layout.sfdisk";
  WriteFileBytes(scriptPath, script);
  // sfdisk reads its script from standard input, so a small python program feeds it the file.
  // check=True makes python exit with an error when sfdisk fails, which RunOk then notices.
  RunOk({"python3", "-c",
         "import subprocess,sys; subprocess.run(['sfdisk','-q',sys.argv[1]], "
         "input=open(sys.argv[2],'rb').read(), check=True)",
         disk, scriptPath.string()});
}

struct SfdiskEntry {
  uint64_t start = 0, size = 0;
  int type = 0;
};
std::map<int, SfdiskEntry> SfdiskDump(const std::string& disk) {
  const auto r = RunTool({"sfdisk", "-d", disk});
  std::map<int, SfdiskEntry> out;
  // The number is taken from the digits that end the device name, as the 5 in "disk.img5 :
  // start=". Header lines do not match and are skipped. Start and size are decimal sector counts,
  // while the type is hexadecimal.
  const std::regex line(R"((\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+))");
  std::istringstream lines(r.output);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line))
      out[std::stoi(m[1])] = {std::stoull(m[2]), std::stoull(m[3]), std::stoi(m[4], nullptr, 16)};
  }
  return out;
}

using testsupport::ListTree;
using testsupport::MdirList;

class PartitionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (!HaveTools()) GTEST_SKIP() << "sfdisk, mkfs.fat, mtools or python3 missing";
    // Only the FAT reader: the other modules' registrations belong to their own tests.
    RegisterFatFileSystem();
  }

  std::string MakeDisk() {
    const std::string disk = dir_.str() + "/disk.img";
    { platform::UniqueFile f(platform::OpenFile(platform::Utf8ToUtf16(disk), platform::OpenMode::kCreateTruncate)); }
    // 16 MiB are 32768 sectors, exactly where the extended partition ends (14336 + 18432).
    std::filesystem::resize_file(disk, 16 << 20);
    Sfdisk(dir_, disk, kLayout);
    // The offset counts sectors but the size counts KiB: 5120 KiB are the 10240 sectors of
    // partition 1. One sector per cluster keeps the cluster count above the 4085 that FAT16 needs.
    // Partition 7 is left unformatted on purpose of RefusedChoices, which expects it to fail.
    RunOk({"mkfs.fat", "-F", "16", "-s", "1", "--offset", "2048", disk, "5120"});
    RunOk({"mkfs.fat", "-F", "12", "--offset", "12288", disk, "1024"});
    RunOk({"mkfs.fat", "-F", "12", "--offset", "16384", disk, "1024"});
    RunOk({"mkfs.fat", "-F", "12", "--offset", "20480", disk, "1024"});
    const auto file = dir_.path() / "Some long name.txt";
    WriteFileBytes(file, testsupport::MakeFileContents("p", 5000));
    for (uint64_t start : {2048, 20480}) {
      // mtools takes the offset after @@ in bytes, so sector 2048 becomes 1048576.
      const std::string at = disk + "@@" + std::to_string(start * 512);
      RunOk({"mmd", "-i", at, "::/Folder " + std::to_string(start)});
      RunOk({"mcopy", "-i", at, file.string(), "::/Folder " + std::to_string(start) + "/"});
    }
    return disk;
  }

  ImageDocument* Open(const std::string& path, int* code) {
    const FileHandle file = OpenFileRead(platform::Utf8ToUtf16(path));
    ImageDocument* doc = OpenPartition(platform::Utf8ToUtf16(path), file, code);
    // A failed open leaves the handle with the caller, so it is closed here. After a successful
    // one the document keeps using it.
    if (doc == nullptr) CloseHandleSafe(file);
    return doc;
  }

  RecordingServices services_;
  TempDir dir_;
};

TEST_F(PartitionsTest, ListEqualsSfdiskAndLogicalLinksAreRelativeToTheExtendedStart) {
  const std::string disk = MakeDisk();
  const auto expected = SfdiskDump(disk);
  // Partitions 1, 2, 3, 5, 6 and 7; sfdisk lists the extended one too and leaves out the empty
  // fourth slot.
  ASSERT_EQ(expected.size(), 6u);
  ImageDocument* doc = AllocImageDocument();
  doc->imageFile = OpenFileRead(platform::Utf8ToUtf16(disk));
  uint8_t sector0[512];
  ASSERT_EQ(ReadDiskSectors(doc, 0, sector0, 1), 1);
  const std::vector<DiskPartition> list = ListDiskPartitions(doc, sector0);
  std::map<int, SfdiskEntry> ours;
  for (const DiskPartition& p : list) {
    // The list keeps empty primary slots, so index + 1 is the partition number: the first logical
    // partition has index 4 and number 5.
    if (p.partitionClass != PARTITION_CLASS_EMPTY) ours[p.index + 1] = {p.firstSector, p.sectorCount, p.typeByte};
  }
  ASSERT_EQ(ours.size(), expected.size());
  for (const auto& [number, e] : expected) {
    EXPECT_EQ(ours[number].start, e.start) << number;
    EXPECT_EQ(ours[number].size, e.size) << number;
    EXPECT_EQ(ours[number].type, e.type) << number;
  }
  // The extended partition is a container and does not count as usable, which leaves five of six.
  EXPECT_EQ(CountUsablePartitions(list), 5);
  FreeImageDocument(doc);
}

TEST_F(PartitionsTest, ChosenPartitionOpensAsMtoolsSeesIt) {
  const std::string disk = MakeDisk();
  // These are list indexes, not partition numbers. Index 2 is the extended partition, 3 the empty
  // slot and 6 the unformatted one.
  for (int index : {0, 1, 4, 5}) {
    services_.QueueAnswer(index);
    int code = 0;
    ImageDocument* doc = Open(disk, &code);
    ASSERT_NE(doc, nullptr) << index;
    EXPECT_EQ(doc->kind, DOC_KIND_PARTITION);
    EXPECT_EQ(doc->readOnly, 1);  // several partitions
    const uint64_t start = PartitionStartSector(doc);
    std::set<std::string> ours;
    ListTree(doc->rootFolder, "", &ours);
    EXPECT_EQ(ours, MdirList(disk + "@@" + std::to_string(start * 512))) << index;
    FreeImageDocument(doc);
  }
}

TEST_F(PartitionsTest, RefusedChoices) {
  const std::string disk = MakeDisk();
  int code = 0;
  services_.QueueAnswer(-1);  // cancelled
  EXPECT_EQ(Open(disk, &code), nullptr);
  // Code 1 is the value for which ReportImageOpenError stays silent, so a cancelled choice brings
  // up no error box.
  EXPECT_EQ(code, 1);

  code = 0;
  // Drops the calls recorded for the cancelled run, so the search below sees the second run alone.
  services_.Clear();
  services_.QueueAnswer(6);  // the Linux partition holds no file system we read
  EXPECT_EQ(Open(disk, &code), nullptr);
  // The refusal has already been shown by this point, so the code is again the silent one.
  EXPECT_EQ(code, 1);
  // Partitions 1, 2, 5, 6 and 7 fill rows 1 to 5, so partition 7 is expected as "Partition5".
  bool shown = false;
  // Named by its row in the list the user chose from (the empty and extended slots have none).
  for (const std::string& call : services_.Calls()) shown |= call.find("Partition5:    Linux") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(PartitionsTest, DisksWithoutTableOrWithOnePartition) {
  {  // a floppy: the boot sector's first bytes are no boot indicators; the whole file is the volume
    const std::string floppy = dir_.str() + "/floppy.img";
    RunOk({"mkfs.fat", "-F", "12", "-C", floppy, "1440"});
    int code = 0;
    ImageDocument* doc = Open(floppy, &code);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->partitionCount, 0);
    // 1440 KiB make 2880 sectors of 512 bytes.
    EXPECT_EQ(PartitionLengthSectors(doc), 2880u);
    EXPECT_NE(doc->fatVolume, nullptr);
    EXPECT_EQ(doc->readOnly, 0);
    FreeImageDocument(doc);
  }
  {  // an all-zero table with nothing on the disk still opens, empty
    const std::string blank = dir_.str() + "/blank.img";
    std::string bytes(1 << 20, '\0');
    // The 55 AA signature makes this a valid boot sector although its four table entries are zero.
    bytes[510] = '\x55';
    bytes[511] = '\xAA';
    WriteFileBytes(blank, bytes);
    int code = 0;
    ImageDocument* doc = Open(blank, &code);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->kind, DOC_KIND_PARTITION);
    EXPECT_EQ(doc->rootFolder->firstEntry, nullptr);
    FreeImageDocument(doc);
  }
  {  // one partition: writable
    const std::string disk = dir_.str() + "/one.img";
    { platform::UniqueFile f(platform::OpenFile(platform::Utf8ToUtf16(disk), platform::OpenMode::kCreateTruncate)); }
    std::filesystem::resize_file(disk, 4 << 20);
    // The partition ends at sector 8192 (2048 + 6144), the very end of the 4 MiB file.
    Sfdisk(dir_, disk, "label: dos\nstart=2048, size=6144, type=1\n");
    RunOk({"mkfs.fat", "-F", "12", "--offset", "2048", disk, "3072"});
    services_.QueueAnswer(0);
    int code = 0;
    ImageDocument* doc = Open(disk, &code);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->readOnly, 0);
    EXPECT_EQ(doc->partitionCount, 1);
    FreeImageDocument(doc);
  }
}

TEST(PartitionClasses, NamesAndUnsignedFields) {
  EXPECT_EQ(GetPartitionClassName(ClassifyPartitionType(0x0C)), u"FAT32");
  EXPECT_EQ(GetPartitionClassName(ClassifyPartitionType(0x8E)), u"Linux");
  // Type 05 is an extended partition, which gets an empty name, whereas an unlisted type is called
  // Unknown.
  EXPECT_EQ(GetPartitionClassName(ClassifyPartitionType(0x05)), u"");
  EXPECT_EQ(GetPartitionClassName(ClassifyPartitionType(0xEE)), u"Unknown");
  // A partition beyond 1 TiB: its start does not turn negative.
  uint8_t sector0[512] = {};
  // The first table entry starts at byte 446, with the type at offset 4, the start sector at 8 and
  // the sector count at 12.
  sector0[446 + 4] = 0x07;
  const uint32_t start = 0x90000000u;
  // Stored low byte first, as 00 00 00 90. The value exceeds 0x7FFFFFFF, so passing it through a
  // signed 32-bit field would make it negative.
  for (int i = 0; i < 4; ++i) sector0[446 + 8 + i] = static_cast<uint8_t>(start >> (8 * i));
  sector0[446 + 12] = 1;
  sector0[510] = 0x55;
  sector0[511] = 0xAA;
  ImageDocument* doc = AllocImageDocument();
  // The document has no image file; with no extended entry in the table, sector 0 is enough to
  // build the list.
  const auto list = ListDiskPartitions(doc, sector0);
  ASSERT_TRUE(ApplyPartitionChoice(doc, list, 0));
  EXPECT_EQ(PartitionStartSector(doc), start);
  FreeImageDocument(doc);
}

}  // namespace
