// The shared entry reader over a document of every kind the program opens, each made by an
// outside tool or our own writers: random ranges of every file, and ranges across every sector,
// cluster, chunk and compression-unit boundary, read before anything else of the file, must equal
// the same slice of the file the outside tool extracts, and so must the file read from its start
// in pieces as extraction reads it; a range past the end fails cleanly. Compressed and fragmented
// data of every family is among them: NTFS LZNT1 units, WIM LZX and XPRESS chunks, DAA, XDI and
// KVF chunks, DMG, ISZ and UIF blocks, zip and 7z items, UDF, FAT and HFS+ files in several
// extents, and FAT inside VHD, VMDK and VDI blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "core/settings.h"
#include "operations/console_executors.h"
#include "operations/open_image_file.h"
#include "operations_test_support.h"
#include "support/disk_image.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using namespace optest;

namespace {

// Every granularity a reader maps data in: disk sectors, image sectors, clusters, WIM chunks,
// NTFS compression units of 4 KiB clusters.
constexpr uint64_t kBoundaries[] = {512, 2048, 4096, 32768, 65536};
constexpr int kRandomReads = 200;
constexpr uint64_t kSequentialPiece = 65536;

struct Fixture {
  std::string name;
  fs::path document;
  fs::path extracted;  // the outside tool's extraction
  bool macView = false;  // a hybrid opened on its HFS+ side ("ShowMacFiles")
};

void CollectFiles(TreeFolder* folder, const std::string& prefix, std::map<std::string, TreeEntry*>* out, int depth) {
  if (folder == nullptr || depth > 32) return;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    const std::string path = prefix + "/" + platform::Utf16ToUtf8(entry->name);
    if (entry->folder != nullptr) {
      CollectFiles(entry->folder, path, out, depth + 1);
    } else if (!entry->IsDirectory()) {
      (*out)[path] = entry;
    }
  }
}

std::string Compressible(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line % 97) + " of a compressible text\n";
  text.resize(size);
  return text;
}

class EntryReaderTest : public ConsoleRunTest {
 protected:
  void SetUp() override {
    RegisterEngineOperationServices();
    ConsoleRunTest::SetUp();
    src_ = dir_.path() / "src";
    fs::create_directories(src_ / "sub");
    testsupport::WriteFileBytes(src_ / "text.txt", Compressible(150001));
    testsupport::WriteFileBytes(src_ / "sub" / "data.bin", testsupport::MakeFileContents("data", 99999));
    testsupport::WriteFileBytes(src_ / "tiny.txt", "tiny\n");
  }

  fs::path Path(const std::string& name) const { return dir_.path() / name; }
  bool Have(std::initializer_list<const char*> tools) const {
    for (const char* tool : tools) {
      if (!testsupport::ToolAvailable(tool)) return false;
    }
    return true;
  }
  // A copy of the source tree with a sparse file (holes around data), for the disk file systems.
  fs::path SourceWithSparseFile() {
    const fs::path sparse = Path("src-sparse");
    if (fs::exists(sparse)) return sparse;
    fs::copy(src_, sparse, fs::copy_options::recursive);
    std::ofstream f(sparse / "sparse.bin", std::ios::binary);
    f.seekp(300000);
    f << "middle";
    f.seekp(900000);
    f << "end";
    return sparse;
  }

  std::vector<Fixture> MakeFixtures();
  void CheckDocument(const Fixture& fixture);

  fs::path src_;
};

std::vector<Fixture> EntryReaderTest::MakeFixtures() {
  std::vector<Fixture> fixtures;
  if (Have({"xorriso", "osirrox"})) {
    RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", Path("x.iso").string(), src_.string()});
    RunOk({"osirrox", "-indev", Path("x.iso").string(), "-extract", "/", Path("x.iso.out").string()});
    fixtures.push_back({"iso9660", Path("x.iso"), Path("x.iso.out")});
    // The records of a file of more than 4 GiB on a small image: text.txt rewritten as extents of
    // 16 sectors back to back; libisofs reads the patched image as one file again.
    RunOk({"xorriso", "-outdev", Path("m.iso").string(), "-rockridge", "off", "-map", src_.string(), "/"});
    const fs::path splitter = fs::path(VB_TEST_SOURCE_DIR) / "filesystems" / "split_iso_extents.py";
    RunOk({"python3", splitter.string(), Path("m.iso").string(), "TEXT.TXT;1", "16"});
    RunOk({"osirrox", "-indev", Path("m.iso").string(), "-extract", "/", Path("m.iso.out").string()});
    fixtures.push_back({"iso9660 multi-extent", Path("m.iso"), Path("m.iso.out")});
  }
  if (Have({"xorriso", "7z"})) {
    RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-V", "MACVOL", "-o", Path("p.iso").string(),
           src_.string()});
    RunOk({"7z", "x", "-bd", "-thfs", "-o" + Path("p.iso.out").string(), Path("p.iso").string()});
    fixtures.push_back({"hfs+", Path("p.iso"), Path("p.iso.out") / "MACVOL", true});
    // Files cut into more extents than their catalog records hold: the rest come through the
    // extents overflow B-tree.
    const fs::path generator = fs::path(VB_TEST_SOURCE_DIR) / ".." / "fuzz" / "hfsplus_extents_seed.py";
    RunOk({"python3", generator.string(), Path("o.hfs").string(), "FRAGMENTS", (src_ / "text.txt").string(),
           (src_ / "sub" / "data.bin").string(), "--extent-blocks", "16"});
    RunOk({"7z", "x", "-bd", "-thfs", "-o" + Path("o.hfs.out").string(), Path("o.hfs").string()});
    fixtures.push_back({"hfs+ extents overflow", Path("o.hfs"), Path("o.hfs.out") / "FRAGMENTS"});
  }
  if (Have({"genisoimage", "7z"})) {
    RunOk({"genisoimage", "-quiet", "-udf", "-o", Path("u.iso").string(), src_.string()});
    // text.txt in five extents laid out in reverse order, as in a full volume's holes.
    const fs::path fragmenter = fs::path(VB_TEST_SOURCE_DIR) / "filesystems" / "fragment_udf_file.py";
    RunOk({"python3", fragmenter.string(), Path("u.iso").string(), "text.txt", "5"});
    RunOk({"7z", "x", "-bd", "-tudf", "-o" + Path("u.iso.out").string(), Path("u.iso").string()});
    fixtures.push_back({"udf", Path("u.iso"), Path("u.iso.out")});
  }
  if (Have({"hformat", "hmount", "hmkdir", "hcopy"})) {
    const std::string image = Path("h.hfs").string();
    const std::vector<std::string> home = {"HOME=" + dir_.path().string()};
    RunOk({"dd", "if=/dev/zero", "of=" + image, "bs=1024", "count=2048", "status=none"});
    const auto run = [&](std::vector<std::string> argv) { return testsupport::RunTool(argv, home).exitCode == 0; };
    fs::create_directories(Path("h.hfs.out/sub"));
    if (run({"hformat", "-l", "Entries", image}) && run({"hmkdir", ":sub"}) &&
        run({"hcopy", "-r", (src_ / "text.txt").string(), ":text.txt"}) &&
        run({"hcopy", "-r", (src_ / "sub" / "data.bin").string(), ":sub:data.bin"}) &&
        run({"hcopy", "-r", ":text.txt", Path("h.hfs.out/text.txt").string()}) &&
        run({"hcopy", "-r", ":sub:data.bin", Path("h.hfs.out/sub/data.bin").string()})) {
      run({"humount"});
      fixtures.push_back({"hfs", Path("h.hfs"), Path("h.hfs.out")});
    }
  }
  if (Have({"mkfs.fat", "mcopy", "mdel"})) {
    const std::string image = Path("f.img").string();
    RunOk({"mkfs.fat", "-C", "-S", "512", "-s", "2", image, "4096"});
    // A hole of 20 clusters before a kept file: text.txt fills it and goes on after that file.
    testsupport::WriteFileBytes(Path("gap.bin"), std::string(20 * 1024, 'g'));
    RunOk({"mcopy", "-i", image, Path("gap.bin").string(), (src_ / "tiny.txt").string(), "::"});
    RunOk({"mdel", "-i", image, "::gap.bin"});
    RunOk({"mcopy", "-s", "-i", image, (src_ / "text.txt").string(), (src_ / "sub").string(), "::"});
    fs::create_directories(Path("f.img.out"));
    RunOk({"mcopy", "-s", "-i", image, "::text.txt", "::tiny.txt", "::sub", Path("f.img.out").string() + "/"});
    fixtures.push_back({"fat", Path("f.img"), Path("f.img.out")});
    // The same volume behind a partition table, in the growable formats: blocks allocated as written.
    if (Have({"qemu-img"})) {
      testsupport::WrapInDisk(Path("f.img"), Path("f-disk.img"), 0x06);
      for (const auto& [name, format] : {std::pair{"d.vhd", "vpc"}, {"d.vmdk", "vmdk"}, {"d.vdi", "vdi"}}) {
        RunOk({"qemu-img", "convert", "-f", "raw", "-O", format, Path("f-disk.img").string(), Path(name).string()});
        fixtures.push_back({std::string("fat in ") + name, Path(name), Path("f.img.out")});
      }
    }
  }
  if (Have({"mkntfs", "ntfscp", "ntfscat"})) {
    const fs::path image = Path("n.img");
    { std::ofstream(image).close(); }
    fs::resize_file(image, 8u << 20);
    RunOk({"mkntfs", "-F", "-f", "-q", image.string()});
    const fs::path sparseSource = SourceWithSparseFile();
    std::vector<std::string> names = {"text.txt", "tiny.txt", "sparse.bin"};
    for (const std::string& name : names) RunOk({"ntfscp", image.string(), (sparseSource / name).string(), name});
    // Through ntfs-3g (FUSE) a folder with the compressed attribute makes LZNT1-compressed files.
    const fs::path mount = Path("n.mnt");
    fs::create_directories(mount);
    if (Have({"ntfs-3g", "fusermount"}) && Tool({"ntfs-3g", image.string(), mount.string()}).exitCode == 0) {
      const std::string script =
          "import os, sys\n"
          "m, src = sys.argv[1], sys.argv[2]\n"
          "os.makedirs(os.path.join(m, 'packed'))\n"
          "os.setxattr(os.path.join(m, 'packed'), 'system.ntfs_attrib_be', (0x810).to_bytes(4, 'big'))\n"
          "open(os.path.join(m, 'packed', 'text.txt'), 'wb').write(open(src, 'rb').read() * 3)\n";
      if (Tool({"python3", "-c", script, mount.string(), (src_ / "text.txt").string()}).exitCode == 0) {
        names.push_back("packed/text.txt");
      }
      Tool({"fusermount", "-u", mount.string()});
    }
    const fs::path out = Path("n.img.out");
    for (const std::string& name : names) {
      fs::create_directories((out / name).parent_path());
      const auto cat = Tool({"ntfscat", image.string(), name});
      EXPECT_EQ(cat.exitCode, 0) << name;
      testsupport::WriteFileBytes(out / name, cat.output);
    }
    fixtures.push_back({"ntfs", image, out});
  }
  if (Have({"mke2fs", "debugfs"})) {
    const fs::path volume = Path("e.img");
    RunOk({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", SourceWithSparseFile().string(), volume.string(),
           "4M"});
    fs::create_directories(Path("e.img.out"));
    RunOk({"debugfs", "-R", "rdump / " + Path("e.img.out").string(), volume.string()});
    testsupport::WrapInDisk(volume, Path("e-disk.img"), 0x83);
    fixtures.push_back({"ext2", Path("e-disk.img"), Path("e.img.out")});
  }
  if (Have({"wimlib-imagex"})) {
    for (const char* compression : {"lzx", "xpress"}) {
      const std::string name = std::string("w-") + compression + ".wim";
      RunOk({"wimlib-imagex", "capture", src_.string(), Path(name).string(), std::string("--compress=") + compression});
      RunOk({"wimlib-imagex", "apply", Path(name).string(), Path(name + ".out").string()});
      fixtures.push_back({std::string("wim ") + compression, Path(name), Path(name + ".out")});
    }
  }
  {
    const fs::path generator = fs::path(VB_TEST_SOURCE_DIR) / "filesystems" / "make_xdvdfs.py";
    RunOk({"python3", generator.string(), src_.string(), Path("x.xbox.iso").string()});
    fixtures.push_back({"xbox", Path("x.xbox.iso"), src_});  // the generator lays out the source as is
  }
  if (Have({"7z"})) {
    RunOkIn(src_.string(), {"7z", "a", "-bd", Path("a.7z").string(), "."});
    RunOk({"7z", "x", "-bd", "-o" + Path("a.7z.out").string(), Path("a.7z").string()});
    fixtures.push_back({"7z", Path("a.7z"), Path("a.7z.out")});
  }
  if (Have({"zip", "7z"})) {
    RunOkIn(src_.string(), {"zip", "-q", "-r", Path("a.zip").string(), "."});
    RunOk({"7z", "x", "-bd", "-o" + Path("a.zip.out").string(), Path("a.zip").string()});
    fixtures.push_back({"zip", Path("a.zip"), Path("a.zip.out")});
  }
  if (fs::exists(Path("x.iso"))) {
    // The ISO in our own chunked formats, written by the console's convert command.
    for (const char* name : {"c.daa", "c.xdi", "c.kvf"}) {
      state_ = CommandState{};
      state_.inputPath = U16(Path("x.iso").string());
      state_.outputFile = U16(Path(name).string());
      EXPECT_EQ(RunConvertCommand(state_), 0) << name << ": " << Output();
      fixtures.push_back({name, Path(name), Path("x.iso.out")});
    }
    // And in the block formats of the tests' generators, in small blocks of every kind.
    const fs::path generators = fs::path(VB_TEST_SOURCE_DIR) / "containers";
    RunOk({"python3", (generators / "make_dmg.py").string(), Path("x.iso").string(), Path("b.dmg").string(),
           "--run-sectors", "24", "--kinds", "zlib,bzip2,raw"});
    fixtures.push_back({"dmg", Path("b.dmg"), Path("x.iso.out")});
    RunOk({"python3", (generators / "make_isz.py").string(), Path("x.iso").string(), Path("b").string(),
           "--chunk-size", "12288", "--kinds", "zlib,bzip2,raw"});
    fixtures.push_back({"isz", Path("b.isz"), Path("x.iso.out")});
    RunOk({"python3", (generators / "make_uif.py").string(), Path("x.iso").string(), Path("b.uif").string(),
           "--run-sectors", "5", "--kinds", "zlib,raw"});
    fixtures.push_back({"uif", Path("b.uif"), Path("x.iso.out")});
  }
  return fixtures;
}

void EntryReaderTest::CheckDocument(const Fixture& fixture) {
  SCOPED_TRACE(fixture.name);
  std::optional<testsupport::PrivateConfigDir> settings;
  if (fixture.macView) {
    settings.emplace();
    ASSERT_TRUE(SetSetting(u"ShowMacFiles", 1));
  }
  ImageDocument* doc = ::OpenImageFile(U16(fixture.document.string()), 0, 1, 0);
  ASSERT_NE(doc, nullptr) << Output();
  if (fixture.macView) {
    ASSERT_NE(doc->hfsPlusVolume, nullptr) << "the hybrid opened on its ISO 9660 side";
  }
  std::map<std::string, TreeEntry*> entries;
  CollectFiles(doc->rootFolder, "", &entries, 0);
  std::mt19937_64 random(std::hash<std::string>{}(fixture.name));
  int filesChecked = 0;
  for (const auto& item : fs::recursive_directory_iterator(fixture.extracted)) {
    if (!item.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(item.path(), fixture.extracted).generic_string();
    if (path == "/tiny.txt" && !entries.contains(path)) continue;  // not put on every volume
    SCOPED_TRACE(path);
    ASSERT_TRUE(entries.contains(path));
    TreeEntry* entry = entries[path];
    const std::string want = testsupport::ReadFileBytes(item.path());
    ASSERT_EQ(EntryDataLength(doc, entry), want.size());
    const uint64_t size = want.size();
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (int i = 0; i < kRandomReads; ++i) {
      const uint64_t offset = random() % size;
      ranges.emplace_back(offset, 1 + random() % std::min<uint64_t>(size - offset, 70000));
    }
    for (uint64_t boundary : kBoundaries) {
      for (uint64_t at = boundary; at < size; at += boundary) ranges.emplace_back(at - 1, 2);
    }
    ranges.emplace_back(0, size);
    for (const auto& [offset, length] : ranges) {
      std::string got(length, '\0');
      const std::span<uint8_t> out(reinterpret_cast<uint8_t*>(got.data()), got.size());
      ASSERT_EQ(ReadEntryData(doc, entry, kNoFile, out, offset), EntryRead::kOk) << offset << "+" << length;
      ASSERT_TRUE(got == want.substr(offset, length)) << "bytes differ at " << offset << "+" << length;
    }
    // From the start, in the pieces extraction reads.
    std::string sequential(size, '\0');
    for (uint64_t at = 0; at < size; at += kSequentialPiece) {
      const uint64_t length = std::min<uint64_t>(kSequentialPiece, size - at);
      const std::span<uint8_t> out(reinterpret_cast<uint8_t*>(sequential.data()) + at, length);
      ASSERT_EQ(ReadEntryData(doc, entry, kNoFile, out, at), EntryRead::kOk) << "sequential read at " << at;
    }
    ASSERT_TRUE(sequential == want) << "the sequential read differs";
    uint8_t byte[2] = {};
    EXPECT_EQ(ReadEntryData(doc, entry, kNoFile, std::span<uint8_t>(byte, 1), size), EntryRead::kOutOfRange);
    EXPECT_EQ(ReadEntryData(doc, entry, kNoFile, std::span<uint8_t>(byte, 2), size - 1), EntryRead::kOutOfRange);
    ++filesChecked;
  }
  EXPECT_GT(filesChecked, 0) << "the outside tool extracted nothing";
  FreeImageDocument(doc);
}

TEST_F(EntryReaderTest, RangesOfEveryKindEqualTheOutsideToolsExtraction) {
  for (const Fixture& fixture : MakeFixtures()) CheckDocument(fixture);
}

}  // namespace
