// The file managers' entries of the shell integration: written and removed with the setting,
// and their command lines, run the way Dolphin, Nemo and Nautilus run them, perform the verb.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/settings.h"
#include "operations/shell_integration.h"
#include "platform/utf.h"
#include "shellext/shell_registration.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;

std::string ExecLine(const std::string& file, const std::string& section) {
  std::ifstream in(file);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') inside = line == section;
    if (inside && line.starts_with("Exec=")) return line.substr(5);
  }
  return {};
}

std::string SingleQuoted(const std::string& text) { return "'" + text + "'"; }

// What a desktop entry's Exec value means once its string escapes are undone.
std::string UnescapeDesktopValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    out += value[i];
  }
  return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class FileManagerEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(work_);
    // The install folder: the real host, and a main program that records what it was given.
    const fs::path install = root_.path() / "install";
    fs::create_directories(install);
    fs::create_symlink(std::string(VB_BIN_DIR) + "/vlshell-host", install / "vlshell-host");
    std::ofstream(install / "velmorabinder") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (root_.path() / "switch").string()
                                             << "'\ncp \"$2\" '" << (root_.path() / "task").string() << "'\n";
    fs::permissions(install / "velmorabinder", fs::perms::owner_all);
    ASSERT_TRUE(RegSetString(u"Install_Dir", platform::Utf8ToUtf16(install.string())));
    testsupport::WriteFileBytes(work_ / "a.zip", "zip");
    testsupport::WriteFileBytes(work_ / "notes.txt", "text");
  }

  // The first step of the task the last run handed the main program, and its switch.
  std::string FirstStep() {
    const std::string bytes = testsupport::ReadFileBytes(root_.path() / "task");
    std::string ascii;
    for (size_t i = 0; i + 1 < bytes.size() && bytes[i] != '\r'; i += 2) ascii += bytes[i];
    std::string result = testsupport::ReadFileBytes(root_.path() / "switch") + " " + ascii;
    fs::remove(root_.path() / "task");
    fs::remove(root_.path() / "switch");
    return result;
  }

  testsupport::TempDir root_;
  testsupport::PrivateConfigDir config_;
  fs::path runtime_ = root_.path() / "run";
  fs::path data_ = root_.path() / "data";
  fs::path work_ = root_.path() / "work";
  testsupport::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.string()};
  testsupport::ScopedEnv dataEnv_{"XDG_DATA_HOME", data_.string()};
};

TEST_F(FileManagerEntriesTest, EntriesFollowTheSettingAndRunTheirVerb) {
  ASSERT_TRUE(SetShellIntegration(true));
  EXPECT_TRUE(IsShellIntegrationOn());
  shellext::GUID handler{};
  EXPECT_TRUE(shellext::HandlerClassOf(shellext::kFileMenuHandlerKey, &handler));
  const std::vector<std::string> entries = FileManagerEntryPaths(data_.string());
  for (const std::string& entry : entries) EXPECT_TRUE(fs::is_regular_file(entry)) << entry;

  const std::string zip = (work_ / "a.zip").string();
  // Dolphin: the action's Exec with %F replaced by the quoted selection.
  const std::string dolphin = data_.string() + "/kio/servicemenus/velmorabinder-extract.desktop";
  EXPECT_TRUE(fs::status(dolphin).permissions() == (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                     fs::perms::others_read | fs::perms::others_exec));
  const std::string dolphinExec = UnescapeDesktopValue(ExecLine(dolphin, "[Desktop Action extracthere]"));
  ASSERT_FALSE(dolphinExec.empty());
  ASSERT_EQ(RunTool({"sh", "-c", Replaced(dolphinExec, "%F", "\"" + zip + "\"")}).exitCode, 0) << dolphinExec;
  EXPECT_EQ(FirstStep(), "-pfh -c OPEN " + zip);

  // Nemo: the same with its shell-style quoting.
  const std::string nemoExec = ExecLine(data_.string() + "/nemo/actions/velmorabinder-add.nemo_action", "[Nemo Action]");
  ASSERT_EQ(RunTool({"sh", "-c", Replaced(nemoExec, "%F", SingleQuoted((work_ / "notes.txt").string()))}).exitCode, 0) << nemoExec;
  EXPECT_EQ(FirstStep(), "-pf -c NEW_SCD " + (work_ / "notes.zip").string());

  // Nautilus: the script, run in the shown folder with the selected names as arguments.
  const std::string script = data_.string() + "/nautilus/scripts/Velmorabinder/Extract here using file names for folders";
  ASSERT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec \"$1\" a.zip", work_.string(), script}).exitCode, 0);
  EXPECT_EQ(FirstStep(), "-pfh -c OPEN " + zip);

  // The entry that names the archive: the caption shows where the name goes, the host finds the
  // menu's entry whatever name the selection gives.
  const std::string notes = (work_ / "notes.txt").string();
  const std::string dolphinAdd = data_.string() + "/kio/servicemenus/velmorabinder-add.desktop";
  EXPECT_NE(testsupport::ReadFileBytes(dolphinAdd).find("Name=Add to <name>.zip\n"), std::string::npos);
  const std::string namedExec = UnescapeDesktopValue(ExecLine(dolphinAdd, "[Desktop Action addnamed]"));
  ASSERT_EQ(RunTool({"sh", "-c", Replaced(Replaced(namedExec, "%F", "\"" + notes + "\""), "%%", "%")}).exitCode, 0) << namedExec;
  EXPECT_EQ(FirstStep(), "-pfh -c NEW_SCD " + (work_ / "notes.zip").string());
  const std::string nemoNamed = ExecLine(data_.string() + "/nemo/actions/velmorabinder-addnamed.nemo_action", "[Nemo Action]");
  ASSERT_EQ(RunTool({"sh", "-c", Replaced(Replaced(nemoNamed, "%F", SingleQuoted(notes)), "%%", "%")}).exitCode, 0) << nemoNamed;
  EXPECT_EQ(FirstStep(), "-pfh -c NEW_SCD " + (work_ / "notes.zip").string());
  const std::string namedScript = data_.string() + "/nautilus/scripts/Velmorabinder/Add to <name>.zip";
  ASSERT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec \"$1\" notes.txt", work_.string(), namedScript}).exitCode, 0);
  EXPECT_EQ(FirstStep(), "-pfh -c NEW_SCD " + (work_ / "notes.zip").string());

  // Each verb is offered for the file types the extension's menu offers it for.
  const struct {
    std::string file;
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  } offers[] = {
      {dolphinAdd, {"MimeType=all/all;\n"}, {"X-KDE-MaxNumberOfUrls"}},
      {dolphin, {"application/zip;", "application/x-cd-image;", "application/x-7z-compressed;"}, {"all/all"}},
      {data_.string() + "/kio/servicemenus/velmorabinder-burn.desktop",
       {"application/x-cd-image;", "X-KDE-MaxNumberOfUrls=1\n"},
       {"all/all", "application/zip;"}},
      {data_.string() + "/nemo/actions/velmorabinder-burn.nemo_action", {"Selection=s\n", "Extensions=iso;"}, {";zip;"}},
      {data_.string() + "/nemo/actions/velmorabinder-extracthere.nemo_action", {"Extensions=zip;", ";iso;"}, {"any;"}},
  };
  for (const auto& offer : offers) {
    const std::string text = testsupport::ReadFileBytes(offer.file);
    for (const std::string& piece : offer.has) EXPECT_NE(text.find(piece), std::string::npos) << offer.file << ": " << piece;
    for (const std::string& piece : offer.hasNot) EXPECT_EQ(text.find(piece), std::string::npos) << offer.file << ": " << piece;
  }

  // Nautilus offers its scripts everywhere: a verb the selection does not allow says so in a
  // message box (here a stand-in kdialog that keeps what it was asked to show).
  const fs::path fakeBin = root_.path() / "fakebin";
  fs::create_directories(fakeBin);
  std::ofstream(fakeBin / "kdialog") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (root_.path() / "shown").string() << "'\n";
  fs::permissions(fakeBin / "kdialog", fs::perms::owner_all);
  const std::string extractScript = data_.string() + "/nautilus/scripts/Velmorabinder/Extract to";
  const auto refused = RunTool({"sh", "-c", "cd \"$0\" && exec \"$1\" notes.txt", work_.string(), extractScript},
                               {"PATH=" + fakeBin.string() + ":" + std::getenv("PATH")});
  EXPECT_NE(refused.exitCode, 0);
  const std::string shown = testsupport::ReadFileBytes(root_.path() / "shown");
  EXPECT_NE(shown.find("--error\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"Extract to\" is not offered for this selection"), std::string::npos) << shown;
  EXPECT_FALSE(fs::exists(root_.path() / "task")) << "nothing was started";

  // A name with a line break reaches the host whole from every entry, and is refused there with
  // the reason in the message box: a task cannot carry it.
  const fs::path twoLines = work_ / "two\nlines.zip";
  testsupport::WriteFileBytes(twoLines, "zip");
  const std::vector<std::string> withFakeBox = {"PATH=" + fakeBin.string() + ":" + std::getenv("PATH")};
  const std::vector<std::vector<std::string>> runs = {
      {"sh", "-c", Replaced(dolphinExec, "%F", "\"" + twoLines.string() + "\"")},
      {"sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", work_.string(),
       data_.string() + "/nautilus/scripts/Velmorabinder/Extract here using file names for folders", "two\nlines.zip"},
  };
  for (const std::vector<std::string>& run : runs) {
    fs::remove(root_.path() / "shown");
    EXPECT_NE(RunTool(run, withFakeBox).exitCode, 0) << run[2];
    const std::string box = testsupport::ReadFileBytes(root_.path() / "shown");
    EXPECT_NE(box.find("Velmorabinder: \"" + work_.string() + "/two\\nlines.zip\" cannot be handed to Velmorabinder: its name holds a line break."),
              std::string::npos)
        << box;
    EXPECT_FALSE(fs::exists(root_.path() / "task")) << "nothing was started";
  }

  ASSERT_TRUE(SetShellIntegration(false));
  EXPECT_FALSE(IsShellIntegrationOn());
  for (const std::string& entry : entries) EXPECT_FALSE(fs::exists(entry)) << entry;
  EXPECT_FALSE(fs::exists(data_.string() + "/nautilus/scripts/Velmorabinder"));
  EXPECT_FALSE(shellext::HandlerClassOf(shellext::kFileMenuHandlerKey, &handler));
}

}  // namespace
