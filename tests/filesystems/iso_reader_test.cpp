// The ISO 9660 / Joliet reader against images written by xorriso and genisoimage from a fixture
// tree made at test time: the tree must equal what isoinfo lists, the sizes what isoinfo -l
// shows, and every file's bytes the source file's. Damaged images (truncated, empty, a directory
// pointing back at an ancestor, records running past their sector or record, broken
// multi-extent chains) are built by patching a tool's image and must be refused with an open
// code, quickly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "filesystems/iso9660/iso_reader.h"
#include "filesystems/iso9660/iso_records.h"
#include "iso_test_support.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::RunTool;

namespace {

// ---------------------------------------------------------------------------------------------
// Names and records on buffers

std::vector<uint8_t> Ucs2Be(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c >> 8));
    bytes.push_back(static_cast<uint8_t>(c));
  }
  return bytes;
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }


std::u16string JolietName(const std::vector<uint8_t>& identifier) {
  std::u16string name;
  DecodeJolietName(identifier, name);
  return name;
}

std::u16string IsoName(const ImageDocument* doc, const std::vector<uint8_t>& identifier) {
  std::u16string name;
  DecodeIsoName(doc, identifier, name);
  return name;
}

}  // namespace

TEST(IsoNames, JolietNamesLoseVersionAndTheSeparatorDotBeforeIt) {
  struct Case {
    std::u16string stored;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"README.TXT;1", u"README.TXT"},
      {u"ABC.;1", u"ABC"},
      {u"ABC..;1", u"ABC"},
      {u"x.;5", u"x"},
      {u"ABC.", u"ABC."},  // no version: the dot is part of the name
      {u"d..", u"d.."},
      {u".", u"."},
      {u"a;1", u"a"},            // ";1" needs 3 characters; the one-digit rule still cuts
      {u"FILE;12", u"FILE;12"},
      {u"semi;colon.txt", u"semi;colon.txt"},
      {u"\U0001F600 smile.txt", u"\U0001F600 smile.txt"},  // a surrogate pair passes through
      {u"\u65e5\u672c.txt;1", u"\u65e5\u672c.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JolietName(Ucs2Be(c.stored)), c.expected) << platform::U8(c.stored);
  }
  // Identifiers are cut to 220 bytes (110 characters).
  EXPECT_EQ(JolietName(Ucs2Be(std::u16string(150, u'x'))).size(), 110u);
  // A reader decodes every name of a directory into one string: nothing of a longer name before
  // may stay.
  std::u16string reused;
  DecodeJolietName(Ucs2Be(u"a much longer name.txt;1"), reused);
  DecodeJolietName(Ucs2Be(u"b.;1"), reused);
  EXPECT_EQ(reused, u"b");
}

TEST(IsoNames, EightBitNamesKeepAllButASingleDigitVersion) {
  ImageDocument doc;
  doc.jolietDescriptorIndex = -1;
  EXPECT_EQ(IsoName(&doc, Bytes("FILE.TXT;1")), u"FILE.TXT");
  EXPECT_EQ(IsoName(&doc, Bytes("FILE;12")), u"FILE;12");
  EXPECT_EQ(IsoName(&doc, Bytes(";1")), u";1");
  EXPECT_EQ(IsoName(&doc, Bytes("CAF\xc9.TXT;1")), u"CAF\u00c9.TXT");  // Windows-1252
  doc.jolietDescriptorIndex = 17;
  EXPECT_EQ(IsoName(&doc, Ucs2Be(u"caf\u00e9.txt;1")), u"caf\u00e9.txt");
}

TEST(IsoRecords, ParseChecksEveryLengthAgainstItsContainer) {
  std::vector<uint8_t> sector(64, 0);
  auto setRecord = [&](uint8_t length, uint8_t identifierLength) {
    std::fill(sector.begin(), sector.end(), 0);
    sector[0] = length;
    sector[32] = identifierLength;
  };
  iso9660::ParsedRecord record;
  struct Case {
    uint8_t length;
    uint8_t identifierLength;
    size_t available;
    iso9660::RecordParse expected;
  };
  const Case cases[] = {
      {34, 1, 64, iso9660::RecordParse::kRecord},
      {0, 0, 64, iso9660::RecordParse::kPadding},
      {20, 1, 64, iso9660::RecordParse::kMalformed},   // shorter than its fixed part
      {40, 8, 64, iso9660::RecordParse::kMalformed},   // identifier past the record
      {60, 1, 40, iso9660::RecordParse::kMalformed},   // record past the sector
      {34, 1, 34, iso9660::RecordParse::kRecord},
      {34, 1, 0, iso9660::RecordParse::kMalformed},    // nothing left
  };
  for (const Case& c : cases) {
    setRecord(c.length, c.identifierLength);
    EXPECT_EQ(iso9660::ParseDirectoryRecord(std::span<const uint8_t>(sector.data(), c.available), &record),
              c.expected)
        << int(c.length) << " " << int(c.identifierLength) << " " << c.available;
  }
  // Both-endian halves that disagree are reported.
  setRecord(34, 1);
  sector[2] = 5;
  sector[9] = 5;
  ASSERT_EQ(iso9660::ParseDirectoryRecord(sector, &record), iso9660::RecordParse::kRecord);
  EXPECT_TRUE(record.bothEndianConsistent);
  sector[9] = 6;
  ASSERT_EQ(iso9660::ParseDirectoryRecord(sector, &record), iso9660::RecordParse::kRecord);
  EXPECT_FALSE(record.bothEndianConsistent);
}

// ---------------------------------------------------------------------------------------------
// Images written by the tools

namespace {

// Names as isoinfo prints them: Latin-1 bytes, other characters as "_".
std::string AsIsoinfoPrints(const std::string& utf8) {
  std::string out;
  for (char16_t c : platform::Utf8ToUtf16(utf8)) out.push_back(c <= 0xFF ? static_cast<char>(c) : '_');
  return out;
}

// "NAME;1" -> "NAME", as the reader shows it.
std::string WithoutVersion(const std::string& name) {
  const size_t semicolon = name.rfind(';');
  if (semicolon != std::string::npos && semicolon + 2 == name.size() && isdigit(static_cast<unsigned char>(name.back()))) {
    return name.substr(0, semicolon);
  }
  return name;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::set<std::string> IsoinfoPaths(const fs::path& image, bool joliet) {
  std::vector<std::string> argv{"isoinfo", "-i", image.string(), "-f"};
  if (joliet) argv.insert(argv.begin() + 3, "-J");
  const auto result = RunTool(argv, {"LC_ALL=C"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  std::set<std::string> paths;
  for (const auto& line : Lines(result.output)) {
    std::string path;
    size_t start = 0;
    // Version suffixes are removed component by component.
    while (start < line.size()) {
      size_t slash = line.find('/', start + 1);
      if (slash == std::string::npos) slash = line.size();
      path += "/" + WithoutVersion(line.substr(start + 1, slash - start - 1));
      start = slash;
    }
    paths.insert(path);
  }
  return paths;
}

// File sizes from isoinfo -l, by path.
std::map<std::string, uint64_t> IsoinfoSizes(const fs::path& image, bool joliet) {
  std::vector<std::string> argv{"isoinfo", "-i", image.string(), "-l"};
  if (joliet) argv.insert(argv.begin() + 3, "-J");
  const auto result = RunTool(argv, {"LC_ALL=C"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  std::map<std::string, uint64_t> sizes;
  std::string folder;
  const std::string header = "Directory listing of ";
  for (const auto& line : Lines(result.output)) {
    if (line.rfind(header, 0) == 0) {
      folder = line.substr(header.size());
      if (!folder.empty() && folder.back() == '/') folder.pop_back();
      std::string cleaned;
      for (size_t start = 0; start < folder.size();) {
        size_t slash = folder.find('/', start + 1);
        if (slash == std::string::npos) slash = folder.size();
        cleaned += "/" + WithoutVersion(folder.substr(start + 1, slash - start - 1));
        start = slash;
      }
      folder = cleaned;
      continue;
    }
    if (line[0] != '-') continue;  // directories and . / ..
    const size_t bracket = line.find("]  ");
    if (bracket == std::string::npos) continue;
    std::string name = line.substr(bracket + 3);
    if (!name.empty() && name.back() == ' ') name.pop_back();
    std::istringstream fields(line.substr(0, line.find('[')));
    std::string perms, a, b, c;
    uint64_t size = 0;
    fields >> perms >> a >> b >> c >> size;
    sizes[folder + "/" + WithoutVersion(name)] = size;
  }
  return sizes;
}

}  // namespace

struct ImageCase {
  std::string name;
  std::vector<std::string> tool;  // the command before "-o IMAGE SOURCE"
  bool joliet;
  bool jolietLong;
};

std::string CaseName(const testing::TestParamInfo<ImageCase>& info) { return info.param.name; }
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class IsoImages : public testing::TestWithParam<ImageCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    source_ = dir_->path() / "source";
    fs::create_directories(source_);
    tree_ = new testsupport::FixtureTree(testsupport::MakeStandardFixtureTree(source_));
  }
  static void TearDownTestSuite() {
    delete tree_;
    delete dir_;
    tree_ = nullptr;
    dir_ = nullptr;
  }

  fs::path MakeImage() {
    const ImageCase& c = GetParam();
    if (!testsupport::ToolAvailable(c.tool[0])) return {};
    const fs::path image = dir_->path() / (c.name + ".iso");
    std::vector<std::string> argv = c.tool;
    argv.insert(argv.end(), {"-o", image.string(), source_.string()});
    const auto result = RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return image;
  }

  static testsupport::TempDir* dir_;
  static fs::path source_;
  static testsupport::FixtureTree* tree_;
};
testsupport::TempDir* IsoImages::dir_ = nullptr;
fs::path IsoImages::source_;
testsupport::FixtureTree* IsoImages::tree_ = nullptr;

TEST_P(IsoImages, TreeSizesAndBytesEqualTheToolsAndTheSource) {
  const ImageCase& c = GetParam();
  const fs::path image = MakeImage();
  if (image.empty()) GTEST_SKIP() << c.tool[0] << " is not installed";
  int code = -1;
  auto doc = fstest::OpenImage(image, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_TRUE(doc);
  EXPECT_EQ(TreeReadThroughJoliet(doc.get()), c.joliet);
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"VB_FIXTURE");
  const auto tree = fstest::CollectTree(doc.get());

  // The tree equals isoinfo's listing.
  std::set<std::string> ours;
  for (const auto& [path, entry] : tree) ours.insert(AsIsoinfoPrints(path));
  EXPECT_EQ(ours, IsoinfoPaths(image, c.joliet));

  // Sizes equal isoinfo -l.
  const auto sizes = IsoinfoSizes(image, c.joliet);
  size_t files = 0;
  for (const auto& [path, entry] : tree) {
    if (entry->IsDirectory()) continue;
    ++files;
    const auto it = sizes.find(AsIsoinfoPrints(path));
    ASSERT_NE(it, sizes.end()) << path;
    EXPECT_EQ(entry->size, it->second) << path;
  }
  EXPECT_EQ(files, tree_->files.size());

  // Every file's bytes equal a source file's (each source file has distinct contents).
  std::multiset<std::string> sourceContents;
  for (const auto& rel : tree_->files) sourceContents.insert(testsupport::ReadFileBytes(source_ / rel));
  std::multiset<std::string> imageContents;
  for (const auto& [path, entry] : tree) {
    if (!entry->IsDirectory()) imageContents.insert(fstest::ReadEntryBytes(doc.get(), entry));
  }
  EXPECT_TRUE(imageContents == sourceContents);

  // With long Joliet names every source path is there as it was named (the tools replace ";",
  // which Joliet forbids).
  if (c.jolietLong) {
    for (const auto& rel : tree_->files) {
      if (rel.find(';') != std::string::npos) continue;
      const auto it = tree.find("/" + rel);
      ASSERT_NE(it, tree.end()) << rel;
      EXPECT_EQ(fstest::ReadEntryBytes(doc.get(), it->second), testsupport::ReadFileBytes(source_ / rel)) << rel;
    }
    for (const auto& rel : tree_->folders) {
      const auto it = tree.find("/" + rel);
      ASSERT_NE(it, tree.end()) << rel;
      EXPECT_TRUE(it->second->IsDirectory());
    }
  }
}

const std::vector<std::string> kXorriso{"xorriso", "-as", "mkisofs", "-input-charset", "utf-8", "-V", "VB_FIXTURE"};
const std::vector<std::string> kGenisoimage{"genisoimage", "-quiet", "-input-charset", "utf-8", "-V", "VB_FIXTURE"};

std::vector<std::string> With(std::vector<std::string> base, std::initializer_list<std::string> more) {
  base.insert(base.end(), more);
  return base;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, IsoImages,
    testing::Values(ImageCase{"xorriso_plain", kXorriso, false, false},
                    ImageCase{"xorriso_joliet", With(kXorriso, {"-J"}), true, false},
                    ImageCase{"xorriso_joliet_long", With(kXorriso, {"-J", "-joliet-long"}), true, true},
                    ImageCase{"genisoimage_plain", kGenisoimage, false, false},
                    ImageCase{"genisoimage_joliet", With(kGenisoimage, {"-J"}), true, false},
                    ImageCase{"genisoimage_joliet_long", With(kGenisoimage, {"-J", "-joliet-long"}), true, true}),
    CaseName);

// ---------------------------------------------------------------------------------------------
// Damaged images, made by patching an xorriso image

namespace {

constexpr size_t kSector = 2048;

// Where a record of the image lies, found by an independent walk of the primary hierarchy.
struct RecordSpot {
  uint64_t offset = 0;  // file offset of the record
  uint32_t extent = 0;
  uint32_t length = 0;
};

uint32_t Le32At(const std::string& image, uint64_t at) {
  uint32_t v = 0;
  std::memcpy(&v, image.data() + at, 4);
  return v;  // x86-64 is little-endian
}

bool FindRecord(const std::string& image, uint32_t dirExtent, uint32_t dirLength, const std::string& identifier,
                RecordSpot* spot) {
  for (uint64_t pos = 0; pos < dirLength;) {
    const uint64_t at = uint64_t{dirExtent} * kSector + pos;
    const uint8_t length = static_cast<uint8_t>(image[at]);
    if (length == 0) {
      pos = (pos / kSector + 1) * kSector;
      continue;
    }
    const uint8_t idLength = static_cast<uint8_t>(image[at + 32]);
    if (image.compare(at + 33, idLength, identifier) == 0 && idLength == identifier.size()) {
      *spot = {at, Le32At(image, at + 2), Le32At(image, at + 10)};
      return true;
    }
    pos += length;
  }
  return false;
}

RecordSpot RootOf(const std::string& image) {
  const uint64_t root = 16 * kSector + 156;
  return {root, Le32At(image, root + 2), Le32At(image, root + 10)};
}

std::vector<uint8_t> BothEndian32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24),
          uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

class DamagedIso : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    source_ = dir_.path() / "source";
    fs::create_directories(source_ / "SUB" / "DEEP");
    testsupport::WriteFileBytes(source_ / "SUB" / "DEEP" / "F.TXT", "deep");
    testsupport::WriteFileBytes(source_ / "SUB" / "G.TXT", "g");
    testsupport::WriteFileBytes(source_ / "TWO.BIN", testsupport::MakeFileContents("two", 2 * kSector + 100));
    image_ = dir_.path() / "image.iso";
    const auto result = RunTool({"xorriso", "-as", "mkisofs", "-o", image_.string(), source_.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    bytes_ = fstest::ReadFile(image_);
    root_ = RootOf(bytes_);
    ASSERT_TRUE(FindRecord(bytes_, root_.extent, root_.length, "SUB", &sub_));
    ASSERT_TRUE(FindRecord(bytes_, sub_.extent, sub_.length, "DEEP", &deep_));
    ASSERT_TRUE(FindRecord(bytes_, root_.extent, root_.length, "TWO.BIN;1", &two_));
  }

  int Open() {
    int code = -1;
    auto doc = fstest::OpenImage(image_, &code);
    EXPECT_EQ(doc == nullptr, code != OPEN_OK);
    return code;
  }

  // Rewrites the root directory's sector with `sector`.
  void WriteRootSector(const std::string& sector) {
    fstest::PatchFile(image_, uint64_t{root_.extent} * kSector, std::vector<uint8_t>(sector.begin(), sector.end()));
  }

  testsupport::TempDir dir_;
  fs::path source_;
  fs::path image_;
  std::string bytes_;
  RecordSpot root_, sub_, deep_, two_;
};

}  // namespace

TEST_F(DamagedIso, UndamagedImageOpens) {
  int code = -1;
  auto doc = fstest::OpenImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  const auto tree = fstest::CollectTree(doc.get());
  EXPECT_TRUE(tree.count("/SUB/DEEP/F.TXT"));
  EXPECT_TRUE(tree.count("/TWO.BIN"));
}

TEST_F(DamagedIso, TruncatedAndEmptyImagesAreNotRecognised) {
  fs::resize_file(image_, 17 * kSector + 100);  // the primary descriptor, but not its root directory
  EXPECT_EQ(Open(), OPEN_UNRECOGNISED);
  fs::resize_file(image_, 0);
  EXPECT_EQ(Open(), OPEN_UNRECOGNISED);
}

TEST_F(DamagedIso, DirectoriesPointingAtAnAncestorAreALoop) {
  // SUB/DEEP points back at the root; then, separately, at SUB itself.
  for (const uint32_t target : {root_.extent, sub_.extent}) {
    SCOPED_TRACE(target);
    fstest::PatchFile(image_, deep_.offset + 2, BothEndian32(target));
    EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
    EXPECT_EQ(LastIsoTreeFault(), IsoTreeFault::kLoop);
  }
}

namespace {

// The folder of `path` ("/SUB/DEEP") in a tree opened with deferred folder reads, reading each
// folder on the way; null when one is missing or could not be read.
TreeFolder* ReadFolderPath(ImageDocument* doc, const std::vector<std::u16string>& path) {
  TreeFolder* folder = doc->rootFolder;
  for (const std::u16string& name : path) {
    if (ReadDeferredFolder(doc, folder) != 0) return nullptr;
    TreeEntry* entry = FindEntryByName(folder, name);
    if (entry == nullptr || entry->folder == nullptr) return nullptr;
    folder = entry->folder;
  }
  return ReadDeferredFolder(doc, folder) == 0 ? folder : nullptr;
}

}  // namespace

TEST_F(DamagedIso, DeferredFoldersReadAsTheWholeTreeAndFindTheSameDamage) {
  int code = -1;
  const auto whole = fstest::OpenImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  auto deferred = fstest::OpenImage(image_, &code, kLoadTreeDeferred);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(FindEntryByName(deferred->rootFolder, u"SUB"), nullptr);
  EXPECT_EQ(fstest::CollectTree(deferred.get()).count("/SUB/G.TXT"), 0u) << "SUB was read at open";
  ASSERT_NE(ReadFolderPath(deferred.get(), {u"SUB", u"DEEP"}), nullptr);
  const auto read = fstest::CollectTree(deferred.get());
  const auto expected = fstest::CollectTree(whole.get());
  ASSERT_EQ(read.size(), expected.size());
  for (const auto& [path, entry] : expected) {
    ASSERT_TRUE(read.count(path)) << path;
    EXPECT_EQ(read.at(path)->size, entry->size) << path;
    EXPECT_EQ(read.at(path)->lba, entry->lba) << path;
  }
  EXPECT_EQ(fstest::ReadEntryBytes(deferred.get(), read.at("/SUB/DEEP/F.TXT")), "deep");

  // Freed once listed, a folder's subtree is gone and the document still frees cleanly.
  TreeFolder* sub = FindEntryByName(deferred->rootFolder, u"SUB")->folder;
  FreeFolderBelow(deferred.get(), sub);
  EXPECT_EQ(sub->firstEntry, nullptr);
  EXPECT_EQ(sub->firstSubfolder, nullptr);
  deferred.reset();

  // The loop of the full read is found when the folder that closes it is read.
  fstest::PatchFile(image_, deep_.offset + 2, BothEndian32(root_.extent));
  deferred = fstest::OpenImage(image_, &code, kLoadTreeDeferred);
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_EQ(ReadFolderPath(deferred.get(), {u"SUB", u"DEEP"}), nullptr);
  EXPECT_EQ(LastIsoTreeFault(), IsoTreeFault::kLoop);
}

TEST_F(DamagedIso, RecordsRunningPastTheirSectorOrRecordAreRefused) {
  const uint64_t rootStart = uint64_t{root_.extent} * kSector;
  const std::string original = bytes_.substr(rootStart, kSector);
  struct Patch {
    const char* what;
    uint64_t offsetInSector;
    uint8_t value;
  };
  // TWO.BIN's record is the last in the root sector: any length beyond its own runs past the
  // records that follow into the padding, and a length past the sector end is caught too.
  const uint64_t twoAt = two_.offset - rootStart;
  const Patch patches[] = {
      {"identifier longer than the record", twoAt + 32, 200},
      {"record shorter than its fixed part", twoAt, 20},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    std::string sector = original;
    sector[p.offsetInSector] = static_cast<char>(p.value);
    WriteRootSector(sector);
    EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
    EXPECT_EQ(LastIsoTreeFault(), IsoTreeFault::kMalformedRecord);
  }
  // Copies of TWO.BIN's record with long system-use areas fill the sector; the last one's
  // length ends past the sector.
  std::string sector = original;
  const uint8_t length = static_cast<uint8_t>(original[twoAt]);
  const std::string record = original.substr(twoAt, length);
  size_t pos = twoAt;
  while (kSector - pos > 235) {
    const size_t step = std::min<size_t>(250, kSector - pos - 100);
    std::string filler = record;
    filler.resize(step, '\0');
    filler[0] = static_cast<char>(step);
    sector.replace(pos, filler.size(), filler);
    pos += filler.size();
  }
  std::string last = record;
  last[0] = static_cast<char>(kSector - pos + 20);
  sector.replace(pos, std::min(last.size(), kSector - pos), last.substr(0, kSector - pos));
  sector.resize(kSector);
  WriteRootSector(sector);
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
  EXPECT_EQ(LastIsoTreeFault(), IsoTreeFault::kMalformedRecord);
}

TEST_F(DamagedIso, RandomCorruptionsOfDescriptorsAndDirectoriesAreRefusedOrRead) {
  // Bytes of the descriptors and of every directory sector, changed at random; the open must
  // end with a code (the sanitizers catch any stray access) whatever the bytes say.
  const uint64_t firstDirectory = uint64_t{root_.extent} * kSector;
  const uint64_t lastDirectory = std::max({root_.extent, sub_.extent, deep_.extent}) * uint64_t{kSector} + kSector;
  std::mt19937 gen(20261214);
  for (int round = 0; round < 300; ++round) {
    std::string corrupted = bytes_;
    const int changes = 1 + static_cast<int>(gen() % 8);
    for (int i = 0; i < changes; ++i) {
      const bool descriptor = gen() % 4 == 0;
      const uint64_t from = descriptor ? 16 * kSector : firstDirectory;
      const uint64_t to = descriptor ? 19 * kSector : lastDirectory;
      corrupted[from + gen() % (to - from)] = static_cast<char>(gen());
    }
    fstest::PatchFile(image_, 0, std::vector<uint8_t>(corrupted.begin(), corrupted.end()));
    const int code = Open();
    EXPECT_TRUE(code == OPEN_OK || code == OPEN_UNRECOGNISED || code == OPEN_TREE_UNREADABLE) << code;
  }
}

namespace {

// TWO.BIN (2 sectors + 100 bytes) rewritten as three records of one multi-extent file: the
// first two of one sector each with the multi-extent flag, the last of 100 bytes.
std::string SplitIntoExtents(const std::string& rootSector, uint64_t twoAt, uint32_t extent,
                             const std::vector<uint32_t>& extentStarts, bool dropLast) {
  const uint8_t length = static_cast<uint8_t>(rootSector[twoAt]);
  const std::string record = rootSector.substr(twoAt, length);
  const std::string after = rootSector.substr(twoAt + length);
  const uint32_t lengths[] = {kSector, kSector, 100};
  std::string records;
  for (int i = 0; i < (dropLast ? 2 : 3); ++i) {
    std::string r = record;
    const auto start = BothEndian32(extentStarts.empty() ? extent + i : extentStarts[i]);
    const auto size = BothEndian32(lengths[i]);
    std::copy(start.begin(), start.end(), r.begin() + 2);
    std::copy(size.begin(), size.end(), r.begin() + 10);
    r[25] = static_cast<char>(i < 2 ? 0x80 : 0);
    records += r;
  }
  std::string sector = rootSector.substr(0, twoAt) + records + after;
  sector.resize(kSector, '\0');  // the tail was padding
  return sector;
}

}  // namespace

TEST_F(DamagedIso, MultiExtentFileIsOneEntryWithItsWholeSize) {
  const uint64_t rootStart = uint64_t{root_.extent} * kSector;
  const std::string original = bytes_.substr(rootStart, kSector);
  const uint64_t twoAt = two_.offset - rootStart;
  WriteRootSector(SplitIntoExtents(original, twoAt, two_.extent, {}, false));

  int code = -1;
  auto doc = fstest::OpenImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  const auto tree = fstest::CollectTree(doc.get());
  size_t named = 0;
  for (const auto& [path, entry] : tree) named += path == "/TWO.BIN";
  EXPECT_EQ(named, 1u);
  const TreeEntry* two = tree.at("/TWO.BIN");
  EXPECT_EQ(two->size, 2 * kSector + 100);
  EXPECT_EQ(fstest::ReadEntryBytes(doc.get(), two), testsupport::ReadFileBytes(source_ / "TWO.BIN"));
  // isoinfo lists the three extents as three records whose sizes add up to ours.
  const auto listing = RunTool({"isoinfo", "-i", image_.string(), "-l"}, {"LC_ALL=C"});
  uint64_t total = 0;
  int records = 0;
  for (const auto& line : Lines(listing.output)) {
    if (line.find("TWO.BIN;1") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string perms, a, b, c;
    uint64_t size = 0;
    fields >> perms >> a >> b >> c >> size;
    total += size;
    ++records;
  }
  EXPECT_EQ(records, 3) << listing.output;
  EXPECT_EQ(total, two->size);
}

TEST_F(DamagedIso, BrokenMultiExtentChainsAreRefused) {
  const uint64_t rootStart = uint64_t{root_.extent} * kSector;
  const std::string original = bytes_.substr(rootStart, kSector);
  const uint64_t twoAt = two_.offset - rootStart;
  // The chain's last record is missing.
  WriteRootSector(SplitIntoExtents(original, twoAt, two_.extent, {}, true));
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
  // The extents are not back to back.
  WriteRootSector(SplitIntoExtents(original, twoAt, two_.extent, {two_.extent, two_.extent + 5, two_.extent + 2},
                                   false));
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
  EXPECT_EQ(LastIsoTreeFault(), IsoTreeFault::kMalformedRecord);
}

// The real thing: xorriso at level 3 writes a file just over 4 GiB as three extents. The image
// takes 4 GiB of disk and a while to write, so it runs only when VB_LARGE_TESTS is 1; the
// patched image above covers the same records in every run.
TEST(IsoLargeFile, FileOver4GiBIsOneEntryReadAcrossItsExtents) {
  const char* large = std::getenv("VB_LARGE_TESTS");
  if (!large || std::string(large) != "1") GTEST_SKIP() << "set VB_LARGE_TESTS=1 to write a 4 GiB image";
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  testsupport::TempDir dir;
  const fs::path source = dir.path() / "source";
  fs::create_directories(source);
  const uint64_t size = (uint64_t{4} << 30) + 4097;
  {
    std::ofstream(source / "big.bin").close();
  }
  fs::resize_file(source / "big.bin", size);  // sparse: zeros
  const std::string tail = "the last bytes";
  fstest::PatchFile(source / "big.bin", size - tail.size(), std::vector<uint8_t>(tail.begin(), tail.end()));
  const fs::path image = dir.path() / "big.iso";
  const auto result =
      RunTool({"xorriso", "-as", "mkisofs", "-iso-level", "3", "-J", "-o", image.string(), source.string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  int code = -1;
  auto doc = fstest::OpenImage(image, &code);
  ASSERT_EQ(code, OPEN_OK);
  const auto tree = fstest::CollectTree(doc.get());
  ASSERT_EQ(tree.size(), 1u);
  const TreeEntry* big = tree.at("/big.bin");
  EXPECT_EQ(big->size, size);
  // The last bytes (across the last two sectors), read from the first extent on.
  const uint64_t tailSector = (size - tail.size()) / 2048;
  std::vector<uint8_t> sectors(2 * 2048);
  ASSERT_EQ(ReadImageSectors(doc.get(), big->lba + tailSector, sectors.data(), 2), 2);
  const size_t inSector = (size - tail.size()) % 2048;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sectors.data()) + inSector, tail.size()), tail);
}

TEST(IsoBootRecord, ElToritoBootRecordIsNoted) {
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  testsupport::TempDir dir;
  const fs::path source = dir.path() / "source";
  fs::create_directories(source);
  testsupport::WriteFileBytes(source / "boot.img", std::string(2048, '\x90'));
  for (const bool boot : {false, true}) {
    SCOPED_TRACE(boot);
    const fs::path image = dir.path() / (boot ? "boot.iso" : "plain.iso");
    std::vector<std::string> argv{"xorriso", "-as", "mkisofs", "-J", "-o", image.string()};
    if (boot) argv.insert(argv.end(), {"-b", "boot.img", "-no-emul-boot"});
    argv.push_back(source.string());
    ASSERT_EQ(RunTool(argv).exitCode, 0);
    const auto info = RunTool({"isoinfo", "-d", "-i", image.string()});
    ASSERT_EQ(info.output.find("El Torito") != std::string::npos, boot) << info.output;
    int code = -1;
    auto doc = fstest::OpenImage(image, &code);
    ASSERT_EQ(code, OPEN_OK);
    EXPECT_EQ(doc->bootRecordIndex, boot ? 17 : -1);  // behind the primary descriptor
    EXPECT_EQ(doc->primaryDescriptorIndex, 16);
    EXPECT_EQ(doc->jolietDescriptorIndex, boot ? 18 : 17);
  }
}

TEST(IsoVolumeInfo, TextsAndDatesComeFromTheDescriptorInUse) {
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  testsupport::TempDir dir;
  const fs::path source = dir.path() / "source";
  fs::create_directories(source);
  testsupport::WriteFileBytes(source / "f.txt", "f");
  const auto epoch = RunTool({"date", "-u", "-d", "2020-01-02 03:04:05", "+%s"});
  ASSERT_EQ(epoch.exitCode, 0);
  const time_t expectedDate = static_cast<time_t>(std::stoll(epoch.output));

  for (const bool joliet : {false, true}) {
    SCOPED_TRACE(joliet);
    const fs::path image = dir.path() / "volume.iso";
    std::vector<std::string> argv{"xorriso", "-as", "mkisofs", "-input-charset", "utf-8", "-V", "Vol label",
                                  "-publisher", "Pub caf\xc3\xa9", "-p", "Preparer", "-A", "Application",
                                  "-sysid", "SYSTEM", "--modification-date=2020010203040500",
                                  "-o", image.string()};
    if (joliet) argv.push_back("-J");
    argv.push_back(source.string());
    ASSERT_EQ(RunTool(argv).exitCode, 0);
    int code = -1;
    auto doc = fstest::OpenImage(image, &code);
    ASSERT_EQ(code, OPEN_OK);
    EXPECT_EQ(doc->creationTime, expectedDate);
    EXPECT_EQ(doc->modificationTime, expectedDate);
    EXPECT_EQ(doc->expirationTime, 0);

    std::map<std::string, std::string> isoinfo;  // "Publisher id" -> value, from the primary descriptor
    for (const auto& line : Lines(RunTool({"isoinfo", "-d", "-i", image.string()}, {"LC_ALL=C"}).output)) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) isoinfo[line.substr(0, colon)] = line.substr(colon + 2);
    }
    auto text = [&](int kind) { return platform::Utf16ToUtf8(doc->volumeTexts[kind]); };
    if (joliet) {
      // The Joliet descriptor keeps the texts as given.
      EXPECT_EQ(text(VOLUME_TEXT_LABEL), "Vol label");
      EXPECT_EQ(text(VOLUME_TEXT_PUBLISHER), "Pub caf\xc3\xa9");
      EXPECT_EQ(text(VOLUME_TEXT_PREPARER), "Preparer");
      EXPECT_EQ(text(VOLUME_TEXT_APPLICATION), "Application");
    } else {
      EXPECT_EQ(text(VOLUME_TEXT_LABEL), isoinfo["Volume id"]);
      EXPECT_EQ(text(VOLUME_TEXT_SYSTEM), isoinfo["System id"]);
      EXPECT_EQ(text(VOLUME_TEXT_PUBLISHER), isoinfo["Publisher id"]);
      EXPECT_EQ(text(VOLUME_TEXT_PREPARER), isoinfo["Data preparer id"]);
      EXPECT_EQ(text(VOLUME_TEXT_APPLICATION), isoinfo["Application id"]);
    }
    EXPECT_EQ(text(VOLUME_TEXT_COPYRIGHT), "");
  }
}
