// Virtual disks converted by qemu-img from a raw disk that sfdisk partitioned (two primaries, an
// extended partition with three logical ones) and mkfs.fat and mtools filled: every sector read
// through the container must equal the raw disk, and the chosen partition must show the tree
// and data mtools sees. Crafted headers must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "containers/builtin_modules.h"
#include "containers/vdisk/vdisk.h"
#include "core/byte_order.h"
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

using testsupport::MakeFileContents;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Reads a whole file in one request (large images).
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<size_t>(std::filesystem::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void RunOk(const std::vector<std::string>& argv) {
  const auto r = RunTool(argv);
  ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.errors;
}

bool HaveTools() {
  for (const char* tool : {"qemu-img", "sfdisk", "mkfs.fat", "mcopy", "python3"}) {
    if (!testsupport::ToolAvailable(tool)) return false;
  }
  return true;
}

constexpr uint64_t kLogicalStart = 20480;  // partition 6: the second logical one
constexpr int kLogicalIndex = 5;

using testsupport::ListTree;
using testsupport::MdirList;

// A document over an image file with nothing opened yet, for the container openers alone.
struct BareDocument {
  explicit BareDocument(const std::string& path) : doc(AllocImageDocument()) {
    doc->imagePath = platform::Utf8ToUtf16(path);
    doc->imageFile = OpenFileRead(doc->imagePath);
  }
  ~BareDocument() { FreeImageDocument(doc); }
  ImageDocument* doc;
};

class VirtualDiskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTools()) return;
    RegisterBuiltinModules();
    dir_ = new TempDir();
    raw_ = dir_->str() + "/disk.img";
    { platform::UniqueFile f(platform::OpenFile(platform::Utf8ToUtf16(raw_), platform::OpenMode::kCreateTruncate)); }
    std::filesystem::resize_file(raw_, 16 << 20);
    const auto script = dir_->path() / "layout";
    WriteFileBytes(script,
                   "label: dos\nstart=2048, size=10240, type=6\nstart=12288, size=2048, type=1\n"
                   "start=14336, size=18432, type=5\nstart=16384, size=2048, type=1\n"
                   "start=20480, size=2048, type=1\nstart=24576, size=2048, type=83\n");
    RunOk({"python3", "-c",
           "import subprocess,sys; subprocess.run(['sfdisk','-q',sys.argv[1]], "
           "input=open(sys.argv[2],'rb').read(), check=True)",
           raw_, script.string()});
    RunOk({"mkfs.fat", "-F", "16", "-s", "1", "--offset", "2048", raw_, "5120"});
    RunOk({"mkfs.fat", "-F", "12", "--offset", std::to_string(kLogicalStart), raw_, "1024"});
    data_ = MakeFileContents("logical", 200000);
    const auto file = dir_->path() / "A file in a logical partition.bin";
    WriteFileBytes(file, data_);
    const std::string at = raw_ + "@@" + std::to_string(kLogicalStart * 512);
    RunOk({"mmd", "-i", at, "::/Nested folder", "::/Nested folder/deeper"});
    RunOk({"mcopy", "-i", at, file.string(), "::/Nested folder/deeper/"});
    RunOk({"mcopy", "-i", raw_ + "@@" + std::to_string(2048 * 512), file.string(), "::/"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "qemu-img, sfdisk, mkfs.fat, mtools or python3 missing";
  }

  ImageDocument* Open(const std::string& path, int* code) {
    const FileHandle file = OpenFileRead(platform::Utf8ToUtf16(path));
    ImageDocument* doc = OpenPartition(platform::Utf8ToUtf16(path), file, code);
    if (doc == nullptr) CloseHandleSafe(file);
    return doc;
  }

  static TempDir* dir_;
  static std::string raw_;
  static std::string data_;
  RecordingServices services_;
};
TempDir* VirtualDiskTest::dir_ = nullptr;
std::string VirtualDiskTest::raw_;
std::string VirtualDiskTest::data_;

struct Conversion {
  const char* name;
  const char* format;
  const char* options;
};

TEST_F(VirtualDiskTest, EveryFormatReadsLikeTheRawDisk) {
  const Conversion conversions[] = {
      {"dynamic.vhd", "vpc", "subformat=dynamic,force_size=on"},
      {"fixed.vhd", "vpc", "subformat=fixed,force_size=on"},
      {"sparse.vmdk", "vmdk", "subformat=monolithicSparse"},
      {"flat.vmdk", "vmdk", "subformat=monolithicFlat"},
      {"split.vmdk", "vmdk", "subformat=twoGbMaxExtentSparse"},
      {"static.vdi", "vdi", "static=on"},
      {"dynamic.vdi", "vdi", "static=off"},
  };
  const std::string raw = ReadAll(raw_);
  const std::string oracle = raw_ + "@@" + std::to_string(kLogicalStart * 512);
  const std::set<std::string> expectedTree = MdirList(oracle);
  ASSERT_FALSE(expectedTree.empty());
  for (const Conversion& c : conversions) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_->str() + "/" + c.name;
    RunOk({"qemu-img", "convert", "-f", "raw", "-O", c.format, "-o", c.options, raw_, path});
    services_.QueueAnswer(kLogicalIndex);
    int code = 0;
    ImageDocument* doc = Open(path, &code);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->vhdState != nullptr || doc->vmdkState != nullptr || doc->vdiState != nullptr);
    ASSERT_EQ(DiskSizeBytes(doc), raw.size());
    std::string sectors(raw.size(), '\0');
    const int total = static_cast<int>(raw.size() / 512);
    // Odd-sized requests cross block, grain and extent boundaries.
    for (int s = 0; s < total; s += 333) {
      const int n = std::min(333, total - s);
      ASSERT_EQ(ReadUncachedDiskSectors(doc, s, reinterpret_cast<uint8_t*>(sectors.data()) + size_t(s) * 512, n), n);
    }
    EXPECT_TRUE(sectors == raw);
    uint8_t past[512];
    EXPECT_EQ(ReadUncachedDiskSectors(doc, total - 1, past, 2), 0);  // past the end

    std::set<std::string> ours;
    ListTree(doc->rootFolder, "", &ours);
    EXPECT_EQ(ours, expectedTree);
    TreeEntry* folder = FindEntryByName(doc->rootFolder, u"Nested folder");
    ASSERT_NE(folder, nullptr);
    TreeEntry* deeper = FindEntryByName(folder->folder, u"deeper");
    ASSERT_NE(deeper, nullptr);
    TreeEntry* file = FindEntryByName(deeper->folder, u"A file in a logical partition.bin");
    ASSERT_NE(file, nullptr);
    std::string bytes(file->size, '\0');
    EXPECT_EQ(ReadFatFileBytes(doc, file, 0, reinterpret_cast<uint8_t*>(bytes.data()), file->size), file->size);
    EXPECT_TRUE(bytes == data_);

    if (std::string(c.name) == "dynamic.vhd") {
      // Changes inside a volume of a virtual disk are seen by every read of the disk.
      TreeEntry* made = NewFolderEntry(doc, doc->rootFolder, u"Made on a virtual disk");
      ASSERT_EQ(FatCreateFolder(doc, made), 0);
      for (int s = 0; s < total; s += 1000) {
        const int n = std::min(1000, total - s);
        ASSERT_EQ(ReadDiskSectors(doc, s, reinterpret_cast<uint8_t*>(sectors.data()) + size_t(s) * 512, n), n);
      }
      const std::string out = dir_->str() + "/edited.img";
      WriteFileBytes(out, sectors);
      EXPECT_TRUE(MdirList(out + "@@" + std::to_string(kLogicalStart * 512)).count("Made on a virtual disk/"));
    }
    FreeImageDocument(doc);
  }
}

TEST_F(VirtualDiskTest, WithoutTableTheVolumeIsTheVirtualDisk) {
  // A bare FAT volume in a dynamic VDI: the file is smaller than the disk it holds.
  const std::string volume = dir_->str() + "/volume.img";
  RunOk({"mkfs.fat", "-F", "16", "-s", "1", "-C", volume, "8192"});
  const std::string vdi = dir_->str() + "/volume.vdi";
  RunOk({"qemu-img", "convert", "-f", "raw", "-O", "vdi", volume, vdi});
  int code = 0;
  ImageDocument* doc = Open(vdi, &code);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(PartitionLengthSectors(doc), 8192u * 2);
  EXPECT_NE(doc->fatVolume, nullptr);
  FreeImageDocument(doc);
}

TEST_F(VirtualDiskTest, ChildDisksAreRefusedWithAMessage) {
  // qemu-img makes child VMDKs; a differencing VHD is a dynamic one whose footer says type 4.
  const std::string vhd = dir_->str() + "/child.vpc";
  RunOk({"qemu-img", "create", "-q", "-f", "vpc", vhd, "4M"});
  std::string bytes = ReadAll(vhd);
  PutBe32(reinterpret_cast<uint8_t*>(bytes.data()) + bytes.size() - 512 + 60, 4);
  WriteFileBytes(vhd, bytes);
  const std::string base = dir_->str() + "/base.vmdk";
  RunOk({"qemu-img", "create", "-q", "-f", "vmdk", base, "4M"});
  RunOk({"qemu-img", "create", "-q", "-f", "vmdk", "-b", base, "-F", "vmdk", dir_->str() + "/child.vmdk"});
  for (const char* format : {"vpc", "vmdk"}) {
    SCOPED_TRACE(format);
    const std::string child = dir_->str() + "/child." + format;
    services_.Clear();
    int code = 0;
    EXPECT_EQ(Open(child, &code), nullptr);
    EXPECT_EQ(code, 1);
    bool shown = false;
    for (const std::string& call : services_.Calls()) shown |= call.find("parent disk") != std::string::npos;
    EXPECT_TRUE(shown);
  }
}

// One crafted file per attack; each opener must answer "not mine" (or refuse reads) cleanly.
TEST_F(VirtualDiskTest, CraftedHeadersAreRefused) {
  const std::string vhdPath = dir_->str() + "/craft.vhd";
  RunOk({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic,force_size=on", raw_, vhdPath});
  const std::string vhd = ReadAll(vhdPath);
  const uint64_t headerAt = GetBe64(reinterpret_cast<const uint8_t*>(vhd.data()) + 16);
  auto writeVariant = [&](const std::string& base, const std::string& name, auto patch) {
    std::string bytes = base;
    patch(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    const std::string path = dir_->str() + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
  };
  {
    BareDocument d(writeVariant(vhd, "bs0.vhd", [&](uint8_t* b, size_t size) {
      PutBe32(b + headerAt + 32, 0);  // block size 0
      PutBe32(b + size - 512 + 64, 0);
    }));
    EXPECT_EQ(OpenVhd(d.doc), 0);
  }
  {
    BareDocument d(writeVariant(vhd, "short_table.vhd", [&](uint8_t* b, size_t) {
      PutBe32(b + headerAt + 28, 1);  // a table too short for the disk: blocks beyond it
    }));
    EXPECT_EQ(OpenVhd(d.doc), 0);
  }
  {
    BareDocument d(writeVariant(vhd, "far_block.vhd", [&](uint8_t* b, size_t) {
      const uint64_t table = GetBe64(b + headerAt + 16);
      PutBe32(b + table, 0x7FFFFFF0);  // block 0 lies far beyond the file
    }));
    ASSERT_EQ(OpenVhd(d.doc), 1);
    uint8_t sector[512];
    EXPECT_EQ(ReadVhdSectors(d.doc, 0, sector, 1), 0);
  }

  {  // a clear bitmap bit reads zeros; the set bits around it read the stored sectors
    BareDocument d(writeVariant(vhd, "bitmap.vhd", [&](uint8_t* b, size_t) {
      const uint64_t table = GetBe64(b + headerAt + 16);
      b[uint64_t{GetBe32(b + table)} * 512] &= 0x7F;  // sector 0 of block 0 not stored
    }));
    ASSERT_EQ(OpenVhd(d.doc), 1);
    std::string sectors(8 * 512, '\1');
    ASSERT_EQ(ReadVhdSectors(d.doc, 0, reinterpret_cast<uint8_t*>(sectors.data()), 8), 8);
    const std::string raw = ReadAll(raw_).substr(0, 8 * 512);
    EXPECT_EQ(sectors.substr(0, 512), std::string(512, '\0'));
    EXPECT_TRUE(sectors.substr(512) == raw.substr(512));
    EXPECT_NE(raw.substr(0, 512), std::string(512, '\0'));
  }

  const std::string vdiPath = dir_->str() + "/craft.vdi";
  RunOk({"qemu-img", "convert", "-f", "raw", "-O", "vdi", raw_, vdiPath});
  const std::string vdi = ReadAll(vdiPath);
  for (auto patch : std::vector<void (*)(uint8_t*, size_t)>{
           [](uint8_t* b, size_t) { PutLe32(b + 376, 0); },        // block size 0
           [](uint8_t* b, size_t) { PutLe32(b + 376, 3 << 19); },  // more than one bit
           [](uint8_t* b, size_t) { PutLe32(b + 388, 0xFFFFFFFF); },  // more allocated than blocks
           [](uint8_t* b, size_t) { PutLe32(b + 340, 100); },      // block map inside the header
       }) {
    BareDocument d(writeVariant(vdi, "bad.vdi", patch));
    EXPECT_EQ(OpenVdi(d.doc), 0);
  }
  {  // two disk blocks served by one data block, as a zeroed map has it: refused with a message
    services_.Clear();
    BareDocument d(writeVariant(vdi, "shared.vdi", [](uint8_t* b, size_t) {
      PutLe32(b + GetLe32(b + 340), 0);
      PutLe32(b + GetLe32(b + 340) + 4, 0);
    }));
    EXPECT_EQ(OpenVdi(d.doc), -1);
    bool shown = false;
    for (const std::string& call : services_.Calls()) shown |= call.find("block table is damaged") != std::string::npos;
    EXPECT_TRUE(shown);
  }
  {
    BareDocument d(writeVariant(vdi, "far.vdi", [](uint8_t* b, size_t) {
      PutLe32(b + GetLe32(b + 340), 0x00FFFFFF);  // block 0 maps beyond the block count
    }));
    ASSERT_EQ(OpenVdi(d.doc), 1);
    uint8_t sector[512];
    EXPECT_EQ(ReadVdiSectors(d.doc, 0, sector, 1), 0);
  }

  {  // the two grain directories of a monolithic sparse file disagree
    const std::string sparsePath = dir_->str() + "/craft.vmdk";
    RunOk({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=monolithicSparse", raw_, sparsePath});
    const std::string sparse = ReadAll(sparsePath);
    ASSERT_NE(GetLe32(reinterpret_cast<const uint8_t*>(sparse.data()) + 8) & 2, 0u);  // redundant directory
    {
      BareDocument d(sparsePath);
      EXPECT_EQ(OpenVmdk(d.doc), 1);
    }
    BareDocument d(writeVariant(sparse, "disagree.vmdk", [](uint8_t* b, size_t) {
      PutLe32(b + GetLe64(b + 56) * 512, 1);  // the primary directory's first table: the descriptor
    }));
    EXPECT_EQ(OpenVmdk(d.doc), 0);
  }

  // Descriptors whose extents leave their folder, name devices, or break the section order.
  WriteFileBytes(dir_->str() + "/x", std::string(1 << 20, 'x'));
  std::filesystem::create_directories(dir_->path() / "sub");
  for (const char* extentLine : {"RW 2048 FLAT \"../x\" 0", "RW 2048 FLAT \"/dev/zero\" 0", "RW 2048 FLAT \"/etc/passwd\" 0",
                                 "RW 2048 FLAT \"sub\" 0", "RW 2048 FLAT \"missing\" 0"}) {
    SCOPED_TRACE(extentLine);
    const std::string path = dir_->str() + "/sub/crafted.vmdk";
    WriteFileBytes(path, std::string("# Disk DescriptorFile\nversion=1\nparentCID=ffffffff\n") + extentLine + "\n");
    BareDocument d(path);
    EXPECT_EQ(OpenVmdk(d.doc), 0);
  }
  for (const char* text : {"# Disk DescriptorFile\nversion=1\nddb.x = \"1\"\nRW 4 ZERO\n",  // ddb before extents
                           "# Disk DescriptorFile\rversion=1\nRW 4 ZERO\n",                 // lone CR
                           "# Disk DescriptorFile\nRW 4 ZERO\n"}) {                          // no header line
    const std::string path = dir_->str() + "/order.vmdk";
    WriteFileBytes(path, text);
    BareDocument d(path);
    EXPECT_EQ(OpenVmdk(d.doc), 0);
  }
  {  // a well-formed descriptor: a flat extent beside it and a zero extent
    const std::string path = dir_->str() + "/ok.vmdk";
    WriteFileBytes(path, "# Disk DescriptorFile\nversion=1\nRW 4 FLAT \"x\" 2\nRW 2048 ZERO\nddb.a = \"b\"\n");
    BareDocument d(path);
    ASSERT_EQ(OpenVmdk(d.doc), 1);
    EXPECT_EQ(VmdkDiskSize(d.doc), (4u + 2048u) * 512);
    std::string sectors(5 * 512, '\1');
    ASSERT_EQ(ReadVmdkSectors(d.doc, 0, reinterpret_cast<uint8_t*>(sectors.data()), 5), 5);
    EXPECT_EQ(sectors, std::string(4 * 512, 'x') + std::string(512, '\0'));
  }
}

}  // namespace
