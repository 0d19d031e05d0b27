/*
 * Exercises the in-memory folder tree of an image document: building paths, looking entries up by
 * path or name, adding, deleting, copying and moving, plus the statistics and the switch to UDF.
 * Tests run on a fresh document whose tree is filled through the fixture's helpers, then check
 * both the returned pointers and the links, depths and names left in the nodes. Prompts and
 * messages go through recording services, so a test queues an answer before the call that asks and
 * reads the recorded calls afterwards. Two globals carry state between operations and are reset
 * before each test.
 */
#include "core/directory_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/image_document.h"
#include "core/prompts.h"
#include "core/services.h"
#include "platform/utf.h"
#include "support/document_ptr.h"
#include "support/recording_services.h"

namespace {

using DocPtr = testsupport::DocumentPtr;

class DirectoryTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_.reset(NewIsoDocument());
    ASSERT_NE(doc_, nullptr);
    ASSERT_NE(doc_->rootFolder, nullptr);
    // These globals outlive the document, and a test can leave them changed: the name clash test
    // ends with g_overwriteMode at ANSWER_CANCEL. Without the reset, results would depend on test
    // order.
    g_overwriteMode = -1;
    g_lastErrorCode = 0;
  }
  TreeFolder* Root() { return doc_->rootFolder; }
  // Returns the folder node rather than the entry that represents it in the parent's list. A
  // failed creation is recorded as a test failure and yields null, because the ASSERT macros
  // cannot be used in a function that returns a value.
  TreeFolder* Folder(TreeFolder* parent, const char16_t* name) {
    TreeEntry* entry = NewFolderEntry(doc_.get(), parent, name);
    EXPECT_NE(entry, nullptr);
    return entry != nullptr ? entry->folder : nullptr;
  }
  // Null is passed through without a failure, since a refused replacement is an expected result in
  // one test.
  TreeEntry* File(TreeFolder* folder, const char16_t* name, uint64_t size = 1) {
    return NewFileEntry(doc_.get(), folder, name, size, 0);
  }
  // Counts one level only: it follows the sibling links and does not descend into subfolders.
  int CountEntries(const TreeFolder* folder) {
    int n = 0;
    for (TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) ++n;
    return n;
  }

  // Declared before doc_ so that it is constructed first and destroyed last; the services still
  // exist while the document is being freed.
  RecordingServices services_;
  DocPtr doc_;
};

TEST_F(DirectoryTreeTest, PathsOfFoldersAndEntries) {
  TreeFolder* a = Folder(Root(), u"a");
  TreeFolder* b = Folder(a, u"b");
  TreeEntry* top = File(Root(), u"name");
  TreeEntry* deep = File(b, u"x.txt");
  EXPECT_EQ(BuildEntryPath(doc_.get(), Root()), u"\\");
  EXPECT_EQ(BuildEntryPath(doc_.get(), b), u"\\a\\b");
  // With a base folder given, the path starts below it: b under a gives "\b" instead of "\a\b".
  EXPECT_EQ(BuildEntryPath(doc_.get(), b, a), u"\\b");
  EXPECT_EQ(BuildEntryArchivePath(doc_.get(), top), u"/name");
  EXPECT_EQ(BuildEntryArchivePath(doc_.get(), deep), u"/a/b/x.txt");
  EXPECT_EQ(b->path, u"\\a\\b");
  EXPECT_EQ(b->depth, 2);
  EXPECT_EQ(a->depth, 1);
  EXPECT_EQ(a->parentFolder, Root());
  // The root is its own parent, so a walk upwards has to stop on reaching the root, not on a null
  // parent.
  EXPECT_EQ(Root()->parentFolder, Root());
}

TEST_F(DirectoryTreeTest, LookupsByPath) {
  TreeFolder* a = Folder(Root(), u"Docs");
  Folder(a, u"Inner");
  File(Root(), u"f.txt");
  EXPECT_EQ(FindFolderByPath(doc_.get(), nullptr, u"/"), Root());
  EXPECT_EQ(FindFolderByPath(doc_.get(), nullptr, u"docs"), a);
  EXPECT_NE(FindFolderByPath(doc_.get(), nullptr, u"/DOCS/inner"), nullptr);
  EXPECT_EQ(FindFolderByPath(doc_.get(), nullptr, u"docs/"), a);  // a trailing "/" names the folder
  EXPECT_EQ(FindFolderByPath(doc_.get(), nullptr, u""), nullptr);
  EXPECT_EQ(FindFolderByPath(doc_.get(), nullptr, u"docs/missing"), nullptr);

  // The walk ends at the first component that is a file, so the trailing "/x" is ignored and f.txt
  // itself is returned.
  TreeEntry* f = FindEntryByPath(doc_.get(), nullptr, u"f.txt/x");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, u"f.txt");
  EXPECT_EQ(FindEntryByPath(doc_.get(), nullptr, u"/"), &doc_->rootEntry);
  EXPECT_EQ(FindEntryByPath(doc_.get(), nullptr, u"Docs/Inner"), FindFolderByPath(doc_.get(), nullptr, u"Docs/Inner")->ownEntry);
  EXPECT_EQ(FindEntryByPath(doc_.get(), nullptr, u"nothing"), nullptr);

  // Names that differ only in case: the exact one wins; a case-insensitive match counts only
  // when it is the only one.
  // (Adding refuses such twins, as Windows would; opened images may hold them.)
  TreeFolder* upper = Folder(Root(), u"Twin");
  TreeFolder* lower = Folder(Root(), u"other");
  // Renaming the node directly gets past the check made when adding, which leaves "Twin" and
  // "twin" side by side under the root.
  lower->ownEntry->name = u"twin";
  TreeEntry* upperFile = File(Root(), u"ABC.txt");
  TreeEntry* lowerFile = File(Root(), u"other.txt");
  lowerFile->name = u"abc.txt";
  EXPECT_EQ(FindFolderByPath(doc_.get(), nullptr, u"Twin"), upper);
  EXPECT_EQ(FindFolderByPath(doc_.get(), nullptr, u"twin"), lower);
  EXPECT_EQ(FindFolderByPath(doc_.get(), nullptr, u"TWIN"), nullptr);
  EXPECT_EQ(FindEntryByPath(doc_.get(), nullptr, u"twin"), lower->ownEntry);
  EXPECT_EQ(FindEntryByPath(doc_.get(), nullptr, u"ABC.txt"), upperFile);
  EXPECT_EQ(FindEntryByPath(doc_.get(), nullptr, u"abc.txt"), lowerFile);
  EXPECT_EQ(FindEntryByPath(doc_.get(), nullptr, u"Abc.TXT"), nullptr);
  EXPECT_EQ(FindEntryByPath(doc_.get(), nullptr, u"F.TXT"), f);

  // Only the missing levels are created: Docs exists, new and deeper do not. Asking again in
  // different case must return the same folder, not a second chain.
  TreeFolder* made = CreateFolderPath(doc_.get(), u"Docs/new/deeper");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(BuildEntryPath(doc_.get(), made), u"\\Docs\\new\\deeper");
  EXPECT_EQ(CreateFolderPath(doc_.get(), u"docs/NEW/deeper"), made);
}

TEST_F(DirectoryTreeTest, NarrowHashStopsAtVersionSuffix) {
  // The hash covers the name up to the ";", so both spellings get the same value.
  EXPECT_EQ(NameHashNarrow("FILE.TXT;1"), NameHashNarrow("FILE.TXT"));
  EXPECT_NE(NameHashNarrow("FILE.TXT"), NameHashNarrow("FILE.TXU"));
  NameIndex* index = NewNameIndex();
  TreeEntry* e = File(Root(), u"f");
  e->isoName = "FILE.TXT;1";
  NameHashInsertNarrow(index, e);
  EXPECT_EQ(NameHashFindNarrow(index, "FILE.TXT;1"), e);
  EXPECT_EQ(NameHashFindNarrow(index, "file.txt;1"), nullptr);  // narrow names compare exactly
  NameHashRemoveNarrow(index, e);
  EXPECT_EQ(NameHashFindNarrow(index, "FILE.TXT;1"), nullptr);
  FreeNameIndex(index);
}

// Past 1,001 entries the lookup switches to the hash index; it must still ignore case, as the
// linear search does, also for accented capitals.
TEST_F(DirectoryTreeTest, IndexedLookupMatchesLinearLookup) {
  for (int i = 0; i < 1500; ++i) File(Root(), platform::U16("Name" + std::to_string(i) + "\xC3\x89").c_str());
  // Adding entries does not build the index, even past the threshold; the first indexed lookup
  // below does.
  EXPECT_EQ(Root()->wideIndex, nullptr);
  const std::u16string wanted = platform::U16("NAME7\xC3\xA9");  // "É" stored, "é" asked
  TreeEntry* linear = FindEntryByName(Root(), wanted);
  ASSERT_NE(linear, nullptr);
  EXPECT_EQ(FindEntryByNameIndexed(Root(), wanted), linear);
  ASSERT_NE(Root()->wideIndex, nullptr);
  EXPECT_EQ(FindEntryByNameIndexed(Root(), platform::U16("name1499\xC3\x89")), FindEntryByName(Root(), u"NAME1499\u00C9"));
  EXPECT_EQ(FindEntryByNameIndexed(Root(), u"absent"), nullptr);
  // Entries added and deleted later keep the index in step.
  TreeEntry* late = File(Root(), u"Late");
  EXPECT_EQ(FindEntryByNameIndexed(Root(), u"LATE"), late);
  DeleteEntry(doc_.get(), late);
  EXPECT_EQ(FindEntryByNameIndexed(Root(), u"late"), nullptr);
  // Clearing drops the whole index and resets the pointer to null, while the entries stay in the
  // list.
  ClearNameHashes(doc_.get(), Root());
  EXPECT_EQ(Root()->wideIndex, nullptr);
}

TEST_F(DirectoryTreeTest, DeleteEntryLeavesNoFreedNodeInTheList) {
  File(Root(), u"one");
  TreeEntry* two = File(Root(), u"two");
  File(Root(), u"three");
  DeleteEntry(doc_.get(), two);
  std::u16string names;
  for (TreeEntry* e = Root()->firstEntry; e != nullptr; e = e->nextEntry) names += e->name + u",";
  // New entries go to the head of the list, so the order is newest first: three, (two), one.
  EXPECT_EQ(names, u"three,one,");

  TreeFolder* sub = Folder(Root(), u"sub");
  File(sub, u"inside");
  Folder(sub, u"deeper");
  // The folder goes with its contents, and it must leave both the parent's entry list and its
  // subfolder list.
  DeleteFolder(doc_.get(), sub);
  EXPECT_EQ(FindFolderByPath(doc_.get(), nullptr, u"sub"), nullptr);
  EXPECT_EQ(FindEntryByName(Root(), u"sub"), nullptr);
  EXPECT_EQ(Root()->firstSubfolder, nullptr);
}

TEST_F(DirectoryTreeTest, UdfSwitchAtFourGibibytes) {
  TreeFolder* a = Folder(Root(), u"a");
  // 4294967295 bytes is the largest size that fits in 32 bits and changes nothing; one byte more
  // triggers the switch. The files sit in a subfolder, so looking at the root's entries alone
  // would miss them.
  File(a, u"big", (uint64_t{1} << 32) - 1);
  EnableUdfForLargeFiles(doc_.get());
  EXPECT_EQ(doc_->udfEnabled, 0);
  EXPECT_EQ(doc_->jolietLevel, 3);
  File(a, u"bigger", uint64_t{1} << 32);
  EnableUdfForLargeFiles(doc_.get());
  EXPECT_EQ(doc_->udfEnabled, 1);
  EXPECT_EQ(doc_->isoDisabled, 1);
  EXPECT_EQ(doc_->jolietLevel, 0);
}

TEST_F(DirectoryTreeTest, MoveIntoOwnSubfolderIsRefused) {
  TreeFolder* a = Folder(Root(), u"a");
  TreeFolder* b = Folder(a, u"b");
  // The fourth argument selects a move (1) or a copy (0).
  EXPECT_EQ(CopyOrMoveFolder(doc_.get(), a, b, 1, 0), nullptr);
  EXPECT_EQ(CopyOrMoveFolder(doc_.get(), a, a, 1, 0), nullptr);
  const auto calls = services_.Calls();
  bool sawSubfolder = false, sawSame = false;
  for (const std::string& call : calls) {
    if (call.find("Cannot move a: The destination folder is a subfolder of the source folder.") != std::string::npos)
      sawSubfolder = true;
    if (call.find("The destination folder is the same as the source folder.") != std::string::npos) sawSame = true;
  }
  EXPECT_TRUE(sawSubfolder);
  EXPECT_TRUE(sawSame);
  EXPECT_EQ(b->parentFolder, a);
}

TEST_F(DirectoryTreeTest, CopyOntoSameNamedFolderStopsTheOperation) {
  TreeFolder* src = Folder(Root(), u"src");
  TreeEntry* file = File(src, u"clash");
  Folder(Root(), u"clash");
  EXPECT_EQ(CopyOrMoveEntry(doc_.get(), Root(), file, 0), nullptr);
  EXPECT_EQ(g_overwriteMode.load(), ANSWER_CANCEL);
}

TEST_F(DirectoryTreeTest, CopyAndMoveFolders) {
  TreeFolder* src = Folder(Root(), u"src");
  TreeEntry* file = File(src, u"data.bin", 5);
  // Set by hand to a recognisable value, to show that a copy takes over the source's block address
  // as well as its size.
  file->lba = 77;
  Folder(src, u"nested");
  File(FindFolderByPath(doc_.get(), nullptr, u"src/nested"), u"leaf");
  TreeFolder* dst = Folder(Root(), u"dst");

  TreeFolder* copied = CopyOrMoveFolder(doc_.get(), src, dst, 0, 0);
  ASSERT_NE(copied, nullptr);
  TreeEntry* copiedFile = FindEntryByPath(doc_.get(), nullptr, u"dst/src/data.bin");
  ASSERT_NE(copiedFile, nullptr);
  EXPECT_NE(copiedFile, file);
  EXPECT_EQ(copiedFile->lba, 77u);
  EXPECT_EQ(copiedFile->size, 5u);
  EXPECT_NE(FindEntryByPath(doc_.get(), nullptr, u"dst/src/nested/leaf"), nullptr);
  EXPECT_NE(FindEntryByPath(doc_.get(), nullptr, u"src/data.bin"), nullptr);

  TreeFolder* other = Folder(Root(), u"other");
  TreeFolder* moved = CopyOrMoveFolder(doc_.get(), src, other, 1, 0);
  // A move relinks the existing node, so the pointer stays valid, whereas the copy above made new
  // nodes. Depths are updated through the subtree: other is 1, src becomes 2 and nested 3.
  EXPECT_EQ(moved, src);
  EXPECT_EQ(src->parentFolder, other);
  EXPECT_EQ(src->depth, 2);
  EXPECT_EQ(FindFolderByPath(doc_.get(), nullptr, u"other/src/nested")->depth, 3);
  EXPECT_EQ(FindEntryByPath(doc_.get(), nullptr, u"src"), nullptr);
  EXPECT_EQ(BuildEntryPath(doc_.get(), FindFolderByPath(doc_.get(), nullptr, u"other/src/nested")),
            u"\\other\\src\\nested");
}

TEST_F(DirectoryTreeTest, StatisticsCountFilesAndFolders) {
  TreeFolder* a = Folder(Root(), u"a");
  File(a, u"x", 10);
  File(Root(), u"y", 5);
  Folder(a, u"empty");
  TreeStats stats;
  // The last argument 1 includes subfolders: x and y give 2 files and 10 + 5 = 15 bytes, a and
  // empty give 2 folders. The starting folder itself is not counted.
  CollectTreeStats(doc_.get(), Root(), &stats, 1);
  EXPECT_EQ(stats.fileCount, 2);
  EXPECT_EQ(stats.folderCount, 2);
  EXPECT_EQ(stats.fileBytes, 15u);
  EXPECT_EQ(stats.totalBytes, 15u);
  // Reuses the filled stats on purpose: the counts must start again from zero. With 0 only y and a
  // are seen.
  CollectTreeStats(doc_.get(), Root(), &stats, 0);
  EXPECT_EQ(stats.fileCount, 1);
  EXPECT_EQ(stats.folderCount, 1);
}

TEST_F(DirectoryTreeTest, ReplacingAnExistingFileAsksFirst) {
  File(Root(), u"same", 1);
  // Names clash regardless of case, so adding "SAME" prompts. The answer has to be queued first;
  // NO gives null and YES replaces, leaving one entry of size 2.
  services_.QueueAnswer(ANSWER_NO);
  EXPECT_EQ(File(Root(), u"SAME", 2), nullptr);
  services_.QueueAnswer(ANSWER_YES);
  TreeEntry* replaced = File(Root(), u"SAME", 2);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(CountEntries(Root()), 1);
  EXPECT_EQ(replaced->size, 2u);
}

}  // namespace
