// The task-file reader and the start-up argument rule, checked on files made by iconv (the
// encoding a script or the file-manager menu writes) and on hand-made UTF-16LE bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "operations/task_file.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"
#include "support/tools.h"

namespace {

using testsupport::TempDir;

std::vector<uint8_t> Utf16Le(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

struct ParsedLine {
  std::u16string command;  // the whole line when it is no step
  std::optional<std::u16string> argument;
  bool notAStep = false;
};

struct ParseCase {
  std::u16string text;
  std::vector<ParsedLine> steps;
};

TEST(TaskFileText, LinesBecomeStepsAsTheFormatSays) {
  const std::vector<ParseCase> cases{
      {u"-c NEW_SCD x.zip\r\n-c ADD /a b\r\n\r\n  \t-c SAVE_TO /out/x.zip\r\n",
       {{u"NEW_SCD", u"x.zip"}, {u"ADD", u"/a b"}, {u"SAVE_TO", u"/out/x.zip"}}},
      // Case matters for the switch, which makes the line no step; the word is taken as written
      // (the runner refuses it).
      {u"-C OPEN /a\n-c open /b\n", {{u"-C OPEN /a", std::nullopt, true}, {u"open", u"/b"}}},
      // "-c" alone and other lines are no steps, kept in their places for the runner to stop at;
      // a step without argument has none.
      {u"-c\nhello world \n-c EXEC\n", {{u"-c", std::nullopt, true}, {u"hello world ", std::nullopt, true}, {u"EXEC", std::nullopt}}},
      // Two blanks after the word are skipped; inner and trailing blanks stay.
      {u"-c OPEN  /my disc/a b.iso  \r\n", {{u"OPEN", u"/my disc/a b.iso  "}}},
      // A zero unit ends a line like CR and LF.
      {std::u16string(u"-c EXIT\0-c OPEN /z", 18), {{u"EXIT", std::nullopt}, {u"OPEN", u"/z"}}},
      // A byte-order mark in front is skipped; one further on is part of its line, no step.
      {u"\uFEFF-c OPEN /a\n-c EXIT\n", {{u"OPEN", u"/a"}, {u"EXIT", std::nullopt}}},
      {u"\uFEFF\uFEFF-c OPEN /a\n", {{u"\uFEFF-c OPEN /a", std::nullopt, true}}},
      {u"-c EXIT\n\uFEFF-c OPEN /a\n", {{u"EXIT", std::nullopt}, {u"\uFEFF-c OPEN /a", std::nullopt, true}}},
  };
  for (const ParseCase& c : cases) {
    const std::u16string& text = c.text;
    const auto items = ParseTaskText(Utf16Le(text));
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), c.steps.size()) << platform::Utf16ToUtf8(text);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ((*items)[i].command, c.steps[i].command);
      EXPECT_EQ((*items)[i].argument, c.steps[i].argument);
      EXPECT_EQ((*items)[i].notAStep, c.steps[i].notAStep);
    }
  }
}

// The text reader drops it; LoadTaskFile refuses such a file whole (below).
TEST(TaskFileText, ATrailingOddByteIsIgnored) {
  std::vector<uint8_t> bytes = Utf16Le(u"-c OPEN /a");
  bytes.push_back('x');
  const auto items = ParseTaskText(bytes);
  ASSERT_TRUE(items && items->size() == 1);
  EXPECT_EQ((*items)[0].argument, u"/a");
}

TEST(TaskFileText, TooManyStepsAreRefusedWhole) {
  std::u16string text;
  for (size_t i = 0; i <= kMaxTaskItems; ++i) text += u"-c EXIT\n";
  EXPECT_FALSE(ParseTaskText(Utf16Le(text)).has_value());
}

// A task file written through iconv, as a script makes one.
std::filesystem::path WriteWithIconv(const std::filesystem::path& folder, const std::string& utf8Text) {
  const auto plain = folder / "task.txt";
  const auto task = folder / "task.utf16";
  testsupport::WriteFileBytes(plain, utf8Text);
  const auto result = testsupport::RunTool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE", "-o", task.string(), plain.string()});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  ::chmod(task.c_str(), 0600);
  return task;
}

TEST(TaskFileLoad, ReadsAFileMadeByIconvAndAppends) {
  TempDir dir;
  const auto task = WriteWithIconv(dir.path(), "-c NEW_SCD n\xC3\xA4me.zip\r\n-c ADD /tmp/a\r\n");
  g_taskList.clear();
  ASSERT_EQ(LoadTaskFile(platform::Utf8ToUtf16("\"" + task.string() + "\"")), TaskFileRefusal::kNone);
  ASSERT_EQ(g_taskList.size(), 2u);
  EXPECT_EQ(g_taskList[0].argument, u"n\u00E4me.zip");
  EXPECT_EQ(g_taskList[1].command, u"ADD");
  g_taskList.clear();
}

TEST(TaskFileLoad, UnsafeOrUnreadableFilesAreRefusedAndEmptyTheList) {
  TempDir dir;
  const auto task = WriteWithIconv(dir.path(), "-c EXIT\n");
  const auto link = dir.path() / "link";
  std::filesystem::create_symlink(task, link);
  struct Case {
    std::filesystem::path path;
    mode_t mode;
    TaskFileRefusal expected;
  };
  const std::vector<Case> cases{
      {task, 0622, TaskFileRefusal::kWritableByOthers},
      {task, 0660, TaskFileRefusal::kWritableByOthers},
      {link, 0600, TaskFileRefusal::kOpenFailed},
      {dir.path(), 0700, TaskFileRefusal::kNotRegular},
      {dir.path() / "missing", 0600, TaskFileRefusal::kOpenFailed},
  };
  for (const Case& c : cases) {
    if (std::filesystem::exists(c.path) && !std::filesystem::is_symlink(c.path)) ::chmod(c.path.c_str(), c.mode);
    g_taskList.push_back({u"EXIT", std::nullopt});
    EXPECT_EQ(LoadTaskFile(platform::Utf8ToUtf16(c.path.string())), c.expected) << c.path;
    EXPECT_TRUE(g_taskList.empty());
  }
  if (::geteuid() == 0) {
    ::chmod(task.c_str(), 0600);
    ASSERT_EQ(::chown(task.c_str(), 65534, 65534), 0);
    EXPECT_EQ(LoadTaskFile(platform::Utf8ToUtf16(task.string())), TaskFileRefusal::kNotOwned);
  }
}

// The encodings a script may hand over by mistake, made by iconv: 8-bit text and broken UTF-16
// are refused as not being UTF-16LE; so are files cut short or without a step, and the start-up
// request carries a message that names the file and the reason.
TEST(TaskFileLoad, EncodingsAreCheckedAndRefusalsExplained) {
  TempDir dir;
  const auto plain = dir.path() / "plain.txt";
  testsupport::WriteFileBytes(plain, "-c EXIT\r\n");
  struct Case {
    const char* label;
    std::vector<std::string> iconvTo;  // empty: the bytes below as they are
    std::string bytes;
    mode_t mode;
    TaskFileRefusal expected;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"utf16le", {"UTF-16LE"}, "", 0600, TaskFileRefusal::kNone, ""},
      // iconv's "UTF-16" puts a byte-order mark in front, as Python and PowerShell do: skipped,
      // and the text read in the order or encoding the mark declares.
      {"utf16-with-mark", {"UTF-16"}, "", 0600, TaskFileRefusal::kNone, ""},
      {"utf16be-with-mark", {}, std::string("\xFE\xFF\0-\0c\0 \0E\0X\0I\0T\0\r\0\n", 20), 0600, TaskFileRefusal::kNone, ""},
      {"utf8-with-mark", {}, "\xEF\xBB\xBF-c EXIT\r\n", 0600, TaskFileRefusal::kNone, ""},
      // A mark does not mend a cut or a damaged file.
      {"utf16be-with-mark-odd", {}, std::string("\xFE\xFF\0-\0c\0 \0E\0X\0I\0T\0\r\0\n\0", 21), 0600,
       TaskFileRefusal::kBadEncoding, "its text is not UTF-16LE."},
      {"utf16be-with-mark-zero", {}, std::string("\xFE\xFF\0-\0c\0 \0E\0\0\0X\0\r\0\n", 18), 0600,
       TaskFileRefusal::kZeroUnit, "it holds a zero character (the file is damaged)."},
      {"utf8-with-mark-cut", {}, "\xEF\xBB\xBF-c EXIT\r\n-c OP", 0600, TaskFileRefusal::kCutShort,
       "its last line does not end with a line break (the file was cut short)."},
      {"utf8", {"UTF-8"}, "", 0600, TaskFileRefusal::kBadEncoding, "its text is not UTF-16LE."},
      {"lone-surrogate", {}, std::string("-\0c\0 \0E\0X\0\x00\xD8", 12), 0600, TaskFileRefusal::kBadEncoding,
       "its text is not UTF-16LE."},
      // A byte short or over: the file was cut inside a unit, or is not UTF-16 at all.
      {"odd-length", {}, std::string("-\0c\0 \0E\0X\0I\0T\0\r\0\n\0-", 19), 0600, TaskFileRefusal::kBadEncoding,
       "its text is not UTF-16LE."},
      // Cut at a unit boundary inside the last line: its step would run with a shortened argument.
      {"cut-short", {}, std::string("-\0c\0 \0E\0X\0I\0T\0\n\0-\0c\0 \0O\0", 24), 0600, TaskFileRefusal::kCutShort,
       "its last line does not end with a line break (the file was cut short)."},
      // Blanks after the last line end are no line.
      {"trailing-blanks", {}, std::string("-\0c\0 \0E\0X\0I\0T\0\n\0 \0\t\0", 20), 0600, TaskFileRefusal::kNone, ""},
      // Zeros over the tail, as a crash leaves a file: the cut last line must not run.
      {"zero-tail", {}, std::string("-\0c\0 \0E\0X\0I\0T\0\n\0-\0c\0 \0O\0\0\0\0\0\0\0", 30), 0600,
       TaskFileRefusal::kZeroUnit, "it holds a zero character (the file is damaged)."},
      {"zero-inside", {}, std::string("-\0c\0 \0E\0X\0\0\0I\0T\0\n\0", 18), 0600, TaskFileRefusal::kZeroUnit,
       "it holds a zero character (the file is damaged)."},
      {"utf16be", {"UTF-16BE"}, "", 0600, TaskFileRefusal::kBadEncoding, "its text is not UTF-16LE."},
      {"empty", {}, "", 0600, TaskFileRefusal::kNoSteps, "it holds no step."},
      {"no-step", {}, std::string("\r\0\n\0 \0-\0c\0\n\0", 12), 0600, TaskFileRefusal::kNoSteps, "it holds no step."},
      {"writable-by-others", {"UTF-16LE"}, "", 0666, TaskFileRefusal::kWritableByOthers,
       "other users may change it (it is writable by group or others)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto task = dir.path() / c.label;
    if (c.iconvTo.empty()) {
      testsupport::WriteFileBytes(task, c.bytes);
    } else {
      const auto made = testsupport::RunTool({"iconv", "-f", "UTF-8", "-t", c.iconvTo[0], "-o", task.string(), plain.string()});
      ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    ::chmod(task.c_str(), c.mode);
    g_taskList.clear();
    const std::u16string path = platform::Utf8ToUtf16(task.string());
    EXPECT_EQ(LoadTaskFile(path), c.expected);
    ASSERT_EQ(g_taskList.size(), c.expected == TaskFileRefusal::kNone ? 1u : 0u);
    if (!g_taskList.empty()) {
      EXPECT_EQ(g_taskList.front().command, u"EXIT");
      EXPECT_FALSE(g_taskList.front().notAStep);
    }
    const StartupRequest request = HandleStartupArguments(std::vector<std::u16string>{u"-pf", path});
    const std::u16string expectedText =
        c.expected == TaskFileRefusal::kNone ? u"" : u"The task file \"" + path + u"\" was not run: " + platform::Utf8ToUtf16(c.reason);
    EXPECT_EQ(request.refusalText, expectedText);
    g_taskList.clear();
  }
}

TEST(TaskFileWrite, APrivateFileInTheRuntimeFolderThatReadsBack) {
  TempDir runtime;
  testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime.str());
  const std::vector<TaskItem> items{{u"NEW_SCD", u"a b.zip"}, {u"EMAIL", std::nullopt}};
  const std::u16string path = CreateTaskFile(items);
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(IsProgramTaskFile(path));
  struct stat st {};
  ASSERT_EQ(::stat(platform::Utf16ToUtf8(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  g_taskList.clear();
  ASSERT_EQ(LoadTaskFile(path), TaskFileRefusal::kNone);
  ASSERT_EQ(g_taskList.size(), 2u);
  EXPECT_EQ(g_taskList[0].argument, u"a b.zip");
  EXPECT_FALSE(g_taskList[1].argument.has_value());
  g_taskList.clear();
  EXPECT_FALSE(IsProgramTaskFile(platform::Utf8ToUtf16(runtime.str() + "/other")));
}

TEST(StartupArguments, TheRuleOfAutoTaskFilesAndTheLastArgument) {
  TempDir dir;
  const auto existing = dir.path() / "disc image.iso";
  testsupport::WriteFileBytes(existing, "x");
  const std::u16string file = platform::Utf8ToUtf16(existing.string());
  struct Case {
    std::vector<std::u16string> arguments;
    bool automation;
    bool taskFile;
    std::u16string open;
  };
  const std::vector<Case> cases{
      {{}, false, false, u""},
      {{u"-auto"}, true, false, u""},
      {{u"-auto", file}, false, false, file},
      {{u"-pf"}, false, false, u""},
      {{u"-pfh", u"/nonexistent/task"}, false, true, u""},
      {{file, u"/nonexistent/second.iso"}, false, false, u""},
      {{u"/nonexistent/first.iso", file}, false, false, file},
  };
  for (const Case& c : cases) {
    const StartupRequest request = HandleStartupArguments(c.arguments);
    EXPECT_EQ(request.automation, c.automation);
    EXPECT_EQ(request.taskFile, c.taskFile);
    EXPECT_EQ(request.fileToOpen, c.open);
  }
}

}  // namespace
