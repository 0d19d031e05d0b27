// The HFS reader against volumes written by hfsutils (hformat, hmkdir, hcopy, hdel) and hybrids
// written by genisoimage -hfs: the tree must equal `hls -R -l -a` (names turned from Mac Roman
// by iconv, dates in the pinned time zone), every file's bytes what `hcopy -r` copies out. A file
// fragmented past its three extents reads whole through the extents overflow tree. Damaged
// copies (leaf chains and folders that loop, truncation) give an open error, never a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "filesystems/hfs/hfs_reader.h"
#include "hfs_test_support.h"
#include "iso_test_support.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::RunTool;

namespace {

// Looks for two hfsutils commands to stand for the whole set; the fixtures also run hmkdir, hls,
// hdel, hmount and humount from it. iconv is checked because HlsListing converts the listing with
// it.
bool HaveHfsutils() {
  return testsupport::ToolAvailable("hformat") && testsupport::ToolAvailable("hcopy") &&
         testsupport::ToolAvailable("iconv");
}

// Runs hfsutils commands with their state file in `home` and the zone pinned.
class Hfsutils {
 public:
  Hfsutils(fs::path home, std::string tz) : home_(std::move(home)), tz_(std::move(tz)) {}
  // Each command is a separate process, and hfsutils remembers the current volume in a file under
  // HOME. Giving HOME a test's own directory carries that state from one command to the next and
  // keeps it apart from the user's and from other tests. Run hands back the exit code for the
  // caller to judge.
  testsupport::ToolResult Run(const std::vector<std::string>& argv) const {
    return RunTool(argv, {"HOME=" + home_.string(), "TZ=" + tz_});
  }
  // For steps the fixture depends on. The assertion returns from this method only, so a failure is
  // recorded with the command's error text while the caller carries on with its next line.
  void Must(const std::vector<std::string>& argv) const {
    const auto result = Run(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.errors;
  }

 private:
  fs::path home_;
  std::string tz_;
};

struct HlsItem {
  bool folder = false;
  uint64_t size = 0;
  std::string date;  // "Mon DD HH:MM"
};

// `hls -R -l -a` of the mounted volume, by path ("/a/b"), names as UTF-8 through iconv with
// "/" shown as ":".
std::map<std::string, HlsItem> HlsListing(const Hfsutils& tools, const fs::path& scratch) {
  const auto hls = tools.Run({"hls", "-R", "-l", "-a"});
  EXPECT_EQ(hls.exitCode, 0) << hls.errors;
  testsupport::WriteFileBytes(scratch, hls.output);
  const auto utf8 = RunTool({"iconv", "-f", "MACINTOSH", "-t", "UTF-8", scratch.string()});
  EXPECT_EQ(utf8.exitCode, 0) << utf8.errors;
  std::map<std::string, HlsItem> items;
  // Groups: kind letter, middle fields, date, name. The day may be padded with a space and the
  // time may be replaced by a year. The middle group is lazy, so it stops before the blanks in
  // front of the date and ends in the last digit of the size.
  const std::regex line(R"(^([fd])\s+(.*?)\s+([A-Z][a-z]{2} [ \d]\d (?:\d\d:\d\d| \d{4})) (.*)$)");
  std::string folder;
  size_t at = 0;
  while (at < utf8.output.size()) {
    size_t end = utf8.output.find('\n', at);
    if (end == std::string::npos) end = utf8.output.size();
    const std::string text = utf8.output.substr(at, end - at);
    at = end + 1;
    // A heading such as ":Folder:Inner:" opens each folder's block and sets the prefix for the
    // items below it. A lone ":" is excluded by the size check, and folder starts empty, so items
    // of the root become "/name".
    if (text.size() > 1 && text.front() == ':' && text.back() == ':') {
      folder = text.substr(0, text.size() - 1);  // ":A:B" -> components after each ":"
      std::string path;
      // Both swaps are made in one pass over the characters. Done one after the other, the second
      // would also change what the first had produced, and separators could no longer be told from
      // slashes inside names.
      for (size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] == ':') {
          path += '/';
        } else {
          path += folder[i] == '/' ? ':' : folder[i];
        }
      }
      folder = path;
      continue;
    }
    std::smatch m;
    // Blank lines and anything else that is neither a heading nor an item are passed over.
    if (!std::regex_match(text, m, line)) continue;
    std::string name = m[4].str();
    std::replace(name.begin(), name.end(), '/', ':');
    HlsItem item;
    item.folder = m[1] == "d";
    item.date = m[3].str();
    if (!item.folder) {
      const std::string fields = m[2].str();
      // The size is the last of the blank-separated middle fields: from "TEXT/UNIX  0  6" it takes
      // 6. Folders keep size 0, which the test expects of our entries too.
      item.size = std::stoull(fields.substr(fields.find_last_of(' ') + 1));
    }
    items[folder + "/" + name] = item;
  }
  return items;
}

// Our entry's date in the hls form.
std::string HlsDate(const TreeEntry* entry) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string shown = platform::Utf16ToUtf8(FormatDisplayDate(entry->isoRecord.data() + ISO_REC_DATE));
  // "YYYY-MM-DD hh:mm"
  const int month = std::stoi(shown.substr(5, 2));
  const int day = std::stoi(shown.substr(8, 2));
  char out[32];
  snprintf(out, sizeof out, "%s %2d %s", kMonths[month - 1], day, shown.substr(11, 5).c_str());
  return out;
}

struct VolumeFixture {
  fs::path image;
  std::map<std::string, std::string> files;  // by hfs path ":a:b" -> bytes written
};

// The parameter is a POSIX TZ string. The test process and the hfsutils commands are both given
// it, so the dates on the two sides are comparable.
class HfsVolumes : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!HaveHfsutils()) GTEST_SKIP() << "hfsutils or iconv is not installed";
    tz_.emplace(GetParam());
    tools_.emplace(dir_.path(), GetParam());
    image_ = dir_.path() / "volume.hfs";
    testsupport::WriteFileBytes(image_, std::string(1600 * 1024, '\0'));
    // hformat leaves the new volume as the current one, which is why the commands below name no
    // image. The slash in the label checks that it is shown as a colon.
    tools_->Must({"hformat", "-l", "Test/Vol", image_.string()});
    Copy("small", 30000, ":s0");
    tools_->Must({"hmkdir", ":Folder"});
    tools_->Must({"hmkdir", ":Folder:Inner"});
    tools_->Must({"hmkdir", ":Folder:Empty"});
    tools_->Must({"hmkdir", ":Many"});
    Copy("slash", 6, ":Folder:a/b.txt");
    // Each hex escape is followed by a character that is not a hex digit, since \x takes in as
    // many hex digits as follow it.
    Copy("roman", 7, ":Folder:caf\x8E \xA5 \xD0.txt");  // é, bullet, en dash in Mac Roman
    Copy("deep", 4097, ":Folder:Inner:deep.bin");
    Copy("empty", 0, ":empty");
    Copy("one", 1, ":one");
    // Sizes run from 0 to below 700 and wrap: file 53 has 689 bytes, file 54 has 702 % 700 = 2.
    // File 0 is empty. The number of records makes for a larger catalog to walk.
    for (int i = 0; i < 120; ++i) Copy("many" + std::to_string(i), i * 13 % 700, ":Many:file number " + std::to_string(i));
    // Small files between the others, deleted, leave gaps that a large file must be split over.
    for (int i = 1; i <= 10; ++i) {
      Copy("gap" + std::to_string(i), 3000, ":gap" + std::to_string(i));
      Copy("keep" + std::to_string(i), 3000, ":keep" + std::to_string(i));
    }
    for (int i = 1; i <= 10; ++i) {
      tools_->Must({"hdel", ":gap" + std::to_string(i)});
      // Deleted files must leave the expected set as well, or the test would look for them in the
      // tree.
      files_.erase(":gap" + std::to_string(i));
    }
    // 1,228,800 of the image's 1,638,400 bytes, too much for any single gap of about 3000 bytes.
    // The test checks that the extents overflow tree is really in use, so changes to these sizes
    // or to the order of copies and deletions may make it fail there.
    Copy("fragmented", 1200 * 1024, ":fragmented");
  }

  void TearDown() override {
    // tools_ is empty when SetUp skipped the test. Run is used rather than Must because the test
    // may have unmounted the volume already, and that is no failure.
    if (tools_) tools_->Run({"humount"});
  }

  // Writes the contents to one reused host file, copies it in raw with -r so that no bytes are
  // translated, and records them in files_ under the HFS path for the later comparison.
  void Copy(const std::string& seed, size_t size, const std::string& hfsPath) {
    const fs::path source = dir_.path() / "source.bin";
    const std::string bytes = testsupport::MakeFileContents(seed, size);
    testsupport::WriteFileBytes(source, bytes);
    tools_->Must({"hcopy", "-r", source.string(), hfsPath});
    files_[hfsPath] = bytes;
  }

  hfstest::ScopedLoaders loaders_;
  testsupport::TempDir dir_;
  // These two are optional because they are built in SetUp, after the check for the tools.
  std::optional<hfstest::PinnedTimeZone> tz_;
  std::optional<Hfsutils> tools_;
  fs::path image_;
  std::map<std::string, std::string> files_;
};

// ":a:b" -> "/a/b" in our tree's text.
std::string TreePath(const std::string& hfsPath) {
  std::string bytes;
  // The separators are held as \x01 while the name is converted, because a slash within a name
  // becomes a colon and would then look like a separator. ":Folder:a/b.txt" goes through
  // "\x01Folder\x01a:b.txt" to "/Folder/a:b.txt". The byte 0x01 cannot be part of a longer UTF-8
  // sequence, so the last replacement touches separators only.
  for (char c : hfsPath) bytes += c == ':' ? '\x01' : (c == '/' ? ':' : c);
  std::string path = platform::Utf16ToUtf8(HfsNameToText(bytes));
  std::replace(path.begin(), path.end(), '\x01', '/');
  return path;
}

}  // namespace

// Two sources of truth are used: the hls listing for names, kinds, sizes and dates, and the bytes
// recorded by Copy for the contents.
TEST_P(HfsVolumes, TreeDatesAndDataEqualHfsutils) {
  const auto listing = HlsListing(*tools_, dir_.path() / "hls.txt");
  // SetUp leaves 141 entries: 120 in Many, 5 below Folder and 16 in the root. The bound catches a
  // listing that the pattern failed to parse before it is compared with anything.
  ASSERT_GT(listing.size(), 130u);
  // The listing needed the volume mounted; it is released before our reader opens the image.
  tools_->Run({"humount"});

  hfstest::MacSettings settings(0);  // no ISO 9660 part: the HFS tree whatever the setting
  int code = -1;
  auto doc = hfstest::OpenMacImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc->hfsVolume, nullptr);
  EXPECT_EQ(doc->readOnly, 1);
  EXPECT_EQ(doc->macHybrid, 0);
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"Test:Vol");
  EXPECT_GT(doc->hfsVolume->extents.depth, 0u) << "the fixture must use the extents overflow tree";

  const auto tree = fstest::CollectTree(doc.get());
  std::vector<std::string> ours;
  for (const auto& [path, entry] : tree) ours.push_back(path);
  std::vector<std::string> theirs;
  for (const auto& [path, item] : listing) theirs.push_back(path);
  // Comparing the whole path lists reports missing and extra entries alike. The loop below can
  // then skip a path we lack, as it has already failed here.
  EXPECT_EQ(ours, theirs);
  for (const auto& [path, item] : listing) {
    const auto it = tree.find(path);
    if (it == tree.end()) continue;
    EXPECT_EQ(it->second->IsDirectory(), item.folder) << path;
    EXPECT_EQ(it->second->size, item.size) << path;
    EXPECT_EQ(HlsDate(it->second), item.date) << path;
  }

  for (const auto& [hfsPath, bytes] : files_) {
    const auto it = tree.find(TreePath(hfsPath));
    ASSERT_NE(it, tree.end()) << hfsPath;
    const std::string ours = hfstest::ExtractEntry(doc.get(), it->second);
    EXPECT_EQ(ours.size(), bytes.size()) << hfsPath;
    EXPECT_TRUE(ours == bytes) << hfsPath;
  }
  // hcopy's own copy out of the fragmented file.
  const fs::path out = dir_.path() / "out.bin";
  // Mounted again because the volume was released before the open; TearDown releases it once more.
  tools_->Must({"hmount", image_.string()});
  tools_->Must({"hcopy", "-r", ":fragmented", out.string()});
  EXPECT_TRUE(hfstest::ExtractEntry(doc.get(), tree.at("/fragmented")) == testsupport::ReadFileBytes(out));
}

INSTANTIATE_TEST_SUITE_P(TimeZones, HfsVolumes, testing::Values("UTC0", "JST-9"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Test names may not contain the "-" of "JST-9", so each zone gets a
                           // plain word. Names must also be unique: a further zone needs its own
                           // case here, as whatever does not begin with "U" becomes "PlusNine".
                           return std::string(info.param[0] == 'U' ? "Utc" : "PlusNine");
                         });

// HFS dates count seconds of local wall-clock time, not of UTC. The value goes to Unix time, then
// to a 7-byte ISO 9660 date and to display text, and must come out as the same local time in every
// zone.
TEST(HfsDates, LocalMidnightOfTheMillenniumListsAsThatLocalTime) {
  for (const char* tz : {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0"}) {
    hfstest::PinnedTimeZone pinned(tz);
    // 2000-01-01 00:00 local is 3,029,529,600 seconds after 1904-01-01 in wall-clock terms.
    const int64_t unixTime = HfsDateToUnix(3029529600u);
    uint8_t date[7];
    MakeIsoDirDate(date, unixTime);
    EXPECT_EQ(platform::Utf16ToUtf8(FormatDisplayDate(date)), "2000-01-01 00:00") << tz;
    // A summer date keeps its wall-clock time across daylight saving time.
    MakeIsoDirDate(date, HfsDateToUnix(3029529600u + 182u * 86400u + 12u * 3600u));
    EXPECT_EQ(platform::Utf16ToUtf8(FormatDisplayDate(date)), "2000-07-01 12:00") << tz;
  }
}

TEST(HfsNames, MacRomanOrderAndText) {
  EXPECT_EQ(HfsNameToText("caf\x8E a/b"), u"caf\u00E9 a:b");
  EXPECT_EQ(CompareHfsNames("abc", "ABC"), 0);
  EXPECT_LT(CompareHfsNames("ab", "abc"), 0);
  EXPECT_LT(CompareHfsNames("a", "\x8A"), 0);   // a before ä: accents count
  EXPECT_EQ(CompareHfsNames("\x80", "\x8A"), 0);  // Ä and ä weigh the same
  EXPECT_LT(CompareHfsNames("Z", "a") > 0 ? "a" : "Z", "b");
}

namespace {

// genisoimage -hfs, and with -part the HFS volume inside an Apple partition map.
class HybridHfs : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!testsupport::ToolAvailable("genisoimage")) GTEST_SKIP() << "genisoimage is not installed";
    source_ = dir_.path() / "source";
    fs::create_directories(source_ / "docs");
    testsupport::WriteFileBytes(source_ / "docs" / "readme.txt", testsupport::MakeFileContents("readme", 5000));
    testsupport::WriteFileBytes(source_ / "top.bin", testsupport::MakeFileContents("top", 70000));
    image_ = dir_.path() / "hybrid.iso";
    std::vector<std::string> argv{"genisoimage", "-quiet", "-hfs", "-V", "HYBRIDVOL", "-o", image_.string()};
    if (GetParam()) argv.push_back("-part");
    argv.push_back(source_.string());
    const auto result = RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
  }

  hfstest::ScopedLoaders loaders_;
  testsupport::TempDir dir_;
  fs::path source_;
  fs::path image_;
};

}  // namespace

// The setting is read when an image is opened, so the same file is opened twice, first asking for
// the Mac tree and then for the ISO 9660 one.
TEST_P(HybridHfs, MacTreeWhenAskedElseIsoTree) {
  hfstest::MacSettings settings(1);
  int code = -1;
  auto doc = hfstest::OpenMacImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc->hfsVolume, nullptr);
  EXPECT_EQ(doc->hfsVolume->volumeStart != 0, GetParam()) << "partitioned images start past the map";
  EXPECT_EQ(doc->macHybrid, 1);
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"HYBRIDVOL");
  // The volume identifier fills bytes 40 to 71 of the primary descriptor, padded with spaces: 9
  // letters and 23 blanks make 32. It must be there even while the Mac tree is shown.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc->primaryDescriptor.data() + 40), 32),
            "HYBRIDVOL" + std::string(23, ' '));
  auto tree = fstest::CollectTree(doc.get());
  // These assertions also protect the lookups with [] below, which would insert a null entry for a
  // missing path.
  ASSERT_EQ(tree.count("/docs/readme.txt"), 1u);
  ASSERT_EQ(tree.count("/top.bin"), 1u);
  EXPECT_TRUE(hfstest::ExtractEntry(doc.get(), tree["/docs/readme.txt"]) ==
              testsupport::ReadFileBytes(source_ / "docs" / "readme.txt"));
  EXPECT_TRUE(hfstest::ExtractEntry(doc.get(), tree["/top.bin"]) == testsupport::ReadFileBytes(source_ / "top.bin"));

  settings.Show(0);
  doc = hfstest::OpenMacImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  // The HFS volume is still found with the setting off; what changes is the source of the entries,
  // none of which may have an HFS fork.
  ASSERT_NE(doc->hfsVolume, nullptr);
  for (const auto& [path, entry] : fstest::CollectTree(doc.get())) {
    EXPECT_EQ(HfsEntryFork(doc.get(), entry), nullptr) << path;  // ISO 9660 entries
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HybridHfs, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "ApplePartitionMap" : "Plain");
});

TEST(HfsPartitions, TsTableLeadsToTheVolume) {
  if (!HaveHfsutils()) GTEST_SKIP() << "hfsutils is not installed";
  hfstest::ScopedLoaders loaders;
  testsupport::TempDir dir;
  Hfsutils tools(dir.path(), "UTC0");
  const fs::path volume = dir.path() / "volume.hfs";
  testsupport::WriteFileBytes(volume, std::string(800 * 1024, '\0'));
  tools.Must({"hformat", "-l", "Inside TS", volume.string()});
  const fs::path source = dir.path() / "f.txt";
  testsupport::WriteFileBytes(source, "inside");
  tools.Must({"hcopy", "-r", source.string(), ":f.txt"});
  tools.Run({"humount"});
  // Block 1 holds the table; its first "TFS1" entry starts the volume at sector 64. An entry
  // before it without the tag and one after it are passed over.
  std::string image(64 * 512, '\0');
  auto* table = reinterpret_cast<uint8_t*>(image.data() + 512);
  table[0] = 'T';
  table[1] = 'S';
  // Entries are 12 bytes long and begin at offset 2: start sector, sector count, tag. The second,
  // at offset 14, is the real one; its 1600 sectors are the 800 KiB of the volume.
  PutBe32(table + 2, 8);  // no tag
  PutBe32(table + 6, 8);
  PutBe32(table + 14, 64);
  PutBe32(table + 18, 1600);
  std::memcpy(table + 22, "TFS1", 4);
  PutBe32(table + 26, 9999);
  PutBe32(table + 30, 8);
  std::memcpy(table + 34, "TFS1", 4);
  // Appending may move the string's buffer, so table must not be used from here on.
  image += testsupport::ReadFileBytes(volume);
  const fs::path path = dir.path() / "ts.img";
  testsupport::WriteFileBytes(path, image);
  int code = -1;
  auto doc = hfstest::OpenMacImage(path, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc->hfsVolume, nullptr);
  EXPECT_EQ(doc->hfsVolume->volumeStart, 64u);
  const auto tree = fstest::CollectTree(doc.get());
  ASSERT_EQ(tree.count("/f.txt"), 1u);
  EXPECT_EQ(hfstest::ExtractEntry(doc.get(), tree.at("/f.txt")), "inside");
}

namespace {

// A small volume whose catalog spans several leaf nodes, patched by each test.
class DamagedHfs : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveHfsutils()) GTEST_SKIP() << "hfsutils or iconv is not installed";
    Hfsutils tools(dir_.path(), "UTC0");
    image_ = dir_.path() / "damaged.hfs";
    testsupport::WriteFileBytes(image_, std::string(800 * 1024, '\0'));
    tools.Must({"hformat", "-l", "Damaged", image_.string()});
    tools.Must({"hmkdir", ":sub"});
    const fs::path source = dir_.path() / "f.bin";
    testsupport::WriteFileBytes(source, "x");
    // Enough records to fill at least three leaf nodes, which the loop test requires.
    for (int i = 0; i < 60; ++i) tools.Must({"hcopy", "-r", source.string(), ":sub:file " + std::to_string(i)});
    tools.Run({"humount"});
    bytes_ = fstest::ReadFile(image_);
    // The master directory block lies 1024 bytes into the volume. Read from it are the allocation
    // block size, the sector where allocation blocks begin, and the catalog's size and first three
    // extents, each a 16-bit start and count.
    const auto* mdb = reinterpret_cast<const uint8_t*>(bytes_.data() + 1024);
    blockSize_ = GetBe32(mdb + 20);
    allocationStart_ = uint64_t{GetBe16(mdb + 28)} * 512;
    uint64_t covered = 0;
    for (int i = 0; i < 3; ++i) {
      extents_[i] = {GetBe16(mdb + 150 + 4 * i), GetBe16(mdb + 152 + 4 * i)};
      covered += extents_[i].second;
    }
    // NodeOffset knows these three extents only. Were part of the catalog recorded in the overflow
    // tree, it could not find those nodes, so SetUp insists that the extents cover the whole file.
    ASSERT_EQ(covered * blockSize_, GetBe32(mdb + 146)) << "catalog in its first three extents";
  }

  // Through the catalog's three extents.
  uint64_t NodeOffset(uint32_t node) const {
    uint64_t block = uint64_t{node} * 512 / blockSize_;
    for (const auto& [start, count] : extents_) {
      if (block < count) return allocationStart_ + (start + block) * blockSize_ + uint64_t{node} * 512 % blockSize_;
      block -= count;
    }
    ADD_FAILURE() << "node " << node << " outside the catalog";
    return 0;
  }
  // The pointer looks into bytes_, so it should be taken anew after bytes_ is assigned.
  const uint8_t* Node(uint32_t node) const { return reinterpret_cast<const uint8_t*>(bytes_.data() + NodeOffset(node)); }
  // Node 0 is the B-tree header, with the first leaf's number at offset 24. Each node begins with
  // the number of its successor, and 0 ends the chain. The limit of 100 stops the walk should the
  // chain loop.
  std::vector<uint32_t> Leaves() const {
    std::vector<uint32_t> leaves;
    for (uint32_t n = GetBe32(Node(0) + 24); n != 0 && leaves.size() < 100; n = GetBe32(Node(n))) leaves.push_back(n);
    return leaves;
  }
  // Changes the file and bytes_ together, so that Node and NodeOffset keep describing what is on
  // disk. It overwrites in place; the patch must lie within the image.
  void Patch(uint64_t offset, std::vector<uint8_t> patch) {
    fstest::PatchFile(image_, offset, patch);
    std::memcpy(bytes_.data() + offset, patch.data(), patch.size());
  }
  int Open() {
    int code = -1;
    auto doc = hfstest::OpenMacImage(image_, &code);
    return code;
  }

  hfstest::ScopedLoaders loaders_;
  testsupport::TempDir dir_;
  fs::path image_;
  std::string bytes_;
  uint32_t blockSize_ = 0;
  uint64_t allocationStart_ = 0;
  std::pair<uint64_t, uint64_t> extents_[3];
};

}  // namespace

TEST_F(DamagedHfs, LoopsFailTheOpen) {
  // The undamaged volume has to open, or the failures below would prove nothing about the damage.
  ASSERT_EQ(Open(), OPEN_OK);
  const auto leaves = Leaves();
  ASSERT_GE(leaves.size(), 3u);
  const std::string original = bytes_;
  // The third leaf's forward link, written big-endian, now points back to the second, so the chain
  // runs 1, 2, 1, 2 without end.
  Patch(NodeOffset(leaves[2]), {uint8_t(leaves[1] >> 24), uint8_t(leaves[1] >> 16), uint8_t(leaves[1] >> 8),
                                uint8_t(leaves[1])});
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
  // Both the file and its copy in memory go back, so the second case starts from an undamaged
  // volume.
  testsupport::WriteFileBytes(image_, original);
  bytes_ = original;

  // The directory record of "sub" takes the root's id.
  for (uint32_t leaf : leaves) {
    const uint8_t* node = Node(leaf);
    for (uint16_t i = 0; i < GetBe16(node + 10); ++i) {
      // Record offsets are stored backwards from the end of the node: record 0 at byte 510, record
      // 1 at 508.
      const uint16_t at = GetBe16(node + 512 - 2 * (i + 1));
      const uint8_t* key = node + at;
      // A catalog key holds its length, a reserved byte, the parent's id, the name's length and
      // the name. Id 2 is the root folder. Testing the name length first keeps longer names that
      // begin with "sub" from matching.
      if (GetBe32(key + 2) != 2 || key[6] != 3 || std::memcmp(key + 7, "sub", 3) != 0) continue;
      // Data starts at an even offset after the key and its length byte. For "sub" the key length
      // is 9, giving 10; a length of 10 would give 12.
      const uint8_t* data = key + ((key[0] | 1) + 1);
      ASSERT_EQ(data[0], 1);
      // The folder's own id is at offset 6 of its record. With id 2, "sub" has the root's
      // children, itself among them, so a descent without a check would never end.
      Patch(NodeOffset(leaf) + (data - node) + 6, {0, 0, 0, 2});
      EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
      return;
    }
  }
  FAIL() << "directory record of sub not found";
}

TEST_F(DamagedHfs, TruncatedAndCorruptedCopiesEndCleanly) {
  // Sizes go downwards because resize_file would pad a shorter file with zeros instead of cutting
  // it. The cuts fall inside node 2, at the start of node 1, inside the sector of the master
  // directory block, and at nothing at all.
  for (uint64_t size : {NodeOffset(2) + 17, NodeOffset(1), uint64_t{1500}, uint64_t{0}}) {
    fs::resize_file(image_, size);
    const int code = Open();
    // Which error results depends on how far the reader gets before data runs out, so both are
    // accepted. Success is not, nor is a code left at -1.
    EXPECT_TRUE(code == OPEN_UNRECOGNISED || code == OPEN_TREE_UNREADABLE) << size << " " << code;
  }
  // resize_file touched the file alone, so bytes_ still holds the full image to write back.
  testsupport::WriteFileBytes(image_, bytes_);
  Patch(NodeOffset(0) + 32, {0x00, 0x07});  // node size 7
  EXPECT_EQ(Open(), OPEN_UNRECOGNISED);
  testsupport::WriteFileBytes(image_, bytes_);
  Patch(1024 + 20, {0, 0, 1, 1});  // allocation block size 257
  EXPECT_EQ(Open(), OPEN_UNRECOGNISED);
}
