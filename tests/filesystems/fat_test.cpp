// FAT12/16/32 volumes made by mkfs.fat and filled by mtools: the tree must equal `mdir -/ -b`,
// file data must equal what `mcopy` extracts, and after edits the cached changes written out
// must give an image that fsck.fat accepts and mtools reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/byte_order.h"
#include "core/document_edit.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/partitions.h"
#include "core/temp_files.h"
#include "filesystems/fat/fat_directory.h"
#include "filesystems/fat/fat_filesystem.h"
#include "filesystems/fat/fat_names.h"
#include "filesystems/fat/fat_volume.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace {

using testsupport::MakeFileContents;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

bool HaveTools() {
  return testsupport::ToolAvailable("mkfs.fat") && testsupport::ToolAvailable("mcopy") &&
         testsupport::ToolAvailable("fsck.fat");
}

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

struct VolumeCase {
  const char* name;
  std::vector<std::string> mkfs;  // arguments before -C
  int sizeKiB;
};

// The shapes that catch reader faults: long names with blanks, lower/mixed case 8.3 names,
// nesting, an empty folder, a file over several clusters.
std::map<std::string, std::string> Populate(const TempDir& dir, const std::string& image) {
  std::map<std::string, std::string> files = {
      {"Docs/readme.txt", MakeFileContents("readme", 300)},
      {"Docs/Nested Folder Name/A long file name with spaces.dat", MakeFileContents("long", 70000)},
      {"Docs/Nested Folder Name/deep/UPPER.TXT", MakeFileContents("upper", 1)},
      {"big.bin", MakeFileContents("big", 300 * 1024 + 17)},
      {"mixedCase.Txt", MakeFileContents("mixed", 4096)},
      {"empty", ""},
  };
  RunOk({"mmd", "-i", image, "::/Docs", "::/Docs/Nested Folder Name", "::/Docs/Nested Folder Name/deep", "::/EMPTY DIR"});
  for (const auto& [path, bytes] : files) {
    const auto local = dir.path() / ("src_" + std::to_string(std::hash<std::string>{}(path)));
    WriteFileBytes(local, bytes);
    RunOk({"mcopy", "-i", image, local.string(), "::/" + path});
  }
  return files;
}

ImageDocument* OpenDisk(const std::string& path) {
  const FileHandle file = OpenFileRead(platform::Utf8ToUtf16(path));
  if (file == kNoFile) return nullptr;
  int code = 0;
  ImageDocument* doc = OpenPartition(platform::Utf8ToUtf16(path), file, &code);
  if (doc == nullptr) CloseHandleSafe(file);
  return doc;
}

void ListTree(TreeFolder* folder, const std::string& prefix, std::set<std::string>* out) {
  for (TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
    const std::string name = platform::Utf16ToUtf8(e->name);
    if (e->folder != nullptr) {
      out->insert(prefix + name + "/");
      ListTree(e->folder, prefix + name + "/", out);
    } else {
      out->insert(prefix + name);
    }
  }
}

std::set<std::string> MdirList(const std::string& image) {
  const auto r = RunTool({"mdir", "-i", image, "-/", "-b", "::"});
  std::set<std::string> out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("::/", 0) == 0) out.insert(line.substr(3));
  }
  return out;
}

TreeEntry* Find(ImageDocument* doc, const std::string& path) {
  TreeFolder* folder = doc->rootFolder;
  std::string rest = path;
  for (;;) {
    const size_t slash = rest.find('/');
    TreeEntry* e = FindEntryByName(folder, platform::Utf8ToUtf16(rest.substr(0, slash)));
    if (e == nullptr || slash == std::string::npos) return e;
    if (e->folder == nullptr) return nullptr;
    folder = e->folder;
    rest = rest.substr(slash + 1);
  }
}

std::string ReadWhole(ImageDocument* doc, TreeEntry* e) {
  std::string bytes(e->size, '\0');
  const uint32_t got = ReadFatFileBytes(doc, e, 0, reinterpret_cast<uint8_t*>(bytes.data()),
                                        static_cast<uint32_t>(e->size));
  bytes.resize(got);
  return bytes;
}

std::string Mcopy(const TempDir& dir, const std::string& image, const std::string& path) {
  const auto out = dir.path() / "mcopy_out";
  std::filesystem::remove(out);
  RunOk({"mcopy", "-n", "-i", image, "::/" + path, out.string()});
  return ReadAll(out.string());
}

// Writes every disk sector as the document reads it (cached changes included).
void WriteOut(ImageDocument* doc, const std::string& path) {
  const uint64_t sectors = DiskSizeBytes(doc) / 512;
  std::string bytes(sectors * 512, '\0');
  for (uint64_t s = 0; s < sectors; s += 1024) {
    const int n = static_cast<int>(std::min<uint64_t>(1024, sectors - s));
    ASSERT_EQ(ReadDiskSectors(doc, static_cast<int64_t>(s), reinterpret_cast<uint8_t*>(bytes.data()) + s * 512, n), n);
  }
  WriteFileBytes(path, bytes);
}

TreeEntry* AddFile(ImageDocument* doc, TreeFolder* folder, const std::string& name, const std::string& source) {
  TreeEntry* e = NewTreeNode();
  e->name = platform::Utf8ToUtf16(name);
  e->sourcePath = platform::Utf8ToUtf16(source);
  PushEntry(folder, e);
  if (FatAddEntry(doc, nullptr, e) != 0) {
    DeleteEntry(doc, e);
    return nullptr;
  }
  return e;
}

TreeEntry* AddFolder(ImageDocument* doc, TreeFolder* parent, const std::string& name) {
  TreeEntry* e = NewFolderEntry(doc, parent, platform::Utf8ToUtf16(name));
  if (e == nullptr || FatCreateFolder(doc, e) != 0) return nullptr;
  return e;
}

class FatTest : public ::testing::TestWithParam<VolumeCase> {
 protected:
  // Large volumes keep changed clusters in a file of the work folder.
  static void SetUpTestSuite() {
    if (g_tempWorkFolder.empty()) {
      InitTempWorkFolder();
      ownsWorkFolder_ = true;
    }
  }
  static void TearDownTestSuite() {
    if (ownsWorkFolder_) RemoveTempWorkFolder();
    ownsWorkFolder_ = false;
  }
  static inline bool ownsWorkFolder_ = false;

  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing";
    RegisterFatFileSystem();
    image_ = dir_.str() + "/vol.img";
    std::vector<std::string> argv = {"mkfs.fat"};
    argv.insert(argv.end(), GetParam().mkfs.begin(), GetParam().mkfs.end());
    argv.insert(argv.end(), {"-C", image_, std::to_string(GetParam().sizeKiB)});
    RunOk(argv);
    files_ = Populate(dir_, image_);
  }

  RecordingServices services_;
  TempDir dir_;
  std::string image_;
  std::map<std::string, std::string> files_;
};

TEST_P(FatTest, TreeAndDataEqualMtools) {
  ImageDocument* doc = OpenDisk(image_);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->kind, DOC_KIND_PARTITION);
  std::set<std::string> ours;
  ListTree(doc->rootFolder, "", &ours);
  EXPECT_EQ(ours, MdirList(image_));
  for (const auto& [path, bytes] : files_) {
    TreeEntry* e = Find(doc, path);
    ASSERT_NE(e, nullptr) << path;
    const std::string expected = Mcopy(dir_, image_, path);
    EXPECT_EQ(ReadWhole(doc, e), expected) << path;
    // As the extractor asks: 32 KiB chunks by 512-byte sector index, each starting inside a
    // cluster when clusters are 64 KiB; the last chunk is cut to the file's end.
    std::string chunked;
    for (uint32_t chunk = 0; chunk * 32768u < e->size; ++chunk) {
      std::string part(32768, '\0');
      const uint32_t got = ExtractFatFile(doc, e, reinterpret_cast<uint8_t*>(part.data()), chunk * 64, 32768);
      EXPECT_EQ(got, std::min<uint64_t>(32768, e->size - chunk * 32768u));
      chunked += part.substr(0, got);
    }
    EXPECT_TRUE(chunked == expected) << path;
  }
  FreeImageDocument(doc);
}

TEST_P(FatTest, EditsWrittenOutPassFsckAndShowInMdir) {
  const std::string before = ReadAll(image_);
  ImageDocument* doc = OpenDisk(image_);
  ASSERT_NE(doc, nullptr);
  const std::string newFile = MakeFileContents("added", 200000);
  const auto source = dir_.path() / "added.bin";
  WriteFileBytes(source, newFile);

  ASSERT_NE(AddFile(doc, doc->rootFolder, "A new file with a long name.bin", source.string()), nullptr);
  TreeEntry* folder = AddFolder(doc, doc->rootFolder, "Abcdefghij");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->isoName, "ABCDEF~1");  // a 10-character folder name keeps a blank extension
  TreeEntry* inner = AddFolder(doc, folder->folder, "Second level");
  ASSERT_NE(inner, nullptr);
  const auto small = dir_.path() / "small.txt";
  const std::string smallData = MakeFileContents("small", 3000);
  WriteFileBytes(small, smallData);
  for (int i = 0; i < 40; ++i)  // grows the new folder past its first cluster
    ASSERT_NE(AddFile(doc, inner->folder, "copy number " + std::to_string(i) + ".txt", small.string()), nullptr) << i;
  // A copy inside the volume reads its data from the volume.
  TreeEntry* copy = NewTreeNode();
  copy->name = u"copy of readme.txt";
  PushEntry(folder->folder, copy);
  ASSERT_EQ(FatCopyEntry(doc, Find(doc, "Docs/readme.txt"), copy), 0);

  DeleteEntry(doc, Find(doc, "big.bin"));
  DeleteFolder(doc, Find(doc, "Docs/Nested Folder Name")->folder);
  for (int i = 0; i < 40; i += 2) DeleteEntry(doc, Find(doc, "Abcdefghij/Second level/copy number " + std::to_string(i) + ".txt"));

  // Volumes over 65,536 sectors hold their changed clusters in a temporary file.
  ASSERT_NE(doc->fatSectorCache, nullptr);
  EXPECT_EQ(doc->fatSectorCache->tempFile != kNoFile, doc->fatVolume->totalSectors > 65536);
  const std::string out = dir_.str() + "/out.img";
  WriteOut(doc, out);
  const auto fsck = RunTool({"fsck.fat", "-n", out});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output << fsck.errors;

  std::set<std::string> ours;
  ListTree(doc->rootFolder, "", &ours);
  EXPECT_EQ(ours, MdirList(out));
  EXPECT_TRUE(ours.count("A new file with a long name.bin"));
  EXPECT_TRUE(ours.count("Abcdefghij/Second level/copy number 39.txt"));
  EXPECT_FALSE(ours.count("big.bin"));
  EXPECT_FALSE(ours.count("Docs/Nested Folder Name/"));
  EXPECT_EQ(Mcopy(dir_, out, "A new file with a long name.bin"), newFile);
  EXPECT_EQ(Mcopy(dir_, out, "Abcdefghij/Second level/copy number 39.txt"), smallData);
  EXPECT_EQ(Mcopy(dir_, out, "Abcdefghij/copy of readme.txt"), files_["Docs/readme.txt"]);
  FreeImageDocument(doc);
  EXPECT_TRUE(ReadAll(image_) == before);  // the image file itself is never written
}

INSTANTIATE_TEST_SUITE_P(Types, FatTest,
                         ::testing::Values(VolumeCase{"fat12", {"-F", "12"}, 1440},
                                           VolumeCase{"fat12_64k_clusters", {"-F", "12", "-s", "128"}, 16384},
                                           VolumeCase{"fat16", {"-F", "16", "-s", "1"}, 8192},
                                           VolumeCase{"fat32", {"-F", "32", "-s", "1"}, 34000}),
                         [](const auto& info) { return std::string(info.param.name); });

class FatFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing";
    RegisterFatFileSystem();
  }
  std::string Make(const std::vector<std::string>& mkfs, int sizeKiB) {
    const std::string image = dir_.str() + "/f" + std::to_string(counter_++) + ".img";
    std::vector<std::string> argv = {"mkfs.fat"};
    argv.insert(argv.end(), mkfs.begin(), mkfs.end());
    argv.insert(argv.end(), {"-C", image, std::to_string(sizeKiB)});
    RunOk(argv);
    return image;
  }
  RecordingServices services_;
  TempDir dir_;
  int counter_ = 0;
};

TEST_F(FatFaultTest, FullFat16RootRefusesAnotherEntry) {
  const std::string image = Make({"-F", "16", "-s", "1", "-r", "512"}, 8192);
  std::vector<std::string> argv = {"mcopy", "-i", image};
  const auto empty = dir_.path() / "e";
  WriteFileBytes(empty, "x");
  for (int i = 0; i < 512; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    std::filesystem::copy_file(empty, dir_.path() / name);
    argv.push_back((dir_.path() / name).string());
  }
  argv.push_back("::/");
  RunOk(argv);
  ImageDocument* doc = OpenDisk(image);
  ASSERT_NE(doc, nullptr);
  std::set<std::string> names;
  ListTree(doc->rootFolder, "", &names);
  ASSERT_EQ(names.size(), 512u);
  g_lastErrorCode = 0;
  EXPECT_EQ(AddFile(doc, doc->rootFolder, "X.TXT", empty.string()), nullptr);
  EXPECT_EQ(g_lastErrorCode, ERR_FAT_ADD_FAILED);
  EXPECT_EQ(AddFolder(doc, doc->rootFolder, "D"), nullptr);
  // Through the add-files road the refused entry leaves the tree again.
  g_lastErrorCode = 0;
  EXPECT_EQ(AddPathToImage(doc, doc->rootFolder, platform::Utf8ToUtf16(empty.string()), u"Y.TXT"), nullptr);
  EXPECT_EQ(g_lastErrorCode, ERR_FAT_ADD_FAILED);
  g_lastErrorCode = 0;
  names.clear();
  ListTree(doc->rootFolder, "", &names);
  EXPECT_FALSE(names.count("Y.TXT"));
  // A rename that needs more slots than the full root has is refused; the old entry stays whole.
  g_currentDocument = doc;
  EXPECT_EQ(RenameListItem(Find(doc, "F000.TXT"), u"A longer name.txt"), -1);
  g_currentDocument = nullptr;
  EXPECT_NE(Find(doc, "F000.TXT"), nullptr);
  EXPECT_TRUE(services_.Calls().back().find("no directory slots left") != std::string::npos);
  const std::string out = dir_.str() + "/out.img";
  WriteOut(doc, out);
  EXPECT_EQ(RunTool({"fsck.fat", "-n", out}).exitCode, 0);
  EXPECT_TRUE(MdirList(out).count("F000.TXT"));
  FreeImageDocument(doc);
}

TEST_F(FatFaultTest, EmptyingFat32RootKeepsItsCluster) {
  const std::string image = Make({"-F", "32", "-s", "1"}, 34000);
  const auto file = dir_.path() / "a.txt";
  WriteFileBytes(file, MakeFileContents("a", 100));
  RunOk({"mcopy", "-i", image, file.string(), "::/"});
  ImageDocument* doc = OpenDisk(image);
  ASSERT_NE(doc, nullptr);
  DeleteEntry(doc, Find(doc, "a.txt"));
  const FatVolume& v = *doc->fatVolume;
  EXPECT_NE(GetFatEntry(doc, v.rootCluster), 0u);
  const std::string out = dir_.str() + "/out.img";
  WriteOut(doc, out);
  EXPECT_EQ(RunTool({"fsck.fat", "-n", out}).exitCode, 0);
  FreeImageDocument(doc);
}

TEST_F(FatFaultTest, FatEntriesKeepTheirNeighboursAndReservedBits) {
  {
    ImageDocument* doc = OpenDisk(Make({"-F", "12"}, 1440));
    ASSERT_NE(doc, nullptr);
    SetFatEntry(doc, 2, 0xABC);
    SetFatEntry(doc, 3, 0x123);  // shares the byte at offset 4 with entry 2
    EXPECT_EQ(GetFatEntry(doc, 2), 0xABCu);
    EXPECT_EQ(GetFatEntry(doc, 3), 0x123u);
    const FatVolume& v = *doc->fatVolume;
    EXPECT_EQ(GetFatEntry(doc, v.clusterCount + 2), v.constants.endOfChain);  // outside the table
    FreeImageDocument(doc);
  }
  {
    ImageDocument* doc = OpenDisk(Make({"-F", "32", "-s", "1"}, 34000));
    ASSERT_NE(doc, nullptr);
    FatVolume& v = *doc->fatVolume;
    EXPECT_EQ(v.fatType, FAT_TYPE_32);
    PutLe32(v.fat.data() + 100 * 4, 0xF0000000);
    SetFatEntry(doc, 100, 0x0FFFFFFF);
    EXPECT_EQ(GetLe32(v.fat.data() + 100 * 4), 0xFFFFFFFFu);
    EXPECT_EQ(GetFatEntry(doc, 100), 0x0FFFFFFFu);
    SetFatEntry(doc, v.clusterCount + 1, 7);  // the last cluster is a valid entry
    EXPECT_EQ(GetFatEntry(doc, v.clusterCount + 1), 7u);
    FreeImageDocument(doc);
  }
}

// Crafted volumes: the reader must bound what the boot sector and the FAT claim.
TEST_F(FatFaultTest, CraftedVolumes) {
  const std::string image = Make({"-F", "16", "-s", "1"}, 8192);
  const auto file = dir_.path() / "data.bin";
  const std::string data = MakeFileContents("data", 5000);
  WriteFileBytes(file, data);
  RunOk({"mcopy", "-i", image, file.string(), "::/"});
  const std::string original = ReadAll(image);
  auto patched = [&](auto patch) {
    std::string bytes = original;
    patch(reinterpret_cast<uint8_t*>(bytes.data()));
    const std::string path = dir_.str() + "/patched.img";
    WriteFileBytes(path, bytes);
    return path;
  };
  {  // The type text says FAT12; the cluster count says FAT16, which decides.
    ImageDocument* doc = OpenDisk(patched([](uint8_t* b) { std::memcpy(b + 54, "FAT12   ", 8); }));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->fatVolume->fatType, FAT_TYPE_16);
    EXPECT_EQ(ReadWhole(doc, Find(doc, "data.bin")), data);
    FreeImageDocument(doc);
  }
  {  // A chain that loops on itself ends: the read stops at the bounded walk, nothing hangs.
    const uint32_t fatStart = 512 * GetLe16(reinterpret_cast<const uint8_t*>(original.data()) + 14);
    ImageDocument* doc = OpenDisk(patched([&](uint8_t* b) {
      for (uint32_t c = 2; c < 20; ++c) {
        if (GetLe16(b + fatStart + c * 2) != 0) PutLe16(b + fatStart + c * 2, static_cast<uint16_t>(c));
      }
    }));
    ASSERT_NE(doc, nullptr);
    TreeEntry* e = Find(doc, "data.bin");
    ASSERT_NE(e, nullptr);
    EXPECT_LE(ReadWhole(doc, e).size(), data.size());
    FreeImageDocument(doc);
  }
  {  // A long name whose checksum does not match its short entry is ignored.
    const std::string longImage = Make({"-F", "16", "-s", "1"}, 8192);
    const auto named = dir_.path() / "Long Name File.txt";
    WriteFileBytes(named, "x");
    RunOk({"mcopy", "-i", longImage, named.string(), "::/"});
    std::string bytes = ReadAll(longImage);
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    const size_t root = 512 * (GetLe16(b + 14) + size_t{b[16]} * GetLe16(b + 22));
    ASSERT_EQ(b[root + 11], 0x0F);
    b[root + 13] ^= 0xFF;
    const std::string path = dir_.str() + "/badsum.img";
    WriteFileBytes(path, bytes);
    ImageDocument* doc = OpenDisk(path);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(Find(doc, "Long Name File.txt"), nullptr);
    EXPECT_NE(Find(doc, "LONGNA~1.TXT"), nullptr);
    FreeImageDocument(doc);
  }
  for (auto patch : std::vector<void (*)(uint8_t*)>{
           [](uint8_t* b) { b[13] = 0; },                  // no cluster size
           [](uint8_t* b) { b[13] = 3; },                  // not a power of two
           [](uint8_t* b) { PutLe16(b + 22, 0xFFFF); },    // FATs larger than the volume
           [](uint8_t* b) { PutLe16(b + 17, 0); },         // no root entries and not FAT32
       }) {
    // The boot sector says FAT: a field that cannot stand is a damaged volume, refused rather
    // than opened as a disk without one.
    ImageDocument* doc = OpenDisk(patched(patch));
    EXPECT_EQ(doc, nullptr);
    if (doc != nullptr) FreeImageDocument(doc);
  }
  // A sound volume larger than the disk is an image cut short: it does not open as an empty disk.
  EXPECT_EQ(OpenDisk(patched([](uint8_t* b) { PutLe16(b + 19, 0); PutLe32(b + 32, 0x7FFFFFFF); })), nullptr);
}

// A root folder has no "." entry to miss: its first sector zeroed (mtools filled two) reads as
// the folder's end, and the sector after it, still in use, says the folder is damaged.
TEST_F(FatFaultTest, ARootSectorOfZerosBeforeEntriesInUseIsDamage) {
  const std::string image = Make({"-F", "16", "-s", "1"}, 8192);
  const auto file = dir_.path() / "ONE.TXT";
  WriteFileBytes(file, "1");
  for (int k = 0; k < 20; ++k) RunOk({"mcopy", "-i", image, file.string(), "::/F" + std::to_string(k) + ".TXT"});
  std::string bytes = ReadAll(image);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t root = 512 * (GetLe16(b + 14) + size_t{b[16]} * GetLe16(b + 22));
  ASSERT_NE(b[root + 512], 0);  // the second sector holds entries
  {
    ImageDocument* doc = OpenDisk(image);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->readWarnings & READ_WARNING_DIRECTORY, 0);
    FreeImageDocument(doc);
  }
  bytes.replace(root, 512, std::string(512, '\0'));
  const std::string zeroed = dir_.str() + "/zeroed-root.img";
  WriteFileBytes(zeroed, bytes);
  ImageDocument* doc = OpenDisk(zeroed);
  ASSERT_NE(doc, nullptr);
  EXPECT_NE(doc->readWarnings & READ_WARNING_DIRECTORY, 0);
  FreeImageDocument(doc);
}

// A FAT too small for the clusters the volume's size gives: the volume keeps the clusters whose
// entries the FAT holds, and the type still follows the size.
TEST_F(FatFaultTest, AFatTooSmallForTheVolumeLimitsItsClusters) {
  struct Case {
    std::vector<std::string> mkfs;
    int sizeKiB;
    int fatSizeField;  // offset of the FAT size in the boot sector
    int fatType;
    uint32_t clusters;  // what one FAT sector holds, entries 0 and 1 aside
  };
  const Case cases[] = {
      {{"-F", "12"}, 1440, 22, FAT_TYPE_12, 338},  // 512 bytes hold 341 12-bit entries, less the last byte's
      {{"-F", "16", "-s", "1"}, 8192, 22, FAT_TYPE_16, 254},
      {{"-F", "32", "-s", "1"}, 34000, 36, FAT_TYPE_32, 126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fatType);
    std::string bytes = ReadAll(Make(c.mkfs, c.sizeKiB));
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    if (c.fatSizeField == 22) PutLe16(b + 22, 1);
    else PutLe32(b + 36, 1);
    const std::string path = dir_.str() + "/small-fat.img";
    WriteFileBytes(path, bytes);
    ImageDocument* doc = OpenDisk(path);
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->fatVolume, nullptr);
    EXPECT_EQ(doc->fatVolume->fatType, c.fatType);
    EXPECT_EQ(doc->fatVolume->clusterCount, c.clusters);
    EXPECT_LE(FatFreeClusters(doc), c.clusters);
    FreeImageDocument(doc);
  }
}

class FatEditTest : public FatFaultTest {
 protected:
  void TearDown() override {
    g_currentDocument = nullptr;
    g_lastErrorCode = 0;
  }
};

// A disk folder with long names added through the add-files road, then renames and moves made
// as the views make them: the written-out volume must pass fsck and show the same tree in mdir.
TEST_F(FatEditTest, AddedFoldersRenamesAndMovesReachTheVolume) {
  const auto source = dir_.path() / "Project Files";
  std::filesystem::create_directories(source / "sub folder with a long name" / "deeper");
  const std::map<std::string, std::string> sourceFiles = {
      {"A long file name with spaces.txt", MakeFileContents("spaces", 3000)},
      {"short.txt", MakeFileContents("short", 10)},
      {"sub folder with a long name/Second file with a long name.bin", MakeFileContents("second", 70000)},
      {"sub folder with a long name/deeper/empty", ""},
  };
  for (const auto& [path, bytes] : sourceFiles) WriteFileBytes(source / path, bytes);
  const auto oldFile = dir_.path() / "old name.txt";
  const std::string oldData = MakeFileContents("old", 5000);
  WriteFileBytes(oldFile, oldData);

  for (const std::vector<std::string>& mkfs : {std::vector<std::string>{"-F", "16", "-s", "1"},
                                                std::vector<std::string>{"-F", "32", "-s", "1"}}) {
    SCOPED_TRACE(mkfs[1]);
    const std::string image = Make(mkfs, mkfs[1] == "32" ? 34000 : 8192);
    RunOk({"mcopy", "-i", image, oldFile.string(), "::/"});
    RunOk({"mmd", "-i", image, "::/Target Folder"});
    ImageDocument* doc = OpenDisk(image);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->readOnly, 0);
    g_currentDocument = doc;
    g_lastErrorCode = 0;
    ASSERT_NE(AddPathToImage(doc, doc->rootFolder, platform::Utf8ToUtf16(source.string()), u"Project Files"), nullptr);
    EXPECT_EQ(g_lastErrorCode, ERR_NONE);

    EXPECT_EQ(RenameListItem(Find(doc, "old name.txt"), u"Renamed with a much longer name than before.txt"), 0);
    EXPECT_EQ(RenameTreeItem(Find(doc, "Project Files/sub folder with a long name")->folder, u"Sub Folder Renamed"), 0);
    TreeFolder* target = Find(doc, "Target Folder")->folder;
    ASSERT_NE(CopyOrMoveEntry(doc, target, Find(doc, "Project Files/short.txt"), 1), nullptr);
    ASSERT_NE(CopyOrMoveFolder(doc, Find(doc, "Project Files/Sub Folder Renamed")->folder, target, 1, 0), nullptr);
    ASSERT_NE(CopyOrMoveFolder(doc, Find(doc, "Target Folder/Sub Folder Renamed/deeper")->folder, doc->rootFolder, 1, 0),
              nullptr);
    // FAT names ignore case: a name another entry holds in other case is taken.
    EXPECT_EQ(RenameListItem(Find(doc, "Target Folder/short.txt"), u"SUB FOLDER RENAMED"), -1);

    // A moved folder's ".." follows it (0 for the root, on FAT32 too).
    auto dotDotOf = [&](const char* path) {
      std::vector<uint8_t> cluster(doc->fatVolume->clusterSize);
      EXPECT_EQ(ReadFatCluster(doc, cluster.data(), Find(doc, path)->fatRecord->firstCluster), 0);
      return GetLe16(cluster.data() + 32 + 26);
    };
    EXPECT_EQ(dotDotOf("Target Folder/Sub Folder Renamed"), Find(doc, "Target Folder")->fatRecord->firstCluster);
    EXPECT_EQ(dotDotOf("deeper"), 0u);

    const std::string out = dir_.str() + "/out.img";
    WriteOut(doc, out);
    const auto fsck = RunTool({"fsck.fat", "-n", out});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output << fsck.errors;
    std::set<std::string> ours;
    ListTree(doc->rootFolder, "", &ours);
    const std::set<std::string> expected = {
        "Renamed with a much longer name than before.txt",
        "Project Files/",
        "Project Files/A long file name with spaces.txt",
        "Target Folder/",
        "Target Folder/short.txt",
        "Target Folder/Sub Folder Renamed/",
        "Target Folder/Sub Folder Renamed/Second file with a long name.bin",
        "deeper/",
        "deeper/empty",
    };
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(MdirList(out), expected);
    EXPECT_EQ(Mcopy(dir_, out, "Renamed with a much longer name than before.txt"), oldData);
    EXPECT_EQ(Mcopy(dir_, out, "Project Files/A long file name with spaces.txt"),
              sourceFiles.at("A long file name with spaces.txt"));
    EXPECT_EQ(Mcopy(dir_, out, "Target Folder/short.txt"), sourceFiles.at("short.txt"));
    EXPECT_TRUE(Mcopy(dir_, out, "Target Folder/Sub Folder Renamed/Second file with a long name.bin") ==
                sourceFiles.at("sub folder with a long name/Second file with a long name.bin"));
    EXPECT_EQ(Mcopy(dir_, out, "deeper/empty"), "");
    g_currentDocument = nullptr;
    FreeImageDocument(doc);
  }
}

// A file larger than the free space is refused with the writer's message and leaves nothing.
TEST_F(FatEditTest, AddWithoutSpaceIsRefusedAndLeavesTheTree) {
  const std::string image = Make({"-F", "12"}, 1440);
  const auto big = dir_.path() / "too big.bin";
  WriteFileBytes(big, MakeFileContents("big", 1600 * 1024));
  ImageDocument* doc = OpenDisk(image);
  ASSERT_NE(doc, nullptr);
  const uint32_t freeBefore = FatFreeClusters(doc);
  g_lastErrorCode = 0;
  EXPECT_EQ(AddPathToImage(doc, doc->rootFolder, platform::Utf8ToUtf16(big.string()), u"too big.bin"), nullptr);
  EXPECT_EQ(g_lastErrorCode, ERR_CANCELLED);  // reported to the user already
  EXPECT_EQ(doc->rootFolder->firstEntry, nullptr);
  EXPECT_EQ(FatFreeClusters(doc), freeBefore);
  const auto calls = services_.Calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
    return c.find("ShowMessageBox") == 0 && c.find("There is no enough space to hold the file.") != std::string::npos;
  }));
  const std::string out = dir_.str() + "/out.img";
  WriteOut(doc, out);
  EXPECT_EQ(RunTool({"fsck.fat", "-n", out}).exitCode, 0);
  EXPECT_TRUE(MdirList(out).empty());
  FreeImageDocument(doc);
}

TEST(FatNames, ShortAliases) {
  struct Case {
    std::u16string name;
    std::string expected;
  } cases[] = {
      {u"readme.txt", "README.TXT"},
      {u"A long file name.html", "ALONGF~1.HTM"},
      {u"Abcdefghij", "ABCDEF~1"},
      {u"Abcdefghijk", "ABCDEF~1"},
      {u".profile", "PROFIL~1"},
      {u"a+b=c.txt", "A_B_C~1.TXT"},
  };
  for (const Case& c : cases) {
    FatShortName out;
    ASSERT_TRUE(MakeFatShortName(nullptr, c.name, &out));
    EXPECT_EQ(out.text, c.expected);
  }
  std::u16string padded;
  ASSERT_TRUE(PadFatLongName(u"sixteen chars!!!", &padded));
  EXPECT_EQ(padded.size(), 26u);
  EXPECT_EQ(padded[16], u'\0');
  EXPECT_EQ(padded[25], u'\xFFFF');
  EXPECT_FALSE(PadFatLongName(std::u16string(256, u'a'), &padded));
}

}  // namespace
