// Adding disk folders into a document and editing it: a generated source tree (nested and empty
// folders, blanks, accents, CJK, 100-character names, names that differ only in case, links and
// a link loop), the 4 GiB rule, merging, too-long paths, New Folder, renames and deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"

namespace {

namespace fs = std::filesystem;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using testsupport::MakeFileContents;
using testsupport::WriteFileBytes;

// Each test starts with a new ISO document, an empty src folder on disk and its own call recorder.
// The code under test reports through globals too, so a test reads the outcome from
// g_lastErrorCode, g_overwriteMode and the recorded message boxes as well as from the return
// value. Answers must be queued before the call that asks for them.
class AddFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VELMORABINDER_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    doc_ = NewIsoDocument();
    ASSERT_NE(doc_, nullptr);
    // ClearDocumentModified and CloseCurrentDocument take no document argument and work on this
    // global, so a test that replaces doc_ must set it again.
    g_currentDocument = doc_;
    g_lastErrorCode = ERR_NONE;
    g_overwriteMode = -1;
    g_folderEntryAdded = 0;
    src_ = dir_.path() / "src";
    fs::create_directories(src_);
  }
  void TearDown() override {
    CloseCurrentDocument();
    ::unsetenv("VELMORABINDER_CONFIG_DIR");
    g_lastErrorCode = ERR_NONE;
    g_overwriteMode = -1;
  }

  // Pass relative paths only: joining an absolute path would drop src_ and write outside the
  // temporary folder. Missing parent folders are created first, so "Dir/upper.txt" needs no
  // separate step.
  void Write(const std::string& relative, size_t size) {
    fs::create_directories((src_ / relative).parent_path());
    WriteFileBytes(src_ / relative, MakeFileContents(relative, size));
  }
  // Adds src itself as one entry below the root, so its contents hang under the returned entry's
  // folder. A non-null result does not prove that the add ran to its end, because a cancelled one
  // can return the entry too; check g_lastErrorCode as well.
  TreeEntry* AddSource() { return AddPathToDocument(doc_->rootFolder, Utf8ToUtf16(src_.string())); }
  // rfind with position 0 is a prefix test, so text in other recorded calls does not count. The
  // search covers the whole record, and an old message would satisfy a later check unless Clear is
  // called in between.
  bool SawMessage(const std::string& fragment) const {
    const auto calls = services_.Calls();
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
      return call.rfind("ShowMessageBox(", 0) == 0 && call.find(fragment) != std::string::npos;
    });
  }

  // Relative path -> size of every file and folder (size -1) below the folder, dots left out.
  static void Collect(const TreeFolder* folder, const std::string& prefix, std::map<std::string, int64_t>* out) {
    for (const TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (e->IsDotEntry()) continue;
      const std::string path = prefix + Utf16ToUtf8(e->name);
      (*out)[path] = e->folder != nullptr ? -1 : static_cast<int64_t>(e->size);
      // The -1 stored above keeps a folder apart from an empty file, whose size is 0. Each level
      // adds its name and a slash, which gives keys such as nested/level two/deep.txt.
      if (e->folder != nullptr) Collect(e->folder, path + "/", out);
    }
  }

  testsupport::TempDir dir_;
  fs::path src_;
  RecordingServices services_;
  ImageDocument* doc_ = nullptr;
};

TEST_F(AddFilesTest, GeneratedTreeIsAddedAsOnDiskWithLinksFollowedAndTheLoopRefused) {
  const std::string hundred(100, 'h');
  // One byte over 32 KiB: a size rounded up to 2048-byte blocks would come out as 34816 and fail
  // the comparison.
  Write("nested/level two/deep.txt", 32769);
  fs::create_directories(src_ / "empty");
  Write("name with blanks.txt", 10);
  // The escapes are the UTF-8 bytes of an accented letter here and of two CJK characters below.
  // AddSource turns the path into UTF-16 and Collect turns names back, so a loss in either
  // direction changes a key.
  Write("caf\xc3\xa9.txt", 1);
  Write("\xe4\xb8\xad\xe6\x96\x87.txt", 0);
  Write(hundred, 5);
  // The pairs that differ only in case need a case-sensitive file system; on another one the
  // second write would replace the first.
  Write("Case.txt", 3);
  Write("case.txt", 4);
  Write("Dir/upper.txt", 6);
  Write("dir/lower.txt", 7);
  fs::create_symlink("name with blanks.txt", src_ / "link.txt");
  // A link target is resolved from the folder that holds the link, so "../.." leads from
  // src/nested/level two back to src, and following it would never end.
  fs::create_directory_symlink("../..", src_ / "nested" / "level two" / "back");
  services_.QueueAnswer(IDYES);  // go on after the loop was reported

  TreeEntry* added = AddSource();
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
  EXPECT_TRUE(SawMessage("Directory structure contains loop"));
  EXPECT_EQ(g_folderEntryAdded.load(), 1);

  std::map<std::string, int64_t> tree;
  Collect(added->folder, "", &tree);
  // The link "back" has no entry, since the loop was refused, while link.txt carries the 10 bytes
  // of its target. Comparing whole maps makes an extra entry fail as surely as a missing one.
  const std::map<std::string, int64_t> expected = {
      {"nested", -1}, {"nested/level two", -1}, {"nested/level two/deep.txt", 32769}, {"empty", -1},
      {"name with blanks.txt", 10}, {"caf\xc3\xa9.txt", 1}, {"\xe4\xb8\xad\xe6\x96\x87.txt", 0}, {hundred, 5},
      {"Case.txt", 3}, {"case.txt", 4}, {"Dir", -1}, {"Dir/upper.txt", 6}, {"dir", -1}, {"dir/lower.txt", 7},
      {"link.txt", 10}};
  EXPECT_EQ(tree, expected);
  // The disk listing brings "." and ".." with every folder.
  EXPECT_EQ(added->folder->dotFlags & (kFolderHasDot | kFolderHasDotDot), kFolderHasDot | kFolderHasDotDot);
}

TEST_F(AddFilesTest, ReportedProblemsStopTheAddWhenTheUserSaysNo) {
  fs::create_directories(src_ / "a");
  fs::create_directory_symlink("..", src_ / "a" / "loop");
  // No answer was queued, so the add stops at the loop, yet the entry for src is still returned.
  // The missing path below gives null instead.
  EXPECT_NE(AddSource(), nullptr);
  EXPECT_TRUE(SawMessage("Directory structure contains loop"));
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);  // the box was not answered Yes

  // A path that cannot be reached asks the same way.
  services_.Clear();
  // Without this reset the second ERR_CANCELLED check would pass on the value left by the first
  // add.
  g_lastErrorCode = ERR_NONE;
  EXPECT_EQ(AddPathToDocument(doc_->rootFolder, Utf8ToUtf16((src_ / "missing").string())), nullptr);
  EXPECT_TRUE(SawMessage("cannot be accessed"));
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
}

TEST_F(AddFilesTest, TooLongPathIsReportedNotSilentlySkipped) {
  fs::path deep = src_;
  const std::string level(200, 'd');
  // Five levels of 200 characters and a slash make 1005. Each name stays below the usual 255-byte
  // limit and the path below Linux's 4096, so the disk accepts what the add reports as too long.
  for (int i = 0; i < 5; ++i) deep /= level;
  fs::create_directories(deep);  // ~1,000 characters plus the temporary folder
  WriteFileBytes(deep / "file.txt", "x");
  services_.QueueAnswer(IDYES);
  ASSERT_NE(AddSource(), nullptr);
  EXPECT_TRUE(SawMessage("too long"));
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
}

TEST_F(AddFilesTest, FilesOf4GiBSwitchToUdfOrAreRefused) {
  const fs::path big = src_ / "big.bin";
  WriteFileBytes(big, "");
  // 5 << 30 is 5,368,709,120, above the 32-bit maximum of 4,294,967,295. The shift needs the
  // 64-bit type because the result does not fit an int.
  fs::resize_file(big, uint64_t{5} << 30);  // sparse
  TreeEntry* entry = AddPathToDocument(doc_->rootFolder, Utf8ToUtf16(big.string()));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->size, uint64_t{5} << 30);
  // The document gives up ISO 9660 and Joliet for UDF by itself, without a message box.
  EXPECT_EQ(doc_->isoDisabled, 1);
  EXPECT_EQ(doc_->jolietLevel, 0);
  EXPECT_EQ(doc_->udfEnabled, 1);
  EXPECT_FALSE(SawMessage("4GB"));

  CloseCurrentDocument();
  doc_ = NewIsoDocument();
  g_currentDocument = doc_;
  // The first half already switched its document to UDF, so a new one is needed here. With session
  // 1 selected the same file is refused, and the ISO setting must stay as it was.
  doc_->selectedSession = 1;
  EXPECT_EQ(AddPathToDocument(doc_->rootFolder, Utf8ToUtf16(big.string())), nullptr);
  EXPECT_TRUE(SawMessage("The maximum allowed file size on disc is 4GB if ISO 9660 is enabled."));
  EXPECT_EQ(doc_->isoDisabled, 0);
}

TEST_F(AddFilesTest, SameFolderTwiceMergesAfterOneQuestionAndClashesAreRefused) {
  Write("a.txt", 1);
  Write("sub/b.txt", 2);
  TreeEntry* first = AddSource();
  ASSERT_NE(first, nullptr);
  // Answers are used up in the order they were queued: the first goes to the clash on src, the
  // second to the first clash inside it.
  services_.QueueAnswer(ANSWER_YES);      // merge the folder
  services_.QueueAnswer(ANSWER_NO_ALL);   // and keep every file
  TreeEntry* again = AddSource();
  // Merging hands back the entry that already exists instead of making a second src.
  EXPECT_EQ(again, first);
  std::map<std::string, int64_t> tree;
  Collect(first->folder, "", &tree);
  EXPECT_EQ(tree.size(), 3u);
  const auto calls = services_.Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("ShowFileExistsDialog", 0) == 0; }),
            2);

  // A file onto a folder of the same name.
  g_overwriteMode = -1;
  // The file has to be called src as well, so that it meets the folder added above.
  fs::create_directories(dir_.path() / "other");
  WriteFileBytes(dir_.path() / "other" / "src", "file");
  EXPECT_EQ(AddPathToDocument(doc_->rootFolder, Utf8ToUtf16((dir_.path() / "other" / "src").string())), nullptr);
  EXPECT_TRUE(SawMessage("A folder with the name you specified already exists."));
  EXPECT_EQ(g_overwriteMode.load(), ANSWER_CANCEL);
}

TEST_F(AddFilesTest, NewFolderRenameAndDelete) {
  TreeFolder* root = doc_->rootFolder;
  TreeEntry* one = CreateNewFolder(root);
  TreeEntry* two = CreateNewFolder(root);
  TreeEntry* three = CreateNewFolder(root);
  ASSERT_TRUE(one && two && three);
  EXPECT_EQ(one->name, u"New Folder");
  EXPECT_EQ(two->name, u"New Folder(2)");
  EXPECT_EQ(three->name, u"New Folder(3)");
  EXPECT_EQ(doc_->modifiedMask, kModifiedEntries);
  EXPECT_EQ(doc_->changedSinceBurnList, 1);

  // Names differ by case only: a real rename, and no clash with "new folder" vs "New Folder".
  EXPECT_EQ(RenameListItem(three, u"NEW FOLDER"), 0);
  EXPECT_EQ(three->name, u"NEW FOLDER");
  // A refused rename leaves the old name, which is why the next line can test renaming to an
  // unchanged name.
  EXPECT_EQ(RenameTreeItem(two->folder, u"New Folder"), -1);  // clash
  EXPECT_TRUE(SawMessage("The same name already exists."));
  EXPECT_EQ(RenameTreeItem(two->folder, u"New Folder(2)"), -1);  // unchanged
  EXPECT_EQ(RenameTreeItem(two->folder, u"bad/name"), -1);       // forbidden character
  EXPECT_EQ(RenameTreeItem(two->folder, u"Renamed"), 0);
  EXPECT_EQ(two->name, u"Renamed");
  doc_->readOnly = 1;
  EXPECT_EQ(RenameTreeItem(two->folder, u"Again"), -1);
  // The return values differ: RenameVolumeLabel gives 0 for refused and 1 for done, while the item
  // renames give -1 and 0.
  EXPECT_EQ(RenameVolumeLabel(u"LABEL"), 0);
  doc_->readOnly = 0;
  EXPECT_EQ(RenameVolumeLabel(u"LABEL"), 1);
  EXPECT_EQ(GetVolumeText(doc_, VOLUME_TEXT_LABEL), u"LABEL");
  EXPECT_EQ(doc_->modifiedMask, kModifiedEntries | kModifiedLabel);

  // A folder and an entry inside it selected together are deleted once.
  Write("x/y.txt", 1);
  TreeEntry* x = AddPathToDocument(one->folder, Utf8ToUtf16((src_ / "x").string()));
  ASSERT_NE(x, nullptr);
  TreeEntry* y = nullptr;
  // The list can also hold dot entries, so y.txt is looked up by name and not taken as the first
  // entry.
  for (TreeEntry* e = x->folder->firstEntry; e != nullptr; e = e->nextEntry)
    if (e->name == u"y.txt") y = e;
  ASSERT_NE(y, nullptr);
  // x lies inside one, and y inside x. With one in the middle, the selection has a descendant both
  // before and after its ancestor. The pointers are not used again after the delete.
  std::vector<TreeEntry*> selection = {y, one, x};
  services_.QueueAnswer(IDYES);
  EXPECT_EQ(DeleteSelectedItems(ViewPane::kFileList, selection), 1);
  std::map<std::string, int64_t> tree;
  Collect(root, "", &tree);
  EXPECT_EQ(tree, (std::map<std::string, int64_t>{{"Renamed", -1}, {"NEW FOLDER", -1}}));

  ClearDocumentModified();
  EXPECT_EQ(doc_->modifiedMask, 0u);
  // For this document kind a label change is recorded as kModifiedEntries. The mask was cleared
  // first, so the flag can only come from this call.
  doc_->kind = DOC_KIND_DAA;
  SetDocumentModified(kModifiedLabel);
  EXPECT_EQ(doc_->modifiedMask, kModifiedEntries);
}

}  // namespace
