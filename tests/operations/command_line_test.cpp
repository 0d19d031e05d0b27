// Command-line mode: the switch table and its parser, the dispatch to executors, the value
// readers, and the console questions, banner and liveness test it relies on.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "containers/daa/daa_writer.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "operations/command_line.h"
#include "operations/console_add_path.h"
#include "operations/console_channel.h"
#include "operations/console_output.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;

// Holds argv strings alive and hands out the char* vector the parser reads.
class Argv {
 public:
  // The program name takes index 0, which is why Parse starts the parser at 1.
  explicit Argv(std::vector<std::string> args) : storage_(std::move(args)) {
    storage_.insert(storage_.begin(), "velmorabinder");
    // The pointers are taken only after the insert, which moves the strings and would leave
    // earlier pointers dangling. For the same reason storage_ must not change afterwards, and a
    // copied Argv would still point into the original's strings.
    for (std::string& arg : storage_) pointers_.push_back(arg.data());
  }
  std::span<char* const> span() const { return pointers_; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// The parser reports through globals, so the fixture points them at its own state and gives each
// test a new ISO document for the switches that edit one.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_commandState = &state_;
    g_daaWriterOptions = DaaWriterOptions{};
    g_commandLine = {};
    g_currentDocument = NewIsoDocument();
    ASSERT_NE(g_currentDocument, nullptr);
    g_currentFolder = g_currentDocument->rootFolder;
  }
  // The state pointer is cleared because state_ goes away with the fixture, while the global
  // outlives it.
  void TearDown() override {
    CloseCurrentDocument();
    g_commandState = nullptr;
    g_commandLine = {};
  }

  // Clears the recorded output and the command state, but not the document, g_daaWriterOptions or
  // g_commandLine: what one call changes there is still set at the next call in the same test. The
  // argument strings are gone on return, so the checks on state_ run after their end.
  int Parse(std::vector<std::string> args) {
    services_.Clear();
    state_ = CommandState{};
    Argv argv(std::move(args));
    return ParseCommandLine(argv.span(), 1);
  }

  RecordingServices services_;
  CommandState state_;
};

// One command line with its expected result. The printed text is compared with the whole output,
// so an empty string demands silence; check stays null where a refusal leaves nothing worth
// looking at.
struct ParseCase {
  std::vector<std::string> args;
  int result;
  std::string printed;
  std::function<void(const CommandState&)> check;
};

TEST_F(CommandLineTest, SwitchTable) {
  const ParseCase cases[] = {
      {{"list", "x.iso", "a\\b", "-r"}, 0, "",
       [](const CommandState& s) {
         EXPECT_EQ(s.commandCode, CMD_LIST);
         EXPECT_EQ(s.inputPath, u"x.iso");
         // Backslashes in image paths are turned into slashes.
         EXPECT_EQ(s.imagePath, u"a/b");
         EXPECT_EQ(s.flags, kCommandFlagRecursive);
       }},
      // Without a folder the root is listed, also when a switch follows.
      {{"list", "x.iso"}, 0, "",
       [](const CommandState& s) {
         EXPECT_EQ(s.commandCode, CMD_LIST);
         EXPECT_EQ(s.imagePath, u"/");
       }},
      {{"list", "x.iso", "-r"}, 0, "",
       [](const CommandState& s) {
         EXPECT_EQ(s.imagePath, u"/");
         EXPECT_EQ(s.flags, kCommandFlagRecursive);
       }},
      {{"list"}, -1, "Bad parameter: list", nullptr},
      {{}, -1, "No parameters.", nullptr},
      {{"create"}, -1, "Bad parameter: create", nullptr},
      // The argument after "create" is parsed as a switch of its own.
      {{"create", "-o", "out.zip", "-ot", "ZIP"}, 0, "",
       [](const CommandState& s) {
         EXPECT_EQ(s.commandCode, CMD_CREATE);
         // "-o" is stored as the input path and still acts as a switch, which is how the output
         // file below gets its value.
         EXPECT_EQ(s.inputPath, u"-o");
         EXPECT_EQ(s.outputFile, u"out.zip");
         EXPECT_EQ(s.outputType, kOutputTypeArchive);
         EXPECT_EQ(s.archiveSubKind, 1);
       }},
      {{"listvd", "setvdnum", "2"}, -1, "Bad parameter: setvdnum", nullptr},
      {{"setvdnum", "23"}, 0, "", [](const CommandState& s) { EXPECT_EQ(s.driveCount, 23); }},
      {{"setvdnum", "24"}, -1, "Bad parameter: setvdnum", nullptr},
      {{"setvdnum", "-1"}, -1, "Bad parameter: setvdnum", nullptr},
      {{"setvdnum", "2x"}, -1, "Bad parameter: setvdnum", nullptr},
      {{"unmount", "ALL"}, 0, "", [](const CommandState& s) { EXPECT_EQ(s.commandCode, CMD_UNMOUNT_ALL); }},
      {{"unmount", "f:"}, 0, "",
       [](const CommandState& s) {
         EXPECT_EQ(s.commandCode, CMD_UNMOUNT);
         EXPECT_EQ(s.driveText, u"f:");
       }},
      {{"-Udf", "on"}, -1, "Unrecognized parameter: -Udf", nullptr},
      {{"-udf", "maybe"}, -1, "Usage: -udf on | off\r\nBad parameter: -udf", nullptr},
      {{"-joliet", "4"}, -1, "Jolitet level must be from 0 tp 3.\r\nBad parameter: -joliet", nullptr},
      {{"-iso-name-len", "31"}, -1, "Usage: -iso-name-len 12 | 30 | 221\r\nBad parameter: -iso-name-len", nullptr},
      {{"-joliet-name-len", "127"}, -1, "Usage: -joliet-name-len 64 | 110\r\nBad parameter: -joliet-name-len",
       nullptr},
      {{"-volsize", "127k"}, -1, "Bad parameter: -volsize", nullptr},
      {{"-volsize", "128K"}, 0, "",
       [](const CommandState& s) {
         EXPECT_EQ(s.saveSettings.splitToVolumes, 1);
         // 128 * 1024 = 131072, accepted where 127k is refused. At the other end 2048G, which is
         // 2199023255552 bytes, passes and 2049G does not.
         EXPECT_EQ(s.saveSettings.volumeSize, 131072u);
       }},
      {{"-volsize", "2048G"}, 0, "",
       [](const CommandState& s) { EXPECT_EQ(s.saveSettings.volumeSize, 2199023255552ull); }},
      {{"-volsize", "1,048,576"}, 0, "",
       [](const CommandState& s) { EXPECT_EQ(s.saveSettings.volumeSize, 1048576u); }},
      {{"-volsize", "2049G"}, -1, "Bad parameter: -volsize", nullptr},
      {{"-volsize", "99999999999999999999999K"}, -1, "Bad parameter: -volsize", nullptr},
      {{"-ot", "rar"}, -1, "Bad parameter: -ot", nullptr},
      {{"-ot", "Iso"}, 0, "", [](const CommandState& s) { EXPECT_EQ(s.outputType, kOutputTypeIso); }},
      {{"-password", std::string(127, 'p')}, 0, "",
       [](const CommandState& s) { EXPECT_EQ(s.openPassword.size(), 127u); }},
      {{"-password", std::string(128, 'p')}, -1, "Bad parameter: -password", nullptr},
      {{"-evt", std::string(128, 'e')}, -1, "Bad parameter: -evt", nullptr},
      {{"-setpassword", "p\xc3\xa4ss"}, 0, "",
       [](const CommandState& s) {
         EXPECT_EQ(s.saveSettings.passwordEnabled, 1);
         // The two UTF-8 bytes C3 A4 of the argument become the single byte E4.
         EXPECT_STREQ(s.saveSettings.password.data(), "p\xe4ss");  // Windows-1252
       }},
      // Not representable in the archive code page: stored as "??" it would be another password.
      {{"-setpassword", "\xe6\xbc\xa2\xe5\xad\x97"}, -1, "Bad parameter: -setpassword", nullptr},
      {{"-comment", "h\xc3\xa9"}, 0, "",
       [](const CommandState& s) {
         // The length counts bytes after the conversion: the argument has three, the stored
         // comment two.
         EXPECT_EQ(s.saveSettings.commentLength, 2u);
         EXPECT_STREQ(s.saveSettings.comment.data(), "h\xe9");
       }},
      {{"-comment"}, -1, "Usage: -comment <string>\r\nBad parameter: -comment", nullptr},
      {{"show-comment"}, -1, "Usage: show-comment <image file>\r\nBad parameter: show-comment", nullptr},
      {{"extract-comment-to-file", "x.zip"}, -1,
       "Usage: extract-comment-to-file <image file> <comment file>\r\nBad parameter: extract-comment-to-file",
       nullptr},
      {{"-file-datetime", "1-2-2020:1:2:3:4"}, -1,
       "Usage: -file-datetime mm-dd-yyyy:hh:mm:ss\r\nBad parameter: -file-datetime", nullptr},
      {{"-vol-creation-datetime", "01-02-1800:00:00:00"}, -1,
       "Usage: -vol-creation-datetime mm-dd-yyyy:hh:mm:ss\r\nBad parameter: -vol-creation-datetime", nullptr},
      {{"-vol-creation-datetime", "13-02-2000:00:00:00"}, -1,
       "Usage: -vol-creation-datetime mm-dd-yyyy:hh:mm:ss\r\nBad parameter: -vol-creation-datetime", nullptr},
      {{"-add", "only-one"}, -1, "Bad parameter: -add", nullptr},
      {{"-add", "/tmp", "no-leading-slash"}, -1, "Bad parameter: -add", nullptr},
      {{"-add", "/tmp", "/a/../b"}, -1, "Bad parameter: -add", nullptr},
      {{"-?", "-h"}, -1, "Bad parameter: -h", nullptr},
      {{"-help"}, 0, "", [](const CommandState& s) { EXPECT_EQ(s.commandCode, CMD_HELP); }},
  };
  // Parse resets the command state each time, so no case sees the flags or paths of the one before
  // it.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    EXPECT_EQ(Parse(c.args), c.result);
    EXPECT_EQ(services_.ConsoleOutput(), c.printed);
    // An empty std::function tests false; calling one would throw.
    if (c.check) c.check(state_);
  }
}

// All switches go through one command line, which also shows that each takes just its own values
// and leaves the next switch to be read.
TEST_F(CommandLineTest, DocumentSwitchesEditTheDocumentAndMarkIt) {
  ASSERT_EQ(Parse({"-label", "MYDISC", "-udf", "ON", "-joliet", "0", "-iso-name-len", "30", "-joliet-name-len",
                   "64", "-allow-lower-case-iso-name", "-disable-optimization"}),
            0);
  ImageDocument* doc = g_currentDocument;
  EXPECT_EQ(GetVolumeText(doc, VOLUME_TEXT_LABEL), u"MYDISC");
  EXPECT_EQ(doc->udfEnabled, 1);
  EXPECT_EQ(doc->jolietLevel, 0);
  EXPECT_EQ(doc->isoNameLimit, 30);
  EXPECT_EQ(doc->jolietNameLimit, 64);
  EXPECT_EQ(doc->allowLowerCase, 1);
  EXPECT_EQ(doc->optimizeDuplicates, 0);
  // Both low bits must be set; the mask keeps any other bits out of the comparison.
  EXPECT_EQ(doc->modifiedMask & 3u, 3u);
}

TEST_F(CommandLineTest, WriterTuningAndMethod) {
  // -OO may be repeated, with one letter each time: S takes kilobytes, so 64 becomes 65536, A
  // takes the length bits, and H and Z take no value.
  ASSERT_EQ(Parse({"-OO", "S", "64", "-OO", "H", "-OO", "A", "20", "-OO", "Z", "-method", "best"}), 0);
  EXPECT_EQ(g_daaWriterOptions.chunkSize, 65536);
  EXPECT_EQ(g_daaWriterOptions.sharedLzmaHeader, 0);
  EXPECT_EQ(g_daaWriterOptions.lengthBits, 20);
  EXPECT_EQ(g_daaWriterOptions.noLzma, 1);
  EXPECT_EQ(g_daaWriterOptions.levelOverride, 3);
  // An unknown letter, two letters at once, L without a value and an unknown method get the plain
  // message and no reason.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"-OO", "Q"}, {"-OO", "AB", "1"}, {"-OO", "L"}, {"-method", "fast"}}) {
    EXPECT_EQ(Parse(bad), -1) << bad[1];
    EXPECT_EQ(services_.ConsoleOutput(), "Bad parameter: " + bad[0]);
  }
  // Values a writer would store wrongly are refused with their reason before "Bad parameter".
  for (const auto& bad : std::vector<std::vector<std::string>>{{"-OO", "A", "10"}, {"-OO", "S", "20"}, {"-OO", "S", "9999999999"}}) {
    EXPECT_EQ(Parse(bad), -1) << bad[2];
    EXPECT_NE(services_.ConsoleOutput().find("Bad parameter: -OO"), std::string::npos);
    // The wording of the reason is left open: output longer than the bare message shows that
    // something more was printed.
    EXPECT_GT(services_.ConsoleOutput().size(), std::string("Bad parameter: -OO").size());
  }
}

// The digits are read as byte pairs with the lowest byte first: 78 56 34 12 gives 0x12345678.
TEST_F(CommandLineTest, OwnerWindowIsLeastSignificantByteFirst) {
  ASSERT_EQ(Parse({"-hwnd", "78563412"}), 0);
  EXPECT_EQ(g_commandLine.ownerWindow, 0x12345678u);
  // Seven digits, nine digits and a G are refused, and so is ABCDEF01, although it has eight hex
  // digits.
  for (const char* bad : {"7856341", "785634120", "78563G12", "ABCDEF01"}) {
    EXPECT_EQ(Parse({"-hwnd", bad}), -1) << bad;
  }
}

// The date is local time; the oracle is date(1) with the same zone.
TEST_F(CommandLineTest, DatesAreLocalTimeNormalisedLikeDate) {
  const char* savedTz = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned. After this
  // savedTz serves only to tell whether the variable was set.
  const std::string saved = savedTz ? savedTz : "";
  for (const char* zone : {"UTC", "Asia/Kolkata"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    int64_t seconds = 0;
    // 30 February passes the field checks and becomes 1 March.
    ASSERT_TRUE(ParseCommandLineDate("02-30-2020:12:34:56", &seconds));
    // 2020 is a leap year, so 30 February is one day past the 29th. In UTC the result is
    // 1583066096; Asia/Kolkata is five and a half hours ahead, so the same wall time there is
    // 19800 seconds less.
    testsupport::ToolResult oracle =
        testsupport::RunTool({"date", "-d", "2020-03-01 12:34:56", "+%s"}, {std::string("TZ=") + zone});
    ASSERT_EQ(oracle.exitCode, 0);
    // date ends its output with a newline, hence the one added here.
    EXPECT_EQ(std::to_string(seconds) + "\n", oracle.output) << zone;
    // The same date given through a switch must reach the document with the same value.
    ASSERT_EQ(Parse({"-vol-modification-datetime", "02-30-2020:12:34:56"}), 0);
    EXPECT_EQ(static_cast<int64_t>(g_currentDocument->modificationTime), seconds);
  }
  // A variable that was unset is unset again: an empty TZ means UTC, not the system's zone.
  if (savedTz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  int64_t seconds = 0;
  // In order: seconds missing, hour 24, month 0, a year too late, an empty field, and a letter
  // among the digits.
  for (const char* bad : {"02-30-2020:12:34", "02-30-2020:24:00:00", "00-01-2000:00:00:00", "01-01-2801:00:00:00",
                          "01-01-2000::00:00", "a1-01-2000:00:00:00"}) {
    EXPECT_FALSE(ParseCommandLineDate(bad, &seconds)) << bad;
  }
}

// The working folder is process-wide state, so the test puts it back before it goes on.
TEST_F(CommandLineTest, TrailingWorkingFolderTakesEffectFirst) {
  testsupport::TempDir dir;
  const fs::path before = fs::current_path();
  EXPECT_EQ(Parse({"list", "x.iso", "/", "-r", "-wd", dir.str()}), 0);
  // The current folder is reported with symbolic links resolved, so the expected path needs the
  // same treatment.
  EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
  fs::current_path(before);
  // A folder that cannot be entered is refused rather than leaving outputs elsewhere.
  EXPECT_EQ(Parse({"list", "x.iso", "/", "-wd", (dir.path() / "missing").string()}), -1);
  // A refused -wd must leave the process where it was.
  EXPECT_EQ(fs::current_path(), before);
}

TEST_F(CommandLineTest, ExtractTakesAnAbsolutePath) {
  const fs::path before = fs::current_path();
  testsupport::TempDir dir;
  fs::current_path(dir.path());
  EXPECT_EQ(Parse({"extract", "sub/../x.iso", "\\a\\b"}), 0);
  // Going back before the checks shows that the path was made absolute while parsing, and not on
  // first use.
  fs::current_path(before);
  // "sub/.." drops out although no folder "sub" exists, so the path is shortened as text and not
  // looked up on disk.
  EXPECT_EQ(state_.inputPath, fs::canonical(dir.path()).u16string() + u"/x.iso");
  EXPECT_EQ(state_.imagePath, u"/a/b");
}

TEST_F(CommandLineTest, CommentFromFileStoresTheTextLength) {
  testsupport::TempDir dir;
  // The explicit length of 9 carries the zero byte and the text after it into the file; the
  // comment ends at that zero, which leaves 3 characters.
  testsupport::WriteFileBytes(dir.path() / "c.txt", std::string("abc\0defgh", 9));
  ASSERT_EQ(Parse({"-comment-from-file", (dir.path() / "c.txt").string()}), 0);
  EXPECT_EQ(state_.saveSettings.commentLength, 3u);
  EXPECT_STREQ(state_.saveSettings.comment.data(), "abc");
  const std::string missing = (dir.path() / "none.txt").string();
  EXPECT_EQ(Parse({"-comment-from-file", missing}), -1);
  // The failed open is reported first, then the usage text under the name -comment, and last the
  // switch that was really given.
  EXPECT_EQ(services_.ConsoleOutput(),
            "open file " + missing + " failed.\r\nUsage: -comment <string>\r\nBad parameter: -comment-from-file");
}

// Returns 42 only if the parsed folder arrives, so the test sees that the executor ran and that it
// was handed the parsed state.
int FakeList(CommandState& state) { return state.imagePath == u"/" ? 42 : 7; }

TEST_F(CommandLineTest, ExecuteRunsTheRegisteredExecutor) {
  SetCommandExecutor(CMD_LIST, FakeList);
  ASSERT_EQ(Parse({"list", "x.iso", "/"}), 0);
  EXPECT_EQ(ExecuteCommand(), 42);
  // The registration outlives the test, so the fake is taken out again.
  SetCommandExecutor(CMD_LIST, nullptr);
  // -r is a valid switch on its own and parses, but it chooses no command to execute.
  ASSERT_EQ(Parse({"-r"}), 0);
  EXPECT_EQ(ExecuteCommand(), -1);  // no command
}

TEST_F(CommandLineTest, AddPutsAFolderContentsIntoTheImageFolder) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "src" / "inner");
  testsupport::WriteFileBytes(dir.path() / "src" / "b.txt", "bb");
  testsupport::WriteFileBytes(dir.path() / "src" / "inner" / "a.txt", "a");
  const std::string src = (dir.path() / "src").string();
  // Neither "data" nor "sub" is in the new image beforehand, so -add has to create both; the
  // backslashes and the trailing one are accepted.
  ASSERT_EQ(Parse({"-add", src, "\\data\\sub\\"}), 0);
  // rfind from position 0 is a prefix test. Only the start and the end of the message are pinned,
  // not what is printed between them.
  EXPECT_EQ(services_.ConsoleOutput().rfind("Adding " + src + " ", 0), 0u);
  EXPECT_TRUE(services_.ConsoleOutput().ends_with(" done.\r\n"));
  ImageDocument* doc = g_currentDocument;
  TreeEntry* b = FindEntryByPath(doc, nullptr, u"/data/sub/b.txt");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, 2u);
  EXPECT_NE(FindEntryByPath(doc, nullptr, u"/data/sub/inner/a.txt"), nullptr);
  // The contents are added without the folder itself, so no entry named "src" may appear.
  EXPECT_EQ(FindEntryByPath(doc, nullptr, u"/data/sub/src"), nullptr);
  EXPECT_NE(doc->modifiedMask & 2u, 0u);
}

TEST_F(CommandLineTest, AddOfAMissingPathEndsTheRun) {
  // The parse ends the process, so EXPECT_EXIT runs it in a child. 255 is what remains of an exit
  // status of -1, and the empty pattern accepts whatever is written to stderr.
  EXPECT_EXIT(Parse({"-add", "/nonexistent/velmorabinder-test", "/"}), ::testing::ExitedWithCode(255), "");
}

TEST_F(CommandLineTest, AddOfAnOverlongPathEndsTheRun) {
  testsupport::TempDir dir;
  // A folder whose path is 1,024 characters or more is an error, not a silent skip.
  fs::path deep = dir.path();
  while (deep.string().size() < 1030) deep /= std::string(200, 'd');
  // The folder really exists, so the failure comes from its length and not from a missing path.
  // Each name has 200 characters because common file systems allow at most 255 bytes in one name.
  fs::create_directories(deep);
  EXPECT_EXIT(Parse({"-add", deep.string(), "/"}), ::testing::ExitedWithCode(255), "");
}

// The path is rewritten in place when a first volume is found, and left exactly as given when the
// result is 0.
TEST(ResolveFirstVolumeName, FindsTheFirstVolume) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.path() / "set.part01.rar", "1");
  testsupport::WriteFileBytes(dir.path() / "other.rar", "1");
  struct Case {
    std::string given;
    int result;
    std::string after;
  };
  const Case cases[] = {
      {"set.part7.rar", 1, "set.part01.rar"},
      {"set.PART003.rar", 0, "set.PART003.rar"},  // the name is kept as given ("PART01" is not on disk)
      {"other.rar", 1, "other.rar"},
      {"set.part.rar", 0, "set.part.rar"},
      {"set.part7x.rar", 0, "set.part7x.rar"},
  };
  for (const Case& c : cases) {
    // A copy for each case, because the call may change the path it is given.
    std::u16string path = (dir.path() / c.given).u16string();
    EXPECT_EQ(ResolveFirstVolumeName(path), c.result) << c.given;
    EXPECT_EQ(path, (dir.path() / c.after).u16string()) << c.given;
  }
}

class ConsoleOutputTest : public ::testing::Test {
 protected:
  RecordingServices services_;
};

TEST_F(ConsoleOutputTest, BannerBytes) {
  PrintConsoleBanner();
  EXPECT_EQ(services_.ConsoleOutput(),
            "\r\nVelmorabinder Version 1.0\r\n            Type ztcmd -? for help\r\n\r\n");
}

// Each refused answer brings the whole question again, so two wrong lines and a right one print it
// three times. "YES" shows that whole words and capitals are accepted.
TEST_F(ConsoleOutputTest, AskRepeatsUntilAnAllowedAnswer) {
  services_.QueueConsoleLine("x");
  services_.QueueConsoleLine("o");  // "ok" is not allowed here
  services_.QueueConsoleLine("YES");
  EXPECT_EQ(ConsoleAsk(u"Overwrite?", CONSOLE_ANSWER_YES | CONSOLE_ANSWER_NO), CONSOLE_ANSWER_YES);
  EXPECT_EQ(services_.ConsoleOutput(), "Overwrite?(y/n): Overwrite?(y/n): Overwrite?(y/n): ");

  services_.Clear();
  // A single letter is enough for "Ok", in either case.
  services_.QueueConsoleLine("O");
  EXPECT_EQ(ConsoleAsk(u"Note ", CONSOLE_ANSWER_OK), CONSOLE_ANSWER_OK);
  EXPECT_EQ(services_.ConsoleOutput(), "Note (Ok): ");

  services_.Clear();
  services_.QueueConsoleLine("c");
  EXPECT_EQ(ConsoleAsk(u"Q", CONSOLE_ANSWER_YES | CONSOLE_ANSWER_NO | CONSOLE_ANSWER_OK | CONSOLE_ANSWER_CANCEL),
            CONSOLE_ANSWER_CANCEL);
  // The choices are listed in a fixed order, with only the allowed ones shown, as the shorter
  // prompts above confirm.
  EXPECT_EQ(services_.ConsoleOutput(), "Q(y/n/Ok/Cancel): ");
}

// Nobody can answer once the input has ended: the question is cancelled and the run fails.
TEST_F(ConsoleOutputTest, EndOfInputCancelsTheQuestion) {
  // No line is queued, so input ends at once. Without Cancel among the choices the answer falls
  // back to No; the next question offers Cancel and gets that.
  EXPECT_EQ(ConsoleAsk(u"Try again?", CONSOLE_ANSWER_YES | CONSOLE_ANSWER_NO), CONSOLE_ANSWER_NO);
  EXPECT_EQ(ConsoleAsk(u"Go on?", CONSOLE_ANSWER_OK | CONSOLE_ANSWER_CANCEL), CONSOLE_ANSWER_CANCEL);
  EXPECT_TRUE(ConsoleInputEnded());
}

TEST_F(ConsoleOutputTest, PasswordIsReadBetweenEchoMarkers) {
  services_.QueueConsoleLine("secret");
  std::u16string password;
  ASSERT_TRUE(ConsoleReadPassword(&password));
  EXPECT_EQ(password, u"secret");
  // The output holds the two markers and nothing between them, so the typed password is not
  // printed back.
  EXPECT_EQ(services_.ConsoleOutput(), "<E0><E1>");
}

TEST_F(ConsoleOutputTest, AnsiTextIsWindows1252) {
  // Byte 80 tells the code pages apart: in Windows-1252 it is the euro sign, E2 82 AC in UTF-8,
  // while in Latin-1 it is a control character.
  ConsolePrintAnsi("%s|%d", "caf\xe9 \x80", 5);
  EXPECT_EQ(services_.ConsoleOutput(), "caf\xc3\xa9 \xe2\x82\xac|5");
}

TEST(ConsoleChannel, LivenessFollowsTheFrontEndsLock) {
  testsupport::TempDir dir;
  // No process with this number is needed, because the lock decides and not the pid.
  const int pid = 4242;
  EXPECT_FALSE(console_channel::IsFrontEndHoldingLock(dir.str(), pid));  // no lock file
  const std::string lockPath = console_channel::LockPath(dir.str(), pid);
  testsupport::WriteFileBytes(lockPath, "");
  EXPECT_FALSE(console_channel::IsFrontEndHoldingLock(dir.str(), pid));  // nobody holds it
  const int held = ::open(lockPath.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file and not to the process, so a lock held by this very
  // process still conflicts with a separate open of the same file.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_TRUE(console_channel::IsFrontEndHoldingLock(dir.str(), pid));
  ::close(held);
  // Closing the descriptor releases the lock. The file is still there, so its mere presence does
  // not count as a live front end.
  EXPECT_FALSE(console_channel::IsFrontEndHoldingLock(dir.str(), pid));
  // A symbolic link in its place is not followed.
  ::unlink(lockPath.c_str());
  testsupport::WriteFileBytes(dir.path() / "elsewhere", "");
  ASSERT_EQ(::symlink((dir.path() / "elsewhere").c_str(), lockPath.c_str()), 0);
  const int other = ::open((dir.path() / "elsewhere").c_str(), O_RDONLY);
  // The link's target is truly locked, so following the link would give true and fail the check
  // below.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_FALSE(console_channel::IsFrontEndHoldingLock(dir.str(), pid));
  ::close(other);
}

TEST(ConsoleChannel, NoSocketsMeansNoConsole) {
  testsupport::TempDir dir;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer from getenv.
  const std::string keep = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
  // The runtime folder is empty, so there is nothing to connect to and the call has to report
  // failure.
  EXPECT_FALSE(console_channel::ConnectConsoleChannel());
  // An unset variable is removed again rather than left empty, so later tests find the environment
  // as it was.
  if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
