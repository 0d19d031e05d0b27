// The XBOX DVD file system reader against images laid out by make_xdvdfs.py from a folder made at
// test time: the tree must list the folder fully, with its sizes and bytes. The generator can
// write right subtrees first, so that a reader following only left offsets would miss entries.
// Damaged tables (an offset leading back into the walk, an offset past the table, a subfolder
// pointing at the root table) must fail the open, not loop.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "iso_test_support.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::RunTool;

namespace {

constexpr size_t kSector = 2048;

const fs::path kGenerator = fs::path(VB_TEST_SOURCE_DIR) / "filesystems" / "make_xdvdfs.py";

// Files and folders of the source by path ("/a/b"); folders have no bytes.
struct SourceItem {
  bool folder;
  std::string bytes;
};

std::map<std::string, SourceItem> MakeXboxSource(const fs::path& root) {
  std::map<std::string, SourceItem> items;
  auto folder = [&](const std::string& rel) {
    fs::create_directories(root / rel);
    items["/" + rel] = {true, {}};
  };
  auto file = [&](const std::string& rel, size_t size) {
    const std::string bytes = testsupport::MakeFileContents(rel, size);
    testsupport::WriteFileBytes(root / rel, bytes);
    items["/" + rel] = {false, bytes};
  };
  folder("nested");
  folder("nested/level2");
  file("nested/level2/deep.txt", 3000);
  file("nested/top.txt", 10);
  folder("empty folder");
  file("empty.bin", 0);
  file("one.bin", 1);
  file("big32769.dat", 32769);
  file("name with blanks.txt", 5);
  file("caf\xc3\xa9.txt", 6);
  folder("many");
  for (int i = 0; i < 120; ++i) {  // about 6 KB of records: three sectors with padding
    char name[64];
    snprintf(name, sizeof name, "many/a_record_with_a_long_name_%03d.bin", i);
    file(name, static_cast<size_t>(i * 53 % 5000));
  }
  return items;
}

class XboxImages : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!testsupport::ToolAvailable("python3")) GTEST_SKIP() << "python3 is not installed";
    source_ = dir_.path() / "source";
    fs::create_directories(source_);
    items_ = MakeXboxSource(source_);
    image_ = dir_.path() / "xbox.iso";
    std::vector<std::string> argv{"python3", kGenerator.string()};
    if (GetParam()) argv.push_back("--right-first");
    argv.insert(argv.end(), {source_.string(), image_.string()});
    const auto result = RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
  }

  testsupport::TempDir dir_;
  fs::path source_;
  fs::path image_;
  std::map<std::string, SourceItem> items_;
};

}  // namespace

TEST_P(XboxImages, ListsTheWholeFolderReadOnly) {
  int code = -1;
  auto doc = fstest::OpenImage(image_, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->isXbox, 1);
  EXPECT_EQ(doc->readOnly, 1);
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"XBOX DVD");

  const auto tree = fstest::CollectTree(doc.get());
  std::vector<std::string> ours;
  for (const auto& [path, entry] : tree) ours.push_back(path);
  std::vector<std::string> expected;
  for (const auto& [path, item] : items_) expected.push_back(path);
  EXPECT_EQ(ours, expected);

  for (const auto& [path, item] : items_) {
    const auto it = tree.find(path);
    if (it == tree.end()) continue;
    EXPECT_EQ(it->second->IsDirectory(), item.folder) << path;
    if (item.folder) continue;
    EXPECT_EQ(it->second->size, item.bytes.size()) << path;
    EXPECT_EQ(fstest::ReadEntryBytes(doc.get(), it->second), item.bytes) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, XboxImages, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "RightSubtreesFirst" : "Preorder");
                         });

namespace {

class DamagedXbox : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::ToolAvailable("python3")) GTEST_SKIP() << "python3 is not installed";
    source_ = dir_.path() / "source";
    fs::create_directories(source_ / "sub");
    for (const char* name : {"alpha", "bravo", "charlie", "delta", "echo"}) {
      testsupport::WriteFileBytes(source_ / name, name);
    }
    testsupport::WriteFileBytes(source_ / "sub" / "inner", "inner");
    image_ = dir_.path() / "xbox.iso";
    const auto result = RunTool({"python3", kGenerator.string(), source_.string(), image_.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const std::string bytes = fstest::ReadFile(image_);
    uint32_t rootSector = 0;
    std::memcpy(&rootSector, bytes.data() + 32 * kSector + 20, 4);
    rootTable_ = uint64_t{rootSector} * kSector;
    table_ = bytes.substr(rootTable_, kSector);
  }

  // Offset inside the root table of the record with that name (found by its length byte).
  size_t RecordOf(const std::string& name) const {
    for (size_t at = 0; at + 14 + name.size() <= table_.size(); at += 4) {
      if (static_cast<uint8_t>(table_[at + 13]) == name.size() && table_.compare(at + 14, name.size(), name) == 0) {
        return at;
      }
    }
    ADD_FAILURE() << name << " not found";
    return 0;
  }

  uint16_t Le16At(size_t at) const {
    return static_cast<uint16_t>(static_cast<uint8_t>(table_[at]) | static_cast<uint8_t>(table_[at + 1]) << 8);
  }

  void Patch(size_t offsetInTable, std::vector<uint8_t> bytes) {
    fstest::PatchFile(image_, rootTable_ + offsetInTable, bytes);
  }

  int Open() {
    int code = -1;
    auto doc = fstest::OpenImage(image_, &code);
    return code;
  }

  testsupport::TempDir dir_;
  fs::path source_;
  fs::path image_;
  uint64_t rootTable_ = 0;
  std::string table_;
};

}  // namespace

TEST_F(DamagedXbox, UndamagedImageOpens) { EXPECT_EQ(Open(), OPEN_OK); }

TEST_F(DamagedXbox, ALeftOffsetPointingBackIntoTheWalkFailsTheOpen) {
  // The root record's left child gets a left offset that points at itself.
  const uint16_t leftChild = Le16At(0);
  ASSERT_NE(leftChild, 0);
  Patch(size_t{leftChild} * 4, {uint8_t(leftChild), uint8_t(leftChild >> 8)});
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
  // ... and then at the root record.
  Patch(size_t{leftChild} * 4, {0, 0});
  Patch(size_t{leftChild} * 4 + 2, {0, 0});
  const uint16_t rightChild = Le16At(2);
  ASSERT_NE(rightChild, 0);
  Patch(size_t{rightChild} * 4, {uint8_t(leftChild), uint8_t(leftChild >> 8)});  // shared subtree
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
}

TEST_F(DamagedXbox, OffsetsAndNamesPastTheTableFailTheOpen) {
  Patch(0, {0xFE, 0xFF});  // left subtree far past the table
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
  Patch(0, {static_cast<uint8_t>(table_[0]), static_cast<uint8_t>(table_[1])});
  ASSERT_EQ(Open(), OPEN_OK);
  uint32_t rootSize = 0;
  std::memcpy(&rootSize, fstest::ReadFile(image_).data() + 32 * kSector + 24, 4);
  const size_t last = RecordOf("echo");
  ASSERT_LT(last, rootSize);
  Patch(last + 13, {255});  // a name running past the table
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
}

TEST_F(DamagedXbox, ASubfolderPointingAtTheRootTableFailsTheOpen) {
  const size_t sub = RecordOf("sub");
  const uint32_t rootSector = static_cast<uint32_t>(rootTable_ / kSector);
  Patch(sub + 4, {uint8_t(rootSector), uint8_t(rootSector >> 8), uint8_t(rootSector >> 16), uint8_t(rootSector >> 24)});
  EXPECT_EQ(Open(), OPEN_TREE_UNREADABLE);
}

TEST_F(DamagedXbox, RandomCorruptionsOfTheTablesAreRefusedOrRead) {
  const std::string original = fstest::ReadFile(image_);
  const uint64_t firstTable = rootTable_;
  const uint64_t lastTable = rootTable_ + 2 * kSector;  // the root table and sub's
  std::mt19937 gen(32);
  for (int round = 0; round < 300; ++round) {
    std::string corrupted = original;
    const int changes = 1 + static_cast<int>(gen() % 6);
    for (int i = 0; i < changes; ++i) {
      const bool descriptor = gen() % 5 == 0;
      const uint64_t at = descriptor ? 32 * kSector + 20 + gen() % 8 : firstTable + gen() % (lastTable - firstTable);
      corrupted[at] = static_cast<char>(gen());
    }
    fstest::PatchFile(image_, 0, std::vector<uint8_t>(corrupted.begin(), corrupted.end()));
    const int code = Open();
    EXPECT_TRUE(code == OPEN_OK || code == OPEN_UNRECOGNISED || code == OPEN_TREE_UNREADABLE) << code;
  }
}
