// The ext2/ext3 reader against file systems made by mke2fs -d from a source tree (sparse files
// with holes, a file past the triple-indirect boundary of 1 KiB blocks, short, 48..59-byte and
// long symbolic links, UTF-8 names), placed in an MBR partition: the extracted tree must be
// `diff -r`-equal to the source, symbolic links come out as files holding their target, e2fsck
// finds the image clean, and ext4 is refused with a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/partitions.h"
#include "core/unwritten_entries.h"
#include "filesystems/fat/fat_filesystem.h"
#include "filesystems/ext2/ext2_reader.h"
#include "filesystems/ntfs/ntfs_reader.h"
#include "operations/extraction_engine.h"
#include "platform/utf.h"
#include "support/entry_output.h"
#include "support/document_ptr.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;

using DocumentPtr = testsupport::DocumentPtr;

constexpr uint64_t kHugeSize = (uint64_t{70} << 20) + 5;
constexpr uint64_t kPartitionStart = 2048;  // sectors: 1 MiB

void WriteAt(const fs::path& path, uint64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MakeSparse(const fs::path& path, uint64_t size, const std::map<uint64_t, std::string>& pieces) {
  { std::ofstream(path, std::ios::binary).close(); }
  fs::resize_file(path, size);
  for (const auto& [offset, bytes] : pieces) WriteAt(path, offset, bytes);
}

void MakeSource(const fs::path& src) {
  using testsupport::MakeFileContents;
  using testsupport::WriteFileBytes;
  fs::create_directories(src / "dir" / "sub");
  fs::create_directories(src / "empty folder");
  fs::create_directories(src / "links");
  WriteFileBytes(src / "readme.txt", "read me\n");
  WriteFileBytes(src / "empty", "");
  WriteFileBytes(src / "multi.bin", MakeFileContents("multi", 50000));
  WriteFileBytes(src / "dir" / "sub" / "deep.txt", MakeFileContents("deep", 4097));
  WriteFileBytes(src / "dir" / "\xC3\xA9migr\xC3\xA9.txt", "accent");
  MakeSparse(src / "holes.bin", 500000,
             {{0, MakeFileContents("head", 3000)}, {200000, MakeFileContents("middle", 9000)}});
  MakeSparse(src / "huge.bin", kHugeSize, {{uint64_t{68} << 20, MakeFileContents("far", 4096)},
                                           {kHugeSize - 5, "tail!"}});
  fs::create_symlink("readme.txt", src / "links" / "short");
  fs::create_symlink(std::string(50, 'm'), src / "links" / "fifty");  // 48..59 bytes: still in the inode
  fs::create_symlink("dir/" + std::string(96, 'l'), src / "links" / "long");
  fs::create_symlink("no/such/place", src / "links" / "dangling");
}

// A disk with one partition at 1 MiB holding the file-system image `skip` sectors into it.
void MakeDisk(const fs::path& fsImage, const fs::path& disk, uint8_t type = 0x83, uint64_t skip = 0) {
  const std::string content = std::string(skip * 512, '\0') + testsupport::ReadFileBytes(fsImage);
  std::string mbr(512, '\0');
  uint8_t* e = reinterpret_cast<uint8_t*>(mbr.data()) + 446;
  e[4] = type;
  const uint64_t sectors = content.size() / 512;
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<uint8_t>(kPartitionStart >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
  }
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  std::string disk_bytes = mbr + std::string(kPartitionStart * 512 - 512, '\0') + content;
  testsupport::WriteFileBytes(disk, disk_bytes);
}

DocumentPtr OpenDisk(RecordingServices& services, const fs::path& disk) {
  // The order the program registers them in: FAT and NTFS decline the volume first.
  RegisterFatFileSystem();
  RegisterNtfsReader();
  RegisterExt2Reader();
  services.QueueAnswer(0);  // the partition dialog picks the first partition
  const FileHandle file = OpenFileRead(platform::Utf8ToUtf16(disk.string()));
  if (file == kNoFile) return nullptr;
  int code = 0;
  ImageDocument* doc = OpenPartition(platform::Utf8ToUtf16(disk.string()), file, &code);
  if (doc == nullptr) CloseHandleSafe(file);
  return DocumentPtr(doc);
}

// A bare file-system image as a document at partition start 0.
DocumentPtr OpenPlain(const fs::path& image, int* opened) {
  RegisterExt2Reader();  // so that freeing the document frees the volume
  ImageDocument* doc = AllocImageDocument();
  doc->imageFile = OpenFileRead(platform::Utf8ToUtf16(image.string()));
  doc->imagePath = platform::Utf8ToUtf16(image.string());
  doc->fileSize = GetFileSize64(doc->imageFile);
  CreateRootFolder(doc);
  doc->ownsTree = 1;
  *opened = OpenExt2Volume(doc);
  doc->entryReader = ReadExt2Entry;  // as the partition opener does
  return DocumentPtr(doc);
}

// Extracts every entry below `folder` into `target`; the number of failed extractions.
// Names holding "/" and entries larger than `sizeLimit` (damaged images) are passed over.
int ExtractTree(ImageDocument* doc, const TreeFolder* folder, const fs::path& target, uint64_t sizeLimit = UINT64_MAX) {
  int failures = 0;
  for (const TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
    const std::string name = platform::Utf16ToUtf8(e->name);
    if (name.find('/') != std::string::npos || e->size > sizeLimit) continue;
    const fs::path path = target / name;
    if (e->IsDirectory()) {
      fs::create_directories(path);
      failures += ExtractTree(doc, e->folder, path, sizeLimit);
      continue;
    }
    const FileHandle out = CreateOrTruncateFile(platform::Utf8ToUtf16(path.string()));
    if (testsupport::WriteEntryToFile(doc, e, out) != 1) ++failures;
    CloseHandleSafe(out);
  }
  return failures;
}

// The entry at a "/"-separated path below the root, or null.
const TreeEntry* Find(ImageDocument* doc, std::u16string_view path) {
  const TreeFolder* folder = doc->rootFolder;
  const TreeEntry* found = nullptr;
  while (!path.empty() && folder != nullptr) {
    const size_t slash = path.find(u'/');
    const std::u16string_view name = path.substr(0, slash);
    found = nullptr;
    for (const TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (e->name == name) found = e;
    }
    if (found == nullptr || slash == std::u16string_view::npos) break;
    folder = found->folder;
    path.remove_prefix(slash + 1);
  }
  return found;
}

struct Variant {
  const char* type;
  int blockSize;
};

class Ext2ImageTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (!testsupport::ToolAvailable("mke2fs") || !testsupport::ToolAvailable("e2fsck")) {
      GTEST_SKIP() << "e2fsprogs not installed";
    }
    src_ = dir_.path() / "src";
    MakeSource(src_);
    fsImage_ = dir_.path() / "fs.img";
    const auto made = RunTool({"mke2fs", "-q", "-F", "-t", GetParam().type, "-b", std::to_string(GetParam().blockSize),
                               "-d", src_.string(), fsImage_.string(), "8M"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    disk_ = dir_.path() / "disk.img";
    MakeDisk(fsImage_, disk_);
  }

  testsupport::TempDir dir_;
  fs::path src_;
  fs::path fsImage_;
  fs::path disk_;
};

TEST_P(Ext2ImageTest, ExtractsDiffEqualToSourceFromPartition) {
  const auto fsck = RunTool({"e2fsck", "-fn", fsImage_.string()});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;

  RecordingServices services;
  DocumentPtr doc = OpenDisk(services, disk_);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->ext2Volume, nullptr);
  EXPECT_EQ(doc->ext2Volume->startSector, kPartitionStart);
  EXPECT_EQ(doc->kind, DOC_KIND_PARTITION);
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"/");
  const TreeEntry* huge = Find(doc.get(), u"huge.bin");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->size, kHugeSize);

  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  EXPECT_EQ(ExtractTree(doc.get(), doc->rootFolder, out), 0);
  fs::create_directories(out / "lost+found");  // mke2fs adds it; the source has none
  fs::create_directories(src_ / "lost+found");
  const auto diff = RunTool({"diff", "-r", "-x", "links", src_.string(), out.string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.output << diff.errors;

  for (const auto& link : fs::directory_iterator(src_ / "links")) {
    const std::string target = fs::read_symlink(link.path()).string();
    EXPECT_EQ(testsupport::ReadFileBytes(out / "links" / link.path().filename()), target) << link.path();
    const TreeEntry* entry = Find(doc.get(), u"links/" + platform::Utf8ToUtf16(link.path().filename().string()));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->readerValue, kExt2EntrySymlink);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Ext2ImageTest,
                         ::testing::Values(Variant{"ext2", 1024}, Variant{"ext2", 4096}, Variant{"ext3", 1024},
                                           Variant{"ext3", 4096}),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           return std::string(info.param.type) + "_" + std::to_string(info.param.blockSize);
                         });

// A directory hard-linked below itself (debugfs `ln`) would make the walk endless; an inode that
// uses extents on an ext2 file system is refused rather than read through a block map.
TEST(Ext2Reader, DirectoryLoopIsCutAndExtentInodeRefused) {
  if (!testsupport::ToolAvailable("mke2fs") || !testsupport::ToolAvailable("debugfs")) GTEST_SKIP();
  testsupport::TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src / "dir" / "sub");
  testsupport::WriteFileBytes(src / "dir" / "sub" / "deep.txt", "deep");
  testsupport::WriteFileBytes(src / "readme.txt", "read me");
  const fs::path image = dir.path() / "fs.img";
  ASSERT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", src.string(), image.string(), "1M"}).exitCode, 0);
  ASSERT_EQ(RunTool({"debugfs", "-w", "-R", "ln dir dir/sub/loop", image.string()}).exitCode, 0);
  ASSERT_NE(RunTool({"debugfs", "-R", "ls dir/sub", image.string()}).output.find("loop"), std::string::npos);
  ASSERT_EQ(RunTool({"debugfs", "-w", "-R", "set_inode_field readme.txt flags 0x80000", image.string()}).exitCode, 0);
  RecordingServices services;
  int opened = 0;
  DocumentPtr doc = OpenPlain(image, &opened);
  ASSERT_EQ(opened, 1);
  EXPECT_NE(Find(doc.get(), u"dir/sub/deep.txt"), nullptr);
  EXPECT_EQ(Find(doc.get(), u"dir/sub/loop"), nullptr);
  const TreeEntry* readme = Find(doc.get(), u"readme.txt");
  ASSERT_NE(readme, nullptr);
  const fs::path out = dir.path() / "x.bin";
  const FileHandle file = CreateOrTruncateFile(platform::Utf8ToUtf16(out.string()));
  g_lastErrorCode = 0;
  // The file alone cannot be read: the extraction names it and goes on with the others.
  EXPECT_EQ(testsupport::WriteEntryToFile(doc.get(), readme, file), kExtractEntryUnreadable);
  EXPECT_FALSE(UnreadableEntryReason().empty());
  CloseHandleSafe(file);

  // A full disk is a failed write, not a short file reported as done.
  const FileHandle full = platform::OpenFile(u"/dev/full", platform::OpenMode::kReadWrite);
  if (full != kNoFile) {
    g_lastErrorCode = 0;
    EXPECT_EQ(testsupport::WriteEntryToFile(doc.get(), Find(doc.get(), u"dir/sub/deep.txt"), full), -1);
    EXPECT_EQ(g_lastErrorCode.load(), ERR_WRITE_FAILED);
    CloseHandleSafe(full);
  }
}

// Revision 0 file systems have no inode-size field and no file types in directory entries.
TEST(Ext2Reader, ReadsRevisionZero) {
  if (!testsupport::ToolAvailable("mke2fs")) GTEST_SKIP();
  testsupport::TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src / "d");
  testsupport::WriteFileBytes(src / "d" / "f.txt", "revision zero");
  const fs::path image = dir.path() / "fs.img";
  ASSERT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-r", "0", "-d", src.string(), image.string(), "1M"}).exitCode,
            0);
  RecordingServices services;
  int opened = 0;
  DocumentPtr doc = OpenPlain(image, &opened);
  ASSERT_EQ(opened, 1);
  const TreeEntry* d = Find(doc.get(), u"d");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->IsDirectory());
  const TreeEntry* f = Find(doc.get(), u"d/f.txt");
  ASSERT_NE(f, nullptr);
  const fs::path out = dir.path() / "f.out";
  const FileHandle file = CreateOrTruncateFile(platform::Utf8ToUtf16(out.string()));
  EXPECT_EQ(testsupport::WriteEntryToFile(doc.get(), f, file), 1);
  CloseHandleSafe(file);
  EXPECT_EQ(testsupport::ReadFileBytes(out), "revision zero");
}

TEST(Ext2Reader, Ext4IsRefusedWithAMessage) {
  if (!testsupport::ToolAvailable("mke2fs")) GTEST_SKIP();
  testsupport::TempDir dir;
  const fs::path image = dir.path() / "ext4.img";
  ASSERT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext4", image.string(), "8M"}).exitCode, 0);
  RecordingServices services;
  int opened = 0;
  DocumentPtr doc = OpenPlain(image, &opened);
  EXPECT_EQ(opened, -1);  // refused, and said so: no other reader is to try it
  EXPECT_EQ(doc->ext2Volume, nullptr);
  bool told = false;
  for (const std::string& call : services.Calls()) told |= call.find("extents") != std::string::npos;
  EXPECT_TRUE(told) << "no message names the extents feature";
}

// Inside an LVM partition the file system starts after the volume manager's own header.
TEST(Ext2Reader, FindsTheFileSystemInsideAnLvmPartition) {
  if (!testsupport::ToolAvailable("mke2fs")) GTEST_SKIP();
  testsupport::TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src);
  testsupport::WriteFileBytes(src / "inside.txt", "inside lvm");
  const fs::path image = dir.path() / "fs.img";
  ASSERT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", src.string(), image.string(), "1M"}).exitCode, 0);
  const fs::path disk = dir.path() / "disk.img";
  MakeDisk(image, disk, 0x8E, 384);
  RecordingServices services;
  DocumentPtr doc = OpenDisk(services, disk);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->ext2Volume, nullptr);
  EXPECT_EQ(doc->ext2Volume->startSector, kPartitionStart + 384);
  const TreeEntry* inside = Find(doc.get(), u"inside.txt");
  ASSERT_NE(inside, nullptr);
  const fs::path out = dir.path() / "inside.out";
  const FileHandle file = CreateOrTruncateFile(platform::Utf8ToUtf16(out.string()));
  EXPECT_EQ(testsupport::WriteEntryToFile(doc.get(), inside, file), 1);
  CloseHandleSafe(file);
  EXPECT_EQ(testsupport::ReadFileBytes(out), "inside lvm");
}

TEST(Ext2Reader, FeatureTextNamesWhatIsMissing) {
  EXPECT_EQ(DescribeUnsupportedExt2Features(0x0002 | 0x0004 | 0x0010), u"");
  const std::u16string text = DescribeUnsupportedExt2Features(0x0040 | 0x0080 | 0x40000000);
  EXPECT_NE(text.find(u"extents"), std::u16string::npos);
  EXPECT_NE(text.find(u"64-bit block numbers"), std::u16string::npos);
  EXPECT_NE(text.find(u"unknown features"), std::u16string::npos);
}

// Random damage to the superblock, descriptors, inode tables and directories must end in a clean
// refusal or a tree whose extraction fails cleanly, never a crash or a hang.
TEST(Ext2Reader, CorruptedImagesDoNotCrash) {
  if (!testsupport::ToolAvailable("mke2fs")) GTEST_SKIP();
  testsupport::TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src / "a" / "b");
  testsupport::WriteFileBytes(src / "a" / "b" / "f.txt", testsupport::MakeFileContents("f", 30000));
  testsupport::WriteFileBytes(src / "g.txt", "g");
  const fs::path image = dir.path() / "fs.img";
  ASSERT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-N", "64", "-d", src.string(), image.string(),
                     "1M"})
                .exitCode,
            0);
  const std::string original = testsupport::ReadFileBytes(image);
  uint32_t seed = 777;
  for (int round = 0; round < 24; ++round) {
    std::string bytes = original;
    for (int i = 0; i < 40; ++i) {
      seed = seed * 1103515245 + 12345;
      const size_t at = 1024 + (seed >> 8) % (40 * 1024);
      bytes[at] = static_cast<char>(seed >> 3);
    }
    const fs::path bad = dir.path() / "bad.img";
    testsupport::WriteFileBytes(bad, bytes);
    RecordingServices services;
    int opened = 0;
    DocumentPtr doc = OpenPlain(bad, &opened);
    if (opened == 1) {
      const fs::path out = dir.path() / ("out" + std::to_string(round));
      fs::create_directories(out);
      ExtractTree(doc.get(), doc->rootFolder, out, 1u << 20);
    }
  }
}

}  // namespace
