// The console executors' own output: the exact bytes of the listing, the comment commands and
// the virtual-drive commands while no drive service runs.
#include <cstdio>

#include "operations/console_executors.h"
#include "operations_test_support.h"

namespace fs = std::filesystem;
using namespace optest;

namespace {

// Adds no members to ConsoleRunTest and only gives these tests a suite name of their own. Each
// test fills state_ or passes paths, runs a command and checks its return code (0 or -1) and
// mostly Output().
class ConsoleExecutorsTest : public ConsoleRunTest {};

// The format must take exactly three strings. Results longer than 511 characters would be cut by
// snprintf, so the names in the rows must stay short.
std::string Line(const char* format, const char* a, const char* b, const char* c) {
  char text[512];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

TEST_F(ConsoleExecutorsTest, ListPrintsTheFormatsOfTheConsole) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "dir");
  testsupport::WriteFileBytes(tree / "f.txt", std::string(1234, 'f'));
  testsupport::WriteFileBytes(tree / "dir" / "g.txt", "ggggg");
  // The stamps come after all the writes, because creating g.txt changes the modification time of
  // dir.
  for (const fs::path& p : {tree / "f.txt", tree / "dir" / "g.txt", tree / "dir"}) {
    RunOk({"touch", "-d", "2020-01-02 03:04:05 UTC", p.string()});
  }
  const fs::path iso = dir_.path() / "t.iso";
  RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", iso.string(), tree.string()});

  state_.inputPath = U16(iso.string());
  state_.imagePath = u"/";
  state_.flags = kCommandFlagRecursive;
  ASSERT_EQ(RunListCommand(state_), 0) << Output();
  // "<DIR>" is padded on the right and sizes on the left, both to 18 columns. Folder counts are
  // not the number of listed rows: the root shows 3 with one subfolder, dir shows 2 with none, and
  // the total is 3, not 3 + 2. Bytes do add up: 1,234 + 5 = 1,239.
  const std::string expected =
      "\r\nObjects in \\:\r\n\r\n" + Line("%-18s  %-18s  %s\r\n", "2020-01-02 03:04", "<DIR>", "dir") +
      Line("%-18s  %18s  %s\r\n", "2020-01-02 03:04", "1,234", "f.txt") + "1 Files, 3 Folders  1,234 bytes\r\n\r\n" +
      "Objects in \\dir:\r\n\r\n" + Line("%-18s  %18s  %s\r\n", "2020-01-02 03:04", "5", "g.txt") +
      "1 Files, 2 Folders  5 bytes\r\n\r\n" + "Total:\r\n\t2 Files, 3 Folders  1,239 bytes\r\n";
  EXPECT_EQ(Output(), expected);
}

TEST_F(ConsoleExecutorsTest, ListOfAMissingFolderOrAnEmptyOne) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "empty");
  testsupport::WriteFileBytes(tree / "f", "f");
  const fs::path iso = dir_.path() / "t.iso";
  RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", iso.string(), tree.string()});
  state_.inputPath = U16(iso.string());
  state_.imagePath = u"/empty";
  ASSERT_EQ(RunListCommand(state_), 0);
  EXPECT_EQ(Output(), "\r\n");
  // Output gathers over several commands, so it is cleared to let the exact comparison below see
  // the second listing alone.
  recording_.Clear();
  CloseCurrentDocument();
  state_.imagePath = u"/nothing";
  EXPECT_EQ(RunListCommand(state_), -1);
  EXPECT_EQ(Output(), "/nothing: The folder does not exist.\r\n");
}

TEST_F(ConsoleExecutorsTest, ListAndExtractOfAMissingFile) {
  const fs::path junk = dir_.path() / "missing.iso";
  state_.inputPath = U16(junk.string());
  state_.imagePath = u"/";
  EXPECT_EQ(RunListCommand(state_), -1);
  // rfind with position 0 is a prefix test: the path and colon are fixed, while the reason after
  // them may vary.
  EXPECT_EQ(Output().rfind(junk.string() + ": ", 0), 0u) << Output();
  state_.outputFolder = U16((dir_.path() / "out").string());
  EXPECT_EQ(RunExtractCommand(state_), -1);
  EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  state_.outputFolder.clear();
  recording_.Clear();
  // The image is still missing here, yet the message is only about the folder, so the output
  // folder is checked before the image is opened.
  EXPECT_EQ(RunExtractCommand(state_), -1);
  EXPECT_EQ(Output(), "Please specify extract output directory.");
}

TEST_F(ConsoleExecutorsTest, CommentCommandsPrintAndWriteTheComment) {
  // No RAR writer exists here; the containers' generator writes one with a comment.
  const fs::path rar = dir_.path() / "c.rar";
  // The doubled backslash hands the script the four characters \xe9 as text; the checks below
  // expect the single byte E9 in the archive.
  RunOk({"python3", std::string(VB_TEST_SOURCE_DIR) + "/containers/make_rar.py", "rar4-cmt", rar.string(),
         "hello comment \\xe9"});
  EXPECT_EQ(RunShowCommentCommand(U16(rar.string())), 0);
  // Byte E9 read as ANSI is é, which is C3 A9 in the UTF-8 output.
  EXPECT_NE(Output().find("hello comment \xc3\xa9"), std::string::npos) << "the comment is ANSI text: " << Output();
  const fs::path file = dir_.path() / "comment.txt";
  EXPECT_EQ(RunExtractCommentToFileCommand(U16(rar.string()), U16(file.string())), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(file), "hello comment \xe9") << "the stored bytes, unconverted";
  // The folder "no" is never created, so opening the target file has to fail.
  EXPECT_EQ(RunExtractCommentToFileCommand(U16(rar.string()), U16((dir_.path() / "no" / "dir.txt").string())), -1);
  EXPECT_NE(Output().find("Can't open file: "), std::string::npos);
  EXPECT_EQ(RunShowCommentCommand(U16((dir_.path() / "missing.rar").string())), -1);
}

TEST_F(ConsoleExecutorsTest, VirtualDriveCommandsFailWithoutTheDriveService) {
  using Executor = int (*)(CommandState&);
  const Executor executors[] = {RunListVirtualDrivesCommand, RunSetDriveCountCommand, RunMountCommand,
                                RunUnmountCommand, RunAutomountCommand};
  for (Executor run : executors) {
    recording_.Clear();
    EXPECT_EQ(run(state_), -1);
    EXPECT_EQ(Output(), "Velmorabinder Virtual Drive is not installed correctly.\r\n\r\nPlease reinstall it.\r\n");
  }
}

TEST_F(ConsoleExecutorsTest, UnmountAllReportsWhatTheServiceAnswered) {
  // A ready service gets the commands past the installation check of the previous test, so the
  // answers of the two hooks below decide the result.
  g_virtualDriveCommands.checkReady = [] { return true; };
  g_virtualDriveCommands.unmountAll = [] { return false; };
  g_virtualDriveCommands.setDriveCount = [](int) { return false; };
  state_.commandCode = CMD_UNMOUNT_ALL;
  EXPECT_EQ(RunUnmountCommand(state_), -1);
  EXPECT_EQ(Output(), "Unmount failed.");
  EXPECT_EQ(RunSetDriveCountCommand(state_), -1);
  // The hook table is global and would leak into later tests. The checks above are EXPECTs, so
  // this line is reached even when one fails.
  g_virtualDriveCommands = VirtualDriveCommands{};
}

}  // namespace
