// Archive documents against the outside tools: the tree of every fixture archive equals the
// listing of `7z l -slt` (paths, sizes, dates, folders); hostile item names never reach the
// tree; passwords of encrypted headers are asked during the open with the right codes.
#include <gtest/gtest.h>

#include "containers/archive/extraction_worker.h"
#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "tests/containers/archive_bridge_test_support.h"

namespace {

using namespace archivetest;

// Holds two listings against each other, the tool's and the tree's, both as maps from a path to
// the item's kind, size and date. Most tests here make an archive with an outside tool, open it
// with OpenTree, check the document and free it.
class ArchiveDocumentTest : public ArchiveSourceTest {
 protected:
  // Every item the tool lists is in the tree with the same kind, size and date; what the tree
  // has beyond the listing can only be folders made for items inside them.
  static void ExpectTreeMatchesListing(ImageDocument* doc, const std::map<std::string, ListedItem>& listed) {
    // With nothing listed the loop below would compare nothing and pass, so an empty listing fails
    // at once.
    ASSERT_FALSE(listed.empty());
    const auto tree = TreeListing(doc);
    for (const auto& [path, item] : listed) {
      auto it = tree.find(path);
      ASSERT_NE(it, tree.end()) << "missing in tree: " << path;
      EXPECT_EQ(it->second.isDir, item.isDir) << path;
      if (!item.isDir) {
        EXPECT_EQ(it->second.size, item.size) << path;
      }
      // An item the tool lists without a date is not compared by date.
      if (!item.modified.empty()) {
        EXPECT_EQ(it->second.modified, item.modified) << path;
      }
    }
    // The second pass goes the other way. An archive made without folder items lists a/b/c.txt but
    // neither a nor a/b, so those two are in the tree alone and must be folders.
    for (const auto& [path, item] : tree) {
      if (!listed.count(path)) {
        EXPECT_TRUE(item.isDir) << "extra file in tree: " << path;
      }
    }
  }

  // Answers the password questions of the code under test and counts them. gtest makes a new
  // fixture object for each test, so the count starts anew and no password is left from another
  // test.
  PasswordServices services_;
};

struct Fixture {
  const char* name;
  const char* file;
  // "OUT" is replaced only where it is a whole argument.
  std::vector<std::string> command;  // run in the source folder; "OUT" is the archive
  const char* listedFile;            // what `7z l` lists: the archive, or its decompressed tar
  // The three words of a shell call. The archive and the tar path are appended when it runs, and
  // `sh -c` hands them to the script as $0 and $1.
  std::vector<std::string> unpack;   // makes listedFile from OUT
};

// These names are relative, so the commands that use them have to run inside the source folder.
const std::vector<std::string> kItems{"a", "empty", "top.txt", "name with blanks é.txt"};

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(ArchiveDocumentTest, TreesEqualSevenZipListing) {
  const std::vector<Fixture> fixtures{
      {"7z", "t.7z", With({"7z", "a", "-bd", "OUT"}, kItems), nullptr, {}},
      {"7z solid", "s.7z", With({"7z", "a", "-bd", "-ms=on", "OUT"}, kItems), nullptr, {}},
      {"zip by 7z", "t.zip", With({"7z", "a", "-bd", "-tzip", "OUT"}, kItems), nullptr, {}},
      {"zip", "z.zip", With({"zip", "-q", "-r", "OUT"}, kItems), nullptr, {}},
      {"zip without folder entries", "d.zip", With({"zip", "-q", "-r", "-D", "OUT"}, kItems), nullptr, {}},
      {"tar.xz", "t.tar.xz", With({"tar", "cJf", "OUT"}, kItems), "t.tar", {"sh", "-c", "xz -dc \"$0\" > \"$1\""}},
      {"tar.gz", "t.tar.gz", With({"tar", "czf", "OUT"}, kItems), "g.tar", {"sh", "-c", "gzip -dc \"$0\" > \"$1\""}},
      {"tar.bz2", "t.tar.bz2", With({"tar", "cjf", "OUT"}, kItems), "b.tar", {"sh", "-c", "bzip2 -dc \"$0\" > \"$1\""}},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const fs::path archive = Out(f.file);
    // The fixtures are const, so the placeholder is replaced in a copy.
    std::vector<std::string> command = f.command;
    for (auto& arg : command) {
      if (arg == "OUT") arg = archive.string();
    }
    RunOk(command, src_.string());
    fs::path listed = archive;
    // For a compressed tar `7z l` would list only the tar inside it, while the tree shows the
    // items of that tar. The tool is therefore given the unpacked tar.
    if (f.listedFile != nullptr) {
      listed = Out(f.listedFile);
      RunOk({f.unpack[0], f.unpack[1], f.unpack[2], archive.string(), listed.string()});
    }
    int code = -1;
    ImageDocument* doc = OpenTree(archive, &code);
    ASSERT_NE(doc, nullptr) << "open code " << code;
    EXPECT_EQ(doc->kind, DOC_KIND_ARCHIVE);
    // A fatal assertion in the helper ends only the helper, so the document is still freed and the
    // next fixture still runs.
    ExpectTreeMatchesListing(doc, SevenZipListing(listed));
    FreeImageDocument(doc);
  }
}

TEST_F(ArchiveDocumentTest, VolumeSetOpensFromItsFirstVolume) {
  const fs::path archive = Out("v.7z");
  RunOk(With({"7z", "a", "-bd", "-v100k", archive.string()}, kItems), src_.string());
  const fs::path first = Out("v.7z.001");
  // A third volume proves that the set was really split: the first two are full at 100 KiB each
  // and data is left over.
  ASSERT_TRUE(fs::exists(Out("v.7z.003")));
  // Only the first volume is named; the others have to be found from it, or the listing could not
  // match.
  ImageDocument* doc = OpenTree(first);
  ASSERT_NE(doc, nullptr);
  ExpectTreeMatchesListing(doc, SevenZipListing(first));
  FreeImageDocument(doc);
}

TEST_F(ArchiveDocumentTest, HostileNamesStayInsideTheTree) {
  const fs::path archive = Out("evil.zip");
  // Python's zipfile writes such names as they are given. Through both levels of escaping the
  // fourth one arrives as ..\win, with a single backslash.
  RunOk({"python3", "-c",
       "import zipfile,sys\n"
       "z=zipfile.ZipFile(sys.argv[1],'w')\n"
       "for n in ['../evil','/abs','a/../../up','..\\\\win','./dot','x/./y/../z','d/'*1500+'deep']: z.writestr(n, n)\n"
       "z.close()",
       archive.string()});
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  const auto tree = TreeListing(doc);
  std::vector<std::string> paths;
  for (const auto& [path, item] : tree) paths.push_back(path);
  // "." and ".." parts are dropped, not resolved: a/../../up becomes a/up and x/./y/../z becomes
  // x/y/z. A backslash separates parts too, so ..\win becomes win. The last name, 1500 folders
  // deep and 3004 characters long, gives no entry at all, not even its first folder d.
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/up", "abs", "dot", "evil", "win", "x", "x/y", "x/y/z"}));
  FreeImageDocument(doc);
}

TEST_F(ArchiveDocumentTest, EncryptedHeadersAskDuringTheOpen) {
  const fs::path archive = Out("secret.7z");
  // -mhe=on encrypts the item names as well as the data, so nothing can be listed before the
  // password is known.
  RunOk(With({"7z", "a", "-bd", "-pSECRET", "-mhe=on", archive.string()}, kItems), src_.string());

  int code = -1;
  EXPECT_EQ(OpenTree(archive, &code), nullptr);  // the question is refused
  EXPECT_EQ(code, OPEN_PASSWORD_REQUIRED);
  // One question only: a refusal ends the open and is not followed by another try.
  EXPECT_EQ(services_.questions, 1);

  services_.passwords = {u"WRONG"};
  EXPECT_EQ(OpenTree(archive, &code), nullptr);
  EXPECT_EQ(code, 18);

  services_.passwords = {u"SECRET"};
  ImageDocument* doc = OpenTree(archive, &code);
  ASSERT_NE(doc, nullptr) << code;
  // The tool needs the password as well, even to list this archive.
  ExpectTreeMatchesListing(doc, SevenZipListing(archive, "SECRET"));
  EXPECT_EQ(doc->archiveState->password, u"SECRET");
  EXPECT_STREQ(doc->savePassword.text.data(), "SECRET");  // saving again keeps the protection
  FreeImageDocument(doc);
}

TEST_F(ArchiveDocumentTest, EncryptedItemsOpenWithoutAQuestion) {
  const fs::path archive = Out("items.7z");
  // Without -mhe=on only the item data is encrypted. The names stay readable, so the tree can be
  // built without a password.
  RunOk(With({"7z", "a", "-bd", "-pSECRET", archive.string()}, kItems), src_.string());
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(services_.questions, 0);
  TreeEntry* file = FindEntryByPath(doc, nullptr, u"a/b/c.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(IsArchiveItemEncrypted(doc, file), 1);
  // The flag is set although nobody was asked, so it alone does not mean that a password was
  // entered.
  EXPECT_EQ(doc->openPassword.isSet, 1);
  FreeImageDocument(doc);

  // Mode 1 asks at once.
  int code = -1;
  // The archive that opened without a question above now asks for its password first. None is
  // queued, so the question is refused and no document is made.
  EXPECT_EQ(OpenArchiveDocument(U16(archive.string()), ARCHIVE_OPEN_PASSWORD, 0, &code), nullptr);
  EXPECT_EQ(code, OPEN_PASSWORD_REQUIRED);
}

TEST_F(ArchiveDocumentTest, Bzip2StreamGetsItsRealSize) {
  const fs::path file = Out("data.bin");
  testsupport::WriteFileBytes(file, testsupport::MakeFileContents("bz", 1234567));
  RunOk({"bzip2", "-k", file.string()});
  ImageDocument* doc = OpenTree(Out("data.bin.bz2"));
  ASSERT_NE(doc, nullptr);
  // A bzip2 stream stores neither a name nor its unpacked size. The name comes from the archive's
  // file name without .bz2, and the size can only be found from the packed data.
  TreeEntry* entry = FindEntryByName(doc->rootFolder, u"data.bin");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->size, 1234567u);
  FreeImageDocument(doc);
}

// A gzip stream states no size to trust: its item's size is learned by unpacking it. A copy made
// inside the document learns it too, also when its original was deleted first, and reads the
// stream's bytes.
TEST_F(ArchiveDocumentTest, ACopyOfAnItemOfUnknownSizeLearnsItWithoutItsOriginal) {
  const fs::path file = Out("stream.bin");
  // 3 * 1048576 + 5 = 3145733 bytes, so reading in blocks of any even size ends with a partial
  // block.
  const std::string bytes = testsupport::MakeFileContents("gz", 3 * 1024 * 1024 + 5);
  testsupport::WriteFileBytes(file, bytes);
  RunOk({"gzip", "-k", file.string()});
  ImageDocument* doc = OpenTree(Out("stream.bin.gz"));
  ASSERT_NE(doc, nullptr);
  TreeEntry* original = FindEntryByName(doc->rootFolder, u"stream.bin");
  ASSERT_NE(original, nullptr);
  // The rest of the test needs a size that is still unknown when the copy is made.
  ASSERT_EQ(original->size, kArchiveUnknownSize);
  TreeEntry* folder = NewFolderEntry(doc, doc->rootFolder, u"copies");
  ASSERT_TRUE(folder != nullptr && folder->folder != nullptr);
  TreeEntry* copy = CopyOrMoveEntry(doc, folder->folder, original, 0);
  ASSERT_NE(copy, nullptr);
  // The original goes before any size is learned, so the copy cannot take the size over from it.
  // The pointer must not be used after this line.
  DeleteEntry(doc, original);
  ASSERT_EQ(LearnUnknownEntrySizes(doc, nullptr), 1);
  // Fatal, because the buffer for the read below is made for exactly this size.
  ASSERT_EQ(copy->size, bytes.size());
  std::string read(bytes.size(), '\0');
  ASSERT_EQ(ReadEntryData(doc, copy, kNoFile, std::span(reinterpret_cast<uint8_t*>(read.data()), read.size()), 0),
            EntryRead::kOk);
  // EXPECT_EQ would print both 3 MiB strings when they differ.
  EXPECT_TRUE(read == bytes);
  FreeImageDocument(doc);
}

TEST_F(ArchiveDocumentTest, NotAnArchiveIsUnsupported) {
  const fs::path file = Out("plain.txt");
  testsupport::WriteFileBytes(file, "just text, no archive\n");
  int code = -1;
  EXPECT_EQ(OpenTree(file, &code), nullptr);
  EXPECT_EQ(code, OPEN_UNRECOGNISED);
}

}  // namespace
