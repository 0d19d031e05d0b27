// Identical-file detection: files added from a generated disk tree are matched while a small
// stand-in for the layout walk hands out data sectors, as the planner does.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/crc32.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "filesystems/iso9660/identical_files.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"

namespace {

namespace fs = std::filesystem;
using platform::Utf8ToUtf16;
using testsupport::MakeFileContents;
using testsupport::WriteFileBytes;

// Gives each test a fresh ISO document, its own settings folder and a source tree on disk. A test
// adds files with AddDiskFile, calls FindDuplicateFiles, lets PlaceAll assign sectors, then calls
// FreeDuplicateTables. Entries that end with the same dataLba share one extent.
class IdenticalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VELMORABINDER_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    doc_ = NewIsoDocument();
    ASSERT_NE(doc_, nullptr);
    // The error code is a global, so it is cleared on both sides of a test to keep one test's
    // failure out of the next.
    g_lastErrorCode = ERR_NONE;
  }
  void TearDown() override {
    FreeImageDocument(doc_);
    ::unsetenv("VELMORABINDER_CONFIG_DIR");
    g_lastErrorCode = ERR_NONE;
  }

  // Writes the bytes below "src" and adds that file to the image under its last path component
  // alone: "one/a.bin" appears as "a.bin" in the given folder, or in the root when folder is null.
  TreeEntry* AddDiskFile(const std::string& relative, const std::string& bytes, TreeFolder* folder = nullptr) {
    const fs::path path = dir_.path() / "src" / relative;
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, bytes);
    return AddPathToImage(doc_, folder != nullptr ? folder : doc_->rootFolder, Utf8ToUtf16(path.string()),
                          Utf8ToUtf16(path.filename().string()));
  }

  // Every file in table order of a depth-first walk gets the next free sectors unless it was
  // matched already; returns the sectors used.
  uint32_t PlaceAll() {
    // Starts above 0 because a dataLba of 0 marks an entry that has no place yet.
    uint32_t next = 100;
    std::vector<TreeFolder*> pending{doc_->rootFolder};
    while (!pending.empty()) {
      TreeFolder* folder = pending.back();
      pending.pop_back();
      for (TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
        if (e->folder != nullptr || e->IsDotEntry() || e->size == 0 || e->dataLba != 0) continue;
        e->dataLba = next;
        // Rounds up to whole sectors: 5,000 bytes take 3.
        next += static_cast<uint32_t>((e->size + 2047) / 2048);
        // Called only once e has its sector, since that is the address its duplicates take over.
        // They then have a nonzero dataLba and the walk skips them.
        MatchDuplicateFile(doc_, e, nullptr);
      }
      for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) pending.push_back(sub);
    }
    return next - 100;
  }

  testsupport::TempDir dir_;
  RecordingServices services_;
  ImageDocument* doc_ = nullptr;
};

TEST_F(IdenticalFilesTest, ThreeIdenticalFilesShareOneExtent) {
  const std::string same = MakeFileContents("same", 100 * 1024);
  TreeEntry* a = AddDiskFile("one/a.bin", same);
  ASSERT_NE(a, nullptr);
  // Adds the disk folder "one" a second time as "two", so its a.bin enters the tree again from the
  // same source file.
  TreeFolder* two = AddPathToImage(doc_, doc_->rootFolder, Utf8ToUtf16((dir_.path() / "src" / "one").string()), u"two")
                        ->folder;
  ASSERT_NE(two, nullptr);
  TreeEntry* b = AddDiskFile("x/b.bin", same, two);
  TreeEntry* c = AddDiskFile("c.bin", same);
  std::string lastByte = same;
  // Same length, one bit changed at the very end: size alone cannot tell this file from the
  // others.
  lastByte.back() ^= 1;
  TreeEntry* d = AddDiskFile("d.bin", lastByte);
  ASSERT_TRUE(b && c && d);

  FindDuplicateFiles(doc_, nullptr);
  const uint32_t used = PlaceAll();
  FreeDuplicateTables(doc_, nullptr);
  EXPECT_EQ(a->dataLba, b->dataLba);
  EXPECT_EQ(a->dataLba, c->dataLba);
  EXPECT_NE(a->dataLba, d->dataLba);
  // a is in the tree twice (folder "one" and its copy "two"): four entries, two extents of 50.
  EXPECT_EQ(used, 100u);
  EXPECT_EQ(doc_->duplicateTables, nullptr);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
}

TEST_F(IdenticalFilesTest, OptimizationOffGivesEveryFileItsOwnData) {
  doc_->optimizeDuplicates = 0;
  const std::string same = MakeFileContents("same", 5000);
  TreeEntry* a = AddDiskFile("a.bin", same);
  TreeEntry* b = AddDiskFile("b.bin", same);
  FindDuplicateFiles(doc_, nullptr);
  // Two files of 5,000 bytes at 3 sectors each; sharing would have given 3.
  EXPECT_EQ(PlaceAll(), 6u);
  FreeDuplicateTables(doc_, nullptr);
  EXPECT_NE(a->dataLba, b->dataLba);
}

// Both variants keep the size of base. The last byte lies in sector 49, which is sampled, so b
// gets another fingerprint. Offset 2058 lies in sector 1, which is not, so c gets the same
// fingerprint as a and only the full comparison tells them apart.
TEST_F(IdenticalFilesTest, FingerprintsSampleFiveSectorsAndFullCompareDecides) {
  const std::string base = MakeFileContents("base", 100 * 1024);  // 50 sectors: 0, 12, 25, 37, 49 sampled
  std::string lastByte = base;
  lastByte.back() ^= 0x55;
  std::string secondSector = base;
  secondSector[2048 + 10] ^= 0x55;
  TreeEntry* a = AddDiskFile("a.bin", base);
  TreeEntry* b = AddDiskFile("b.bin", lastByte);
  TreeEntry* c = AddDiskFile("c.bin", secondSector);
  FindDuplicateFiles(doc_, nullptr);
  for (TreeEntry* e : {a, b, c}) {
    FileHandle file = OpenFileRead(e->sourcePath);
    ComputeFingerprint(doc_, e, file);
    CloseHandleSafe(file);
    EXPECT_EQ(e->writer.fingerprintState, kFingerprintValid);
  }
  std::string samples;
  // The expected value is one CRC-32 over the five sectors joined in ascending order, 10,240 bytes
  // in all, not a combination of separate checksums.
  for (size_t sector : {0, 12, 25, 37, 49}) samples += base.substr(sector * 2048, 2048);
  EXPECT_EQ(a->writer.fingerprint, Crc32(samples.data(), samples.size()));
  EXPECT_NE(a->writer.fingerprint, b->writer.fingerprint);
  EXPECT_EQ(a->writer.fingerprint, c->writer.fingerprint);
  // 0 means the contents differ, even though these two fingerprints agree; the next test shows 1
  // for a match.
  EXPECT_EQ(CompareFileContents(doc_, c, a, nullptr), 0);
  EXPECT_EQ(CompareFileContents(doc_, b, a, nullptr), 0);
  FreeDuplicateTables(doc_, nullptr);
}

TEST_F(IdenticalFilesTest, EntriesOfOneSourceFileMatchWithoutReadingIt) {
  TreeEntry* a = AddDiskFile("a.bin", MakeFileContents("a", 70000));
  // Adding the whole "src" folder brings in a.bin again, giving two entries with one source path.
  TreeFolder* sub = AddPathToImage(doc_, doc_->rootFolder, Utf8ToUtf16((dir_.path() / "src").string()), u"sub")->folder;
  ASSERT_NE(sub, nullptr);
  TreeEntry* copy = nullptr;
  for (TreeEntry* e = sub->firstEntry; e != nullptr; e = e->nextEntry)
    if (e->name == u"a.bin") copy = e;
  ASSERT_NE(copy, nullptr);
  // With the file gone, a comparison that tried to read it could not succeed, so a result of 1 has
  // to come from the entries themselves.
  fs::remove(dir_.path() / "src" / "a.bin");
  FindDuplicateFiles(doc_, nullptr);
  EXPECT_EQ(CompareFileContents(doc_, copy, a, nullptr), 1);
  // A failed read must not have been reported to the user either, so no recorded call may be a
  // message box.
  for (const std::string& call : services_.Calls()) EXPECT_EQ(call.find("ShowMessageBox"), std::string::npos) << call;
  FreeDuplicateTables(doc_, nullptr);
}

TEST_F(IdenticalFilesTest, MemoryAndImageDataAreReadLikeFiles) {
  TreeEntry* memory = NewTreeNode();
  memory->name = u"m";
  memory->size = 5;
  // The entry has no source path; its five bytes live in memoryData, which is why kNoFile is
  // passed as the handle below.
  memory->memoryData.reset(new uint8_t[5]{'h', 'e', 'l', 'l', 'o'});
  PushEntry(doc_->rootFolder, memory);
  uint8_t out[3] = {};
  // The length comes from the buffer: 3 bytes from offset 1 give "ell". From offset 4 the read
  // would end at 7, beyond the size of 5, and it is refused rather than shortened.
  EXPECT_EQ(ReadEntryData(doc_, memory, kNoFile, out, 1), EntryRead::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "ell");
  EXPECT_EQ(ReadEntryData(doc_, memory, kNoFile, out, 4), EntryRead::kOutOfRange);  // past the end
}

}  // namespace
