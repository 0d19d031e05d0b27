// Saving documents as archives, checked by the outside testers: `7z t`, `unzip -t`,
// `7z t -pSECRET` (AES-256 for zip, encrypted headers for 7z), `bsdtar` on the concatenated
// volumes of a split set, and `diff -r` of what bsdtar extracts against the source files.
#include <gtest/gtest.h>

#include "containers/archive/archive_update.h"
#include "core/files.h"
#include "tests/containers/archive_bridge_test_support.h"

namespace {

using namespace archivetest;

// Adds the files and folders below `disk` to the document's folder, as "add files" would.
void AddDiskTree(ImageDocument* doc, TreeFolder* folder, const fs::path& disk) {
  for (const auto& p : fs::directory_iterator(disk)) {
    const std::u16string name = U16(p.path().filename().string());
    if (p.is_directory()) {
      TreeEntry* entry = NewFolderEntry(doc, folder, name);
      // ASSERT_NE returns only from this call of the helper. The callers go on with a partly
      // filled tree, though the test is already marked as failed.
      ASSERT_NE(entry, nullptr);
      AddDiskTree(doc, entry->folder, p.path());
    } else {
      TreeEntry* entry = NewFileEntry(doc, folder, name, fs::file_size(p.path()), 0);
      ASSERT_NE(entry, nullptr);
      // No contents are read here. The entry holds the size measured now and the path to read at
      // save time, so a file changed in between no longer fits its entry.
      entry->sourcePath = U16(p.path().string());
    }
  }
}

class ArchiveUpdateTest : public ArchiveSourceTest {
 protected:
  void SetUp() override {
    // The error code is a global that outlives a test, and SourceThatChangedSizeFailsTheSave needs
    // it to start at 0 to prove that its own save set it.
    g_lastErrorCode = 0;
    ArchiveSourceTest::SetUp();
  }
  void TearDown() override {
    // Save leaves this global pointing at the last saved document, so it is cleared before that
    // document is freed.
    g_currentDocument = nullptr;
    for (ImageDocument* doc : docs_) FreeImageDocument(doc);
  }

  // Sub kind 1 is zip and 2 is 7z. The document goes into docs_ before the tree is filled, so
  // TearDown frees it even when filling fails.
  ImageDocument* NewFromSource(int subKind) {
    ImageDocument* doc = NewArchiveDocument(subKind);
    docs_.push_back(doc);
    AddDiskTree(doc, doc->rootFolder, src_);
    return doc;
  }

  // Saves the document to `path` (one file, or volumes of `volumeSize`); UpdateArchive's result.
  int Save(ImageDocument* doc, const fs::path& path, uint64_t volumeSize = 0, const char* password = "") {
    // Set again on each save because a split save changes it: saving to split.zip leaves
    // split.zip.001 here, and a second save must start from the plain name.
    doc->outputPath = U16(path.string());
    doc->saveOptions.volumeSize = volumeSize;
    doc->saveOptions.splitIntoVolumes = volumeSize != 0;
    // Cleared in full first, so that no tail of a longer earlier password stays behind the new
    // terminator.
    doc->savePassword.text.fill(0);
    std::snprintf(doc->savePassword.text.data(), doc->savePassword.text.size(), "%s", password);
    doc->savePassword.isSet = password[0] != '\0';
    // A single archive goes into a file opened and truncated here. For volumes the handle stays
    // kNoFile, since no one file holds the result.
    doc->outputFile = volumeSize == 0 ? CreateOrTruncateFile(doc->outputPath) : kNoFile;
    // UpdateArchive is not passed the document, so it has to be set as the current one before the
    // call.
    g_currentDocument = doc;
    const int result = UpdateArchive(nullptr);
    CloseHandleSafe(doc->outputFile);
    doc->outputFile = kNoFile;
    return result;
  }

  // What bsdtar extracts from `input` ("-" reads the shell command's output) equals the source.
  void ExpectExtractsToSource(const std::string& shellInput, const std::string& name) {
    // Each call needs its own name: files left from an earlier extraction could hide a missing one
    // or show up as extra in the diff.
    const fs::path target = Out(name + ".x");
    fs::create_directories(target);
    // The shell takes the argument after the script as $0, here the target folder. The pipeline's
    // status is bsdtar's, so a failing input command shows only through the extraction or the
    // diff.
    RunOk({"sh", "-c", shellInput + " | bsdtar -xf - -C \"$0\"", target.string()});
    const auto diff = RunTool({"diff", "-r", target.string(), src_.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
  }

  PasswordServices services_;
  std::vector<ImageDocument*> docs_;
};

TEST_F(ArchiveUpdateTest, ZipAndSevenZipPassTheTesters) {
  for (int subKind : {1, 2}) {
    SCOPED_TRACE(subKind);
    ImageDocument* doc = NewFromSource(subKind);
    const fs::path out = Out(subKind == 2 ? "new.7z" : "new.zip");
    // UpdateArchive returns 1 on success and 0 on failure, while g_saveResult holds 0 on success
    // and -1 on failure.
    ASSERT_EQ(Save(doc, out), 1);
    EXPECT_EQ(g_saveResult.load(), 0);
    RunOk({"7z", "t", out.string()});
    if (subKind == 1) RunOk({"unzip", "-tq", out.string()});
    const fs::path target = Out(out.filename().string() + ".x");
    fs::create_directories(target);
    RunOk({"bsdtar", "-xf", out.string(), "-C", target.string()});
    const auto diff = RunTool({"diff", "-r", target.string(), src_.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    // Dates and folders as listed by the tool.
    const auto listed = SevenZipListing(out);
    ASSERT_TRUE(listed.count("a/b/c.txt"));
    EXPECT_EQ(listed.at("a/b/c.txt").modified, "2021-03-04 05:06:08");
    // No file path implies an empty folder, so it is listed only if the save wrote an entry for
    // the folder itself.
    ASSERT_TRUE(listed.count("empty"));
    EXPECT_TRUE(listed.at("empty").isDir);
  }
}

TEST_F(ArchiveUpdateTest, PasswordGivesAesZipAndHidden7zHeaders) {
  ImageDocument* zip = NewFromSource(1);
  const fs::path zipOut = Out("secret.zip");
  ASSERT_EQ(Save(zip, zipOut, 0, "SECRET"), 1);
  RunOk({"7z", "t", "-pSECRET", zipOut.string()});
  const auto zipList = RunTool({"7z", "l", "-slt", zipOut.string()});
  EXPECT_NE(zipList.output.find("Method = AES-256"), std::string::npos) << zipList.output;
  // The search above is satisfied by a single AES entry. This one fails if even one entry used the
  // older cipher.
  EXPECT_EQ(zipList.output.find("ZipCrypto"), std::string::npos);
  EXPECT_NE(RunTool({"7z", "t", "-pWRONG", zipOut.string()}).exitCode, 0);

  ImageDocument* seven = NewFromSource(2);
  const fs::path sevenOut = Out("secret.7z");
  ASSERT_EQ(Save(seven, sevenOut, 0, "SECRET"), 1);
  RunOk({"7z", "t", "-pSECRET", sevenOut.string()});
  // Without the password not even the names can be listed.
  const auto hidden = RunTool({"7z", "l", "-pWRONG", sevenOut.string()});
  EXPECT_NE(hidden.exitCode, 0);
  // A failing exit code alone would not show that the names are hidden, so the output is searched
  // for one of them too.
  EXPECT_EQ(hidden.output.find("c.txt"), std::string::npos);
}

TEST_F(ArchiveUpdateTest, SplitSetConcatenatesAndShrinksCleanly) {
  ImageDocument* doc = NewFromSource(1);
  const fs::path out = Out("split.zip");
  ASSERT_EQ(Save(doc, out, 100000), 1);
  EXPECT_EQ(U8(doc->outputPath), out.string() + ".001");
  // Counts volumes until the first gap. The suffix gets two zeros below 10 and one from 10 on
  // (.009, .010), which fits numbers up to 99.
  int volumes = 0;
  while (fs::exists(out.string() + "." + (volumes + 1 < 10 ? "00" : "0") + std::to_string(volumes + 1))) ++volumes;
  // Ensures the first set is much longer than the second. An archive that fills four volumes of
  // 1000000 bytes needs 31 to 40 volumes of 100000.
  ASSERT_GT(volumes, 30);
  // The last volume is left out, as it holds the remainder and may be shorter.
  for (int k = 1; k < volumes; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, ".%03d", k);
    EXPECT_EQ(fs::file_size(out.string() + name), 100000u) << name;
  }
  // The shell expands the pattern in name order, which the zero padding makes the same as volume
  // order.
  const auto listed = RunTool({"sh", "-c", "cat \"$0\".0* | bsdtar -tf -", out.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(listed.output.find("a/one.bin"), std::string::npos);
  ExpectExtractsToSource("cat \"" + out.string() + "\".0*", "split");

  // The same archive in larger volumes: the volumes of the old set beyond the new ones go.
  ASSERT_EQ(Save(doc, out, 1000000), 1);
  EXPECT_TRUE(fs::exists(out.string() + ".004"));
  EXPECT_FALSE(fs::exists(out.string() + ".005"));
  // Volume 10 exists only in the old set, so this shows that the removal goes on past the first
  // stale volume.
  EXPECT_FALSE(fs::exists(out.string() + ".010"));
  ExpectExtractsToSource("cat \"" + out.string() + "\".0*", "split2");
}

TEST_F(ArchiveUpdateTest, OpenedArchiveIsWrittenAnewThroughTheCache) {
  const fs::path old = Out("old.7z");
  RunOk({"sh", "-c", "cd \"$0\" && 7z a -bd -ms=on \"$1\" a empty top.txt 'name with blanks é.txt'",
         src_.string(), old.string()});
  ImageDocument* doc = OpenTree(old);
  ASSERT_NE(doc, nullptr);
  docs_.push_back(doc);
  // Turning the opened 7z into a zip means the old packed data cannot be copied over: the contents
  // must be unpacked and compressed again.
  doc->archiveSubKind = 1;
  const fs::path out = Out("resaved.zip");
  ASSERT_EQ(Save(doc, out), 1);
  RunOk({"unzip", "-tq", out.string()});
  ExpectExtractsToSource("cat \"" + out.string() + "\"", "resaved");
}

TEST_F(ArchiveUpdateTest, SourceThatChangedSizeFailsTheSave) {
  ImageDocument* doc = NewFromSource(1);
  // Written after the tree was built, so the entry still has the old size when the save reads the
  // file.
  testsupport::WriteFileBytes(src_ / "a" / "b" / "c.txt", "short");
  EXPECT_EQ(Save(doc, Out("changed.zip")), 0);
  EXPECT_EQ(g_saveResult.load(), -1);
  EXPECT_NE(g_lastErrorCode.load(), 0);
}

TEST_F(ArchiveUpdateTest, EmptyTreeWritesAnEmptyArchive) {
  ImageDocument* doc = NewArchiveDocument(2);
  docs_.push_back(doc);
  const fs::path out = Out("empty.7z");
  ASSERT_EQ(Save(doc, out), 1);
  RunOk({"7z", "t", out.string()});
}

TEST(ArchiveUpdateLevels, DocumentLevelsMapToLibraryLevels) {
  EXPECT_EQ(ArchiveLevelForCompression(0), 5u);
  EXPECT_EQ(ArchiveLevelForCompression(1), 7u);
  EXPECT_EQ(ArchiveLevelForCompression(2), 9u);
}

}  // namespace
