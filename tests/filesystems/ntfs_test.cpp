// The NTFS reader against volumes made by mkntfs and filled by ntfscp (and, where FUSE works, by
// ntfs-3g for folders, a sparse file and an LZNT1-compressed file). The tree must equal
// `ntfsls -R`, every file's bytes must equal `ntfscat`, and a named stream never joins a file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/partitions.h"
#include "filesystems/fat/fat_filesystem.h"
#include "filesystems/ntfs/ntfs_reader.h"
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

// The handle is closed here only when OpenPartition gives no document. On success it stays open,
// because entries are read from the image later through the document.
DocumentPtr OpenDisk(const fs::path& image) {
  // The order the program registers them in: FAT declines the volume first.
  RegisterFatFileSystem();
  RegisterNtfsReader();
  const FileHandle file = OpenFileRead(platform::Utf8ToUtf16(image.string()));
  if (file == kNoFile) return nullptr;
  int code = 0;
  ImageDocument* doc = OpenPartition(platform::Utf8ToUtf16(image.string()), file, &code);
  if (doc == nullptr) CloseHandleSafe(file);
  return DocumentPtr(doc);
}

// "/a/b" paths of every entry, folders with a trailing "/".
void CollectPaths(const TreeFolder* folder, const std::string& prefix, std::map<std::string, const TreeEntry*>* out) {
  // The recursion gets the path without the trailing "/" that the map key carries, so "/dir" leads
  // to "/dir/sub/" and not "/dir//sub/". Callers start with an empty prefix. A directory entry
  // must have a folder, and the tree must have no loops, as nothing here limits the depth.
  for (const TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
    const std::string path = prefix + "/" + platform::Utf16ToUtf8(e->name);
    if (e->IsDirectory()) {
      (*out)[path + "/"] = e;
      CollectPaths(e->folder, path, out);
    } else {
      (*out)[path] = e;
    }
  }
}

// The paths `ntfsls -R` lists, in the same form (dot entries left out).
std::set<std::string> NtfslsPaths(const fs::path& image) {
  // The exit code is not looked at: a listing that fails gives few or no paths, which the callers'
  // comparisons then report.
  const auto result = RunTool({"ntfsls", "-R", "-F", image.string()});
  std::set<std::string> paths;
  std::istringstream in(result.output);
  std::string line;
  std::string dir;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.front() == '/' && line.back() == ':') {
      // A heading names the folder of the lines that follow. "/dir/sub/:" loses its colon and its
      // trailing slash and becomes "/dir/sub"; the root's "/:" becomes the empty string, so that
      // "small.txt" below it is stored as "/small.txt".
      dir = line.substr(0, line.size() - 1);
      while (!dir.empty() && dir.back() == '/') dir.pop_back();
      continue;
    }
    if (line == "./" || line == "../" || line == "." || line == "..") continue;
    // With -F the tool marks folders with a trailing "/", which is the form CollectPaths gives its
    // folder keys.
    paths.insert(dir + "/" + line);
  }
  return paths;
}

// Gives back what actually landed in the scratch file, while *result gets the writer's own
// verdict; callers check both. The file is truncated on each call, so one scratch path can serve
// many entries.
std::string Extract(ImageDocument* doc, const TreeEntry* entry, const fs::path& scratch, int* result) {
  const FileHandle out = CreateOrTruncateFile(platform::Utf8ToUtf16(scratch.string()));
  *result = testsupport::WriteEntryToFile(doc, entry, out);
  // Closed before the file is read back through its path.
  CloseHandleSafe(out);
  return testsupport::ReadFileBytes(scratch);
}

// Returns 0 when the tool's output has no such line, which ends the caller's fill loop at once
// because 0 is below its floor of 80.
long FreeClusters(const fs::path& image) {
  const auto info = RunTool({"ntfsinfo", "-m", image.string()});
  std::smatch m;
  if (!std::regex_search(info.output, m, std::regex("Free Clusters: (\\d+)"))) return 0;
  return std::stol(m[1]);
}

// Returns true only if the mount and the whole script succeeded. Missing tools or a refused mount
// give false, and the suite goes on without this content.
bool TryFuseContent(const fs::path& image, const fs::path& mount) {
  if (!testsupport::ToolAvailable("ntfs-3g") || !testsupport::ToolAvailable("fusermount")) return false;
  fs::create_directories(mount);
  if (RunTool({"ntfs-3g", image.string(), mount.string()}).exitCode != 0) return false;
  // The attribute is set on "packed" before text.txt is created, because new files take
  // compression from their folder. The sparse file ends at 900000 + 3 bytes, the size a later test
  // expects. In lead.bin the data covers 8192 bytes and the tail sits at 70000, past the first 64
  // KiB, so a hole separates them.
  const std::string script = R"(
import os, sys
m = sys.argv[1]
os.makedirs(os.path.join(m, 'dir', 'sub'))
os.makedirs(os.path.join(m, 'packed'))
os.setxattr(os.path.join(m, 'packed'), 'system.ntfs_attrib_be', (0x810).to_bytes(4, 'big'))
with open(os.path.join(m, 'packed', 'text.txt'), 'w') as f:
    f.write(''.join('line %d of a compressible text\n' % (i % 97) for i in range(4000)))
with open(os.path.join(m, 'dir', 'sparse.bin'), 'wb') as f:
    f.seek(300000); f.write(b'middle'); f.seek(900000); f.write(b'end')
# Data, then holes to the end of its compression unit: ntfs-3g gives sparse files a unit, yet
# their clusters are stored as they are.
with open(os.path.join(m, 'dir', 'lead.bin'), 'wb') as f:
    f.write(b'lead' * 2048); f.seek(70000); f.write(b'tail')
with open(os.path.join(m, 'dir', 'sub', 'deep.txt'), 'w') as f:
    f.write('deep')
)";
  const bool ok = RunTool({"python3", "-c", script, mount.string()}).exitCode == 0;
  // Unmounted whether or not the script succeeded, as the later ntfscp calls write to the image
  // directly and must not meet a mounted volume.
  RunTool({"fusermount", "-u", mount.string()});
  return ok;
}

// One image is built for the whole suite, since filling it takes many tool runs. The tests treat
// image_ as read-only; those that need other bytes write an altered copy under another name in
// dir_.
class NtfsVolumeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    image_ = dir_->path() / "ntfs.img";
    if (!testsupport::ToolAvailable("mkntfs") || !testsupport::ToolAvailable("ntfscp")) return;
    { std::ofstream(image_).close(); }
    // The file must exist before it can be resized. 8u << 20 is 8 MiB, which makes 2048 clusters
    // of 4096 bytes.
    fs::resize_file(image_, 8u << 20);
    if (RunTool({"mkntfs", "-F", "-f", "-q", "-L", "Velmo Disk", image_.string()}).exitCode != 0) return;
    // Comes before the fill below, while the volume still has room. Failure is not fatal: fuse_
    // stays false and the checks that need this content are left out.
    fuse_ = TryFuseContent(image_, dir_->path() / "mnt");

    const fs::path src = dir_->path() / "src";
    fs::create_directories(src);
    testsupport::WriteFileBytes(src / "small", "hello ntfs\n");
    testsupport::WriteFileBytes(src / "zone", "[ZoneTransfer]\r\nZoneId=3\r\n");
    testsupport::WriteFileBytes(src / "big", testsupport::MakeFileContents("big", 100000));
    testsupport::WriteFileBytes(src / "each", testsupport::MakeFileContents("each", 3000));
    RunTool({"ntfscp", image_.string(), (src / "small").string(), "small.txt"});
    // Adds a named stream to the small.txt copied just before, so the order of these two calls
    // matters.
    RunTool({"ntfscp", "-N", "Zone.Identifier", image_.string(), (src / "zone").string(), "small.txt"});
    RunTool({"ntfscp", image_.string(), (src / "big").string(), "big.bin"});

    // Fill the volume up to its MFT zone, so that the MFT must grow into scattered clusters.
    for (int piece = 0; piece < 64; ++piece) {
      const long free = FreeClusters(image_);
      if (free <= 80) break;
      // Takes at most 128 clusters at a time and aims to leave 80. With 300 free, the first piece
      // is 128 clusters; with 172 then left, the next is 92, and at 80 the loop ends. The actual
      // count is asked for again each time, because the file's own metadata can take space too.
      const long clusters = std::min(free - 80, 128L);
      const fs::path filler = src / "filler";
      testsupport::WriteFileBytes(filler, std::string(static_cast<size_t>(clusters) * 4096, 'f'));
      if (RunTool({"ntfscp", image_.string(), filler.string(), "filler" + std::to_string(piece) + ".bin"}).exitCode != 0) {
        break;
      }
    }
    // Each copy needs an MFT record of its own, which is what makes the MFT grow. The volume is
    // nearly full by now, so a failing copy is an accepted end of the loop and not a setup error.
    for (int i = 0; i < 200; ++i) {
      if (RunTool({"ntfscp", image_.string(), (src / "each").string(), "file" + std::to_string(i) + ".dat"})
              .exitCode != 0) {
        break;
      }
    }
    // Set only at the very end. An early return above leaves it false, and SetUp then skips each
    // test instead of letting it fail on a half-made image.
    ready_ = true;
  }
  static void TearDownTestSuite() {
    // Runs after an early return from the setup as well, since dir_ is allocated before the first
    // check.
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "mkntfs/ntfscp (ntfs-3g) not available";
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline fs::path image_;
  static inline bool ready_ = false;
  static inline bool fuse_ = false;
};

TEST_F(NtfsVolumeTest, TreeEqualsNtfslsAndDataEqualsNtfscat) {
  RecordingServices services;
  DocumentPtr doc = OpenDisk(image_);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->ntfsVolume, nullptr);
  EXPECT_EQ(doc->kind, DOC_KIND_PARTITION);
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"Velmo Disk");

  std::map<std::string, const TreeEntry*> ours;
  CollectPaths(doc->rootFolder, "", &ours);
  std::set<std::string> ourPaths;
  for (const auto& [path, entry] : ours) ourPaths.insert(path);
  const std::set<std::string> theirs = NtfslsPaths(image_);
  // Both directions are checked with EXPECT, so one run names every path that differs and the side
  // that has it.
  for (const std::string& p : ourPaths) EXPECT_TRUE(theirs.count(p)) << "only we list " << p;
  for (const std::string& p : theirs) EXPECT_TRUE(ourPaths.count(p)) << "only ntfsls lists " << p;
  // Two short listings could agree and prove little, so the fixture must have a fair number of
  // entries.
  EXPECT_GT(ourPaths.size(), 40u);
  // The comparison above would also hold if both listings missed the mounted content, so two of
  // its paths are asked for by name.
  if (fuse_) {
    EXPECT_TRUE(ours.count("/dir/sub/deep.txt"));
    EXPECT_TRUE(ours.count("/packed/text.txt"));
  }

  const fs::path scratch = dir_->path() / "out.bin";
  for (const auto& [path, entry] : ours) {
    if (entry->IsDirectory()) continue;
    int result = 0;
    const std::string data = Extract(doc.get(), entry, scratch, &result);
    ASSERT_EQ(result, 1) << path;
    const auto cat = RunTool({"ntfscat", image_.string(), path});
    ASSERT_EQ(cat.exitCode, 0) << path;
    EXPECT_EQ(data.size(), entry->size) << path;
    // EXPECT_TRUE on the comparison keeps the binary contents out of the failure message; the two
    // sizes are printed instead.
    EXPECT_TRUE(data == cat.output) << path << ": " << data.size() << " bytes, ntfscat " << cat.output.size();
  }
}

TEST_F(NtfsVolumeTest, NamedStreamIsNotFileContent) {
  RecordingServices services;
  DocumentPtr doc = OpenDisk(image_);
  ASSERT_NE(doc, nullptr);
  std::map<std::string, const TreeEntry*> ours;
  CollectPaths(doc->rootFolder, "", &ours);
  ASSERT_TRUE(ours.count("/small.txt"));
  bool hasNamedStream = false;
  // For an NTFS entry, lba holds the number of its MFT record, which is how the record is found
  // again here.
  for (const NtfsAttribute& a : ListNtfsAttributes(NtfsRecordAt(doc->ntfsVolume, ours["/small.txt"]->lba))) {
    hasNamedStream |= a.type == kNtfsAttrData && a.name == u"Zone.Identifier";
  }
  // Without the named stream in the record, the content check below would pass and prove nothing.
  ASSERT_TRUE(hasNamedStream) << "the fixture holds no named stream";
  int result = 0;
  EXPECT_EQ(Extract(doc.get(), ours["/small.txt"], dir_->path() / "s.bin", &result), "hello ntfs\n");
  EXPECT_EQ(result, 1);
  // The unnamed stream has 11 bytes and the named one 26, so a reader that joined them would
  // report 37.
  EXPECT_EQ(ours["/small.txt"]->size, 11u);
}

TEST_F(NtfsVolumeTest, OpensInsideAnMbrPartition) {
  const std::string volume = testsupport::ReadFileBytes(image_);
  std::string mbr(512, '\0');
  // The first of the four partition entries starts at byte 446. Within it, byte 4 is the type
  // (0x07 for NTFS), bytes 8 to 11 the first sector and bytes 12 to 15 the sector count.
  uint8_t* e = reinterpret_cast<uint8_t*>(mbr.data()) + 446;
  e[4] = 0x07;
  const uint32_t start = 2048;
  const uint32_t sectors = static_cast<uint32_t>(volume.size() / 512);
  // Both numbers are stored little-endian: 2048 becomes 00 08 00 00, and the 16384 sectors of an 8
  // MiB volume become 00 40 00 00.
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<uint8_t>(start >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
  }
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  const fs::path disk = dir_->path() / "disk.img";
  // The padding makes up for the 512 bytes the MBR already takes: 512 + (2048 * 512 - 512) =
  // 1048576, so the volume begins exactly at sector 2048.
  testsupport::WriteFileBytes(disk, mbr + std::string(start * 512 - 512, '\0') + volume);

  RecordingServices services;
  // Queued before the open, because the question comes up while OpenDisk runs.
  services.QueueAnswer(0);  // the partition dialog picks the first partition
  DocumentPtr doc = OpenDisk(disk);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->ntfsVolume, nullptr);
  EXPECT_EQ(doc->ntfsVolume->partitionOffset, uint64_t{start} * 512);
  std::map<std::string, const TreeEntry*> ours;
  CollectPaths(doc->rootFolder, "", &ours);
  // The expected listing comes from the bare volume, whose bytes are the same as those of the
  // partition.
  EXPECT_EQ(ours.size(), NtfslsPaths(image_).size());
  ASSERT_TRUE(ours.count("/big.bin"));
  int result = 0;
  // At 100000 bytes, big.bin is too large to live inside its MFT record, so reading it shows that
  // the partition offset is added to data clusters as well.
  EXPECT_EQ(Extract(doc.get(), ours["/big.bin"], dir_->path() / "b.bin", &result),
            testsupport::MakeFileContents("big", 100000));
  EXPECT_EQ(result, 1);
}

TEST_F(NtfsVolumeTest, FragmentedMftLoadsWhole) {
  RecordingServices services;
  DocumentPtr doc = OpenDisk(image_);
  ASSERT_NE(doc, nullptr);
  NtfsVolume* volume = doc->ntfsVolume;
  // Record 0 describes the MFT itself. The lambda serves records from those the volume has already
  // loaded.
  const auto mft = ResolveNtfsDataStream(volume, 0, [volume](uint64_t n) { return NtfsRecordAt(volume, n); });
  ASSERT_TRUE(mft.has_value());
  // With a single run, the size check below could not tell a reader that follows the whole runlist
  // from one that stops after the first run.
  EXPECT_GT(mft->runs.size(), 1u) << "the fixture did not fragment the MFT";
  EXPECT_EQ(volume->mftRecords.size(), mft->dataSize);
}

TEST_F(NtfsVolumeTest, SparseAndCompressedFilesExpand) {
  if (!fuse_) GTEST_SKIP() << "ntfs-3g could not mount the image (no FUSE)";
  RecordingServices services;
  DocumentPtr doc = OpenDisk(image_);
  ASSERT_NE(doc, nullptr);
  std::map<std::string, const TreeEntry*> ours;
  CollectPaths(doc->rootFolder, "", &ours);
  ASSERT_TRUE(ours.count("/dir/sparse.bin") && ours.count("/packed/text.txt"));
  int result = 0;
  const std::string sparse = Extract(doc.get(), ours["/dir/sparse.bin"], dir_->path() / "sp.bin", &result);
  // The last write was 3 bytes at 900000, so the holes must count towards the size and come out as
  // zeros.
  ASSERT_EQ(sparse.size(), 900003u);
  EXPECT_EQ(sparse.substr(300000, 6), "middle");
  EXPECT_EQ(sparse.substr(0, 300000), std::string(300000, '\0'));
  EXPECT_EQ(ours["/packed/text.txt"]->readerValue, 1);
  const NtfsVolume* volume = doc->ntfsVolume;
  const auto stream = ResolveNtfsDataStream(doc->ntfsVolume, ours["/packed/text.txt"]->lba,
                                            [volume](uint64_t n) { return NtfsRecordAt(volume, n); });
  ASSERT_TRUE(stream.has_value());
  // A sparse file can have a compression unit too, so the unit alone does not prove compression
  // and the flag is checked as well.
  EXPECT_NE(stream->compressionUnit, 0);
  EXPECT_TRUE(stream->compressed);
}

TEST_F(NtfsVolumeTest, FullDiskIsAWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP();
  RecordingServices services;
  DocumentPtr doc = OpenDisk(image_);
  ASSERT_NE(doc, nullptr);
  std::map<std::string, const TreeEntry*> ours;
  CollectPaths(doc->rootFolder, "", &ours);
  // Each write to /dev/full fails with "no space left", which gives a full disk without filling
  // one.
  const FileHandle full = platform::OpenFile(u"/dev/full", platform::OpenMode::kReadWrite);
  ASSERT_NE(full, kNoFile);
  // Cleared first, so that the code checked below can only come from this write.
  g_lastErrorCode = 0;
  EXPECT_EQ(testsupport::WriteEntryToFile(doc.get(), ours["/big.bin"], full), -1);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_WRITE_FAILED);
  CloseHandleSafe(full);
}

TEST_F(NtfsVolumeTest, DamagedVolumesAreRefusedCleanly) {
  RecordingServices services;
  const std::string original = testsupport::ReadFileBytes(image_);
  struct Case {
    const char* what;
    size_t offset;
    std::string bytes;
  };
  // The offsets are boot sector fields. At 64, 0x9c is -100 as a signed byte, and NTFS takes a
  // negative value there as a power of two, here 2^100 bytes. At 48, eight bytes of 0x7f form a
  // cluster number so large that multiplying it by 4096 overflows 64 bits.
  const Case cases[] = {
      {"no NTFS signature", 3, "XXXX"},
      {"cluster size 0", 13, std::string(1, '\0')},
      {"record size 2^-100", 64, std::string(1, '\x9c')},
      {"MFT beyond the volume", 48, std::string(8, '\x7f')},
  };
  for (const Case& c : cases) {
    std::string bytes = original;
    // The replacement is as long as the bytes it replaces, so nothing after it moves and the
    // damage stays within one field.
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    const fs::path bad = dir_->path() / "bad.img";
    testsupport::WriteFileBytes(bad, bytes);
    DocumentPtr doc = OpenDisk(bad);
    // A null document and a document without an NTFS volume both count as a refusal.
    if (doc != nullptr) {
      EXPECT_EQ(doc->ntfsVolume, nullptr) << c.what;
    }
  }
}

// Corrupting bytes all over the MFT must never crash the reader or make it loop.
TEST_F(NtfsVolumeTest, CorruptedMftRecordsDoNotCrash) {
  RecordingServices services;
  DocumentPtr clean = OpenDisk(image_);
  // The unaltered image must open first, so that a refusal in the rounds below is due to the
  // changed bytes.
  ASSERT_NE(clean, nullptr);
  ASSERT_NE(clean->ntfsVolume, nullptr);
  const uint64_t mftOffset = 4 * 4096;  // mkntfs puts the MFT at cluster 4 of a small volume
  const std::string original = testsupport::ReadFileBytes(image_);
  uint32_t seed = 12345;
  for (int round = 0; round < 5; ++round) {
    // Each round starts from the unaltered bytes while the seed runs on, so rounds differ from
    // each other but a failure can be repeated.
    std::string bytes = original;
    for (int i = 0; i < 200; ++i) {
      seed = seed * 1103515245 + 12345;
      // The positions fall in 16384 to 81919, the first 64 KiB of the MFT. The multiplication
      // above wraps at 32 bits, which is well defined for an unsigned type.
      const size_t at = mftOffset + (seed >> 8) % (64 * 1024);
      bytes[at] = static_cast<char>(seed >> 3);
    }
    const fs::path bad = dir_->path() / "fuzz.img";
    testsupport::WriteFileBytes(bad, bytes);
    DocumentPtr doc = OpenDisk(bad);
    if (doc == nullptr || doc->ntfsVolume == nullptr) continue;
    std::map<std::string, const TreeEntry*> ours;
    CollectPaths(doc->rootFolder, "", &ours);
    for (const auto& [path, entry] : ours) {
      if (entry->IsDirectory() || entry->size > (1u << 20)) continue;  // a sparse giant is valid NTFS
      int result = 0;
      Extract(doc.get(), entry, dir_->path() / "f.bin", &result);
      // A damaged file may come out or be reported as an error; any other result fails.
      EXPECT_TRUE(result == 1 || result == -1);
    }
  }
}

TEST(Lznt1, DecodesLiteralsReferencesAndStoredChunks) {
  // "abcabcabcabc" as 3 literals and one reference of length 9 at displacement 3: flag byte
  // 0b1000 (fourth token a reference); at position 3 the split is 12 bits of length.
  const uint8_t compressed[] = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
  // Prefilled with 0xEE, so the zero found at out[12] must have been written by the decoder.
  std::vector<uint8_t> out(4096, 0xEE);
  // The header 0xB005 has 5 in its low 12 bits, and 5 + 3 = 8 is the whole chunk with its header.
  // The token 0x2006 splits into 2 + 1 = 3 for the displacement and 6 + 3 = 9 for the length,
  // longer than the displacement, so the copy must go byte by byte and reread what it has just
  // written.
  ASSERT_EQ(DecompressLznt1(compressed, out), 4096);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 12), "abcabcabcabc");
  EXPECT_EQ(out[12], 0);  // a short chunk is completed with zeros

  std::vector<uint8_t> stored(2 + 4096, 'x');
  stored[0] = 0xFF;
  // The header is 0x3FFF: 0xFFF + 3 = 4098 bytes, which is the 2-byte header and 4096 bytes of
  // data.
  stored[1] = 0x3F;  // size - 3 = 0xFFF - ... : 4096 bytes stored, bit 15 clear
  std::vector<uint8_t> out2(4096);
  EXPECT_EQ(DecompressLznt1(stored, out2), 4096);
  EXPECT_EQ(out2[4095], 'x');
}

TEST(Lznt1, MalformedChunksAreErrors) {
  std::vector<uint8_t> out(4096);
  const uint8_t before[] = {0x02, 0xB0, 0x01, 0x00, 0x10};   // reference at position 0
  EXPECT_EQ(DecompressLznt1(before, out), -2);
  // The token 0xF000 asks for displacement 15 + 1 = 16 when one byte has been written.
  const uint8_t farBack[] = {0x03, 0xB0, 0x02, 'a', 0x00, 0xF0};  // displacement beyond the start
  EXPECT_EQ(DecompressLznt1(farBack, out), -2);
  // The header 0xB010 announces 16 + 3 = 19 bytes, and 4 are there.
  const uint8_t cut[] = {0x10, 0xB0, 0x00, 'a'};              // chunk longer than the input
  EXPECT_EQ(DecompressLznt1(cut, out), -2);
  std::vector<uint8_t> small(100);
  const uint8_t ok[] = {0x02, 0xB0, 0x00, 'a', 'b'};
  // The input is well formed here, so the result is -1 for too little room and not the -2 of
  // malformed data.
  EXPECT_EQ(DecompressLznt1(ok, small), -1);                  // no room for a chunk
  // The header 0x3002 gives 5 bytes in all; a stored chunk that does not hold the full 4096 bytes
  // is refused.
  const uint8_t storedShort[] = {0x02, 0x30, 'a', 'b', 'c'};  // stored chunk of 3 bytes
  EXPECT_EQ(DecompressLznt1(storedShort, out), -2);
}

TEST(NtfsRecords, FixupsCheckEverySectorEnd) {
  std::vector<uint8_t> record(1024, 0);
  std::memcpy(record.data(), "FILE", 4);
  record[4] = 48;  // update sequence at 48, 3 entries
  // Three entries are the sequence number and one saved tail for each of the two 512-byte sectors.
  record[6] = 3;
  record[48] = 0x11; record[49] = 0x22;   // sequence number
  record[50] = 'A'; record[51] = 'B';     // saved tail of sector 1
  record[52] = 'C'; record[53] = 'D';     // saved tail of sector 2
  record[510] = 0x11; record[511] = 0x22;
  record[1022] = 0x11; record[1023] = 0x22;
  // Copied before the fixups run, because they change the record in place and the second check
  // needs an unapplied one.
  std::vector<uint8_t> torn = record;
  torn[1023] = 0x23;
  EXPECT_TRUE(ApplyNtfsFixups(record));
  EXPECT_EQ(record[510], 'A');
  EXPECT_EQ(record[1023], 'D');
  EXPECT_FALSE(ApplyNtfsFixups(torn));
  // The first sector's tail is correct even in the torn record, so finding it untouched shows that
  // the tails are all verified before any is replaced.
  EXPECT_EQ(torn[510], 0x11);  // unchanged
  std::vector<uint8_t> badCount = torn;
  // 200 entries would mean 199 sectors, far more than the two in this record.
  badCount[6] = 200;
  EXPECT_FALSE(ApplyNtfsFixups(badCount));
}

TEST(NtfsRecords, RunlistsAreBounded) {
  NtfsAttribute a;
  a.nonResident = true;
  a.lowestVcn = 0;
  // VCNs 0 to 9 are 10 clusters, the most a runlist may describe in the cases below.
  a.highestVcn = 9;
  struct Case {
    std::vector<uint8_t> pairs;
    bool ok;
    size_t runs;
  };
  // In each header byte the low half is the size of the length field and the high half that of the
  // offset field. Offsets are signed and relative to the previous run: in the first case 16, then
  // 16 + 5 = 21, with 4 + 6 = 10 clusters. A header of 0x01 has no offset and so means a hole.
  // 0xF0 is -16 and 0xFC is -4.
  const Case cases[] = {
      {{0x21, 0x04, 0x10, 0x00, 0x11, 0x06, 0x05, 0x00}, true, 2},  // 4 at 16, 6 at 21
      {{0x01, 0x03, 0x11, 0x07, 0x01, 0x00}, true, 2},             // a hole then 7 at 1
      {{0x21, 0x0B, 0x10, 0x00}, false, 0},                         // 11 clusters > highest VCN
      {{0x11, 0x04, 0xF0, 0x00}, false, 0},                         // LCN below 0
      {{0x21, 0x04}, false, 0},                                     // offset cut off
      {{0x09, 0x01}, false, 0},                                     // 9-byte length field
      {{0x11, 0xFC, 0x10, 0x00}, false, 0},                         // negative length
  };
  for (const Case& c : cases) {
    a.mappingPairs = c.pairs;
    std::vector<NtfsRun> runs;
    EXPECT_EQ(DecodeNtfsRunlist(a, &runs), c.ok);
    // After a refusal only the return value is checked, not what may be left in runs.
    if (c.ok) {
      EXPECT_EQ(runs.size(), c.runs);
    }
  }
}

}  // namespace
