// The main program started by a script with a task file and a Qt platform that has no display:
// the steps run and the program ends by the task's EXIT or with the end of its list; a file that
// holds no step or was cut short runs nothing; a step that fails or asks a question
// (nobody can answer there) ends the run at once with its message on standard error and a
// non-zero exit; the window's control socket is gone after a SIGTERM, and a starting window
// removes the socket a killed one left behind.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/busy_task.h"
#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;

class HeadlessTask : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder first";
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    config_ = temp_.path() / "config";
    fs::create_directory(config_);
  }

  // What a script would run: the program under a time limit, so that a run that hangs fails
  // the test instead of holding it (timeout's 124).
  static std::vector<std::string> Program(const fs::path& task) {
    return {"timeout", "-k", "5", "60", kProgram, "-pf", task.string()};
  }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_CONFIG_DIR=" + config_.string(),
            "QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY="};
  }

  // A task file as the file-manager menu writes one: UTF-16LE lines ending in CR LF, mode 0600.
  fs::path WriteTask(const std::vector<std::string>& lines, const std::string& name = "task") const {
    std::string bytes;
    for (const std::string& line : lines) {
      for (const char c : line + "\r\n") {
        bytes += c;
        bytes += '\0';
      }
    }
    const fs::path task = temp_.path() / name;
    testsupport::WriteFileBytes(task, bytes);
    ::chmod(task.c_str(), 0600);
    return task;
  }

  fs::path Sockets() const { return runtime_ / "velmorabinder"; }

  testsupport::TempDir temp_;
  fs::path runtime_;
  fs::path config_;
};

TEST_F(HeadlessTask, AScriptRunsATaskFileWithoutADisplay) {
  const fs::path source = temp_.path() / "src";
  fs::create_directories(source / "deep");
  testsupport::WriteFileBytes(source / "a.txt", "alpha\n");
  testsupport::WriteFileBytes(source / "deep" / "b.bin", testsupport::MakeFileContents("b", 20000));
  const fs::path zip = temp_.path() / "out.zip";
  const fs::path task = WriteTask({"-c NEW_SCD out.zip", "-c ADD " + source.string(), "-c SAVE_TO " + zip.string(),
                                   "-c EXIT"});
  const RunOutcome run = RunWithInput({kProgram, "-pf", task.string()}, {}, Environment());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const auto tested = testsupport::RunTool({"unzip", "-Z1", zip.string()});
  ASSERT_EQ(tested.exitCode, 0) << tested.errors;
  EXPECT_NE(tested.output.find("src/deep/b.bin"), std::string::npos) << tested.output;
  // The window that ended removed its control socket.
  std::vector<std::string> left;
  if (fs::exists(Sockets())) {
    for (const auto& item : fs::directory_iterator(Sockets())) left.push_back(item.path().filename().string());
  }
  for (const std::string& name : left) EXPECT_NE(name.rfind("frame-", 0), 0u) << name;
  // Without a task file such a window is still refused.
  const RunOutcome bare = RunWithInput({kProgram}, {}, Environment());
  EXPECT_EQ(bare.exitCode, 2);
}

// Nobody can answer a question of a run without a display: a missing file, a name clash, a save
// that fails, an archive entry that does not extract and one that must not be written (the
// file-manager's "Extract here" runs the same step), files added to a document that takes none,
// each end the run within its time limit,
// the message and the step it stopped at on standard error, the exit code not 0 (-1 for a
// question, as ztcmd's at the end of its input), and nothing written under the output's name.
TEST_F(HeadlessTask, AFailedStepOrAQuestionEndsTheRunWithItsMessage) {
  const fs::path source = temp_.path() / "src";
  fs::create_directories(source);
  testsupport::WriteFileBytes(source / "a.txt", "alpha\n");
  testsupport::WriteFileBytes(source / "big.txt", std::string(20000, 'z'));
  // A zip whose stored entry's data no longer match its CRC.
  const fs::path damaged = temp_.path() / "damaged.zip";
  const auto zipped = testsupport::RunTool({"zip", "-q", "-0", "-j", damaged.string(), (source / "big.txt").string()});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.errors;
  {
    std::string bytes = testsupport::ReadFileBytes(damaged);
    const size_t data = bytes.find(std::string(64, 'z'));
    ASSERT_NE(data, std::string::npos);
    bytes[data + 100] = 'y';
    testsupport::WriteFileBytes(damaged, bytes);
  }
  // A tar with a link to a folder outside, then a file below the link: the file is passed over
  // and named, and the run fails.
  const fs::path linkTar = temp_.path() / "link.tar";
  fs::create_directories(temp_.path() / "outside");
  fs::create_directory_symlink(temp_.path() / "outside", source / "lnk");
  ASSERT_EQ(testsupport::RunTool({"tar", "-C", source.string(), "-cf", linkTar.string(), "lnk"}).exitCode, 0);
  fs::remove(source / "lnk");
  fs::create_directories(source / "lnk");
  testsupport::WriteFileBytes(source / "lnk" / "file", "through the link");
  ASSERT_EQ(testsupport::RunTool({"tar", "-C", source.string(), "-rf", linkTar.string(), "lnk/file", "a.txt"}).exitCode, 0);
  const std::string out = (temp_.path() / "out.zip").string();
  // A WIM opens read-only: files added to it would be lost, and a save after would lack them.
  const fs::path wim = temp_.path() / "in.wim";
  fs::create_directories(temp_.path() / "wim-src");
  testsupport::WriteFileBytes(temp_.path() / "wim-src" / "w.txt", "in the wim\n");
  const auto captured = testsupport::RunTool({"wimlib-imagex", "capture", (temp_.path() / "wim-src").string(), wim.string()});
  ASSERT_EQ(captured.exitCode, 0) << captured.output << captured.errors;
  const std::string fromWim = (temp_.path() / "from-wim.zip").string();
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    int exitCode;
    std::string message;      // part of what standard error says
    std::string stoppedAt;    // the step named as the one the run stopped at
    fs::path mustNotExist;
  };
  const std::vector<Case> cases{
      {"missing file",
       {"-c OPEN " + (temp_.path() / "missing.iso").string(), "-c EXIT"},
       1, "missing.iso", "-c OPEN ", {}},
      {"name clash",
       {"-c NEW_SCD out.zip", "-c ADD " + (source / "a.txt").string(), "-c ADD " + (source / "a.txt").string(),
        "-c SAVE_TO " + out, "-c EXIT"},
       255, "already exists", "-c ADD ", out},
      {"failed save",
       {"-c NEW_SCD out.zip", "-c ADD " + (source / "a.txt").string(),
        "-c SAVE_TO " + (temp_.path() / "no-such-folder" / "out.zip").string(), "-c EXIT"},
       1, "no-such-folder/out.zip", "-c SAVE_TO ", temp_.path() / "no-such-folder"},
      {"damaged entry",
       {"-c OPEN " + damaged.string(), "-c EXTRACT_TO " + (temp_.path() / "x").string(), "-c EXIT"},
       1, "big.txt", "-c EXTRACT_TO ", temp_.path() / "x" / "big.txt"},
      {"entry below a link",
       {"-c OPEN " + linkTar.string(), "-c EXTRACT_TO " + (temp_.path() / "y").string(), "-c EXIT"},
       1, "Skipping lnk/file ...", "-c EXTRACT_TO ", temp_.path() / "outside" / "file"},
      {"add to a read-only document",
       {"-c OPEN " + wim.string(), "-c ADD " + (source / "a.txt").string(), "-c SAVE_TO " + fromWim, "-c EXIT"},
       1, "The document is read-only: nothing can be added to it.", "-c ADD " + (source / "a.txt").string(), fromWim},
  };
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < cases.size(); ++i) commands.push_back(Program(WriteTask(cases[i].steps, "task" + std::to_string(i))));
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 4);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const RunOutcome& run = runs[i];
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find("The task stopped at this step: " + c.stoppedAt), std::string::npos) << c.what << "\n" << run.err;
    if (!c.mustNotExist.empty()) {
      EXPECT_FALSE(fs::exists(c.mustNotExist)) << c.what;
    }
  }
  // What could be written was.
  EXPECT_EQ(testsupport::ReadFileBytes(temp_.path() / "y" / "a.txt"), "alpha\n");
}

// A step whose question nobody can answer stops a run without a display at that question (-1),
// the step named, before it writes anything: the user's files it would replace stay as they
// were, and no later step runs.
TEST_F(HeadlessTask, AStepThatAsksStopsTheRunAndLeavesTheUsersFilesAsTheyWere) {
  testsupport::WriteFileBytes(temp_.path() / "a.txt", "alpha\n");
  const std::string zip = (temp_.path() / "in.zip").string();
  ASSERT_EQ(testsupport::RunTool({"zip", "-qj", zip, (temp_.path() / "a.txt").string()}).exitCode, 0);
  const fs::path mine = temp_.path() / "mine";
  fs::create_directory(mine);
  const std::string users = "the user's own file\n";
  for (const char* name : {"a.txt", "user.kvf", "user.iso"}) testsupport::WriteFileBytes(mine / name, users);
  const fs::path later = temp_.path() / "later";
  struct Case {
    const char* what;
    std::string step;
  };
  const std::vector<Case> cases{
      {"extraction over the user's file", "-c EXTRACT_TO " + mine.string()},
      {"the Extract dialog", "-c EXTRACT_DLG"},
      {"the save sheet over the user's KVF", "-c SAVE_AS " + (mine / "user.kvf").string()},
      {"the save sheet over the user's ISO", "-c SAVE_AS " + (mine / "user.iso").string()},
      {"the save sheet without a path", "-c SAVE_AS"},
  };
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < cases.size(); ++i) {
    commands.push_back(Program(WriteTask({"-c OPEN " + zip, cases[i].step, "-c EXTRACT_TO " + later.string(), "-c EXIT"},
                                         "asks" + std::to_string(i))));
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 3);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(runs[i].exitCode, 255) << runs[i].err;
    EXPECT_NE(runs[i].err.find("The task stopped at this step: " + cases[i].step), std::string::npos) << runs[i].err;
  }
  EXPECT_FALSE(fs::exists(later));
  const std::set<std::string> kept{"a.txt", "user.iso", "user.kvf"};
  std::set<std::string> there;
  for (const auto& item : fs::directory_iterator(mine)) {
    there.insert(item.path().filename().string());
    EXPECT_EQ(testsupport::ReadFileBytes(item.path()), users) << item.path();
  }
  EXPECT_EQ(there, kept);
}

// An image xorriso wrote with Rock Ridge alone (a symbolic link among its files), a file added by
// the task: UPDATE of the image, or SAVE_TO another name, would lose its names and its link, and
// the question nobody can answer stops the run at that step (-1), the question on standard
// error; the image stays as it was and nothing is written. An image without Rock Ridge and
// without Joliet is updated without a question, and the added file keeps its name: the image is
// written with Joliet.
TEST_F(HeadlessTask, ATaskThatWouldLoseRockRidgeNamesStopsAtItsQuestion) {
  const fs::path tree = temp_.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "plain.txt", "plain\n");
  fs::create_symlink("plain.txt", tree / "link.txt");
  testsupport::WriteFileBytes(temp_.path() / "added.txt", "added\n");
  const fs::path withRockRidge = temp_.path() / "rr.iso";
  const fs::path without = temp_.path() / "plain.iso";
  for (const auto& [image, option] : {std::pair{withRockRidge, "-R"}, std::pair{without, "--norock"}}) {
    const auto made = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", option, "-o", image.string(), tree.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
  }
  const std::string before = testsupport::ReadFileBytes(withRockRidge);
  const std::string saved = (temp_.path() / "saved.zip").string();
  const std::string add = "-c ADD " + (temp_.path() / "added.txt").string();
  const std::vector<std::string> steps{"-c UPDATE " + withRockRidge.string(), "-c SAVE_TO " + saved};
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < steps.size(); ++i) {
    commands.push_back(Program(WriteTask({"-c OPEN " + withRockRidge.string(), add, steps[i], "-c EXIT"}, "rr" + std::to_string(i))));
  }
  commands.push_back(Program(WriteTask({"-c OPEN " + without.string(), add, "-c UPDATE " + without.string(), "-c EXIT"}, "plain")));
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 3);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i]);
    EXPECT_EQ(runs[i].exitCode, 255) << runs[i].err;
    EXPECT_NE(runs[i].err.find("Rock Ridge"), std::string::npos) << runs[i].err;
    EXPECT_NE(runs[i].err.find("/link.txt"), std::string::npos) << runs[i].err;
    EXPECT_NE(runs[i].err.find("The task stopped at this step: " + steps[i]), std::string::npos) << runs[i].err;
  }
  EXPECT_EQ(testsupport::ReadFileBytes(withRockRidge), before);
  EXPECT_FALSE(fs::exists(saved));
  EXPECT_EQ(runs.back().exitCode, 0) << runs.back().err;
  const auto listed = testsupport::RunTool({"isoinfo", "-J", "-l", "-i", without.string()});
  EXPECT_NE(listed.output.find(" added.txt"), std::string::npos) << listed.output << listed.errors;
}

// Without EXIT the run ends with its list: 0 when every step succeeded, else the failure's code.
// A file that holds no step, or that ends inside a line (a byte short, or cut at a unit
// boundary), is refused whole: a cut name would be saved to, or replace, another file.
TEST_F(HeadlessTask, ARunEndsWithItsListAndACutFileRunsNothing) {
  testsupport::WriteFileBytes(temp_.path() / "a.txt", "alpha\n");
  const std::string out = (temp_.path() / "p12out.zip").string();
  const std::vector<std::string> save{"-c NEW_SCD p12out.zip", "-c ADD " + (temp_.path() / "a.txt").string(),
                                      "-c SAVE_TO " + out + ".bak"};
  const std::string whole = testsupport::ReadFileBytes(WriteTask(save, "whole"));
  // The bytes up to the end of "p12out.zip" in the last line, and one more.
  const size_t nameEnd = whole.rfind(std::string{'p', 0, '1', 0, '2', 0}) + 2 * std::string("p12out.zip").size();
  struct Case {
    const char* what;
    std::string bytes;
    int exitCode;
    std::string message;
    std::vector<fs::path> made;
  };
  const std::vector<Case> cases{
      {"no EXIT", whole, 0, "", {out + ".bak"}},
      {"no EXIT, a failing step", testsupport::ReadFileBytes(WriteTask({"-c NEW_SCD x.zip", "-c OPEN /nonexistent/x.iso"}, "failing")),
       1, "The task stopped at this step: -c OPEN /nonexistent/x.iso", {}},
      {"empty", "", 1, "was not run: it holds no step.", {}},
      {"blank lines", testsupport::ReadFileBytes(WriteTask({"", "  ", "-c"}, "blank")), 1, "was not run: it holds no step.", {}},
      {"cut at a unit", whole.substr(0, nameEnd), 1,
       "was not run: its last line does not end with a line break (the file was cut short).", {}},
      {"cut inside a unit", whole.substr(0, nameEnd + 1), 1, "was not run: its text is not UTF-16LE.", {}},
  };
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path task = temp_.path() / ("list" + std::to_string(i));
    testsupport::WriteFileBytes(task, cases[i].bytes);
    ::chmod(task.c_str(), 0600);
    commands.push_back(Program(task));
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 3);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(runs[i].exitCode, c.exitCode) << runs[i].err;
    EXPECT_NE(runs[i].err.find(c.message), std::string::npos) << runs[i].err;
    for (const fs::path& made : c.made) EXPECT_EQ(testsupport::RunTool({"7z", "t", made.string()}).exitCode, 0);
    if (c.made.empty()) {
      EXPECT_FALSE(fs::exists(out));
      EXPECT_FALSE(fs::exists(out + ".bak"));
    }
    fs::remove(out + ".bak");
  }
}

// A task file written by iconv -t UTF-16 (as Python's "utf-16" and PowerShell write one) begins
// with a byte-order mark: its first step runs as any other. A line that is neither blank nor a
// step stops the run there, named, and nothing after it runs.
TEST_F(HeadlessTask, AByteOrderMarkIsSkippedAndALineThatIsNoStepStopsTheRun) {
  const fs::path tree = temp_.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "a.txt", "alpha\n");
  testsupport::WriteFileBytes(tree / "b.txt", testsupport::MakeFileContents("b", 5000));
  const fs::path ben = temp_.path() / "ben.zip";
  const auto made = testsupport::RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd -tzip \"$1\" a.txt b.txt", tree.string(), ben.string()});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const fs::path conv = temp_.path() / "conv.zip";
  const fs::path folder = temp_.path() / "extracted";
  const fs::path after = temp_.path() / "after.zip";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int exitCode;
    std::string message;  // on standard error, when the run stops
    bool saves = false;   // else, run to its end, it extracts
  };
  const std::vector<Case> cases{
      {"SAVE_TO", {"-c OPEN " + ben.string(), "-c SAVE_TO " + conv.string(), "-c EXIT"}, 0, "", true},
      {"EXTRACT_TO", {"-c OPEN " + ben.string(), "-c EXTRACT_TO " + folder.string(), "-c EXIT"}, 0, ""},
      {"a step without its -c", {"-c OPEN " + ben.string(), "SAVE_TO " + conv.string(), "-c SAVE_TO " + after.string(), "-c EXIT"},
       1, "\"SAVE_TO " + conv.string() + "\" is not a step of task files"},
      {"an upper-case switch", {"-c OPEN " + ben.string(), "-C SAVE_TO " + conv.string(), "-c SAVE_TO " + after.string()},
       1, "The task stopped at this step: -C SAVE_TO " + conv.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (const std::string& line : c.lines) text += line + "\r\n";
    const fs::path plain = temp_.path() / "task.txt";
    const fs::path task = temp_.path() / "task.utf16";
    testsupport::WriteFileBytes(plain, text);
    ASSERT_EQ(testsupport::RunTool({"iconv", "-f", "UTF-8", "-t", "UTF-16", "-o", task.string(), plain.string()}).exitCode, 0);
    ::chmod(task.c_str(), 0600);
    ASSERT_EQ(testsupport::ReadFileBytes(task).substr(0, 2), "\xFF\xFE") << "iconv wrote no little-endian mark";
    const RunOutcome run = RunWithInput(Program(task), {}, Environment());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (!c.message.empty()) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    if (c.exitCode == 0 && c.saves) {
      const auto listed = testsupport::RunTool({"7z", "l", "-slt", conv.string()});
      EXPECT_NE(listed.output.find("Path = a.txt"), std::string::npos) << listed.output;
      EXPECT_NE(listed.output.find("Path = b.txt"), std::string::npos) << listed.output;
    } else if (c.exitCode == 0) {
      EXPECT_TRUE(testsupport::ReadFileBytes(folder / "b.txt") == testsupport::ReadFileBytes(tree / "b.txt")) << "b.txt differs";
      EXPECT_EQ(testsupport::ReadFileBytes(folder / "a.txt"), "alpha\n");
    } else {
      EXPECT_FALSE(fs::exists(conv));
      EXPECT_FALSE(fs::exists(after)) << "a step after the line that is no step ran";
    }
    fs::remove(conv);
  }
}

// UPDATE and SAVE_TO onto a symbolic link write the file it names: the user's file at the end of
// a relative link is replaced, a dangling absolute link makes the file it names; the links stay.
TEST_F(HeadlessTask, UpdateAndSaveToThroughALinkWriteTheFileItNames) {
  testsupport::WriteFileBytes(temp_.path() / "a.txt", "alpha\n");
  const fs::path real = temp_.path() / "real";
  fs::create_directories(real);
  testsupport::WriteFileBytes(real / "old.txt", "old\n");
  const auto made = testsupport::RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd -tzip users.zip old.txt", real.string()});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const fs::path updated = temp_.path() / "updated.zip";
  fs::create_symlink("real/users.zip", updated);
  const fs::path dangling = temp_.path() / "dangling.zip";
  fs::create_symlink(real / "made.zip", dangling);
  const fs::path task = WriteTask({"-c NEW_SCD x.zip", "-c ADD " + (temp_.path() / "a.txt").string(),
                                   "-c UPDATE " + updated.string(), "-c SAVE_TO " + dangling.string(), "-c EXIT"});
  const RunOutcome run = RunWithInput(Program(task), {}, Environment());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::error_code error;
  EXPECT_EQ(fs::read_symlink(updated, error), fs::path("real/users.zip")) << updated << " is no link any more";
  EXPECT_EQ(fs::read_symlink(dangling, error), real / "made.zip") << dangling << " is no link any more";
  for (const fs::path& named : {real / "users.zip", real / "made.zip"}) {
    const auto listed = testsupport::RunTool({"7z", "l", "-slt", named.string()});
    EXPECT_EQ(listed.exitCode, 0) << named;
    EXPECT_NE(listed.output.find("Path = a.txt"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Path = old.txt"), std::string::npos) << listed.output;
  }
  for (const fs::path& folder : {temp_.path(), real}) {
    for (const auto& item : fs::directory_iterator(folder)) {
      EXPECT_NE(item.path().filename().string().rfind(".vbx", 0), 0u) << item.path();
    }
  }
}

// Extracting into a read-only file system gives that reason, whether the folder is there or must
// be made (then it is named).
TEST_F(HeadlessTask, ExtractingOntoAReadOnlyFileSystemSaysSo) {
  const fs::path readOnly = temp_.path() / "ro";
  fs::create_directory(readOnly);
  if (testsupport::RunTool({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o ro tmpfs \"$0\"", readOnly.string()}).exitCode != 0) {
    GTEST_SKIP() << "no mount namespace for a read-only file system here";
  }
  testsupport::WriteFileBytes(temp_.path() / "a.txt", "alpha\n");
  const std::string zip = (temp_.path() / "in.zip").string();
  ASSERT_EQ(testsupport::RunTool({"zip", "-qj", zip, (temp_.path() / "a.txt").string()}).exitCode, 0);
  for (const fs::path& target : {readOnly, readOnly / "new" / "deeper"}) {
    SCOPED_TRACE(target.string());
    const fs::path task = WriteTask({"-c OPEN " + zip, "-c EXTRACT_TO " + target.string(), "-c EXIT"});
    std::vector<std::string> command{"unshare", "-m", "sh", "-c", "mount -t tmpfs -o ro tmpfs \"$0\" && exec \"$@\"",
                                     readOnly.string()};
    for (const std::string& part : Program(task)) command.push_back(part);
    const RunOutcome run = RunWithInput(command, {}, Environment());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("Read-only file system"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("No such file or directory"), std::string::npos) << run.err;
    if (target != readOnly) {
      EXPECT_NE(run.err.find(target.string()), std::string::npos) << run.err;
    }
  }
}

// EMAIL ends the run with 0 only once the mail program took the file; when it did not, the run
// stops with the reason instead of telling the script that the mail went out.
TEST_F(HeadlessTask, EmailEndsTheRunOnlyWhenTheMailProgramTookTheFile) {
  const fs::path bin = temp_.path() / "bin";
  fs::create_directory(bin);
  const fs::path zip = temp_.path() / "mail me.zip";
  testsupport::WriteFileBytes(temp_.path() / "a.txt", "alpha\n");
  ASSERT_EQ(testsupport::RunTool({"zip", "-qj", zip.string(), (temp_.path() / "a.txt").string()}).exitCode, 0);
  const char* path = std::getenv("PATH");
  std::vector<std::string> environment = Environment();
  environment.push_back("PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  for (const int status : {0, 3}) {
    SCOPED_TRACE(status);
    // The desktop's mail program as xdg-email reaches it: it records what it was handed.
    testsupport::WriteFileBytes(bin / "xdg-email", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit " +
                                                      std::to_string(status) + "\n");
    fs::permissions(bin / "xdg-email", fs::perms::owner_all);
    const RunOutcome run = RunWithInput(Program(WriteTask({"-c OPEN " + zip.string(), "-c EMAIL"})), {}, environment);
    EXPECT_EQ(testsupport::ReadFileBytes(bin / "xdg-email.args"), "--attach\n" + zip.string() + "\n");
    if (status == 0) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_NE(run.err.find(zip.string() + "\n\nNo mail program took the file."), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("The task stopped at this step: -c EMAIL"), std::string::npos) << run.err;
    }
  }
}

// Request 8 of the window's control socket, as an outside controller sends it; the answer.
std::string AskReadiness(const fs::path& socket) {
  static constexpr char kClient[] =
      "import socket, struct, sys\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "s.connect(sys.argv[1])\n"
      "s.sendall(struct.pack('<Iq', 8, 0))\n"
      "data = b''\n"
      "while len(data) < 4:\n"
      "    part = s.recv(4 - len(data))\n"
      "    if not part: break\n"
      "    data += part\n"
      "print(struct.unpack('<i', data)[0] if len(data) == 4 else 'closed', end='')\n";
  return testsupport::RunTool({"python3", "-c", kClient, socket.string()}).output;
}

// A socket file nothing listens on, as a killed window leaves it.
void MakeDeadSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(path));
}

TEST_F(HeadlessTask, TheControlSocketGoesWithTheWindowAndDeadOnesAreSweptAway) {
  fs::create_directory(Sockets());
  fs::permissions(Sockets(), fs::perms::owner_all, fs::perm_options::replace);
  const fs::path dead = Sockets() / "frame-999999";
  MakeDeadSocket(dead);
  // A task that keeps the window at work.
  const fs::path task = WriteTask(BusyTaskSteps(temp_.path()));
  const pid_t pid = StartDetached({kProgram, "-pf", task.string()}, Environment());
  ASSERT_GT(pid, 0);
  const fs::path own = Sockets() / ("frame-" + std::to_string(pid));
  bool listening = false;
  for (int i = 0; i < 600 && !listening; ++i) {
    listening = fs::exists(own);
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(listening);
  EXPECT_FALSE(fs::exists(dead)) << "the dead window's socket was removed";
  // A controller asks whether the window is ready (request 8): painted, and started with work
  // to do, so without the tag of a start that had none.
  std::string readiness = "0";
  for (int i = 0; i < 200 && listening && readiness == "0"; ++i) {
    readiness = AskReadiness(own);
    if (readiness == "0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(readiness, "1");
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(fs::exists(own)) << "SIGTERM left the socket";
}

}  // namespace
