// Preparing the tree for the ISO 9660 / Joliet writer: names at every limit (unique, legal,
// sorted), the Joliet order checked against python3's sorting of UTF-16BE bytes, record and
// path-table sizes, dot entries that own nothing of their folder, and a name that cannot be made
// unique stopping the job with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/add_files.h"
#include "core/files.h"
#include "core/image_document.h"
#include "filesystems/iso9660/build_image_job.h"
#include "filesystems/iso9660/prepare_tree.h"
#include "platform/event.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// The entry belongs to the tree once pushed, so the pointer is good for checks until the document
// is freed.
TreeEntry* AddFile(TreeFolder* folder, std::u16string_view name, uint64_t size = 1) {
  TreeEntry* entry = NewTreeNode();
  entry->name = std::u16string(name);
  entry->size = size;
  PushEntry(folder, entry);
  return entry;
}

// A folder takes two objects: an entry in the parent, flagged as a directory, and the folder
// record tied to that entry. The record is returned, so calls can be nested to build deeper
// levels.
TreeFolder* AddFolder(ImageDocument* doc, TreeFolder* parent, std::u16string_view name) {
  TreeEntry* entry = NewTreeNode();
  entry->name = std::u16string(name);
  entry->isoRecord[ISO_REC_FLAGS] = kIsoFlagDirectory;
  PushEntry(parent, entry);
  return NewFolderRecord(doc, parent, name, entry, 0);
}

// Each test gets a fresh document. The path table sizes and the last error are globals that
// outlive a test, so they are reset to keep one test's values from passing another's checks.
class PrepareTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = NewIsoDocument();
    ASSERT_NE(doc_, nullptr);
    g_isoPathTableSize = 0;
    g_jolietPathTableSize = 0;
    g_lastErrorCode = ERR_NONE;
  }
  void TearDown() override {
    // A test that frees the document itself must set doc_ to null, or it would be freed a second
    // time here.
    FreeImageDocument(doc_);
    g_lastErrorCode = ERR_NONE;
  }
  TreeFolder* root() { return doc_->rootFolder; }
  // The match is exact, case included, so README.TXT and readme.txt can be told apart. Gives null
  // if there is no such entry.
  TreeEntry* Find(TreeFolder* folder, std::u16string_view name) {
    for (TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry)
      if (e->name == name) return e;
    return nullptr;
  }

  RecordingServices services_;
  ImageDocument* doc_ = nullptr;
};

struct IsoNameCase {
  const char* longName;
  bool folder;
  int limit;
  const char* expected;
};

TEST_F(PrepareTreeTest, PlainIsoNamesFollowTheLimitRules) {
  // The limits 12 and 30 are ISO 9660 levels 1 and 2: d-characters only, the numbering mark too.
  const IsoNameCase cases[] = {
      {"verylongname.html", false, 12, "VERYLO_0.HTM"},
      {"my.dir", true, 12, "MY_0"},
      {"my.dir", true, 30, "MY_DIR"},  // a folder name has no extension
      {"a b.txt", false, 12, "A_B.TXT"},
      {"x;y.txt", false, 221, "X_Y.TXT"},
      {"abcdefghij.t", false, 12, "ABCDEF_0.T"},  // a 10-byte base is no 8.3 name
      {"README", false, 12, "README"},
      {"a.b.c", false, 12, "A_0.C"},
      {"a.b+c.txt", false, 30, "A_B_C.TXT"},
      {"caf\xc3\xa9.txt", false, 30, "CAF_.TXT"},
      {"caf\xc3\xa9.txt", false, 221, "CAF\xc9.TXT"},  // Windows-1252 upper case
      {"\xe4\xb8\xad\xe6\x96\x87.txt", false, 30, "__.TXT"},
      {"\xe4\xb8\xad\xe6\x96\x87.txt", false, 221, "??.TXT"},
  };
  // The last argument -1 asks for no number, yet at limit 12 a name that does not fit 8.3 gets one
  // anyway: "verylongname" is cut to six letters plus "_0", and "html" to three. At 30, characters
  // outside the allowed set become "_"; at 221, those in Windows-1252 are kept and the others
  // become "?".
  for (const IsoNameCase& c : cases) {
    TreeEntry entry;
    if (c.folder) entry.isoRecord[ISO_REC_FLAGS] = kIsoFlagDirectory;
    EXPECT_EQ(MakeIsoName(doc_, &entry, Utf8ToUtf16(c.longName), c.limit, -1), c.expected) << c.longName;
  }
  TreeEntry file;
  const std::u16string longName(240, u'n');
  const std::string numbered = MakeIsoName(doc_, &file, longName + u".txt", 30, 123);
  // Here 22 bytes of the base remain: 22 + 4 + 4 = 30. The number and the extension are kept whole
  // and the base gives way.
  EXPECT_EQ(numbered.size(), 30u);  // base bytes + "_123" + ".TXT" fill the 30 bytes
  EXPECT_EQ(numbered.substr(numbered.size() - 8), "_123.TXT");
  const std::string longNumbered = MakeIsoName(doc_, &file, longName + u".txt", 221, 123);
  // At 221 the number is set off with "~", which the stricter limits replace by "_".
  EXPECT_EQ(longNumbered.substr(longNumbered.size() - 8), "~123.TXT");
  EXPECT_EQ(MakeJolietName(doc_, &file, u"x;y.txt", 64, -1), u"x_y.txt");
  // The Joliet limit counts UTF-16 units, not bytes.
  EXPECT_EQ(MakeJolietName(doc_, &file, longName + u".txt", 64, 7).size(), 64u);
}

TEST_F(PrepareTreeTest, CaseDifferentNamesStayApartAndSemicolonRenameIsConfirmed) {
  AddFile(root(), u"README.TXT");
  AddFile(root(), u"readme.txt");
  AddFile(root(), u"x;y.txt");
  ASSERT_EQ(PrepareTreeForWriting(doc_, nullptr), 1);
  // Both names become README.TXT in upper case, so one needs a number. They are compared as a set
  // because the test does not fix which of the two keeps the plain name.
  const std::set<std::string> iso = {Find(root(), u"README.TXT")->isoName.str(), Find(root(), u"readme.txt")->isoName.str()};
  EXPECT_EQ(iso, (std::set<std::string>{"README.TXT", "README~0.TXT"}));
  EXPECT_EQ(Find(root(), u"README.TXT")->jolietName, u"README.TXT");
  EXPECT_EQ(Find(root(), u"readme.txt")->jolietName, u"readme.txt");
  EXPECT_EQ(Find(root(), u"x;y.txt")->isoName, "X_Y.TXT");
  EXPECT_EQ(Find(root(), u"x;y.txt")->jolietName, u"x_y.txt");
  const auto calls = services_.Calls();
  // The replaced semicolon must be put to the user, not changed silently.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ConfirmNameChange(\"x;y.txt\", \"x_y.txt\", 0)"), calls.end());
}

TEST_F(PrepareTreeTest, IsoOrderPutsDotAndSemicolonFirst) {
  EXPECT_LT(CompareIsoNames("A.B", "A_B"), 0);
  EXPECT_LT(CompareIsoNames("A.B", "AB"), 0);
  EXPECT_LT(CompareIsoNames("A", "A.B"), 0);
  // By plain bytes ";" (0x3B) would sort after "." (0x2E). The order holds because the name ends
  // at the semicolon, which is also why two versions of one name compare equal below.
  EXPECT_LT(CompareIsoNames("A;1", "A.B"), 0);
  EXPECT_EQ(CompareIsoNames("A;1", "A;2"), 0);
  // The one-byte names 0 and 1 stand for "." and ".." in ISO 9660 and must come before any real
  // name. They are built with a count, since a literal "\0" would give an empty string.
  EXPECT_LT(CompareIsoNames(std::string(1, '\0'), std::string(1, '\1')), 0);
  EXPECT_LT(CompareIsoNames(std::string(1, '\1'), "!"), 0);
}

TEST_F(PrepareTreeTest, RecordAndPathTableSizes) {
  // Five letters, an odd length, so that the ISO path table record needs a pad byte while the
  // 10-byte Joliet name does not.
  AddFolder(doc_, root(), u"ABCDE");
  ASSERT_EQ(PrepareTreeForWriting(doc_, nullptr), 1);
  EXPECT_EQ(g_isoPathTableSize, 10u + 14u);  // the root's record, then 8 + 5 + 1 pad
  EXPECT_EQ(g_jolietPathTableSize, 10u + 18u);  // 8 + 10 bytes of UCS-2
  // ".", ".." and ABCDE: 34 + 34 + 38 bytes in both directories.
  EXPECT_EQ(root()->writer.isoDirectorySize, 34u + 34u + 38u);
  // A directory record is 33 bytes plus the name, padded to an even size: 33 + 5 = 38 for ISO, and
  // 33 + 10 + 1 = 44 for Joliet.
  EXPECT_EQ(root()->writer.jolietDirectorySize, 34u + 34u + 44u);
  // Preparation makes the "." entry the root's own entry, and it comes first in ISO order.
  EXPECT_EQ(root()->ownEntry, root()->writer.firstIso);
  EXPECT_EQ(root()->ownEntry->name, u".");

  // A record that would end exactly at a sector's end starts at the next sector.
  std::vector<TreeEntry> records(2);
  records[0].isoRecord[ISO_REC_LENGTH] = 200;
  records[0].writer.nextIso = &records[1];
  records[1].isoRecord[ISO_REC_LENGTH] = 255;
  // 200 + 255 = 455 stays well inside one sector, so the lengths are simply added.
  EXPECT_EQ(SumDirectorySize(&records[0], true), 455u);
  std::vector<TreeEntry> many(10);
  for (int i = 0; i < 10; ++i) {
    many[i].isoRecord[ISO_REC_LENGTH] = i < 8 ? 256 - 1 : 8;  // 8 x 255 = 2040, + 8 = 2048
    if (i < 9) many[i].writer.nextIso = &many[i + 1];
  }
  // The ninth record would end exactly at 2048, so it moves to the next sector and the gap counts:
  // 2048 + 8 for it + 8 for the tenth = 2064. Without the move the sum would be 2056.
  EXPECT_EQ(SumDirectorySize(&many[0], true), 2048u + 8u + 8u);
}

TEST_F(PrepareTreeTest, VideoCdRecordsCarryVersionAndXaBytes) {
  doc_->videoCdKind = 1;
  doc_->jolietLevel = 0;
  TreeEntry* file = AddFile(root(), u"AVSEQ01.DAT");
  ASSERT_EQ(PrepareTreeForWriting(doc_, nullptr), 1);
  // The 11 letters of the name plus ";1" make 13.
  EXPECT_EQ(file->isoRecord[ISO_REC_NAME_LENGTH], 13);
  // 33 + 13 = 46 bytes, already even, plus 14 bytes of XA data.
  EXPECT_EQ(file->isoRecord[ISO_REC_LENGTH], 60);
}

// Release hooks that make a shared UDF extent list a double free under the sanitizer.
int g_udfListsAlive = 0;
// Each copy is a separate allocation, so two entries sharing one pointer would show up as a second
// delete. The pointer is never read as a real extent list; just its identity and lifetime matter.
UdfExtentList* CopyFakeUdf(const UdfExtentList*) {
  ++g_udfListsAlive;
  return reinterpret_cast<UdfExtentList*>(new int(7));
}
// The count goes down on each call, whether or not there is a list, so the final zero relies on
// the hook being called only for entries that have one.
void FreeFakeUdf(TreeEntry* entry) {
  --g_udfListsAlive;
  delete reinterpret_cast<int*>(entry->udfExtents);
  entry->udfExtents = nullptr;
}

TEST_F(PrepareTreeTest, DotEntriesOwnNothingOfTheirFolder) {
  // The hooks are global, so they are saved and put back at the end, after the document has been
  // freed with the fake ones.
  const TreeHooks saved = g_treeHooks;
  g_treeHooks.copyUdfExtents = CopyFakeUdf;
  g_treeHooks.freeUdfExtents = FreeFakeUdf;
  TreeFolder* sub = AddFolder(doc_, root(), u"sub");
  TreeEntry* own = sub->ownEntry;
  // Allocated as an int to match the delete in FreeFakeUdf. The count is raised by hand because
  // CopyFakeUdf had no part in making this one.
  own->udfExtents = reinterpret_cast<UdfExtentList*>(new int(1));
  ++g_udfListsAlive;
  // Memory data, reader reference and source path are things a plain copy of the folder's entry
  // would carry into the dot entries. The loop below checks that they do not arrive there.
  own->memoryData.reset(new uint8_t[4]{1, 2, 3, 4});
  own->readerRef = own;
  own->sourcePath = u"/somewhere";
  ASSERT_EQ(AddDotEntries(sub), 0);
  TreeEntry* dot = sub->firstEntry;
  ASSERT_NE(dot, nullptr);
  TreeEntry* dotDot = dot->nextEntry;
  ASSERT_NE(dotDot, nullptr);
  EXPECT_EQ(dot->name, u".");
  EXPECT_EQ(dotDot->name, u"..");
  EXPECT_EQ(dotDot->parentFolder, root());
  EXPECT_EQ(sub->dotFlags & (kFolderHasDot | kFolderHasDotDot), kFolderHasDot | kFolderHasDotDot);
  for (TreeEntry* e : {dot, dotDot}) {
    EXPECT_NE(e->udfExtents, nullptr);
    // Different from the folder's own list, so each entry can release what it holds.
    EXPECT_NE(e->udfExtents, own->udfExtents);
    EXPECT_EQ(e->memoryData, nullptr);
    EXPECT_EQ(e->readerRef, nullptr);
    EXPECT_TRUE(e->sourcePath.empty());
    EXPECT_TRUE(e->IsDirectory());
  }
  EXPECT_EQ(AddDotEntries(sub), 0);  // nothing added twice
  EXPECT_EQ(sub->firstEntry, dot);
  // Freed here and not in TearDown, so that the count can be checked while the fake hooks are
  // still in place.
  FreeImageDocument(doc_);
  doc_ = nullptr;
  EXPECT_EQ(g_udfListsAlive, 0);
  g_treeHooks = saved;
}

TEST_F(PrepareTreeTest, NameThatCannotBeMadeUniqueStopsWithAMessage) {
  // Three units leave room for "a~0".."a~9" and "~10".."~99": the 101st long name has no name.
  doc_->jolietNameLimit = 3;
  // The names differ only after the third unit, so cutting them to 3 makes all of them collide.
  for (int i = 0; i < 101; ++i) AddFile(root(), u"aaaa" + Utf8ToUtf16(std::to_string(i)));
  EXPECT_EQ(PrepareTreeForWriting(doc_, nullptr), 0);
  EXPECT_NE(g_lastErrorCode.load(), ERR_NONE);
  const auto calls = services_.Calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
    // A match at position 0 ties down the start of the message and leaves the rest of its text
    // free to change.
    return call.find("ShowMessageBox(\"No unique Joliet name") == 0;
  }));
}

TEST_F(PrepareTreeTest, CancelIsSeenWithinAFolderOfManyEntries) {
  for (int i = 0; i < 300; ++i) AddFile(root(), u"file" + Utf8ToUtf16(std::to_string(i)));
  // The event starts out set and resets itself when a wait sees it, so the one check that notices
  // the cancel must stop the work; a later check would find it clear.
  platform::Event cancel(platform::Event::ResetMode::kAuto, true);
  ProgressCallbacks callbacks;
  callbacks.cancelEvent = &cancel;
  EXPECT_EQ(PrepareTreeForWriting(doc_, &callbacks), 0);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
}

// Names of the generated source tree plus the shapes that stress naming.
class PrepareGeneratedTreeTest : public PrepareTreeTest,
                                 public ::testing::WithParamInterface<std::pair<int, int>> {};

// Checks one folder along both chains, appends its Joliet names in order, then goes down into the
// subfolders. A folder's list therefore comes before those of its subfolders.
void CheckFolder(ImageDocument* doc, TreeFolder* folder, int isoLimit, int jolietLimit,
                 std::vector<std::vector<std::u16string>>* jolietOrders) {
  std::set<std::string> iso;
  std::set<std::u16string> joliet;
  std::vector<std::u16string> order;
  const TreeEntry* previous = nullptr;
  int count = 0;
  for (const TreeEntry* e = folder->writer.firstIso; e != nullptr; e = e->writer.nextIso, ++count) {
    EXPECT_TRUE(iso.insert(e->isoName.str()).second) << e->isoName.view();
    if (previous != nullptr) {
      // Strictly less, so two names that compare equal fail as well as two in the wrong order.
      EXPECT_LT(CompareIsoNames(previous->isoName, e->isoName), 0);
    }
    previous = e;
    // Dot entries take part in the uniqueness and order checks above, but the rules for ordinary
    // names do not apply to them.
    if (e->IsDotEntry()) continue;
    EXPECT_LE(e->isoName.size(), static_cast<size_t>(isoLimit)) << e->isoName.view();
    for (char c : e->isoName) EXPECT_TRUE(c != ';' && static_cast<unsigned char>(c) >= 0x20) << e->isoName.view();
    if (isoLimit == 12) {
      const size_t dot = e->isoName.find('.');
      // Without a dot, find gives npos and the minimum picks the whole length as the base. For
      // "A_B.TXT" the base is 3 and the extension 7 - 3 - 1 = 3.
      EXPECT_LE(std::min(dot, e->isoName.size()), 8u) << e->isoName.view();
      if (dot != std::string::npos) {
        EXPECT_LE(e->isoName.size() - dot - 1, 3u) << e->isoName.view();
        EXPECT_FALSE(e->IsDirectory()) << e->isoName.view();
      }
      EXPECT_EQ(e->isoName.find(' '), std::string::npos);
    }
    // The stored length is that of the bare name, with no version suffix, unlike the Video CD
    // records tested above.
    EXPECT_EQ(e->isoRecord[ISO_REC_NAME_LENGTH], e->isoName.size());
  }
  int jolietCount = 0;
  for (const TreeEntry* e = folder->writer.firstJoliet; e != nullptr; e = e->writer.nextJoliet, ++jolietCount) {
    if (e->IsDotEntry()) {
      // "." must be at position 0 and ".." at position 1 of the Joliet chain.
      EXPECT_EQ(jolietCount, e->name == u"." ? 0 : 1);
      continue;
    }
    EXPECT_TRUE(joliet.insert(e->jolietName.str()).second);
    EXPECT_LE(e->jolietName.size(), static_cast<size_t>(jolietLimit));
    // 33 bytes plus two per unit is always odd, so there is always one pad byte: 34 + 2n.
    EXPECT_EQ(e->writer.jolietRecordLength, 34 + 2 * static_cast<int>(e->jolietName.size()));
    for (char16_t c : e->jolietName) EXPECT_TRUE(c >= 0x20 && std::u16string_view(u"*/:;?\\").find(c) == std::u16string_view::npos);
    order.push_back(e->jolietName.str());
  }
  // Both chains must hold the same entries, so an entry dropped from one of them shows up here.
  EXPECT_EQ(count, jolietCount);
  jolietOrders->push_back(order);
  for (TreeEntry* e = folder->writer.firstIso; e != nullptr; e = e->writer.nextIso) {
    // Dot entries are passed over because they refer back to this folder or its parent, and
    // following them could go round without end.
    if (e->folder != nullptr && !e->IsDotEntry()) CheckFolder(doc, e->folder, isoLimit, jolietLimit, jolietOrders);
  }
}

TEST_P(PrepareGeneratedTreeTest, NamesAreUniqueLegalAndSorted) {
  const auto [isoLimit, jolietLimit] = GetParam();
  doc_->isoNameLimit = isoLimit;
  doc_->jolietNameLimit = jolietLimit;
  TreeFolder* deep = AddFolder(doc_, AddFolder(doc_, root(), u"nested"), u"level two");
  AddFolder(doc_, root(), u"empty");
  AddFolder(doc_, root(), u"my.dir");
  const std::u16string hundred(100, u'x');
  // The same names go into the root and two levels down, which is allowed because names need to be
  // unique only within one folder.
  for (TreeFolder* folder : {root(), deep}) {
    for (const char* name : {"a b.txt", "caf\xc3\xa9.txt", "\xe4\xb8\xad\xe6\x96\x87\xe5\x90\x8d.dat",
                             "\xf0\x9f\x98\x80 smile.txt", "Case.txt", "case.txt", "CASE.TXT", "x;y:z?.txt",
                             "semi;colon", "no_extension", "dots.in.the.name.tar.gz", "zzz", "Zzz", "_under",
                             "\xef\xbd\x81wide.txt"}) {
      AddFile(folder, Utf8ToUtf16(name));
    }
    // At a limit of 64 the cut removes the number that tells these twelve apart, so they must be
    // made unique again. At 110 their 105 or 106 units fit as they are.
    for (int i = 0; i < 12; ++i) AddFile(folder, hundred + Utf8ToUtf16(std::to_string(i)) + u".txt");
  }
  ASSERT_EQ(PrepareTreeForWriting(doc_, nullptr), 1);
  std::vector<std::vector<std::u16string>> orders;
  CheckFolder(doc_, root(), isoLimit, jolietLimit, &orders);
  ASSERT_EQ(orders.size(), 5u);  // root, nested, level two, empty, my.dir

  // python3 sorts each folder's names by their UTF-16BE bytes; our order must be the same.
  testsupport::TempDir dir;
  std::ofstream out(dir.path() / "names.txt", std::ios::binary);
  for (const auto& order : orders) {
    for (const auto& name : order) out << Utf16ToUtf8(name) << '\n';
    out << "--\n";
  }
  // Closed first, so the buffered names are on disk when python3 reads them.
  out.close();
  // UTF-16 order is not code point order: the smiley is stored as a surrogate pair starting with
  // 0xD83D and sorts before the wide letter 0xFF41, although its code point is higher. A "--" line
  // ends each group, so the empty piece after the last one is dropped.
  const std::string script =
      "import sys\n"
      "groups = open(sys.argv[1], encoding='utf-8', errors='surrogatepass').read().split('--\\n')[:-1]\n"
      "for g in groups:\n"
      "    names = g.split('\\n')[:-1]\n"
      "    ok = names == sorted(names, key=lambda n: n.encode('utf-16-be', 'surrogatepass'))\n"
      "    print('ok' if ok else 'bad')\n";
  const auto result = testsupport::RunTool({"python3", "-c", script, (dir.path() / "names.txt").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "ok\nok\nok\nok\nok\n");
}

// Each pair is the ISO limit, then the Joliet limit, as GetParam unpacks them. Of these, 12 turns
// on the 8.3 checks in CheckFolder.
INSTANTIATE_TEST_SUITE_P(Limits, PrepareGeneratedTreeTest,
                         ::testing::Values(std::pair{12, 64}, std::pair{30, 64}, std::pair{221, 110},
                                           std::pair{221, 64}));

// Written through the image job and read back by outside readers: names that differ only in
// case survive in Joliet, and every ISO name at the 8.3 limit is one isoinfo lists as such.
TEST_F(PrepareTreeTest, CaseDifferentNamesSurviveAnImageReadByOutsideTools) {
  if (!testsupport::ToolAvailable("xorriso") || !testsupport::ToolAvailable("isoinfo")) GTEST_SKIP();
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  ::setenv("VELMORABINDER_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
  const fs::path source = dir.path() / "src";
  // "Dir" and "dir" are two folders only if the temporary directory is on a case-sensitive file
  // system.
  fs::create_directories(source / "Dir");
  fs::create_directories(source / "dir");
  for (const char* name : {"Case.txt", "case.txt", "CASE.TXT", "Dir/a.txt", "dir/a.txt", "semi;colon.txt",
                           "\xe4\xb8\xad\xe6\x96\x87.txt", "\xe4\xb8\xad\xe6\x96\x87.dat"}) {
    testsupport::WriteFileBytes(source / name, testsupport::MakeFileContents(name, 100));
  }
  doc_->isoNameLimit = 12;
  doc_->jolietNameLimit = 64;
  // BuildImageJob is not given the document, so it has to find it through this global, which is
  // cleared again before TearDown frees the document.
  g_currentDocument = doc_;
  ASSERT_NE(AddPathToImage(doc_, root(), Utf8ToUtf16(source.string()), u"src"), nullptr);
  const fs::path image = dir.path() / "names.iso";
  doc_->outputFile = CreateOrTruncateFile(Utf8ToUtf16(image.string()));
  doc_->outputFormat = 0;
  // The result is kept and asserted only after the clean-up below, so a failed build leaves
  // neither the global nor the environment variable set.
  const int built = BuildImageJob(nullptr);
  // The outside tools read the image by path, so it is closed first; kNoFile then keeps the
  // document from holding a closed handle.
  CloseHandleSafe(doc_->outputFile);
  doc_->outputFile = kNoFile;
  g_currentDocument = nullptr;
  ::unsetenv("VELMORABINDER_CONFIG_DIR");
  ASSERT_EQ(built, 1) << g_lastErrorCode.load();

  const fs::path out = dir.path() / "out";
  const auto extract =
      testsupport::RunTool({"xorriso", "-osirrox", "on", "-indev", image.string(), "-extract", "/src", out.string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.errors;
  for (const char* name : {"Case.txt", "case.txt", "CASE.TXT", "Dir/a.txt", "dir/a.txt", "semi_colon.txt",
                           "\xe4\xb8\xad\xe6\x96\x87.txt", "\xe4\xb8\xad\xe6\x96\x87.dat"}) {
    // The writer replaced the semicolon, so this extracted file has to be compared with a source
    // file of another name.
    const std::string original = name == std::string("semi_colon.txt") ? "semi;colon.txt" : name;
    EXPECT_EQ(testsupport::ReadFileBytes(out / name), testsupport::ReadFileBytes(source / original)) << name;
  }
  // The plain ISO 9660 tree: 8.3 names, each listed once.
  const auto listing = testsupport::RunTool({"isoinfo", "-f", "-i", image.string()});
  ASSERT_EQ(listing.exitCode, 0) << listing.errors;
  std::set<std::string> paths;
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(paths.insert(line).second) << line;
    const std::string name = line.substr(line.rfind('/') + 1);
    // "/SRC/CASE.TXT;1" gives "CASE.TXT;1" and then "CASE.TXT", so the version does not count
    // towards the extension. Without a semicolon, npos keeps the whole name.
    const std::string bare = name.substr(0, name.find(';'));
    const size_t dot = bare.find('.');
    EXPECT_LE(std::min(dot, bare.size()), 8u) << line;
    if (dot != std::string::npos) {
      EXPECT_LE(bare.size() - dot - 1, 3u) << line;
    }
  }
  EXPECT_EQ(paths.size(), 1u + 2u + 8u);  // SRC, its two folders, eight files
}

}  // namespace
