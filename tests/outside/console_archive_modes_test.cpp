// What Linux tools store survives a conversion and an edit: a tree with an executable, a private
// folder and file, a link to a file and a link to a folder, packed by zip -ry, 7z a -snl and GNU
// tar, is converted by ztcmd into zip and 7z, and edited by a task run without a display (ADD,
// then UPDATE over the zip or SAVE_TO a new 7z). unzip, 7z x -snl and bsdtar extract each output
// with every mode and every link as the tree had them, and unzip -Z and 7z l -slt list the
// links as links.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/task_file.h"
#include "support/tools.h"
#include "support/unix_modes.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ExtractedModes;
using testsupport::ReadTreeModes;
using testsupport::RunTool;
using testsupport::TreeModes;

class ConsoleArchiveModes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"zip", "unzip", "7z", "tar", "bsdtar"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    tree_ = Path("rr");
    testsupport::MakeUnixModesTree(tree_);
    want_ = ReadTreeModes(tree_);
    for (const char* kind : {"zip", "7z", "tar"}) {
      ASSERT_EQ(testsupport::PackUnixTree(tree_, Source(kind), kind), "");
    }
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }
  fs::path Source(const std::string& kind) const { return Path(std::string("source.") + kind); }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram,
            "VELMORABINDER_CONFIG_DIR=" + Path("config").string(), "TZ=UTC"};
  }

  // The archive's own listing shows run.sh executable and link.txt as a link.
  static void ExpectListedModes(const fs::path& archive) {
    if (archive.extension() == ".zip") {
      const std::string listed = RunTool({"unzip", "-Z", archive.string()}).output;
      EXPECT_NE(listed.find("-rwxr-xr-x"), std::string::npos) << listed;
      EXPECT_NE(listed.find("lrwxrwxrwx"), std::string::npos) << listed;
      EXPECT_NE(listed.find("drwx------"), std::string::npos) << listed;
    } else {
      const std::string listed = RunTool({"7z", "l", "-slt", archive.string()}).output;
      EXPECT_NE(listed.find("Path = link.txt\n"), std::string::npos) << listed;
      EXPECT_NE(listed.find("A lrwxrwxrwx"), std::string::npos) << listed;
      EXPECT_NE(listed.find("A -rwxr-xr-x"), std::string::npos) << listed;
    }
  }

  testsupport::TempDir temp_;
  fs::path runtime_;
  fs::path tree_;
  TreeModes want_;
};

TEST_F(ConsoleArchiveModes, ConvertedArchivesKeepEveryModeAndLink) {
  ASSERT_EQ(want_.at("link.txt"), "l target.txt");
  ASSERT_EQ(want_.at("run.sh"), "f 0755");
  const std::vector<std::pair<std::string, std::string>> conversions = {
      {"zip", "7z"}, {"7z", "zip"}, {"tar", "zip"}, {"tar", "7z"}, {"zip", "zip"}, {"7z", "7z"}};
  std::vector<std::vector<std::string>> commands;
  for (const auto& [from, to] : conversions) {
    commands.push_back({kZtcmd, "convert", Source(from).string(), "-o", Path(from + "-to." + to).string()});
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 3);
  for (size_t i = 0; i < conversions.size(); ++i) {
    const auto& [from, to] = conversions[i];
    SCOPED_TRACE(from + " to " + to);
    ASSERT_EQ(runs[i].exitCode, 0) << runs[i].out << runs[i].err;
    const fs::path output = Path(from + "-to." + to);
    EXPECT_EQ(ExtractedModes(output, Path("x-" + from + "-" + to)), want_);
    ExpectListedModes(output);
  }
}

// A task adds a file of mode 0750 from disk to the zip and writes it over the zip, and adds it
// to the 7z and saves that as a new 7z: the items the task did not touch keep their modes and
// links, the new one its disk mode.
TEST_F(ConsoleArchiveModes, ATaskThatAddsAFileKeepsTheModesAndLinksOfTheRest) {
  const fs::path added = Path("new.sh");
  testsupport::WriteFileBytes(added, "#!/bin/sh\n");
  fs::permissions(added, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
  TreeModes want = want_;
  want["new.sh"] = "f 0750";
  struct Case {
    std::string kind;
    std::string save;
    fs::path output;
  };
  const std::vector<Case> cases = {{"zip", "UPDATE", Source("zip")}, {"7z", "SAVE_TO", Path("saved.7z")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path task = Path("task-" + c.kind);
    testsupport::WriteTaskFile(task, {"-c OPEN " + Source(c.kind).string(), "-c ADD " + added.string(),
                                      "-c " + c.save + " " + c.output.string(), "-c EXIT"});
    std::vector<std::string> environment = Environment();
    for (const char* more : {"QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY="}) environment.push_back(more);
    const RunOutcome run = RunWithInput({"timeout", "-k", "5", "120", kProgram, "-pf", task.string()}, {}, environment);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ExtractedModes(c.output, Path("x-task-" + c.kind)), want);
    ExpectListedModes(c.output);
  }
}

}  // namespace
