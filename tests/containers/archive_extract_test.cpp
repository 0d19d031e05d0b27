// Extraction to folders against bsdtar: the extracted folder is `diff -r`-equal to what
// `bsdtar -xf` makes of the same archive; hostile names and planted symbolic links cannot lead
// a write outside the target folder; a wrong password gives its own message and leaves no file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "containers/archive/archive_extract.h"
#include "core/prompts.h"
#include "core/unwritten_entries.h"
#include "tests/containers/archive_bridge_test_support.h"

namespace {

using namespace archivetest;

// Extracts documents with ExtractAll or ExtractFile and judges the result by the files on disk,
// the last error code and the progress lines that services_ collected.
class ArchiveExtractTest : public ArchiveSourceTest {
 protected:
  void SetUp() override {
    // The overwrite mode is global and outlives a test. A value left by an earlier one would
    // decide about existing files here without a question.
    g_overwriteMode = -1;
    ArchiveSourceTest::SetUp();
  }

  // Extracts the whole document into `target`; the function's result.
  static int ExtractAll(ImageDocument* doc, const fs::path& target) {
    ArchiveTargetLayout layout;
    // Starting from the root folder, each item comes out below the target under its full path in
    // the tree.
    layout.AddChosenFolder(doc, doc->rootFolder);
    return ExtractArchiveToFolder(nullptr, doc, U16(target.string()), layout);
  }
  // Extracts one file chosen by itself into `target`.
  static int ExtractFile(ImageDocument* doc, TreeEntry* file, const fs::path& target) {
    ArchiveTargetLayout layout;
    // A file chosen by itself comes out directly in the target, without its folders: a/text.txt is
    // written as text.txt.
    layout.AddChosenFile(doc, file);
    return ExtractArchiveToFolder(nullptr, doc, U16(target.string()), layout);
  }

  PasswordServices services_;
};

// The tools run inside src_, so these relative names put the items at the top level of each
// archive.
const std::vector<std::string> kItems{"a", "empty", "top.txt", "name with blanks é.txt"};

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Each archive is unpacked twice, by bsdtar and by the code under test, into two folders named
// after the archive so that the cases do not mix.
TEST_F(ArchiveExtractTest, ExtractionEqualsBsdtar) {
  struct Case {
    const char* file;
    std::vector<std::string> command;
  };
  const std::vector<Case> cases{
      {"t.7z", With({"7z", "a", "-bd", "OUT"}, kItems)},
      {"s.7z", With({"7z", "a", "-bd", "-ms=on", "OUT"}, kItems)},
      {"t.zip", With({"zip", "-q", "-r", "OUT"}, kItems)},
      {"d.zip", With({"zip", "-q", "-r", "-D", "OUT"}, kItems)},
      // Items that leave a folder and come back to it later, without folder items.
      {"i.zip", {"zip", "-q", "-D", "OUT", "a/b/c.txt", "a/text.txt", "top.txt", "a/one.bin", "name with blanks é.txt"}},
      {"t.tar.gz", With({"tar", "czf", "OUT"}, kItems)},
      {"t.tar.bz2", With({"tar", "cjf", "OUT"}, kItems)},
      {"t.tar.xz", With({"tar", "cJf", "OUT"}, kItems)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path archive = Out(c.file);
    std::vector<std::string> command = c.command;
    for (auto& arg : command) {
      if (arg == "OUT") arg = archive.string();
    }
    RunOk(command, src_.string());
    const fs::path ours = Out(std::string(c.file) + ".ours");
    const fs::path theirs = Out(std::string(c.file) + ".bsdtar");
    // `bsdtar -C` needs a folder that exists. Ours is not made beforehand, so extraction has to
    // create its target itself.
    fs::create_directories(theirs);
    RunOk({"bsdtar", "-xf", archive.string(), "-C", theirs.string()});

    ImageDocument* doc = OpenTree(archive);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(ExtractAll(doc, ours), 1);
    EXPECT_EQ(g_lastErrorCode.load(), 0);
    // `diff -r` exits with 0 only when both trees have the same names and the same bytes. It does
    // not compare dates, so one is checked separately below.
    const auto diff = RunTool({"diff", "-r", ours.string(), theirs.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    // Dates come from the archive.
    struct stat st {};
    ASSERT_EQ(stat((ours / "a" / "b" / "c.txt").c_str(), &st), 0);
    // The seconds are even because the date fields of a zip count in steps of two seconds; an odd
    // second could come back changed.
    EXPECT_EQ(FormatUtc(st.st_mtime), "2021-03-04 05:06:08");
    FreeImageDocument(doc);
  }
}

TEST_F(ArchiveExtractTest, OneChosenFileAlone) {
  const fs::path archive = Out("one.zip");
  RunOk(With({"zip", "-q", "-r", archive.string()}, kItems), src_.string());
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  TreeEntry* entry = FindEntryByPath(doc, nullptr, u"a/text.txt");
  ASSERT_NE(entry, nullptr);
  const fs::path target = Out("one");
  EXPECT_EQ(ExtractFile(doc, entry, target), 1);
  EXPECT_EQ(FilesBelow(target), std::vector<std::string>{"text.txt"});
  EXPECT_EQ(testsupport::ReadFileBytes(target / "text.txt"), testsupport::ReadFileBytes(src_ / "a" / "text.txt"));
  FreeImageDocument(doc);
}

// A copy the user makes inside the document reads its original's item: it comes out at its own
// place, beside its original, and still after the original was deleted. Held against what
// `cp` makes of the source tree.
TEST_F(ArchiveExtractTest, CopiesComeOutAtTheirOwnPlacesAlsoWithoutTheirOriginals) {
  struct Case {
    const char* file;
    std::vector<std::string> command;
  };
  const std::vector<Case> cases{
      {"c.zip", With({"zip", "-q", "-r", "OUT"}, kItems)},
      {"c.7z", With({"7z", "a", "-bd", "-ms=on", "OUT"}, kItems)},
      {"c.tar.gz", With({"tar", "czf", "OUT"}, kItems)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path archive = Out(c.file);
    std::vector<std::string> command = c.command;
    for (auto& arg : command) {
      if (arg == "OUT") arg = archive.string();
    }
    RunOk(command, src_.string());
    ImageDocument* doc = OpenTree(archive);
    ASSERT_NE(doc, nullptr);
    TreeFolder* empty = FindFolderByPath(doc, nullptr, u"empty");
    TreeFolder* a = FindFolderByPath(doc, nullptr, u"a");
    TreeFolder* b = FindFolderByPath(doc, nullptr, u"a/b");
    TreeEntry* text = FindEntryByPath(doc, nullptr, u"a/text.txt");
    ASSERT_TRUE(empty != nullptr && a != nullptr && b != nullptr && text != nullptr);
    // One file is copied into another folder and, on the next lines, a whole folder to the root.
    // The tree then has empty/text.txt and b/c.txt beside a/text.txt and a/b/c.txt.
    TreeEntry* copy = CopyOrMoveEntry(doc, empty, text, 0);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(CopyOrMoveFolder(doc, b, doc->rootFolder, 0, 0), nullptr);

    const fs::path expected = Out(std::string(c.file) + ".expected");
    // The expected folder must not exist yet: `cp -r` then makes it the copy of src_ itself. If it
    // existed, src_ would land inside it as a subfolder.
    RunOk({"cp", "-r", src_.string(), expected.string()});
    RunOk({"cp", (src_ / "a" / "text.txt").string(), (expected / "empty").string()});
    // Now the folder does exist, so the same command puts b inside it, which matches the copy at
    // the root of the document.
    RunOk({"cp", "-r", (src_ / "a" / "b").string(), expected.string()});
    const fs::path both = Out(std::string(c.file) + ".both");
    EXPECT_EQ(ExtractAll(doc, both), 1);
    auto diff = RunTool({"diff", "-r", both.string(), expected.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;

    // The originals deleted: the copies keep their bytes.
    DeleteFolder(doc, a);
    fs::remove_all(expected / "a");
    const fs::path alone = Out(std::string(c.file) + ".alone");
    EXPECT_EQ(ExtractFile(doc, copy, alone), 1);
    EXPECT_EQ(FilesBelow(alone), std::vector<std::string>{"text.txt"});
    // The files in src_ were never touched, so they still show what the deleted original held.
    EXPECT_EQ(testsupport::ReadFileBytes(alone / "text.txt"), testsupport::ReadFileBytes(src_ / "a" / "text.txt"));
    const fs::path rest = Out(std::string(c.file) + ".rest");
    EXPECT_EQ(ExtractAll(doc, rest), 1);
    diff = RunTool({"diff", "-r", rest.string(), expected.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    // Checked once for the three extractions: neither the copies nor the deleted originals may
    // leave an error code behind.
    EXPECT_EQ(g_lastErrorCode.load(), 0);
    FreeImageDocument(doc);
  }
}

TEST_F(ArchiveExtractTest, HostileNamesAndPlantedLinksStayInside) {
  const fs::path archive = Out("evil.zip");
  RunOk({"python3", "-c",
         "import zipfile,sys\n"
         "z=zipfile.ZipFile(sys.argv[1],'w')\n"
         "for n in ['../evil','/abs','a/../../up','..\\\\win','link/inside']: z.writestr(n, 'payload '+n)\n"
         "z.close()",
         archive.string()});
  const fs::path box = Out("box");
  // The target lies one level inside box, so a name that climbs one folder up would land in box,
  // where the walk below finds it.
  const fs::path target = box / "target";
  const fs::path outside = Out("outside");
  fs::create_directories(target);
  fs::create_directories(outside);
  // A link planted in the target folder must not be followed.
  fs::create_directory_symlink(outside, target / "link");

  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  // The result is not checked, since this test is only about where files end up.
  ExtractAll(doc, target);
  EXPECT_TRUE(FilesBelow(outside).empty());
  for (const auto& p : fs::recursive_directory_iterator(box)) {
    // The path is taken relative to the target: box/target/a/up gives a/up, while box/evil would
    // give ../evil and fail. The walk does not enter linked folders, which is why the folder
    // outside is checked by itself above.
    const std::string rel = p.path().lexically_relative(target).string();
    EXPECT_EQ(rel.rfind("..", 0), std::string::npos) << "written outside: " << p.path();
  }
  // The cleaned names are still extracted: ../evil, /abs, a/../../up and ..\win arrive as evil,
  // abs, a/up and win. The payload text shows that the bytes are those of the archive.
  for (const char* name : {"evil", "abs", "a/up", "win"}) {
    EXPECT_EQ(testsupport::ReadFileBytes(target / name).rfind("payload ", 0), 0u) << name;
  }
  FreeImageDocument(doc);
}

TEST_F(ArchiveExtractTest, WrongPasswordHasItsMessageAndLeavesNoFile) {
  struct Case {
    const char* file;
    std::vector<std::string> command;
  };
  // Both archives keep their item names readable, so they open without a password and the question
  // comes only during the extraction.
  const std::vector<Case> cases{
      {"aes.zip", With({"7z", "a", "-bd", "-tzip", "-mem=AES256", "-pSECRET", "OUT"}, kItems)},
      {"p.7z", With({"7z", "a", "-bd", "-pSECRET", "OUT"}, kItems)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path archive = Out(c.file);
    std::vector<std::string> command = c.command;
    for (auto& arg : command) {
      if (arg == "OUT") arg = archive.string();
    }
    RunOk(command, src_.string());
    ImageDocument* doc = OpenTree(archive);
    ASSERT_NE(doc, nullptr);

    // Both cases share services_, so what the first one left there is cleared before the second is
    // judged.
    services_.Clear();
    services_.passwords = {u"WRONG"};
    const fs::path target = Out(std::string(c.file) + ".wrong");
    EXPECT_EQ(ExtractAll(doc, target), 0);
    EXPECT_EQ(g_lastErrorCode.load(), ERR_OPEN_FAILED);
    // At most the empty file, which needs no password, is there.
    for (const std::string& file : FilesBelow(target)) EXPECT_EQ(file, "top.txt");
    const auto lines = services_.ProgressLines();
    ASSERT_FALSE(lines.empty());
    // Two texts are allowed because the formats differ. An AES zip item stores a short value to
    // check the password against; 7z stores none, so a wrong password shows there only as data
    // that does not unpack.
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.find("Wrong password!") != std::string::npos ||
                  line.find("Data error or wrong password!") != std::string::npos)
          << line;
    }

    // The wrong password is forgotten: the next extraction asks again.
    services_.passwords = {u"SECRET"};
    const fs::path right = Out(std::string(c.file) + ".right");
    // Success here depends on a new question: with the wrong password still in use, the right one
    // just queued would never be asked for.
    EXPECT_EQ(ExtractAll(doc, right), 1);
    const auto diff = RunTool({"diff", "-r", (right / "a").string(), (src_ / "a").string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    FreeImageDocument(doc);
  }
}

TEST_F(ArchiveExtractTest, RefusedPasswordCancels) {
  const fs::path archive = Out("p.7z");
  RunOk(With({"7z", "a", "-bd", "-pSECRET", archive.string()}, kItems), src_.string());
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  const fs::path target = Out("refused");
  // No password is queued, so the question is refused. That counts as cancelling, with another
  // error code than the wrong password gives in the test above.
  EXPECT_EQ(ExtractAll(doc, target), 0);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
  for (const std::string& file : FilesBelow(target)) EXPECT_EQ(file, "top.txt");
  FreeImageDocument(doc);
}

TEST_F(ArchiveExtractTest, CorruptItemReportsCrcAndIsRemoved) {
  const fs::path archive = Out("stored.zip");
  // A fatal assertion inside the helper only leaves the helper. This wrapper ends the test as
  // well, so that no half-made archive is opened.
  ASSERT_NO_FATAL_FAILURE(MakeDamagedStoredZip(archive, src_, {"a/one.bin", "top.txt"}));
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  const fs::path target = Out("corrupt");
  // The extraction runs between these two calls, and the error code is read only after the second:
  // it then says that entries were not written.
  BeginUnwrittenEntries();
  ExtractAll(doc, target);
  EndUnwrittenEntries();
  EXPECT_EQ(g_lastErrorCode.load(), ERR_ENTRIES_NOT_WRITTEN);
  // The damaged item leaves no partial file, and it does not keep the intact one from being
  // written.
  EXPECT_EQ(FilesBelow(target), std::vector<std::string>{"top.txt"});
  const auto lines = services_.ProgressLines();
  // Exactly one line, for the damaged item; the intact one adds none.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Skipping a/one.bin ...    CRC failed!"), std::string::npos) << lines[0];
  FreeImageDocument(doc);
}

TEST_F(ArchiveExtractTest, ExistingFileKeptWhenTheAnswerIsNo) {
  const fs::path archive = Out("o.zip");
  RunOk({"zip", "-q", archive.string(), "top.txt", "a/b/c.txt"}, src_.string());
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  const fs::path target = Out("o");
  fs::create_directories(target / "a" / "b");
  testsupport::WriteFileBytes(target / "a" / "b" / "c.txt", "mine");
  // One answer is enough, as only a/b/c.txt exists in the target at this point.
  services_.QueueAnswer(ANSWER_NO);
  // A file that is kept on request is no failure: the result is still 1 and the other item is
  // written.
  EXPECT_EQ(ExtractAll(doc, target), 1);
  EXPECT_EQ(testsupport::ReadFileBytes(target / "a" / "b" / "c.txt"), "mine");
  EXPECT_TRUE(fs::exists(target / "top.txt"));

  // Back to asking, so that the queued answer is used. By now top.txt exists as well, but
  // cancelling at the first question ends the whole run.
  g_overwriteMode = -1;
  services_.QueueAnswer(ANSWER_CANCEL);
  EXPECT_EQ(ExtractAll(doc, target), 0);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
  EXPECT_EQ(testsupport::ReadFileBytes(target / "a" / "b" / "c.txt"), "mine");
  FreeImageDocument(doc);
}

TEST_F(ArchiveExtractTest, AFullDiskFailsTheItemAndLeavesNoFile) {
  const fs::path archive = Out("big.7z");
  RunOk({"7z", "a", "-mx=1", archive.string(), "a/one.bin", "top.txt"}, src_.string());
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  const fs::path target = Out("full");
  // No file may grow past 1.5 MiB: the 3 MiB item is cut short while the writer thread has it.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit bounded = saved;
  // 1536 * 1024 = 1572864 bytes. Only the soft limit is lowered, so it can be raised again
  // afterwards without special rights.
  bounded.rlim_cur = 1536 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &bounded);
  // The limit and the signal setting hold for the whole process, so both are put back before
  // anything is checked. The limit goes first: with the signal active again and the limit still
  // low, a large write would end the test program.
  const int result = ExtractAll(doc, target);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(result, 0);
  // The failed write ends the extraction with the code for cancelling, not with the code for
  // entries that were not written.
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
  EXPECT_FALSE(fs::exists(target / "a" / "one.bin"));
  for (const auto& item : fs::recursive_directory_iterator(target)) {
    EXPECT_NE(item.path().filename().string().rfind(".vbx", 0), 0u) << item.path();  // no hidden leftover
  }
  FreeImageDocument(doc);
}

// Calls the message function directly, without an archive. Result 2 has two texts, and the second
// argument chooses the one that mentions the password. A number without a text of its own, such as
// 77, gets the general one.
TEST(ArchiveExtractMessages, ResultsHaveTheirOwnTexts) {
  EXPECT_EQ(ExtractResultMessage(1, false), u"Unsupported method!");
  EXPECT_EQ(ExtractResultMessage(2, false), u"Data error!");
  EXPECT_EQ(ExtractResultMessage(2, true), u"Data error or wrong password!");
  EXPECT_EQ(ExtractResultMessage(3, false), u"CRC failed!");
  EXPECT_EQ(ExtractResultMessage(9, false), u"Wrong password!");
  EXPECT_EQ(ExtractResultMessage(5, false), u"Unexpected end of data!");
  EXPECT_EQ(ExtractResultMessage(77, false), u"Unknown error!");
}

}  // namespace
