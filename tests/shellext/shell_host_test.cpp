// The extension through the real host, as a file manager drives it: registration in the
// settings store, the menu for a table of selections, the tasks each entry hands the main
// program, extraction and the drop through the real main program (offscreen), checked with 7z.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/settings.h"
#include "platform/settings_store.h"
#include "platform/utf.h"
#include "shellext/shell_registration.h"
#include "support/fixture_tree.h"
#include "support/hostile_zip.h"
#include "support/scoped_env.h"
#include "support/sevenzip_listing.h"
#include "support/tools.h"
#include "support/tree_contents.h"
#include "support/virtual_display.h"

namespace shellext {
namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;

const std::string kHost = std::string(VB_BIN_DIR) + "/vlshell-host";

class ShellHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(work_);
  }

  testsupport::ToolResult Host(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kHost);
    return RunTool(arguments, {"QT_QPA_PLATFORM=offscreen"});
  }

  // The main program shows its window only on a real display: each run of the host gets an X
  // server of its own, whose number the server itself reported once it was up (two runs that
  // each guess a free number can take the same one), and that goes with the run, so that nothing
  // one run left on the display meets the next.
  testsupport::ToolResult OnOwnDisplay(std::vector<std::string> arguments) {
    testsupport::VirtualDisplay display;
    const std::string why = display.Start();
    EXPECT_EQ(why, "");
    // The X libraries trip the sanitizer's strict string checks (xkbcommon's strndup reads past a
    // reply) and leave a D-Bus buffer at exit: neither is ours, so the windowed run goes without them.
    arguments.insert(arguments.begin(), {"env", "-u", "QT_QPA_PLATFORM", "ASAN_OPTIONS=abort_on_error=1:detect_leaks=0",
                                         "DISPLAY=" + display.Name()});
    return RunTool(arguments);
  }

  testsupport::ToolResult HostOnDisplay(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kHost);
    return OnOwnDisplay(arguments);
  }

  void Register() { ASSERT_EQ(Host({"--register"}).exitCode, 0); }

  // A program standing in for the main program: it keeps its switch and a copy of its task.
  void UseRecordingProgram() {
    const fs::path folder = root_.path() / "fake";
    fs::create_directories(folder);
    const fs::path program = folder / "velmorabinder";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (root_.path() / "switch").string() << "'\ncp \"$2\" '"
                           << (root_.path() / "task").string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(RegSetString(u"Install_Dir", platform::Utf8ToUtf16(folder.string())));
  }

  std::vector<std::string> RecordedTask() {
    const std::string bytes = testsupport::ReadFileBytes(root_.path() / "task");
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
      lines.push_back(platform::Utf16ToUtf8(text.substr(start, end - start)));
    }
    EXPECT_EQ(start, text.size()) << "the task ends with a line end and holds nothing else";
    return lines;
  }

  std::vector<std::string> TaskFilesLeft() {
    std::vector<std::string> names;
    if (fs::exists(runtime_ / "velmorabinder")) {
      for (const auto& entry : fs::directory_iterator(runtime_ / "velmorabinder")) {
        if (entry.path().filename().string().starts_with("task-")) names.push_back(entry.path().string());
      }
    }
    return names;
  }

  void Touch(const fs::path& path, const std::string& bytes = "x") { testsupport::WriteFileBytes(path, bytes); }

  // The host on a display, with a user who presses Return in the dialog titled `dialog` once it
  // shows and closes the window once `awaited` is there (the window of a "-pf" task stays open).
  testsupport::ToolResult HostOnDisplayAnswering(std::vector<std::string> arguments, const std::string& dialog,
                                                 const fs::path& awaited) {
    const fs::path user = root_.path() / "user.sh";
    testsupport::WriteFileBytes(
        user, "\"$@\" &\nhost=$!\n"
              // A window that goes while xdotool looks at it ends a --sync search with an X error,
              // so the search is simply asked again.
              "dialog() { xdotool search --onlyvisible --name '^" + dialog + "$' 2>/dev/null | head -n 1; }\n"
              "tries=0\nuntil [ -n \"$(dialog)\" ] || [ $tries -ge 1200 ]; do sleep 0.1; tries=$((tries + 1)); done\n"
              // Shown is not yet focused, and a loaded machine may show a dialog long before it
              // takes a key: the keyboard is given to the dialog, and Return pressed again while
              // it stays up, as a user whose key went nowhere presses it again.
              "presses=0\nwhile [ $presses -lt 5 ]; do\n"
              "  window=$(dialog)\n  [ -n \"$window\" ] || break\n"
              "  xdotool windowfocus --sync \"$window\" >/dev/null 2>&1\n  sleep 0.5\n  xdotool key Return\n"
              "  presses=$((presses + 1))\n"
              "  tries=0\n  while [ -n \"$(dialog)\" ] && [ $tries -lt 150 ]; do sleep 0.1; tries=$((tries + 1)); done\n"
              "done\n"
              "tries=0\nwhile [ ! -e \"$AWAITED\" ] && [ $tries -lt 1200 ]; do sleep 0.1; tries=$((tries + 1)); done\n"
              // The windows are looked for again until the host has ended: a search that meets
              // a window going (the progress dialog as the extraction ends) finds nothing.
              "tries=0\nwhile kill -0 \"$host\" 2>/dev/null && [ $tries -lt 600 ]; do\n"
              "  for window in $(xdotool search --onlyvisible --name '^Velmorabinder' 2>/dev/null); do\n"
              "    kill \"$(xdotool getwindowpid \"$window\" 2>/dev/null)\" 2>/dev/null\n  done\n"
              "  sleep 0.2\n  tries=$((tries + 1))\ndone\nkill \"$host\" 2>/dev/null\nwait \"$host\"\n");
    arguments.insert(arguments.begin(), {"AWAITED=" + awaited.string(), "bash", user.string(), kHost});
    return OnOwnDisplay(arguments);
  }

  testsupport::TempDir root_;
  testsupport::PrivateConfigDir config_;
  fs::path runtime_ = root_.path() / "run";
  testsupport::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.string()};
  fs::path work_ = root_.path() / "sel";
};

struct MenuCase {
  const char* name;
  std::vector<std::string> selection;  // below the work folder; a trailing '/' makes a folder
  bool defaultOnly;
  std::vector<std::string> want;  // "offset caption", "-" for a separator
};

TEST_F(ShellHostTest, MenuOffersTheEntriesOfTheSelection) {
  Register();
  const MenuCase cases[] = {
      {"one zip", {"a.zip"}, false,
       {"1 Extract &to", "2 E&xtract here", "3 Extract here using file names for folders"}},
      {"one iso", {"disc.iso"}, false,
       {"1 Burn...", "-", "3 Extract &to", "4 E&xtract here", "5 Extract here using file names for folders"}},
      {"two zips", {"a.zip", "b.zip"}, false,
       {"1 Add to archive...", "2 &Add to sel.zip", "-", "4 Extract &to", "5 E&xtract here",
        "6 Extract here using file names for folders"}},
      {"text and zip", {"notes.txt", "a.zip"}, false, {"1 Add to archive...", "2 &Add to sel.zip"}},
      {"folder", {"docs/"}, false, {"1 Add to archive...", "2 &Add to docs.zip"}},
      {"upper case", {"LOUD.ZIP"}, false,
       {"1 Extract &to", "2 E&xtract here", "3 Extract here using file names for folders"}},
      {"default only", {"a.zip"}, true, {}},
  };
  for (const MenuCase& c : cases) {
    std::vector<std::string> arguments = {"menu"};
    if (c.defaultOnly) arguments.push_back("--default-only");
    for (const std::string& item : c.selection) {
      if (item.back() == '/') {
        fs::create_directories(work_ / item);
      } else {
        Touch(work_ / item);
      }
      arguments.push_back((work_ / item).string());
    }
    const testsupport::ToolResult result = Host(arguments);
    ASSERT_EQ(result.exitCode, 0) << c.name << ": " << result.errors;
    std::vector<std::string> got;
    std::istringstream lines(result.output);
    std::string line;
    std::getline(lines, line);
    if (!c.want.empty()) {
      EXPECT_EQ(line, "Velmorabinder") << c.name;
    }
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t');
      const size_t help = line.find('\t', tab + 1);
      got.push_back(tab == std::string::npos ? line : line.substr(0, tab) + " " + line.substr(tab + 1, help - tab - 1));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The help text names the proposed archive in full.
  const testsupport::ToolResult folder = Host({"menu", (work_ / "docs").string()});
  EXPECT_NE(folder.output.find("\tAdd selected items to " + (work_ / "docs.zip").string() + "\n"), std::string::npos) << folder.output;
}

TEST_F(ShellHostTest, UnregisteringRemovesWhatRegisteringWroteAndNothingElse) {
  using platform::Hive;
  ASSERT_TRUE(platform::WriteHiveValue(Hive::kClassesRoot, u"Velmorabinder.ISO\\shellex\\DropHandler", u"", platform::MakeStringValue(u"{other}")));
  ASSERT_TRUE(platform::WriteHiveValue(Hive::kLocalMachine, kApprovedKey, u"{another}", platform::MakeStringValue(u"Other")));
  Register();
  Register();  // twice: the same values
  const std::u16string clsid = GuidText(CLSID_ShellExt);
  EXPECT_EQ(clsid, u"{1E60C805-721C-4E6E-8902-8D7CDFAA5872}");
  const std::u16string library = RegisteredLibraryPath(CLSID_ShellExt);
  EXPECT_EQ(fs::canonical(platform::Utf16ToUtf8(library)), fs::canonical(std::string(VB_BIN_DIR) + "/libvlshell.so"));
  for (std::u16string_view key : {kFileMenuHandlerKey, kFolderMenuHandlerKey, kDirectoryMenuHandlerKey, kZipDropHandlerKey}) {
    GUID named{};
    EXPECT_TRUE(HandlerClassOf(key, &named) && named == CLSID_ShellExt) << platform::Utf16ToUtf8(key);
  }
  EXPECT_TRUE(platform::ReadHiveValue(Hive::kLocalMachine, kApprovedKey, clsid).has_value());

  ASSERT_EQ(Host({"--unregister"}).exitCode, 0);
  const std::string classes = testsupport::ReadFileBytes(config_.path() / "hkcr.reg");
  EXPECT_EQ(classes.find("CLSID"), std::string::npos) << classes;
  EXPECT_EQ(classes.find("ContextMenuHandlers"), std::string::npos) << classes;
  EXPECT_EQ(classes.find("Velmorabinder.ZIP"), std::string::npos) << classes;
  EXPECT_NE(classes.find("Velmorabinder.ISO\\shellex\\DropHandler"), std::string::npos) << classes;
  EXPECT_FALSE(platform::ReadHiveValue(Hive::kLocalMachine, kApprovedKey, clsid).has_value());
  EXPECT_TRUE(platform::ReadHiveValue(Hive::kLocalMachine, kApprovedKey, u"{another}").has_value());
  // Nothing left to remove.
  EXPECT_NE(Host({"--unregister"}).exitCode, 0);
  EXPECT_NE(Host({"menu", (work_ / "x.zip").string()}).exitCode, 0);
}

struct TaskCase {
  const char* verb;
  std::vector<std::string> selection;
  std::string wantSwitch;
  std::vector<std::string> want;  // "@" stands for the work folder
};

TEST_F(ShellHostTest, EachEntryHandsItsTaskToTheMainProgram) {
  Register();
  UseRecordingProgram();
  const TaskCase cases[] = {
      {"Add to archive...", {"a.txt", "b.txt", "c.txt"}, "-pf",
       {"-c NEW_SCD @/sel.zip", "-c ADD @/a.txt", "-c ADD @/b.txt", "-c ADD @/c.txt", "-c SAVE_AS @/sel.zip"}},
      {"Add to sel.zip", {"a.txt", "b.txt"}, "-pfh",
       {"-c NEW_SCD @/sel.zip", "-c ADD @/a.txt", "-c ADD @/b.txt", "-c SAVE_TO @/sel.zip", "-c EXIT"}},
      {"extract to", {"My Archive.rar"}, "-pf", {"-c OPEN @/My Archive.rar", "-c EXTRACT_DLG @"}},
      {"Extract here", {"a.zip", "b.zip"}, "-pfh",
       {"-c OPEN @/a.zip", "-c EXTRACT_TO @", "-c OPEN @/b.zip", "-c EXTRACT_TO @", "-c EXIT"}},
      {"Extract here using file names for folders", {"My Archive.rar"}, "-pfh",
       {"-c OPEN @/My Archive.rar", "-c EXTRACT_TO @/My Archive", "-c EXIT"}},
      // A name whose stem is only dots or blanks would name the archive's own folder or its
      // parent: it gets a folder of its own, named for the kind and the whole name.
      {"Extract here using file names for folders", {"...zip", "..zip", " .7z", "....7z", "a..zip"}, "-pfh",
       {"-c OPEN @/...zip", "-c EXTRACT_TO @/zip archive (...zip)", "-c OPEN @/..zip", "-c EXTRACT_TO @/zip archive (..zip)",
        "-c OPEN @/ .7z", "-c EXTRACT_TO @/7z archive ( .7z)", "-c OPEN @/....7z", "-c EXTRACT_TO @/7z archive (....7z)",
        "-c OPEN @/a..zip", "-c EXTRACT_TO @/a.", "-c EXIT"}},
      {"Burn...", {"disc.iso"}, "-pf", {"-c NEW_SCD", "-c BURN_IMAGE_FILE @/disc.iso"}},
  };
  for (const TaskCase& c : cases) {
    std::vector<std::string> arguments = {"invoke", c.verb};
    for (const std::string& item : c.selection) {
      Touch(work_ / item);
      arguments.push_back((work_ / item).string());
    }
    fs::remove(root_.path() / "task");
    const testsupport::ToolResult result = Host(arguments);
    ASSERT_EQ(result.exitCode, 0) << c.verb << ": " << result.errors;
    EXPECT_EQ(testsupport::ReadFileBytes(root_.path() / "switch"), c.wantSwitch) << c.verb;
    std::vector<std::string> want;
    for (std::string line : c.want) {
      if (const size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, work_.string());
      want.push_back(line);
    }
    EXPECT_EQ(RecordedTask(), want) << c.verb;
  }
  // An entry the selection does not offer is not run.
  EXPECT_NE(Host({"invoke", "Burn...", (work_ / "a.zip").string()}).exitCode, 0);
}

// A task holds one path a line: a name with a line break cannot be handed over, and the file
// manager is told so with the name, whether it is selected, dropped or dropped on.
TEST_F(ShellHostTest, NameWithLineBreakIsRefusedWithTheReasonAndNothingRuns) {
  Register();
  UseRecordingProgram();
  ASSERT_TRUE(platform::WriteHiveValue(platform::Hive::kClassesRoot, u".zip", u"", platform::MakeStringValue(u"Velmorabinder.ZIP")));
  const fs::path crafted = work_ / "x\r\n-c EXEC /bin/sh\r\n.zip";
  Touch(crafted);
  const fs::path broken = work_ / "two\nlines.txt";
  Touch(broken);
  Touch(work_ / "plain.zip");
  Touch(work_ / "notes.txt");
  const std::string said = "\"" + work_.string() + "/x\\r\\n-c EXEC /bin/sh\\r\\n.zip\" cannot be handed to Velmorabinder: its name holds a line break.";
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {{"invoke", "Extract here", crafted.string()}, said},
      {{"invoke", "Extract here using file names for folders", crafted.string()}, said},
      {{"drop", crafted.string(), (work_ / "notes.txt").string()}, said},
      {{"drop", (work_ / "plain.zip").string(), broken.string()},
       "\"" + work_.string() + "/two\\nlines.txt\" cannot be handed to Velmorabinder: its name holds a line break."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    const testsupport::ToolResult result = Host(c.arguments);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.errors.find(c.says), std::string::npos) << result.errors;
    EXPECT_FALSE(fs::exists(root_.path() / "switch")) << "the main program was started";
    EXPECT_TRUE(TaskFilesLeft().empty());
  }
  // An ordinary name next to them runs.
  EXPECT_EQ(Host({"invoke", "Extract here", (work_ / "plain.zip").string()}).exitCode, 0);
  EXPECT_TRUE(fs::exists(root_.path() / "switch"));
}

TEST_F(ShellHostTest, ExtractHereAndDropRunTheMainProgram) {
  Register();
  const fs::path source = root_.path() / "src";
  fs::create_directories(source / "inner");
  Touch(source / "one.txt", testsupport::MakeFileContents("one", 3000));
  Touch(source / "inner" / "two é.bin", testsupport::MakeFileContents("two", 70000));
  const fs::path archive = work_ / "pack.zip";
  ASSERT_EQ(RunTool({"7z", "a", "-tzip", archive.string(), (source / "one.txt").string(), (source / "inner").string()}).exitCode, 0);
  const fs::path reference = root_.path() / "ref";
  ASSERT_EQ(RunTool({"7z", "x", "-o" + reference.string(), archive.string()}).exitCode, 0);
  fs::copy_file(archive, reference / "pack.zip");

  const testsupport::ToolResult extracted = HostOnDisplay({"invoke", "extract here", archive.string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
  const testsupport::ToolResult diff = RunTool({"diff", "-r", work_.string(), reference.string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.output;

  // The archive type the associations give .zip files, whose drop handler registration wrote.
  ASSERT_TRUE(platform::WriteHiveValue(platform::Hive::kClassesRoot, u".zip", u"", platform::MakeStringValue(u"Velmorabinder.ZIP")));
  Touch(root_.path() / "added1.txt", "first added");
  Touch(root_.path() / "added2.txt", "second added");
  const testsupport::ToolResult dropped =
      HostOnDisplay({"drop", archive.string(), (root_.path() / "added1.txt").string(), (root_.path() / "added2.txt").string()});
  ASSERT_EQ(dropped.exitCode, 0) << dropped.errors;
  const auto items = testsupport::SevenZipItems(archive.string());
  EXPECT_TRUE(items.count("added1.txt") && items.count("added2.txt") && items.count("one.txt")) << ::testing::PrintToString(items);
  EXPECT_EQ(items.at("added2.txt").size, 12u);
  EXPECT_TRUE(TaskFilesLeft().empty()) << "the main program removes the task files it was given";
  // A drop without file names is refused.
  const testsupport::ToolResult empty = Host({"drop", archive.string()});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_NE(empty.errors.find("the drop was refused"), std::string::npos) << empty.errors;
}

// An archive whose name is not valid UTF-8, beside a decoy named as a lossy decoding would read
// it (U+FFFD): "Extract here" extracts the archive chosen and never the decoy.
TEST_F(ShellHostTest, ExtractHereTakesTheArchiveWhoseNameIsNotUtf8) {
  Register();
  const std::string stray = "m\xE9", decoy = "m\xEF\xBF\xBD";
  const fs::path src = root_.path() / "src";
  fs::create_directories(src);
  Touch(src / "chosen.txt", "chosen\n");
  Touch(src / "decoy.txt", "decoy\n");
  const fs::path chosenZip = work_ / (stray + ".zip");
  ASSERT_EQ(RunTool({"7z", "a", "-tzip", chosenZip.string(), (src / "chosen.txt").string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"7z", "a", "-tzip", (work_ / (decoy + ".zip")).string(), (src / "decoy.txt").string()}).exitCode, 0);
  const testsupport::ToolResult extracted = HostOnDisplay({"invoke", "Extract here", chosenZip.string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
  EXPECT_EQ(testsupport::ReadFileBytes(work_ / "chosen.txt"), "chosen\n");
  EXPECT_FALSE(fs::exists(work_ / "decoy.txt"));
}

struct HostileNameCase {
  const char* what;
  std::string name;    // of the file chosen
  bool zipRefuses;     // a zip's item name cannot hold it: named on standard error
  const char* reason;
};

// The names of the file-manager column, each with what a zip makes of it.
std::vector<HostileNameCase> HostileNameCases() {
  return {
      {"stray byte", "m\xE9", true, "not valid UTF-8"},
      {"backslash", "x\\y", true, "backslash"},
      {"control character", "ctl\x01x", false, ""},
      {"characters FAT forbids", "p|q<r>:s", false, ""},
  };
}

// The file-manager column of the name table, as a script runs the verbs (no display: every
// message on standard error, nothing waits for an answer). "Add to sel.zip" of the file chosen
// and an ordinary one stores the chosen file's own bytes under its own name, or names it and
// writes nothing; "Extract here" of an archive so named extracts that archive. A decoy named as
// a lossy decoding reads a name that is not UTF-8 (U+FFFD) is never read.
TEST_F(ShellHostTest, TheVerbsTakeTheFileNamedOrNameItsRefusal) {
  Register();
  const std::string decoy = "m\xEF\xBF\xBD";
  const std::vector<HostileNameCase> cases = HostileNameCases();
  const fs::path inner = root_.path() / "inner";
  fs::create_directories(inner);
  Touch(inner / "chosen.txt", "chosen\n");
  Touch(inner / "decoy.txt", "decoy\n");
  const auto contents = [](const fs::path& top) {
    std::multiset<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (entry.is_regular_file()) found.insert(testsupport::ReadFileBytes(entry.path()));
    }
    return found;
  };
  for (const HostileNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work_);
    fs::create_directories(work_);
    const fs::path chosen = work_ / (c.name + ".txt");
    Touch(chosen, "chosen\n");
    Touch(work_ / (decoy + ".txt"), "decoy\n");
    Touch(work_ / "plain.txt", "plain\n");
    const testsupport::ToolResult added = Host({"invoke", "Add to sel.zip", chosen.string(), (work_ / "plain.txt").string()});
    const fs::path archive = work_ / "sel.zip";
    const fs::path out = root_.path() / (std::string("x-") + c.what);
    if (c.zipRefuses) {
      // Whether to go on without it is a question nobody answers here: the task stops unsaved.
      EXPECT_NE(added.exitCode, 0);
      EXPECT_NE(added.errors.find(chosen.string()), std::string::npos) << added.errors;
      EXPECT_NE(added.errors.find(c.reason), std::string::npos) << added.errors;
      EXPECT_FALSE(fs::exists(archive));
    } else {
      ASSERT_EQ(RunTool({"7z", "x", "-o" + out.string(), archive.string()}).exitCode, 0) << added.errors;
      EXPECT_EQ(testsupport::ReadFileBytes(out / (c.name + ".txt")), "chosen\n") << added.errors;
      EXPECT_EQ(contents(out), (std::multiset<std::string>{"chosen\n", "plain\n"}));
    }

    fs::remove_all(work_);
    fs::create_directories(work_);
    const fs::path chosenZip = work_ / (c.name + ".zip");
    ASSERT_EQ(RunTool({"7z", "a", "-tzip", chosenZip.string(), (inner / "chosen.txt").string()}).exitCode, 0);
    ASSERT_EQ(RunTool({"7z", "a", "-tzip", (work_ / (decoy + ".zip")).string(), (inner / "decoy.txt").string()}).exitCode, 0);
    const testsupport::ToolResult extracted = Host({"invoke", "Extract here", chosenZip.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.errors;
    EXPECT_EQ(testsupport::ReadFileBytes(work_ / "chosen.txt"), "chosen\n") << extracted.errors;
    EXPECT_FALSE(fs::exists(work_ / "decoy.txt"));
  }
}

// What each hostile name would wrongly become: a lossy decoding (U+FFFD), a backslash read as
// a separator, a character dropped or replaced. Files so named sit beside the chosen one.
std::vector<std::string> DecoysOf(const std::string& name) {
  std::vector<std::string> decoys = {"m\xEF\xBF\xBD"};
  std::string underscored = name;
  std::string dropped;
  for (char& c : underscored) {
    if (std::string_view("\\|<>:*?\"\x01").find(c) == std::string_view::npos) {
      dropped.push_back(c);
    } else {
      c = '_';
    }
  }
  for (const std::string& wrong : {underscored, dropped}) {
    if (wrong != name && std::find(decoys.begin(), decoys.end(), wrong) == decoys.end()) decoys.push_back(wrong);
  }
  if (const size_t slash = name.find('\\'); slash != std::string::npos) decoys.push_back(name.substr(0, slash) + "/" + name.substr(slash + 1));
  return decoys;
}

// name -> contents of every file below `top`.
std::map<std::string, std::string> FilesBelow(const fs::path& top) {
  std::map<std::string, std::string> files;
  if (!fs::exists(top)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), top).string()] = testsupport::ReadFileBytes(entry.path());
  }
  return files;
}

// The rest of the file-manager column, as a user at a display answers the verbs' dialogs:
// "Add to archive..." (its Save Archive sheet taken with Return), "Extract to" (its Extract dialog
// taken with Return) and the drop handler (a file dropped on an archive so named, and a file so
// named dropped on an archive), each beside decoys named as the hostile name would wrongly
// become. Each stores or extracts the chosen file's own bytes under its own name, or names it
// with the reason and writes nothing; no decoy is ever read.
TEST_F(ShellHostTest, TheDialogVerbsAndTheDropTakeTheFileNamedOrNameItsRefusal) {
  Register();
  ASSERT_TRUE(platform::WriteHiveValue(platform::Hive::kClassesRoot, u".zip", u"", platform::MakeStringValue(u"Velmorabinder.ZIP")));
  const std::vector<HostileNameCase> cases = HostileNameCases();
  const fs::path inner = root_.path() / "inner";
  fs::create_directories(inner);
  Touch(inner / "chosen.txt", "chosen\n");
  Touch(inner / "decoy.txt", "decoy\n");
  Touch(inner / "added.txt", "added\n");
  const auto zip = [](const fs::path& archive, const fs::path& file) {
    fs::create_directories(archive.parent_path());
    ASSERT_EQ(RunTool({"7z", "a", "-tzip", archive.string(), file.string()}).exitCode, 0) << archive;
  };
  const auto fresh = [&] {
    fs::remove_all(work_);
    fs::create_directories(work_);
  };
  int round = 0;
  for (const HostileNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(++round);

    // "Add to archive..." of the chosen file and an ordinary one.
    fresh();
    const fs::path chosen = work_ / (c.name + ".txt");
    Touch(chosen, "chosen\n");
    for (const std::string& decoy : DecoysOf(c.name)) {
      fs::create_directories((work_ / (decoy + ".txt")).parent_path());
      Touch(work_ / (decoy + ".txt"), "decoy\n");
    }
    Touch(work_ / "plain.txt", "plain\n");
    const fs::path archive = work_ / "sel.zip";
    if (c.zipRefuses) {
      // Nobody at a display: the refusal on standard error, the task stops unsaved.
      const testsupport::ToolResult added = Host({"invoke", "Add to archive...", chosen.string(), (work_ / "plain.txt").string()});
      EXPECT_NE(added.exitCode, 0);
      EXPECT_NE(added.errors.find(chosen.string()), std::string::npos) << added.errors;
      EXPECT_NE(added.errors.find(c.reason), std::string::npos) << added.errors;
      EXPECT_FALSE(fs::exists(archive));
    } else {
      const testsupport::ToolResult added = HostOnDisplayAnswering(
          {"invoke", "Add to archive...", chosen.string(), (work_ / "plain.txt").string()}, "Save Archive", archive);
      const fs::path out = root_.path() / ("added-" + tag);
      ASSERT_EQ(RunTool({"7z", "x", "-o" + out.string(), archive.string()}).exitCode, 0) << added.errors;
      EXPECT_EQ(FilesBelow(out), (std::map<std::string, std::string>{{c.name + ".txt", "chosen\n"}, {"plain.txt", "plain\n"}}));
    }

    // "Extract to" of an archive so named, into the folder the dialog proposes.
    fresh();
    const fs::path chosenZip = work_ / (c.name + ".zip");
    zip(chosenZip, inner / "chosen.txt");
    for (const std::string& decoy : DecoysOf(c.name)) zip(work_ / (decoy + ".zip"), inner / "decoy.txt");
    const fs::path extractedTo = root_.path() / ("extracted-" + tag);
    ASSERT_TRUE(RegSetString(u"ExtractPath0", platform::Utf8ToUtf16(extractedTo.string())));
    const testsupport::ToolResult extracted =
        HostOnDisplayAnswering({"invoke", "Extract to", chosenZip.string()}, "Extract", extractedTo / "chosen.txt");
    EXPECT_EQ(FilesBelow(extractedTo), (std::map<std::string, std::string>{{"chosen.txt", "chosen\n"}})) << extracted.errors;

    // A file dropped on an archive so named: that archive takes it, its decoys stay as they were.
    const std::string decoyBefore = testsupport::ReadFileBytes(work_ / (DecoysOf(c.name).front() + ".zip"));
    const testsupport::ToolResult droppedOn = Host({"drop", chosenZip.string(), (inner / "added.txt").string()});
    EXPECT_EQ(droppedOn.exitCode, 0) << droppedOn.errors;
    const fs::path updated = root_.path() / ("updated-" + tag);
    ASSERT_EQ(RunTool({"7z", "x", "-o" + updated.string(), chosenZip.string()}).exitCode, 0);
    EXPECT_EQ(FilesBelow(updated), (std::map<std::string, std::string>{{"chosen.txt", "chosen\n"}, {"added.txt", "added\n"}}));
    EXPECT_EQ(testsupport::ReadFileBytes(work_ / (DecoysOf(c.name).front() + ".zip")), decoyBefore);

    // A file so named, with an ordinary one, dropped on an archive.
    fresh();
    const fs::path target = work_ / "target.zip";
    zip(target, inner / "chosen.txt");
    const std::string targetBefore = testsupport::ReadFileBytes(target);
    const fs::path dropped = work_ / (c.name + ".txt");
    Touch(dropped, "dropped\n");
    for (const std::string& decoy : DecoysOf(c.name)) {
      fs::create_directories((work_ / (decoy + ".txt")).parent_path());
      Touch(work_ / (decoy + ".txt"), "decoy\n");
    }
    Touch(work_ / "plain.txt", "plain\n");
    const testsupport::ToolResult drop = Host({"drop", target.string(), dropped.string(), (work_ / "plain.txt").string()});
    if (c.zipRefuses) {
      EXPECT_NE(drop.exitCode, 0);
      EXPECT_NE(drop.errors.find(dropped.string()), std::string::npos) << drop.errors;
      EXPECT_NE(drop.errors.find(c.reason), std::string::npos) << drop.errors;
      EXPECT_EQ(testsupport::ReadFileBytes(target), targetBefore);
    } else {
      EXPECT_EQ(drop.exitCode, 0) << drop.errors;
      const fs::path out = root_.path() / ("dropped-" + tag);
      ASSERT_EQ(RunTool({"7z", "x", "-o" + out.string(), target.string()}).exitCode, 0);
      EXPECT_EQ(FilesBelow(out), (std::map<std::string, std::string>{
                                     {"chosen.txt", "chosen\n"}, {c.name + ".txt", "dropped\n"}, {"plain.txt", "plain\n"}}));
    }
  }
}

// "Extract to" of a FAT volume made by mtools, named as each hostile name, beside decoy volumes
// named as the name would wrongly become, and holding long names mtools cannot write (a control
// character, a backslash, characters FAT forbids; put into the long-name entries afterwards, as
// another system's bug would leave them): the chosen volume's files arrive, each under its own
// name (Linux takes every one of them), and no decoy's.
TEST_F(ShellHostTest, ExtractToOfAFatVolumeTakesTheVolumeNamedAndKeepsItsEntriesNames) {
  Register();
  for (const char* tool : {"mkfs.fat", "mcopy"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  struct Entry {
    std::string written;  // by mcopy
    std::string patched;  // the long name afterwards
  };
  const std::vector<Entry> entries = {{"ctlAlongname.txt", "ctl\x01longname.txt"},
                                      {"xQylongname.txt", "x\\ylongname.txt"},
                                      {"pQqRrlongname.txt", "p|q<rlongname.txt"},
                                      {"zlast.txt", "zlast.txt"}};
  const auto utf16 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  const fs::path inner = root_.path() / "inner";
  fs::create_directories(inner);
  Touch(inner / "decoy.txt", "decoy\n");
  for (const Entry& e : entries) Touch(inner / e.written, "bytes of " + e.written + "\n");
  // Made under a plain name (mtools reads a backslash in an image's path as its own syntax),
  // then given its name.
  const auto makeVolume = [&](const fs::path& image, const std::vector<std::string>& files) {
    const fs::path made = root_.path() / "made.img";
    fs::remove(made);
    ASSERT_EQ(RunTool({"mkfs.fat", "-C", made.string(), "1440"}).exitCode, 0);
    for (const std::string& file : files) {
      ASSERT_EQ(RunTool({"mcopy", "-i", made.string(), (inner / file).string(), "::/"}).exitCode, 0) << file;
    }
    fs::create_directories(image.parent_path());
    fs::rename(made, image);
  };
  int round = 0;
  for (const HostileNameCase& c : HostileNameCases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work_);
    fs::create_directories(work_);
    const fs::path chosen = work_ / (c.name + ".img");
    std::vector<std::string> written;
    for (const Entry& e : entries) written.push_back(e.written);
    makeVolume(chosen, written);
    std::string bytes = testsupport::ReadFileBytes(chosen);
    std::map<std::string, std::string> expected;
    for (const Entry& e : entries) {
      expected[e.patched] = "bytes of " + e.written + "\n";
      if (e.patched == e.written) continue;
      // The differing characters all lie in the first five, which one long-name slot holds whole.
      const size_t at = bytes.find(utf16(e.written.substr(0, 5)));
      ASSERT_NE(at, std::string::npos) << e.written;
      bytes.replace(at, 10, utf16(e.patched.substr(0, 5)));
    }
    testsupport::WriteFileBytes(chosen, bytes);
    for (const std::string& decoy : DecoysOf(c.name)) makeVolume(work_ / (decoy + ".img"), {"decoy.txt"});
    const fs::path extractedTo = root_.path() / ("fat-extracted-" + std::to_string(++round));
    ASSERT_TRUE(RegSetString(u"ExtractPath0", platform::Utf8ToUtf16(extractedTo.string())));
    const testsupport::ToolResult extracted =
        HostOnDisplayAnswering({"invoke", "Extract to", chosen.string()}, "Extract", extractedTo / "zlast.txt");
    EXPECT_EQ(FilesBelow(extractedTo), expected) << extracted.errors;
  }
}

// An archive named only dots before its extension is extracted into a folder of its own below
// the archive's folder: the user's files beside the archive and in the folder above keep their bytes.
TEST_F(ShellHostTest, ExtractIntoFoldersKeepsAnArchiveOfDotsInsideItsFolder) {
  Register();
  const fs::path folder = work_ / "deep";
  fs::create_directories(folder);
  Touch(root_.path() / "same.txt", "packed bytes");
  const fs::path zip = folder / "...zip";
  ASSERT_EQ(RunTool({"7z", "a", "-tzip", zip.string(), (root_.path() / "same.txt").string()}).exitCode, 0);
  Touch(folder / "same.txt", "the user's file beside it");
  Touch(work_ / "same.txt", "the user's file above it");
  const testsupport::TreeContents before = testsupport::ReadTree(work_);

  const testsupport::ToolResult run = Host({"invoke", "Extract here using file names for folders", zip.string()});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  testsupport::TreeContents after = testsupport::ReadTree(work_);
  EXPECT_EQ(after["deep/zip archive (...zip)/same.txt"], "packed bytes") << run.errors;
  after.erase("deep/zip archive (...zip)/same.txt");
  after.erase("deep/zip archive (...zip)");
  EXPECT_EQ(testsupport::TreeDifference(after, before), "");
}

// "Extract here" (as a script runs it) and "Extract to" (its dialog taken with Return at a
// display) of a zip made by Python's zipfile holding hostile entry names (a control character, a
// backslash, "..", an absolute name, bytes that are not UTF-8 though marked so, names differing
// only by case): every entry is written inside the folder chosen, under the name a reader of the
// zip shows, with its own bytes, and nothing lands beside that folder. Of two entries that end as
// one path, "Extract here" writes the later, as `unzip -o` leaves it, without a question about
// the file it wrote itself.
TEST_F(ShellHostTest, TheExtractVerbsWriteAZipsHostileEntryNamesFaithfully) {
  Register();
  const auto expectedOf = [](const std::vector<testsupport::HostileZipEntry>& entries) {
    testsupport::TreeContents expected;
    for (const testsupport::HostileZipEntry& entry : entries) {
      expected[entry.shownAs] = testsupport::HostileZipBytes(entry);
      for (size_t slash = entry.shownAs.find('/'); slash != std::string::npos; slash = entry.shownAs.find('/', slash + 1)) {
        expected[entry.shownAs.substr(0, slash)] = "<dir>";
      }
    }
    return expected;
  };
  const fs::path folder = work_ / "deep";
  fs::create_directories(folder);
  const fs::path zip = folder / "hostile.zip";
  const std::vector<testsupport::HostileZipEntry> colliding = testsupport::HostileZipEntries(true);
  const auto made = testsupport::MakeHostileZip(zip, colliding);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const std::string zipBytes = testsupport::ReadFileBytes(zip);

  const testsupport::ToolResult here = Host({"invoke", "Extract here", zip.string()});
  EXPECT_EQ(here.exitCode, 0) << here.errors;
  const testsupport::TreeContents written = testsupport::ReadTree(folder);
  testsupport::TreeContents expected = expectedOf(colliding);
  expected["hostile.zip"] = zipBytes;
  EXPECT_EQ(testsupport::TreeDifference(written, expected), "") << here.errors;
  EXPECT_EQ(testsupport::ReadTree(work_).size(), written.size() + 1) << "only the folder's own tree, beside it nothing";
  EXPECT_FALSE(fs::exists("/abs.txt"));

  const std::vector<testsupport::HostileZipEntry> distinct = testsupport::HostileZipEntries(false);
  fs::remove_all(work_);
  fs::create_directories(folder);
  ASSERT_EQ(testsupport::MakeHostileZip(zip, distinct).exitCode, 0);
  const fs::path extractedTo = root_.path() / "to" / "inner";
  ASSERT_TRUE(RegSetString(u"ExtractPath0", platform::Utf8ToUtf16(extractedTo.string())));
  const testsupport::ToolResult to =
      HostOnDisplayAnswering({"invoke", "Extract to", zip.string()}, "Extract", extractedTo / distinct.back().shownAs);
  EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(extractedTo), expectedOf(distinct)), "") << to.errors;
  EXPECT_EQ(testsupport::ReadTree(root_.path() / "to").size(), testsupport::ReadTree(extractedTo).size() + 1);
}

}  // namespace
}  // namespace shellext
