// The extraction engine and the "extract" executor against trees written by outside tools:
// everything an ISO image or an archive holds comes back byte for byte (diff -r), dates come
// from the image, and names that try to leave the destination never reach the disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "containers/archive/archive_document.h"
#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "operations/console_executors.h"
#include "operations/selected_items.h"
#include "operations_test_support.h"

namespace fs = std::filesystem;
using namespace optest;

namespace {

// Counts overlapping matches too, since the search goes on one character after the last hit: "aa"
// is in "aaa" twice. An empty part gives the length of the text plus one.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ExtractionTest : public ConsoleRunTest {
 protected:
  fs::path MakeTree() { return MakeJolietTree(); }

  // Sets only the input, the path inside the image and the destination. The rest of state_ carries
  // over between calls in one test, so an openPassword set once is still there for the next
  // extraction.
  int Extract(const fs::path& input, const std::string& inside, const fs::path& out) {
    state_.inputPath = U16(input.string());
    state_.imagePath = U16(inside);
    state_.outputFolder = U16(out.string());
    return RunExtractCommand(state_);
  }
};

TEST_F(ExtractionTest, IsoWrittenByXorrisoExtractsToAnEqualTree) {
  const fs::path tree = MakeTree();
  // One file with a known date, to see that extracted files keep the image's dates.
  testsupport::WriteFileBytes(tree / "dated.txt", "dated");
  // The date is set after the content is written, because a later write would move the
  // modification time again.
  RunOk({"touch", "-d", "2021-03-04 05:06:07 UTC", (tree / "dated.txt").string()});
  const fs::path iso = dir_.path() / "t.iso";
  RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-joliet-long", "-o", iso.string(), tree.string()});

  const fs::path out = dir_.path() / "out";
  ASSERT_EQ(Extract(iso, "/", out), 0) << Output();
  EXPECT_EQ(DiffTrees(tree, out), "");
  struct stat info {};
  ASSERT_EQ(::stat((out / "dated.txt").c_str(), &info), 0);
  // The expected seconds come from the date tool, whose output ends in a newline; the comparison
  // adds one to the number for that reason.
  const auto expected = Tool({"date", "-u", "-d", "2021-03-04 05:06:07", "+%s"});
  EXPECT_EQ(std::to_string(info.st_mtime) + "\n", expected.output);
  // The console shows one progress line per file.
  EXPECT_NE(Output().find("Extracting to " + (out / "dated.txt").string() + " ...     0%"), std::string::npos);
  // Six backspaces take the cursor back over the six-character percentage field, and "  100%" is
  // just as wide, so the old figure is fully overwritten.
  EXPECT_NE(Output().find("\b\b\b\b\b\b  100%\r\n"), std::string::npos);
}

TEST_F(ExtractionTest, SubfolderAndSingleFileOfAnIso) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "a" / "b");
  // 32769 bytes are sixteen 2048-byte sectors and one byte more, so the last sector is nearly all
  // padding that must not reach the extracted file.
  testsupport::WriteFileBytes(tree / "a" / "b" / "f.bin", testsupport::MakeFileContents("f", 32769));
  testsupport::WriteFileBytes(tree / "a" / "g.txt", "g");
  const fs::path iso = dir_.path() / "t.iso";
  RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", iso.string(), tree.string()});

  const fs::path out = dir_.path() / "out";
  ASSERT_EQ(Extract(iso, "/a", out), 0) << Output();
  // The whole tree can be compared although only "/a" was asked for, because "a" is all the root
  // holds.
  EXPECT_EQ(DiffTrees(tree, out), "") << "a folder keeps its path from the root";

  const fs::path single = dir_.path() / "single";
  ASSERT_EQ(Extract(iso, "\\a\\b\\f.bin", single), -1) << "a backslash path is not converted by the executor";
  CloseCurrentDocument();
  // A single file lands directly in the destination, without the "a/b" a folder extraction would
  // keep, and the extra slashes after the destination do no harm.
  ASSERT_EQ(Extract(iso, "/a/b/f.bin", single.string() + "//"), 0) << Output();
  EXPECT_EQ(testsupport::ReadFileBytes(single / "f.bin"), testsupport::MakeFileContents("f", 32769));

  CloseCurrentDocument();
  EXPECT_EQ(Extract(iso, "/missing", single), -1);
  EXPECT_NE(Output().find("Can not find the object: /missing\r\n"), std::string::npos);
}

// The folder the last file went into is remembered for the next one; when it was removed in
// between, the next extraction into the same place makes it again instead of failing.
TEST_F(ExtractionTest, AFolderRemovedBetweenExtractionsIsMadeAgain) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "a");
  testsupport::WriteFileBytes(tree / "a" / "f.bin", testsupport::MakeFileContents("f", 5000));
  const fs::path iso = dir_.path() / "t.iso";
  RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", iso.string(), tree.string()});
  const fs::path out = dir_.path() / "out";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Does nothing in round 0, where the folder does not exist yet. In round 1 it removes the
    // folder that the first extraction made, while the destination path stays the same, so
    // trusting the remembered folder would make the file's creation fail.
    fs::remove_all(out);
    CloseCurrentDocument();
    ASSERT_EQ(Extract(iso, "/a/f.bin", out), 0) << Output();
    EXPECT_EQ(testsupport::ReadFileBytes(out / "f.bin"), testsupport::MakeFileContents("f", 5000));
  }
}

TEST_F(ExtractionTest, ExistingFilesFollowTheOverwriteAnswers) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "one", "new1");
  testsupport::WriteFileBytes(tree / "two", "new2");
  const fs::path iso = dir_.path() / "t.iso";
  RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", iso.string(), tree.string()});
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  // Old and new contents have the same length, so only the bytes can tell whether a file was
  // replaced.
  testsupport::WriteFileBytes(out / "one", "old1");
  testsupport::WriteFileBytes(out / "two", "old2");
  ::chmod((out / "two").c_str(), 0444);

  // One answer is queued for two existing files: "NoAll" has to cover the second without another
  // question. Keeping the old files still counts as success, so the result is 0.
  recording_.QueueConsoleLine("NoAll");
  ASSERT_EQ(Extract(iso, "/", out), 0) << Output();
  EXPECT_EQ(testsupport::ReadFileBytes(out / "one"), "old1");
  EXPECT_EQ(testsupport::ReadFileBytes(out / "two"), "old2");

  CloseCurrentDocument();
  recording_.QueueConsoleLine("YesAll");
  ASSERT_EQ(Extract(iso, "/", out), 0) << Output();
  EXPECT_EQ(testsupport::ReadFileBytes(out / "one"), "new1");
  EXPECT_EQ(testsupport::ReadFileBytes(out / "two"), "new2") << "a read-only file is overwritten after yes";
}

TEST_F(ExtractionTest, ArchivesMadeBy7zAndZipExtractToEqualTrees) {
  const fs::path tree = MakeTree();
  const fs::path sevenZip = dir_.path() / "x.7z";
  const fs::path zip = dir_.path() / "x.zip";
  // Both tools run inside the tree and pack ".", so the stored names are relative to it; packing
  // the full path could put the temporary folder's name into the result and break the comparison.
  RunOkIn(tree.string(), {"7z", "a", "-bd", "-y", sevenZip.string(), "."});
  RunOkIn(tree.string(), {"zip", "-q", "-r", zip.string(), "."});
  for (const fs::path& archive : {sevenZip, zip}) {
    SCOPED_TRACE(archive.string());
    // The extension without its dot gives each archive its own folder, "out-7z" and "out-zip", so
    // nothing of the first run can stand in for a missing file of the second.
    const fs::path out = dir_.path() / ("out-" + archive.extension().string().substr(1));
    CloseCurrentDocument();
    ASSERT_EQ(Extract(archive, "/", out), 0) << Output();
    EXPECT_EQ(DiffTrees(tree, out), "");
  }
}

TEST_F(ExtractionTest, WrongThenRightPasswordTypedAtThePrompt) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "secret.txt", testsupport::MakeFileContents("s", 5000));
  const fs::path archive = dir_.path() / "p.7z";
  // With -mhe=on the list of names is encrypted as well, so the archive cannot even be listed
  // before the right password is given. The queued lines are a wrong password, the yes to another
  // try, and the right one.
  RunOkIn(tree.string(), {"7z", "a", "-bd", "-y", "-pPW", "-mhe=on", archive.string(), "."});

  recording_.QueueConsoleLine("wrong");
  recording_.QueueConsoleLine("y");
  recording_.QueueConsoleLine("PW");
  const fs::path out = dir_.path() / "out";
  ASSERT_EQ(Extract(archive, "/", out), 0) << Output();
  EXPECT_EQ(DiffTrees(tree, out), "");
  const std::string output = Output();
  EXPECT_NE(output.find("Please input password:<E0><E1>\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Password wrong! Do you want to try again?(y/n): "), std::string::npos) << output;
}

TEST_F(ExtractionTest, WrongPasswordForEncryptedDataIsAskedAgain) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "other.txt", "names are readable");
  testsupport::WriteFileBytes(tree / "empty.txt", "");  // no data, so nothing to encrypt
  testsupport::WriteFileBytes(tree / "secret.txt", testsupport::MakeFileContents("s", 70000));
  const fs::path archive = dir_.path() / "d.7z";
  // Without -mhe the names can be read with no password, so a wrong one shows only when file data
  // is decrypted, after extraction may already have written something.
  RunOkIn(tree.string(), {"7z", "a", "-bd", "-y", "-pPW", archive.string(), "."});

  // What the first try wrote (the empty file) is its own output: no overwrite question.
  recording_.QueueConsoleLine("wrong");
  recording_.QueueConsoleLine("y");
  recording_.QueueConsoleLine("PW");
  const fs::path out = dir_.path() / "out";
  ASSERT_EQ(Extract(archive, "/", out), 0) << Output() << " code " << g_lastErrorCode.load();
  EXPECT_EQ(DiffTrees(tree, out), "");
}

TEST_F(ExtractionTest, PasswordOfTheCommandLineIsOfferedOnce) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "a.txt", "abc");
  const fs::path archive = dir_.path() / "p.7z";
  RunOkIn(tree.string(), {"7z", "a", "-bd", "-y", "-pPW", "-mhe=on", archive.string(), "."});

  // The wrong "-password" is not offered again after "y": the next try reads the console.
  state_.openPassword = u"bad";
  // The first queued line answers the retry question, not the password prompt: the first password
  // tried is the one in state_.
  recording_.QueueConsoleLine("y");
  recording_.QueueConsoleLine("PW");
  const fs::path out = dir_.path() / "out";
  ASSERT_EQ(Extract(archive, "/", out), 0) << Output();
  EXPECT_EQ(DiffTrees(tree, out), "");

  // "n" gives up: the run fails instead of asking forever.
  CloseCurrentDocument();
  // Lets the "bad" still held in state_ be offered once more. The queue then reads as yes to a
  // retry, a second wrong password, and no to a third try.
  ResetCommandLinePasswordOffer();
  recording_.QueueConsoleLine("y");
  recording_.QueueConsoleLine("still-bad");
  recording_.QueueConsoleLine("n");
  EXPECT_EQ(Extract(archive, "/", dir_.path() / "out2"), -1);
}

TEST_F(ExtractionTest, EndOfInputAtThePasswordQuestionStops) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "a.txt", "abc");
  const fs::path archive = dir_.path() / "p.7z";
  RunOkIn(tree.string(), {"7z", "a", "-bd", "-y", "-pPW", "-mhe=on", archive.string(), "."});
  // The end of input is remembered for the rest of the process: run it in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    state_.openPassword = u"bad";
    recording_.QueueConsoleLine("y");  // then the input ends
    const int result = Extract(archive, "/", dir_.path() / "out");
    // _exit ends the child at once, so it neither runs the remaining tests nor the fixture's
    // cleanup, which belongs to the parent. The expected -1 becomes exit status 0, anything else
    // 1.
    _exit(result == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A document made in memory with names no file system should hand over, and a symbolic link
// planted in the destination: nothing may be written outside the destination.
TEST_F(ExtractionTest, HostileNamesAndPlantedLinksStayInside) {
  ImageDocument* doc = NewIsoDocument();
  ASSERT_NE(doc, nullptr);
  CloseCurrentDocument();
  // The document becomes the current one only after the previous one has been closed; in the other
  // order the close would hit the new document.
  g_currentDocument = doc;
  // Gives each entry four bytes held in memory, matching the size passed in, so extraction needs
  // no image file behind the document.
  auto addFile = [&](TreeFolder* folder, const std::u16string& name) {
    TreeEntry* e = NewFileEntry(doc, folder, name, 4, 0);
    e->memoryData.reset(new uint8_t[4]{'e', 'v', 'i', 'l'});
    return e;
  };
  // Entries are walked newest first: the folder behind the planted link comes last.
  TreeEntry* linked = NewFolderEntry(doc, doc->rootFolder, u"linked");
  ASSERT_NE(linked, nullptr);
  addFile(linked->folder, u"through-link.txt");
  addFile(doc->rootFolder, u"..");
  // Both this name and the absolute one below lead to the same file, "evil" beside the
  // destination, since "out/../evil" resolves there. One existence check at the end therefore
  // covers both.
  TreeEntry* climbing = addFile(doc->rootFolder, u"../evil");
  TreeEntry* absolute = addFile(doc->rootFolder, U16((dir_.path() / "evil").string()));
  addFile(doc->rootFolder, u"ok.txt");

  const fs::path out = dir_.path() / "out";
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, out / "linked");

  // The refusal comes from building the path itself, before the job has touched the disk.
  EXPECT_FALSE(BuildExtractTargetPath(doc, climbing, U16(out.string())));
  EXPECT_FALSE(BuildExtractTargetPath(doc, absolute, U16(out.string())));
  CSelectedItemList list;
  // ExtractJob takes no list: it works from globals. Constructing the list registers it as
  // g_selectedItemList, so it must stay alive until the job returns, and the base folder has to be
  // set first.
  list.m_destination = U16(out.string());
  list.AddTreeEntry(doc->rootFolder);
  g_extractBaseFolder = doc->rootFolder;
  ExtractJob(nullptr);

  EXPECT_EQ(testsupport::ReadFileBytes(out / "ok.txt"), "evil");
  // Each entry that could not be written is named once, and the job fails after writing the
  // rest: the link is no folder to extract into.
  EXPECT_EQ(g_lastErrorCode.load(), ERR_ENTRIES_NOT_WRITTEN);
  for (const std::string& named : std::vector<std::string>{
           "Skipping .. ...    The file name is not allowed!", "Skipping ../evil ...    The file name is not allowed!",
        "Skipping " + (dir_.path() / "evil").string() + " ...    The file name is not allowed!",
        "Skipping linked/through-link.txt ...    A file or link of that name stands where a folder must be."}) {
    EXPECT_EQ(Count(Output(), named), 1u) << named << "\n" << Output();
  }
  EXPECT_TRUE(fs::is_empty(outside)) << "written through a planted link";
  EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
  // The link must also survive: replacing it with a real folder would keep the data inside but
  // destroy something the user had there.
  EXPECT_EQ(fs::directory_entry(out / "linked").is_symlink(), true);
}

TEST_F(ExtractionTest, RepairedNamesNeedTheUsersConsent) {
  recording_.QueueConsoleLine("y");
  // The two queued answers are used up by the first two calls. With 0 as second argument the name
  // is cut to what follows the slash, but only after a yes; a no gives nullopt.
  EXPECT_EQ(RepairFileName(u"a/b", 0), std::optional<std::u16string>(u"b"));
  recording_.QueueConsoleLine("n");
  EXPECT_EQ(RepairFileName(u"c/d", 0), std::nullopt);
  EXPECT_EQ(RepairFileName(u"a\\b", 1), std::optional<std::u16string>(u"a\\b")) << "a backslash is no separator on disk";
  // With 1 the name is refused outright, and no answer is queued for it.
  EXPECT_EQ(RepairFileName(u"dir/x", 1), std::nullopt);
  EXPECT_EQ(RepairFileName(u"plain", 0), std::optional<std::u16string>(u"plain"));
  EXPECT_NE(Output().find("The new name will be: b(y/n): "), std::string::npos) << Output();
}

TEST_F(ExtractionTest, DirectoryDatesReadTheYearUnsigned) {
  const fs::path file = dir_.path() / "f";
  testsupport::WriteFileBytes(file, "x");
  platform::UniqueFile handle(platform::OpenFile(U16(file.string()), platform::OpenMode::kReadWrite));
  ASSERT_TRUE(handle);
  struct Case {
    // The ISO 9660 directory date: years since 1900, month, day, hour, minute, second, then the
    // offset from UTC in quarter hours. Year byte 128 means 2028, while read as signed it would
    // give 1772. The offset byte is signed: -4 is one hour behind UTC, so 12:00 local is 13:00
    // UTC.
    uint8_t date[7];
    const char* utc;
  };
  const Case cases[] = {
      {{128, 1, 1, 0, 0, 0, 0}, "2028-01-01 00:00:00"},
      {{155, 12, 31, 23, 59, 59, 0}, "2055-12-31 23:59:59"},
      {{100, 6, 15, 12, 0, 0, 8}, "2000-06-15 10:00:00"},  // +8 quarter hours: two hours earlier
      {{100, 6, 15, 12, 0, 0, static_cast<uint8_t>(-4)}, "2000-06-15 13:00:00"},
  };
  for (const Case& c : cases) {
    SetExtractedFileTime(handle.get(), c.date);
    struct stat info {};
    ASSERT_EQ(::fstat(handle.get(), &info), 0);
    const auto expected = Tool({"date", "-u", "-d", c.utc, "+%s"});
    EXPECT_EQ(std::to_string(info.st_mtime) + "\n", expected.output) << c.utc;
  }
}

TEST_F(ExtractionTest, SelectionTotalsAndTheArchiveLayout) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "sub");
  testsupport::WriteFileBytes(tree / "a.txt", "aaaa");
  testsupport::WriteFileBytes(tree / "sub" / "b.txt", "bb");
  const fs::path zip = dir_.path() / "x.zip";
  RunOkIn(tree.string(), {"zip", "-q", "-r", zip.string(), "."});
  ImageDocument* doc = OpenArchiveDocument(U16(zip.string()), ARCHIVE_OPEN_TREE, 0, nullptr);
  ASSERT_NE(doc, nullptr);
  CloseCurrentDocument();
  g_currentDocument = doc;
  TreeEntry* a = FindEntryByName(doc->rootFolder, u"a.txt");
  ASSERT_NE(a, nullptr);
  {
    CSelectedItemList list;
    // A list makes itself the global selection on construction; the check after the block shows
    // that its destructor clears the pointer again.
    EXPECT_EQ(g_selectedItemList, &list);
    list.ComputeTotal();
    EXPECT_EQ(list.m_totalSize, 0u);
    list.AddItem(a);
    ArchiveTargetLayout layout = ArchiveLayoutOfSelection(doc, list, doc->rootFolder);
    EXPECT_EQ(layout.chosenFiles.count(a), 1u);
    ASSERT_EQ(layout.itemTargets.size(), 1u);
    EXPECT_EQ(layout.itemTargets[0].item, static_cast<uint32_t>(a->archiveItem));
    EXPECT_EQ(layout.itemTargets[0].entry, a);
    EXPECT_TRUE(layout.folders.empty());
    list.AddTreeEntry(doc->rootFolder);
    list.ComputeTotal();
    // The total does not merge overlapping choices: a.txt counts 4 by itself and again within the
    // root's 4 + 2, making 10. The layout below does merge them and plans a.txt once.
    EXPECT_EQ(list.m_totalSize, 4u + 6u);
    // The whole document: every item once (zip lists the folder as an item of its own), the
    // file chosen by itself too.
    layout = ArchiveLayoutOfSelection(doc, list, doc->rootFolder);
    std::vector<std::string> planned;
    layout.GroupByItem();
    for (const auto& target : layout.itemTargets) planned.push_back(U8(BuildEntryArchivePath(doc, target.entry)));
    // The order of the plan is not part of the test, so the paths are sorted before comparing. A
    // duplicate would still show, because this is a vector and not a set.
    std::sort(planned.begin(), planned.end());
    EXPECT_EQ(planned, (std::vector<std::string>{"/a.txt", "/sub", "/sub/b.txt"}));
    EXPECT_TRUE(layout.folders.empty());
  }
  EXPECT_EQ(g_selectedItemList, nullptr);
}

}  // namespace

namespace {

TEST_F(ExtractionTest, VideoCdTrackGetsItsRiffHeaderAndRawSectors) {
  const fs::path image = dir_.path() / "vcd.bin";
  std::string raw(20 * 2352, '\0');
  // Adding the sector number keeps all 20 sectors different. With i * 7 alone the pattern repeats
  // every 256 bytes, and sectors 16 apart would be equal, so a read from the wrong sector could
  // pass unseen.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 7 + i / 2352) & 0xFF);
  testsupport::WriteFileBytes(image, raw);

  ImageDocument* doc = NewIsoDocument();
  ASSERT_NE(doc, nullptr);
  CloseCurrentDocument();
  g_currentDocument = doc;
  doc->videoCdKind = 1;
  doc->imageFile = platform::OpenFile(U16(image.string()), platform::OpenMode::kRead);
  doc->discLayout = NewDiscLayout();
  doc->discLayout->trackCount = 2;
  doc->discLayout->trackStart[0] = 0;
  doc->discLayout->trackStart[1] = 5;
  // The entry's size counts 2048 bytes per sector, yet the output must hold 2352 for each of the
  // ten sectors.
  TreeEntry* track = NewFileEntry(doc, doc->rootFolder, u"AVSEQ01.DAT", 10 * 2048, 0);
  // This lba lies far outside the 20-sector image. The expected bytes start at sector 5, the value
  // of trackStart[1].
  track->lba = 0xFFFFFF02u;

  // Set by hand because ExtractItem is called directly here, without the job around it.
  g_extractRootFolder = U16(dir_.path().string()) + u"/";
  const fs::path out = dir_.path() / "track.dat";
  ASSERT_EQ(ExtractItem(nullptr, doc, track, U16(out.string())), 1) << Output();
  const std::string bytes = testsupport::ReadFileBytes(out);
  ASSERT_EQ(bytes.size(), 44u + 10u * 2352u);
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // The RIFF size leaves out its own eight-byte start: 23,520 bytes of sectors plus 36 is 23,556,
  // eight less than the 23,564-byte file. The format block is 16 bytes long: four zeros, five
  // given bytes and seven zeros.
  const std::string header = "RIFF" + le32(10 * 2352 + 36) + "CDXA" + "fmt " + le32(16) + le32(0) +
                             std::string("\x15\x55XA\x02", 5) + std::string(7, '\0') + "data" + le32(10 * 2352);
  EXPECT_TRUE(bytes.substr(0, 44) == header);
  // Sectors 5 to 14 must come out whole, all 2352 bytes of each. Comparing inside EXPECT_TRUE
  // keeps a failure from printing thousands of binary bytes.
  EXPECT_TRUE(bytes.substr(44) == raw.substr(5 * 2352, 10 * 2352));
}

}  // namespace
