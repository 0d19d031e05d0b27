// Disk and disc volumes made by the outside makers, each damaged at one metadata structure the
// outside tools locate, then listed, extracted and converted (into a zip) by ztcmd and, where
// FUSE works, mounted on a virtual drive. One table:
// - a UDF bridge (genisoimage -udf) whose file entry of b.bin is patched to embed 8 bytes while
//   claiming 2^40 (tag CRC and checksum fixed), one whose file entry of c.bin is zeroed, and one
//   whose folder "many" has the third sector of its file identifiers zeroed;
// - an NTFS volume (mkntfs, ntfscp; 43 files, so that the root's index lies in INDX blocks and
//   its attributes in two records) whose MFT record of one file (ntfsinfo gives its number) is
//   zeroed and of another torn: ntfsls still lists both from the folder's index; one whose
//   files each have one field of their record's attribute walk made unsound (ntfscat refuses them);
//   and one whose files claim data sizes of 2^32, 2^40 and 2^48 bytes past their clusters;
// - an ext2 volume (mke2fs -d) whose inodes of b.bin and sub/c.txt debugfs cleared (clri);
// - a FAT volume (mkfs.fat, mcopy) whose folder SUB has its cluster zeroed (fsck.fat: "Expected a
//   valid '.' entry"), and one whose folder MANY has the second of its three clusters zeroed;
// - FAT volumes of 4096-byte sectors (mkfs.fat -S 4096), bare and in an MBR partition (sfdisk):
//   refused with a message naming the size, nothing written;
// - a disk whose only partition is an extended one whose chain links nothing (sfdisk): refused
//   with a message, never a silent failure;
// - disks cut short (sfdisk tables): one before the boot record of its second logical
//   partition, one inside the FAT of the volume chosen: refused as cut, never shown as a disk
//   with fewer partitions or a partition of an unknown kind.
// The verdict: the run exits non-zero, "Error found while reading the directory structure." is
// said, each damaged entry (or the folder that lost entries) is named once by list ("Not
// listed: PATH ...") and by extract and convert ("Skipping PATH ..."), and every other file
// comes out equal to the bytes the maker was given; a drive shows exactly those files, and its
// mount names what it lacks.
// Beside the table: FAT and NTFS boot sectors each with one field that cannot stand (fsck.fat
// and ntfsinfo refuse them), refused by every command with the field named; and NTFS volumes
// whose folder's parent reference leads nowhere in the tree, read where the root's index lists
// the folder, as ntfs-3g's own mount shows them.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "filesystems/udf/udf_descriptors.h"
#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/disk_image.h"
#include "support/drive_service_stop.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "support/tree_contents.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using Files = std::map<std::string, std::string>;

constexpr size_t kSector = 2048;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

Files FilesBelow(const fs::path& folder) {
  Files found;
  if (!fs::exists(folder)) return found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) found[fs::relative(item.path(), folder).string()] = ReadFileBytes(item.path());
  }
  return found;
}

std::string Names(const Files& files) {
  std::string text;
  for (const auto& [path, bytes] : files) text += "\n  " + path + " (" + std::to_string(bytes.size()) + " bytes)";
  return text.empty() ? " (nothing)" : text;
}

uint8_t* At(std::string& bytes, size_t offset) { return reinterpret_cast<uint8_t*>(bytes.data() + offset); }

// The first image sector of the UDF partition: the partition descriptor's starting location.
uint64_t UdfPartitionStart(std::string& bytes) {
  for (size_t s = 16; (s + 1) * kSector <= bytes.size() && s < 1024; ++s) {
    const uint8_t* d = At(bytes, s * kSector);
    if (GetLe16(d) == UDF_TAG_PARTITION && GetLe32(d + 12) == s && UdfTagChecksum(d) == d[4]) return GetLe32(d + 188);
  }
  return 0;
}

// The image sector of the file entry whose information length is `size` (sizes are unique in
// the trees below).
uint64_t UdfFileEntryOfSize(std::string& bytes, uint64_t size) {
  const uint64_t start = UdfPartitionStart(bytes);
  for (size_t s = start; (s + 1) * kSector <= bytes.size(); ++s) {
    const uint8_t* d = At(bytes, s * kSector);
    if (GetLe16(d) == UDF_TAG_FILE_ENTRY && GetLe32(d + 12) + start == s && GetLe64(d + 56) == size) return s;
  }
  return 0;
}

void RetagUdf(uint8_t* descriptor, size_t length) {
  PutLe16(descriptor + 10, static_cast<uint16_t>(length - 16));
  PutLe16(descriptor + 8, UdfCrc(descriptor + 16, length - 16));
  descriptor[4] = UdfTagChecksum(descriptor);
}

struct Row {
  std::string name;
  fs::path image;
  Files kept;                  // every file that must come out, with the bytes the maker was given
  std::set<std::string> named;  // the paths named as not read
  std::string refusal;          // for a refused volume: what the message must hold
};

class DamagedVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"genisoimage", "mkntfs", "ntfscp", "ntfsinfo", "ntfsls", "mke2fs", "debugfs", "mkfs.fat",
                             "mcopy", "mmd", "fsck.fat", "sfdisk", "7z"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(Path("config"));
  }

  void TearDown() override {
    if (!fs::exists(runtime_)) return;
    testsupport::StopDriveServiceAt(runtime_ / "velmorabinder" / "drives.sock");
    testsupport::DetachMountsUnder(runtime_);
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC",
            "VELMORABINDER_CONFIG_DIR=" + Path("config").string(), "XDG_CONFIG_HOME=" + Path("config").string(),
            "HOME=" + temp_.path().string()};
  }

  static void Run(const std::vector<std::string>& argv) {
    const auto result = RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output << result.errors;
  }

  // A source folder holding `files`.
  fs::path Source(const std::string& name, const Files& files) const {
    const fs::path src = Path(name);
    for (const auto& [path, bytes] : files) {
      fs::create_directories((src / path).parent_path());
      WriteFileBytes(src / path, bytes);
    }
    return src;
  }

  static Files Without(Files files, const std::set<std::string>& gone) {
    for (const std::string& path : gone) files.erase(path);
    return files;
  }

  Files Standard() const {
    return {{"a.txt", "alpha\n"},
            {"b.bin", testsupport::MakeFileContents("b", 5000)},
            {"c.bin", testsupport::MakeFileContents("c", 7000)},
            {"sub/d.txt", "delta\n"}};
  }

  Row UdfEmbeddedShort() {
    Row row{"UDF file entry embedding less than its size", Path("embedded.iso"), Without(Standard(), {"b.bin"}), {"b.bin"}, {}};
    Run({"genisoimage", "-quiet", "-udf", "-o", row.image.string(), Source("src-udf-e", Standard()).string()});
    std::string bytes = ReadFileBytes(row.image);
    const uint64_t entry = UdfFileEntryOfSize(bytes, 5000);
    EXPECT_NE(entry, 0u);
    uint8_t* fe = At(bytes, entry * kSector);
    PutLe16(fe + 34, static_cast<uint16_t>((GetLe16(fe + 34) & ~7u) | 3));
    PutLe64(fe + 56, uint64_t{1} << 40);
    const uint32_t ea = GetLe32(fe + 168);
    PutLe32(fe + 172, 8);
    std::memcpy(fe + 176 + ea, "EMBEDDED", 8);
    RetagUdf(fe, 176 + ea + 8);
    WriteFileBytes(row.image, bytes);
    return row;
  }

  Row UdfFileEntryZeroed() {
    Row row{"UDF file entry zeroed", Path("zeroed-fe.iso"), Without(Standard(), {"c.bin"}), {"c.bin"}, {}};
    Run({"genisoimage", "-quiet", "-udf", "-o", row.image.string(), Source("src-udf-z", Standard()).string()});
    std::string bytes = ReadFileBytes(row.image);
    const uint64_t entry = UdfFileEntryOfSize(bytes, 7000);
    EXPECT_NE(entry, 0u);
    bytes.replace(entry * kSector, kSector, std::string(kSector, '\0'));
    WriteFileBytes(row.image, bytes);
    return row;
  }

  // The folder "many" holds 120 files of long names: its identifiers fill several sectors. The
  // files whose identifiers touch the zeroed third sector are lost (their names with them); the
  // folder is named, the rest read.
  Row UdfIdentifiersZeroed() {
    Files files = {{"top.txt", "top\n"}};
    for (int i = 0; i < 120; ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "many/a file name long enough to fill sectors quickly %03d.txt", i);
      files[name] = "file " + std::to_string(i) + "\n";
    }
    Row row{"UDF identifiers sector zeroed", Path("zeroed-fid.iso"), files, {"many"}, {}};
    Run({"genisoimage", "-quiet", "-udf", "-o", row.image.string(), Source("src-udf-f", files).string()});
    std::string bytes = ReadFileBytes(row.image);
    const size_t first = bytes.find("fill sectors quickly 000.txt");
    EXPECT_NE(first, std::string::npos);
    // The folder's identifiers are recorded in consecutive sectors from the one of its first.
    const size_t directory = first / kSector * kSector;
    const size_t zeroFrom = directory + 2 * kSector, zeroTo = zeroFrom + kSector;
    for (size_t at = directory; GetLe16(At(bytes, at)) == UDF_TAG_FILE_IDENTIFIER;) {
      const uint8_t* fid = At(bytes, at);
      const size_t size = (38 + GetLe16(fid + 36) + fid[19] + 3) & ~size_t{3};
      if (at < zeroTo && at + size > zeroFrom && fid[19] > 1) {
        row.kept.erase("many/" + bytes.substr(at + 38 + GetLe16(fid + 36) + 1, fid[19] - 1));
      }
      at += size;
    }
    EXPECT_LT(row.kept.size(), files.size());
    EXPECT_GT(row.kept.size(), files.size() - 30);
    bytes.replace(zeroFrom, kSector, std::string(kSector, '\0'));
    WriteFileBytes(row.image, bytes);
    return row;
  }

  // Forty files: the root's index no longer fits its record (INDX blocks, an attribute list).
  // The record of b.bin is zeroed, the one of "file 17.txt" torn (a sector's update sequence
  // number no longer matches).
  Row NtfsRecordsDamaged() {
    Files files = Standard();
    files.erase("sub/d.txt");  // ntfscp makes no folders
    for (int i = 0; i < 40; ++i) files["a fairly long name for file " + std::to_string(i) + ".txt"] = std::to_string(i);
    Row row{"NTFS records zeroed and torn", Path("damaged.ntfs"),
            Without(files, {"b.bin", "a fairly long name for file 17.txt"}), {"b.bin", "a fairly long name for file 17.txt"},
            {}};
    WriteFileBytes(row.image, "");
    fs::resize_file(row.image, 8u << 20);
    Run({"mkntfs", "-F", "-f", "-q", row.image.string()});
    const fs::path src = Source("src-ntfs", files);
    for (const auto& [path, bytes] : files) Run({"ntfscp", row.image.string(), (src / path).string(), path});
    std::string bytes = ReadFileBytes(row.image);
    auto recordOffset = [&](const std::string& path) -> uint64_t {
      const auto info = RunTool({"ntfsinfo", "-F", "/" + path, row.image.string()});
      std::smatch number;
      if (!std::regex_search(info.output, number, std::regex("Dumping Inode ([0-9]+)"))) return 0;
      const uint64_t cluster = uint64_t{GetLe16(At(bytes, 11))} * static_cast<uint8_t>(bytes[13]);
      return GetLe64(At(bytes, 48)) * cluster + std::stoull(number[1].str()) * 1024;
    };
    const uint64_t zeroed = recordOffset("b.bin"), torn = recordOffset("a fairly long name for file 17.txt");
    EXPECT_EQ(bytes.substr(zeroed, 4), "FILE");
    EXPECT_EQ(bytes.substr(torn, 4), "FILE");
    bytes.replace(zeroed, 1024, std::string(1024, '\0'));
    bytes[torn + 510] = static_cast<char>(bytes[torn + 510] ^ 0xFF);
    WriteFileBytes(row.image, bytes);
    // The outside reader still lists both files from the folder's index.
    const std::string listed = RunTool({"ntfsls", row.image.string()}).output;
    EXPECT_NE(listed.find("b.bin"), std::string::npos) << listed;
    EXPECT_NE(listed.find("file 17.txt"), std::string::npos) << listed;
    return row;
  }

  // A file per field an attribute walk follows, that field of its record given a value that
  // cannot stand (tests/outside/damage_ntfs_fields.py, with the update sequence kept): a resident
  // $DATA value's length and offset past the attribute, the attribute's length past the record
  // or not a multiple of 8, its name past it, a runlist's offset past it, the record's used size
  // past the record or short of its end marker, the first attribute past the used size, the end
  // marker overwritten. ntfscat refuses every one; ntfsls still lists them from the folder's index.
  Row NtfsAttributeFieldsDamaged() {
    const std::vector<std::pair<std::string, std::string>> damage = {
        {"value length.txt", "value-length:80"},        {"value offset.txt", "value-offset:80"},
        {"attribute length.txt", "length-past-used:80"}, {"unaligned length.txt", "length-unaligned:80"},
        {"name length.txt", "name-length:80"},           {"used size.txt", "used-size-past-record"},
        {"short used size.txt", "used-size-before-end"}, {"end marker.txt", "end-marker"},
        {"first attribute.txt", "first-attribute-past-used"}, {"runlist.bin", "runlist-offset:80"}};
    Files files = {{"kept.txt", "kept\n"}, {"kept.bin", testsupport::MakeFileContents("kept", 9000)}};
    std::set<std::string> named;
    for (const auto& [name, field] : damage) {
      files[name] = name == "runlist.bin" ? testsupport::MakeFileContents("runlist", 20000) : "the file " + name + "\n";
      named.insert(name);
    }
    Row row{"NTFS attribute fields damaged", Path("fields.ntfs"), {}, named, {}};
    row.kept = {{"kept.txt", files["kept.txt"]}, {"kept.bin", files["kept.bin"]}};
    WriteFileBytes(row.image, "");
    fs::resize_file(row.image, 8u << 20);
    Run({"mkntfs", "-F", "-f", "-q", row.image.string()});
    const fs::path src = Source("src-ntfs-fields", files);
    for (const auto& [path, bytes] : files) Run({"ntfscp", row.image.string(), (src / path).string(), path});
    std::vector<std::string> argv = {"python3", std::string(VB_TEST_SOURCE_DIR) + "/outside/damage_ntfs_fields.py",
                                     row.image.string()};
    std::vector<std::string> records;
    for (const auto& [name, field] : damage) {
      const auto info = RunTool({"ntfsinfo", "-F", "/" + name, row.image.string()});
      std::smatch number;
      EXPECT_TRUE(std::regex_search(info.output, number, std::regex("Dumping Inode ([0-9]+)"))) << info.output;
      records.push_back(number[1].str());
      argv.push_back(number[1].str() + ":" + field);
    }
    Run(argv);
    for (size_t i = 0; i < damage.size(); ++i) {
      const auto read = RunTool({"ntfscat", "-i", records[i], row.image.string()});
      EXPECT_NE(read.exitCode, 0) << damage[i].first << ": ntfscat reads it";
    }
    const std::string listed = RunTool({"ntfsls", row.image.string()}).output;
    for (const std::string& name : named) EXPECT_NE(listed.find(name), std::string::npos) << listed;
    return row;
  }

  // Three files whose $DATA data size is raised to 2^32, 2^40 and 2^48 bytes, past what their
  // clusters hold (ntfsinfo shows each size above its allocated size): no file of that size,
  // nor of any other, is read from them.
  Row NtfsDataSizesPastAllocation() {
    const std::vector<std::pair<std::string, int>> raised = {{"size 2^32.bin", 32}, {"size 2^40.bin", 40},
                                                             {"size 2^48.bin", 48}};
    Files files = {{"kept.txt", "kept\n"}, {"kept.bin", testsupport::MakeFileContents("kept", 9000)}};
    Row row{"NTFS data sizes past the allocation", Path("sizes.ntfs"), files, {}, {}};
    for (const auto& [name, bits] : raised) {
      files[name] = testsupport::MakeFileContents(name, 20000);
      row.named.insert(name);
    }
    WriteFileBytes(row.image, "");
    fs::resize_file(row.image, 8u << 20);
    Run({"mkntfs", "-F", "-f", "-q", row.image.string()});
    const fs::path src = Source("src-ntfs-sizes", files);
    for (const auto& [path, bytes] : files) Run({"ntfscp", row.image.string(), (src / path).string(), path});
    std::vector<std::string> argv = {"python3", std::string(VB_TEST_SOURCE_DIR) + "/outside/damage_ntfs_fields.py",
                                     row.image.string()};
    for (const auto& [name, bits] : raised) {
      const auto info = RunTool({"ntfsinfo", "-F", "/" + name, row.image.string()});
      std::smatch number;
      EXPECT_TRUE(std::regex_search(info.output, number, std::regex("Dumping Inode ([0-9]+)"))) << info.output;
      argv.push_back(number[1].str() + ":data-size=" + std::to_string(uint64_t{1} << bits));
    }
    Run(argv);
    for (const auto& [name, bits] : raised) {
      const std::string info = RunTool({"ntfsinfo", "-F", "/" + name, row.image.string()}).output;
      EXPECT_NE(info.find("Data size:\t\t " + std::to_string(uint64_t{1} << bits)), std::string::npos) << info;
      EXPECT_NE(info.find("Allocated size:\t\t 20480"), std::string::npos) << info;
    }
    return row;
  }

  Row Ext2InodesCleared() {
    Row row{"ext2 inodes cleared", Path("cleared.ext2"), Without(Standard(), {"b.bin", "sub/d.txt"}),
            {"b.bin", "sub/d.txt"}, {}};
    Run({"mke2fs", "-q", "-F", "-t", "ext2", "-d", Source("src-ext2", Standard()).string(), row.image.string(), "2048k"});
    Run({"debugfs", "-w", "-R", "clri /b.bin", row.image.string()});
    Run({"debugfs", "-w", "-R", "clri /sub/d.txt", row.image.string()});
    return row;
  }

  // A folder of 40 files spans three clusters of a floppy; its second is zeroed: the entries
  // of its first are read, the folder is named.
  Row FatLaterFolderClusterZeroed() {
    Files files;
    for (int i = 10; i < 50; ++i) files["MANY/F" + std::to_string(i) + ".TXT"] = "file " + std::to_string(i) + "\n";
    Row row{"FAT folder's second cluster zeroed", Path("zeroed-later.fat"), {}, {"MANY"}, {}};
    Run({"mkfs.fat", "-C", row.image.string(), "1440"});
    Run({"mmd", "-i", row.image.string(), "::MANY"});
    const fs::path src = Source("src-fat-many", files);
    for (const auto& [path, bytes] : files) Run({"mcopy", "-i", row.image.string(), (src / path).string(), "::MANY/"});
    std::string bytes = ReadFileBytes(row.image);
    const uint64_t sector = GetLe16(At(bytes, 11)), perCluster = static_cast<uint8_t>(bytes[13]);
    const uint64_t fat = GetLe16(At(bytes, 14)) * sector;
    const uint64_t root = (GetLe16(At(bytes, 14)) + uint64_t{static_cast<uint8_t>(bytes[16])} * GetLe16(At(bytes, 22))) * sector;
    const uint64_t data = root + GetLe16(At(bytes, 17)) * 32;
    const size_t entry = bytes.find(std::string("MANY       \x10", 12), root);
    EXPECT_NE(entry, std::string::npos);
    const uint64_t clusterBytes = perCluster * sector;
    const uint64_t first = GetLe16(At(bytes, entry + 26));
    const uint16_t pair = GetLe16(At(bytes, fat + first * 3 / 2));
    const uint64_t second = (first & 1) != 0 ? pair >> 4 : pair & 0xFFF;  // FAT12
    EXPECT_GE(second, 2u);
    EXPECT_LT(second, 0xFF0u);
    const std::string kept = bytes.substr(data + (first - 2) * clusterBytes, clusterBytes);
    for (const auto& [path, content] : files) {
      std::string name11 = path.substr(5, path.size() - 9);
      name11.resize(8, ' ');
      if (kept.find(name11 + "TXT") != std::string::npos) row.kept[path] = content;
    }
    EXPECT_GT(row.kept.size(), 5u);
    EXPECT_LT(row.kept.size(), 20u);
    bytes.replace(data + (second - 2) * clusterBytes, clusterBytes, std::string(clusterBytes, '\0'));
    WriteFileBytes(row.image, bytes);
    return row;
  }

  Row FatFolderClusterZeroed() {
    Row row{"FAT folder cluster zeroed", Path("zeroed.fat"), {{"top.txt", "top\n"}}, {"SUB"}, {}};
    Run({"mkfs.fat", "-C", row.image.string(), "1440"});
    Run({"mmd", "-i", row.image.string(), "::SUB"});
    WriteFileBytes(Path("in.txt"), "lost\n");
    WriteFileBytes(Path("top.txt"), "top\n");
    Run({"mcopy", "-i", row.image.string(), Path("in.txt").string(), "::SUB/"});
    Run({"mcopy", "-i", row.image.string(), Path("top.txt").string(), "::"});
    std::string bytes = ReadFileBytes(row.image);
    const uint64_t sector = GetLe16(At(bytes, 11)), perCluster = static_cast<uint8_t>(bytes[13]);
    const uint64_t root = (GetLe16(At(bytes, 14)) + uint64_t{static_cast<uint8_t>(bytes[16])} * GetLe16(At(bytes, 22))) * sector;
    const uint64_t data = root + GetLe16(At(bytes, 17)) * 32;
    const size_t entry = bytes.find(std::string("SUB        \x10", 12), root);
    EXPECT_NE(entry, std::string::npos);
    const uint64_t cluster = GetLe16(At(bytes, entry + 26));
    bytes.replace(data + (cluster - 2) * perCluster * sector, perCluster * sector, std::string(perCluster * sector, '\0'));
    WriteFileBytes(row.image, bytes);
    const auto checked = RunTool({"fsck.fat", "-n", row.image.string()});
    EXPECT_NE((checked.output + checked.errors).find("Expected a valid '.' entry"), std::string::npos) << checked.output;
    return row;
  }

  // A volume of 8 MB whose sectors are 4096 bytes, holding a file.
  fs::path FatOfLargeSectors(const std::string& name) {
    const fs::path image = Path(name);
    Run({"mkfs.fat", "-C", "-S", "4096", image.string(), "8192"});
    WriteFileBytes(Path("a.txt"), "alpha\n");
    Run({"mcopy", "-i", image.string(), Path("a.txt").string(), "::"});
    return image;
  }

  Row FatLargeSectors() { return {"FAT of 4096-byte sectors", FatOfLargeSectors("sectors4096.fat"), {}, {}, "4096"}; }

  Row FatLargeSectorsPartitioned() {
    Row row{"FAT of 4096-byte sectors in a partition", Path("sectors4096.disk"), {}, {}, "4096"};
    const fs::path volume = FatOfLargeSectors("partition4096.fat");
    WriteFileBytes(row.image, "");
    fs::resize_file(row.image, 12u << 20);
    const auto table = RunWithInput({"sfdisk", "-q", row.image.string()}, "start=2048, size=16384, type=c\n", {});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    std::string disk = ReadFileBytes(row.image);
    disk.replace(2048 * 512, fs::file_size(volume), ReadFileBytes(volume));
    WriteFileBytes(row.image, disk);
    return row;
  }

  // An MBR whose one entry is an extended partition (sfdisk) whose boot record holds nothing.
  Row ExtendedPartitionLinkingNothing() {
    Row row{"extended partition linking nothing", Path("empty-extended.disk"), {}, {}, "holds no partition"};
    WriteFileBytes(row.image, "");
    fs::resize_file(row.image, 12u << 20);
    const auto table = RunWithInput({"sfdisk", "-q", row.image.string()}, "start=2048, size=16384, type=5\n", {});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    return row;
  }

  // Two logical partitions (sfdisk), the file cut between the first one's end and the boot
  // record that links the second.
  Row DiskCutBeforeLaterPartition() {
    Row row{"disk cut before its second logical partition", Path("cut-chain.disk"), {}, {},
            "Unexpected end of file found."};
    WriteFileBytes(row.image, "");
    fs::resize_file(row.image, 24u << 20);
    const auto table = RunWithInput({"sfdisk", "-q", row.image.string()},
                                    "start=2048, size=40960, type=5\nstart=4096, size=8192, type=c\n"
                                    "start=16384, size=8192, type=c\n",
                                    {});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    const auto layout = RunTool({"sfdisk", "-l", row.image.string()});
    EXPECT_NE(layout.output.find(row.image.string() + "6"), std::string::npos) << layout.output;
    fs::resize_file(row.image, 13000u * 512);
    return row;
  }

  // The volume the question preselects, cut inside its FAT: its boot sector reads, the rest of
  // its structures do not.
  Row DiskCutInsideChosenVolume() {
    Row row{"disk cut inside the chosen volume", Path("cut-volume.disk"), {}, {}, "Unexpected end of file found."};
    const fs::path volume = Path("cut-volume.fat");
    Run({"mkfs.fat", "-C", volume.string(), "4096"});
    WriteFileBytes(Path("in-volume.txt"), "inside\n");
    Run({"mcopy", "-i", volume.string(), Path("in-volume.txt").string(), "::"});
    WriteFileBytes(row.image, "");
    fs::resize_file(row.image, 12u << 20);
    const auto table = RunWithInput({"sfdisk", "-q", row.image.string()}, "start=2048, size=8192, type=6\n", {});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    std::string disk = ReadFileBytes(row.image);
    disk.replace(2048 * 512, fs::file_size(volume), ReadFileBytes(volume));
    disk.resize((2048 + 2) * 512);
    WriteFileBytes(row.image, disk);
    return row;
  }

  // The letter of a virtual drive to mount on, or "" where FUSE or the drive service is missing.
  std::string DriveLetter() const {
    if (!fs::exists("/dev/fuse") || !fs::exists(kBinDir + "/velmorabinder-drives")) return "";
    const RunOutcome drives = RunWithInput({kZtcmd, "listvd"}, "", Environment());
    std::smatch letter;
    EXPECT_TRUE(std::regex_search(drives.out, letter, std::regex(R"(Drive \[([D-Z]):\] )"))) << drives.out;
    return letter.empty() ? "" : letter[1].str();
  }

  fs::path DriveFolder(const std::string& letter) const { return runtime_ / "velmorabinder" / "drives" / letter; }

  TempDir temp_;
  fs::path runtime_;
};

TEST_F(DamagedVolumes, EachDamagedStructureIsNamedAndTheRestReadsEqual) {
  std::vector<Row> rows = {UdfEmbeddedShort(),   UdfFileEntryZeroed(),     UdfIdentifiersZeroed(),
                           NtfsRecordsDamaged(), NtfsAttributeFieldsDamaged(), NtfsDataSizesPastAllocation(),
                           Ext2InodesCleared(),
                           FatFolderClusterZeroed(),
                           FatLaterFolderClusterZeroed(),
                           FatLargeSectors(),    FatLargeSectorsPartitioned(),
                           ExtendedPartitionLinkingNothing(), DiskCutBeforeLaterPartition(),
                           DiskCutInsideChosenVolume()};
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string n = std::to_string(i);
    commands.push_back({kZtcmd, "list", rows[i].image.string(), "/", "-r"});
    commands.push_back({kZtcmd, "extract", rows[i].image.string(), "/", "-od", Path("out-" + n).string()});
    commands.push_back({kZtcmd, "convert", rows[i].image.string(), "-o", Path("converted-" + n + ".zip").string()});
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 3);
  ASSERT_EQ(runs.size(), 3 * rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string n = std::to_string(i);
    const RunOutcome& listed = runs[3 * i];
    const RunOutcome& extracted = runs[3 * i + 1];
    const RunOutcome& converted = runs[3 * i + 2];
    for (const RunOutcome* run : {&listed, &extracted, &converted}) {
      EXPECT_EQ(run->exitCode, 255) << run->out << run->err;
      EXPECT_EQ(run->out.find("Sanitizer"), std::string::npos) << run->out;
      if (!row.refusal.empty()) {
        EXPECT_NE(run->out.find(row.refusal), std::string::npos) << run->out;
        continue;
      }
      EXPECT_NE(run->out.find("Error found while reading the directory structure."), std::string::npos) << run->out;
    }
    const std::string listPrefix = "Not listed: ", skipPrefix = "Skipping ";
    EXPECT_EQ(Count(listed.out, listPrefix), row.named.size()) << listed.out;
    EXPECT_EQ(Count(extracted.out, skipPrefix), row.named.size()) << extracted.out;
    EXPECT_EQ(Count(converted.out, skipPrefix), row.named.size()) << converted.out;
    for (const std::string& path : row.named) {
      EXPECT_EQ(Count(listed.out, listPrefix + path + " ...    "), 1u) << path << "\n" << listed.out;
      EXPECT_EQ(Count(extracted.out, skipPrefix + path + " ...    "), 1u) << path << "\n" << extracted.out;
      EXPECT_EQ(Count(converted.out, skipPrefix + path + " ...    "), 1u) << path << "\n" << converted.out;
    }
    const Files written = FilesBelow(Path("out-" + n));
    EXPECT_EQ(written, row.kept) << "written:" << Names(written) << "\nexpected:" << Names(row.kept);
    const fs::path zip = Path("converted-" + n + ".zip");
    if (!row.refusal.empty()) {
      EXPECT_FALSE(fs::exists(zip));
      continue;
    }
    const auto unpack = RunTool({"7z", "x", "-bd", "-y", "-o" + Path("unzipped-" + n).string(), zip.string()});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.output;
    const Files unzipped = FilesBelow(Path("unzipped-" + n));
    EXPECT_EQ(unzipped, row.kept) << "converted:" << Names(unzipped) << "\nexpected:" << Names(row.kept);
  }

  // On a virtual drive the damaged entries are not there (the mount names them), every other
  // file reads equal, and the drive service stays up (it served no byte beyond an entry's own).
  const std::string letter = DriveLetter();
  if (letter.empty()) return;
  const fs::path folder = DriveFolder(letter);
  for (const Row& row : rows) {
    if (!row.refusal.empty()) continue;
    SCOPED_TRACE("mount " + row.name);
    const RunOutcome mounted = RunWithInput({kZtcmd, "mount", row.image.string(), letter + ":"}, "", Environment());
    // The drive shows the rest; what it lacks is named and the run fails.
    ASSERT_EQ(mounted.exitCode, 255) << mounted.out;
    EXPECT_NE(mounted.out.find("Error found while reading the directory structure."), std::string::npos) << mounted.out;
    for (const std::string& path : row.named) {
      EXPECT_EQ(Count(mounted.out, "Not listed: " + path + " ...    "), 1u) << path << "\n" << mounted.out;
    }
    const Files shown = FilesBelow(folder);
    EXPECT_EQ(shown, row.kept) << "shown:" << Names(shown) << "\nexpected:" << Names(row.kept);
    EXPECT_EQ(RunWithInput({kZtcmd, "unmount", letter + ":"}, "", Environment()).exitCode, 0);
  }
}

// A copy of `from` with `value` written little-endian in `width` bytes at `offset`.
fs::path Patched(const fs::path& from, const fs::path& to, size_t offset, uint64_t value, size_t width) {
  std::string bytes = ReadFileBytes(from);
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
  WriteFileBytes(to, bytes);
  return to;
}

// One field of a FAT or NTFS boot sector given a value that cannot stand (fsck.fat and ntfsinfo
// refuse each bare volume): the volume is refused with a message naming the field and its
// value, by list, extract, convert and mount alike, and nothing is written. Never "0 Files".
TEST_F(DamagedVolumes, ABootSectorFieldThatCannotStandRefusesTheVolumeByName) {
  WriteFileBytes(Path("n1.txt"), "one\n");
  WriteFileBytes(Path("n2.txt"), "two\n");
  const fs::path fat = Path("base.fat"), fat32 = Path("base.fat32"), ntfs = Path("base.ntfs");
  Run({"mkfs.fat", "-C", fat.string(), "8192"});
  Run({"mcopy", "-i", fat.string(), Path("n1.txt").string(), Path("n2.txt").string(), "::/"});
  Run({"mkfs.fat", "-F", "32", "-C", fat32.string(), "40000"});
  Run({"mcopy", "-i", fat32.string(), Path("n1.txt").string(), "::/"});
  WriteFileBytes(ntfs, "");
  fs::resize_file(ntfs, 8u << 20);
  Run({"mkntfs", "-F", "-f", "-q", ntfs.string()});
  Run({"ntfscp", ntfs.string(), Path("n1.txt").string(), "n1.txt"});

  struct Field {
    std::string name;
    const fs::path* base;
    size_t offset;
    uint64_t value;
    size_t width;
    std::string said;
  };
  const std::vector<Field> fields = {
      {"FAT sectors per cluster 0", &fat, 13, 0, 1, "its sectors per cluster (0) are not a power of two."},
      {"FAT sectors per cluster 3", &fat, 13, 3, 1, "its sectors per cluster (3) are not a power of two."},
      {"FAT bytes per sector 0", &fat, 11, 0, 2, "its bytes per sector (0) are not a power of two"},
      {"FAT reserved sectors 0", &fat, 14, 0, 2, "its reserved sector count is 0"},
      {"FAT number of FATs 0", &fat, 16, 0, 1, "its number of FATs (0) is not 1 to 4."},
      {"FAT root entries 0", &fat, 17, 0, 2, "its root entry count is 0"},
      {"FAT size 0", &fat, 22, 0, 2, "its FAT size is 0 sectors."},
      {"FAT total sectors 0", &fat, 19, 0, 2, "its total sector count is 0."},
      {"FAT size past the volume", &fat, 22, 20000, 2, "end at sector 40036 of its 16384 sectors"},
      {"FAT32 size 0", &fat32, 36, 0, 4, "its FAT size is 0 sectors."},
      {"FAT32 root cluster 0", &fat32, 44, 0, 4, "its root directory cluster (0) is not a cluster of the volume"},
      {"NTFS sectors per cluster 0", &ntfs, 13, 0, 1, "its sectors per cluster (0) are not a power of two."},
      {"NTFS sectors per cluster 3", &ntfs, 13, 3, 1, "its sectors per cluster (3) are not a power of two."},
      {"NTFS bytes per sector 0", &ntfs, 11, 0, 2, "its bytes per sector (0) are not a power of two"},
      {"NTFS clusters per MFT record 0", &ntfs, 64, 0, 1, "its clusters per MFT record (0) give no record size"},
      {"NTFS total sectors 0", &ntfs, 40, 0, 8, "its total sector count (0) is no volume size."},
      {"NTFS $MFT past the end", &ntfs, 48, 99999, 8, "its $MFT cluster (99999) lies past the volume's 2047 clusters."},
  };
  struct Refused {
    std::string name;
    fs::path image;
    std::string said;
  };
  std::vector<Refused> rows;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    const fs::path image = Patched(*f.base, Path("boot-" + std::to_string(i)), f.offset, f.value, f.width);
    const bool isFat = f.base != &ntfs;
    const auto checked = RunTool({isFat ? "fsck.fat" : "ntfsinfo", isFat ? "-n" : "-m", image.string()});
    EXPECT_NE(checked.exitCode, 0) << f.name << ": the outside tool reads it\n" << checked.output;
    rows.push_back({f.name, image, f.said});
  }
  // The same damage where the volume is a partition of a disk.
  for (const auto& [name, base, type] : {std::tuple{"FAT", &fat, 0x06}, std::tuple{"NTFS", &ntfs, 0x07}}) {
    const fs::path disk = Path(std::string("disk-") + name);
    testsupport::WrapInDisk(*base, disk, static_cast<uint8_t>(type));
    Patched(disk, disk, testsupport::kWrappedPartitionStart * 512 + 13, 0, 1);
    rows.push_back({std::string(name) + " in a partition, sectors per cluster 0", disk,
                    "its sectors per cluster (0) are not a power of two."});
  }
  // A FAT volume that claims more sectors than its partition holds, on a disk long enough.
  const fs::path longer = Path("disk-longer");
  testsupport::WrapInDisk(fat, longer, 0x06);
  Patched(longer, longer, testsupport::kWrappedPartitionStart * 512 + 19, 20000, 2);
  fs::resize_file(longer, fs::file_size(longer) + (4u << 20));
  rows.push_back({"FAT longer than its partition", longer, "it describes 20000 sectors, more than the 16384 sectors of its partition."});
  // An NTFS volume whose $MFT record 0 is zeroed (ntfs-3g: "Failed to load $MFT").
  const fs::path noMft = Path("no-mft");
  {
    std::string bytes = ReadFileBytes(ntfs);
    const uint64_t cluster = uint64_t{GetLe16(At(bytes, 11))} * static_cast<uint8_t>(bytes[13]);
    bytes.replace(GetLe64(At(bytes, 48)) * cluster, 1024, std::string(1024, '\0'));
    WriteFileBytes(noMft, bytes);
    EXPECT_NE(RunTool({"ntfsinfo", "-m", noMft.string()}).exitCode, 0);
    rows.push_back({"NTFS $MFT record 0 zeroed", noMft, "The NTFS volume's master file table ($MFT) cannot be read"});
  }

  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string n = std::to_string(i);
    commands.push_back({kZtcmd, "list", rows[i].image.string(), "/", "-r"});
    commands.push_back({kZtcmd, "extract", rows[i].image.string(), "/", "-od", Path("boot-out-" + n).string()});
    commands.push_back({kZtcmd, "convert", rows[i].image.string(), "-o", Path("boot-" + n + ".zip").string()});
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 3);
  ASSERT_EQ(runs.size(), 3 * rows.size());
  const std::string letter = DriveLetter();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    for (size_t k = 0; k < 3; ++k) {
      const RunOutcome& run = runs[3 * i + k];
      EXPECT_EQ(run.exitCode, 255) << run.out << run.err;
      EXPECT_EQ(Count(run.out, rows[i].said), 1u) << run.out;
      EXPECT_EQ(run.out.find(" Files"), std::string::npos) << run.out;
    }
    EXPECT_EQ(FilesBelow(Path("boot-out-" + std::to_string(i))), Files{});
    EXPECT_FALSE(fs::exists(Path("boot-" + std::to_string(i) + ".zip")));
    if (letter.empty()) continue;
    const RunOutcome mounted = RunWithInput({kZtcmd, "mount", rows[i].image.string(), letter + ":"}, "", Environment());
    EXPECT_EQ(mounted.exitCode, 255) << mounted.out;
    EXPECT_EQ(Count(mounted.out, rows[i].said), 1u) << mounted.out;
    EXPECT_EQ(FilesBelow(DriveFolder(letter)), Files{});
  }
}

// The MFT record number ntfsinfo gives for a path of an NTFS image.
std::string NtfsRecordOf(const fs::path& image, const std::string& path) {
  const auto info = RunTool({"ntfsinfo", "-F", path, image.string()});
  std::smatch number;
  EXPECT_TRUE(std::regex_search(info.output, number, std::regex("Dumping Inode ([0-9]+)"))) << path << info.output;
  return number.empty() ? "" : number[1].str();
}

// What ntfs-3g's own mount shows of an NTFS image (read only); empty when it cannot mount it.
testsupport::TreeContents NtfsMountShows(const fs::path& image, const fs::path& mount) {
  fs::create_directories(mount);
  if (RunTool({"ntfs-3g", "-o", "ro", image.string(), mount.string()}).exitCode != 0) return {};
  testsupport::TreeContents shown = testsupport::ReadTree(mount);
  RunTool({"fusermount", "-u", mount.string()});
  return shown;
}

// The $FILE_NAME parent reference of folder A (and of the file n2.txt) made to name no record, a
// stale sequence number of the root, A's own subfolder, or a file: A's record is sound and the
// root's index still lists it, so ntfs-3g shows A with all it holds where the index puts it. So
// do list, extract, convert and mount, with nothing left out; but each names the damaged entry by
// its path, as damaged rather than as left out, and exits non-zero.
TEST_F(DamagedVolumes, AFolderWhoseParentReferenceLeadsNowhereIsReadWhereItsIndexListsIt) {
  if (!testsupport::ToolAvailable("ntfs-3g") || !testsupport::ToolAvailable("fusermount")) GTEST_SKIP() << "no ntfs-3g";
  const fs::path base = Path("parents.ntfs");
  WriteFileBytes(base, "");
  fs::resize_file(base, 8u << 20);
  Run({"mkntfs", "-F", "-f", "-q", base.string()});
  const fs::path mount = Path("parents-mnt");
  fs::create_directories(mount);
  if (RunTool({"ntfs-3g", base.string(), mount.string()}).exitCode != 0) GTEST_SKIP() << "ntfs-3g cannot mount (no FUSE)";
  const std::string script = R"(
import os, sys
m = sys.argv[1]
os.makedirs(os.path.join(m, 'A', 'B'))
os.makedirs(os.path.join(m, 'C'))
for path, data in (('A/a.txt', b'alpha\n'), ('A/B/b.txt', b'beta\n'), ('A/B/big.bin', os.urandom(30000)),
                   ('C/c.txt', b'gamma\n'), ('n1.txt', b'one\n'), ('n2.txt', b'two\n')):
    with open(os.path.join(m, path), 'wb') as f:
        f.write(data)
)";
  const bool made = RunTool({"python3", "-c", script, mount.string()}).exitCode == 0;
  RunTool({"fusermount", "-u", mount.string()});
  ASSERT_TRUE(made);
  const std::string a = NtfsRecordOf(base, "/A"), b = NtfsRecordOf(base, "/A/B");
  const std::string n1 = NtfsRecordOf(base, "/n1.txt"), n2 = NtfsRecordOf(base, "/n2.txt");
  const std::string folderC = NtfsRecordOf(base, "/C");
  struct Damage {
    std::string name;
    std::vector<std::string> fields;
    std::vector<std::string> damaged;  // the paths named
  };
  const std::vector<Damage> damage = {
      {"no record", {a + ":parent=999999", n2 + ":parent=999999"}, {"A", "n2.txt"}},
      {"a stale sequence number", {a + ":parent=5.stale"}, {"A"}},
      {"its own subfolder", {a + ":parent=" + b}, {"A"}},
      {"a file", {a + ":parent=" + n1}, {"A"}},
  };
  struct Case {
    std::string name;
    fs::path image;
    testsupport::TreeContents shown;
    std::vector<std::string> damaged;
  };
  std::vector<Case> cases;
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < damage.size(); ++i) {
    const std::string n = std::to_string(i);
    const fs::path image = Path("parent-" + n + ".ntfs");
    fs::copy_file(base, image);
    std::vector<std::string> argv = {"python3", std::string(VB_TEST_SOURCE_DIR) + "/outside/damage_ntfs_fields.py",
                                     image.string()};
    argv.insert(argv.end(), damage[i].fields.begin(), damage[i].fields.end());
    Run(argv);
    const testsupport::TreeContents shown = NtfsMountShows(image, Path("oracle-" + n));
    EXPECT_EQ(shown.count("A/B/big.bin"), 1u) << damage[i].name << ": ntfs-3g no longer shows A";
    EXPECT_EQ(shown.count("n2.txt"), 1u) << damage[i].name;
    cases.push_back({"parent reference naming " + damage[i].name, image, shown, damage[i].damaged});
    commands.push_back({kZtcmd, "list", image.string(), "/", "-r"});
    commands.push_back({kZtcmd, "extract", image.string(), "/", "-od", Path("parent-out-" + n).string()});
    commands.push_back({kZtcmd, "convert", image.string(), "-o", Path("parent-" + n + ".zip").string()});
  }
  // Folder C's parent reference made to name folder A, which does not list it: the record and
  // the root's index disagree. C is read where its record puts it (ntfs-3g shows it in the root,
  // from the index), and the root's entry C is named as placed elsewhere.
  const fs::path elsewhere = Path("parent-elsewhere.ntfs");
  fs::copy_file(base, elsewhere);
  Run({"python3", std::string(VB_TEST_SOURCE_DIR) + "/outside/damage_ntfs_fields.py", elsewhere.string(),
       folderC + ":parent=" + a});
  testsupport::TreeContents placed = NtfsMountShows(elsewhere, Path("oracle-elsewhere"));
  EXPECT_EQ(placed.count("C/c.txt"), 1u);
  placed.erase("C");
  placed["A/C"] = "<dir>";
  placed.erase("C/c.txt");
  placed["A/C/c.txt"] = "gamma\n";
  commands.push_back({kZtcmd, "list", elsewhere.string(), "/", "-r"});
  commands.push_back({kZtcmd, "extract", elsewhere.string(), "/", "-od", Path("elsewhere-out").string()});

  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 3);
  ASSERT_EQ(runs.size(), 3 * cases.size() + 2);
  const std::string named = "Not listed: C ...    The folder's index lists it, but its own record places it in "
                            "another folder: it is shown there.";
  EXPECT_EQ(runs[3 * cases.size()].exitCode, 255) << runs[3 * cases.size()].out;
  EXPECT_EQ(Count(runs[3 * cases.size()].out, named), 1u) << runs[3 * cases.size()].out;
  EXPECT_EQ(runs[3 * cases.size() + 1].exitCode, 255) << runs[3 * cases.size() + 1].out;
  EXPECT_EQ(Count(runs[3 * cases.size() + 1].out, "Skipping C ...    "), 1u) << runs[3 * cases.size() + 1].out;
  EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(Path("elsewhere-out")), placed), "");

  const std::string letter = DriveLetter();
  const std::string reason = "Its record's parent reference is damaged: it is shown where its folder's index lists it.";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i);
    // Every damaged path, and nothing else, is named as damaged.
    const auto namesTheDamage = [&](const std::string& out) {
      size_t lines = 0;
      for (size_t at = out.find("Damaged: "); at != std::string::npos; at = out.find("Damaged: ", at + 1)) ++lines;
      EXPECT_EQ(lines, c.damaged.size()) << out;
      for (const std::string& path : c.damaged) EXPECT_EQ(Count(out, "Damaged: " + path + " ...    " + reason), 1u) << out;
      EXPECT_EQ(out.find("Not listed"), std::string::npos) << out;
      EXPECT_EQ(out.find("Skipping"), std::string::npos) << out;
    };
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(runs[3 * i + k].exitCode, 255) << runs[3 * i + k].out << runs[3 * i + k].err;
      namesTheDamage(runs[3 * i + k].out);
    }
    EXPECT_NE(runs[3 * i].out.find("big.bin"), std::string::npos) << runs[3 * i].out;
    EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(Path("parent-out-" + n)), c.shown), "");
    const fs::path unzipped = Path("parent-unzipped-" + n);
    ASSERT_EQ(RunTool({"7z", "x", "-bd", "-y", "-o" + unzipped.string(), Path("parent-" + n + ".zip").string()}).exitCode, 0);
    EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(unzipped), c.shown), "");
    if (letter.empty()) continue;
    const RunOutcome mounted = RunWithInput({kZtcmd, "mount", c.image.string(), letter + ":"}, "", Environment());
    EXPECT_NE(mounted.exitCode, 0) << mounted.out;
    namesTheDamage(mounted.out);
    EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(DriveFolder(letter)), c.shown), "");
    EXPECT_EQ(RunWithInput({kZtcmd, "unmount", letter + ":"}, "", Environment()).exitCode, 0);
  }
}

}  // namespace
