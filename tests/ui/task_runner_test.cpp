// Task files run through the real main frame offscreen: files written with iconv as a script
// writes them, the archive they make checked with unzip, the extraction with diff -r.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "devices/dialogs/burn_dialog.h"
#include "operations/task_file.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"
#include "support/tools.h"
#include "ui/dialogs_test_support.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/commands/command_ids.h"
#include "ui/main_frame.h"
#include "ui/startup.h"
#include "ui/task_runner.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;

class TaskRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    SetMessageBoxResponder([this](std::u16string_view text, unsigned style, std::u16string_view) {
      boxes.emplace_back(text);
      return (style & MB_TYPEMASK) == MB_OK ? IDOK : IDNO;
    });
    frame = std::make_unique<CMainFrame>();
    fs::create_directories(dir.path() / "src" / "one" / "deep");
    fs::create_directories(dir.path() / "src" / "two");
    testsupport::WriteFileBytes(dir.path() / "src" / "one" / "a.txt", testsupport::MakeFileContents("a", 3000));
    testsupport::WriteFileBytes(dir.path() / "src" / "one" / "deep" / "b.bin", testsupport::MakeFileContents("b", 70000));
    testsupport::WriteFileBytes(dir.path() / "src" / "two" / "c.dat", testsupport::MakeFileContents("c", 5));
  }

  void TearDown() override {
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
    g_taskList.clear();
    SetMessageBoxResponder({});
  }

  // Writes the lines through iconv (UTF-16LE, CR LF) and loads them.
  void LoadTask(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    const fs::path plain = dir.path() / "task.txt";
    const fs::path task = dir.path() / "task.utf16";
    testsupport::WriteFileBytes(plain, text);
    const auto made = RunTool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE", "-o", task.string(), plain.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    ::chmod(task.c_str(), 0600);
    ASSERT_EQ(LoadTaskFile(platform::Utf8ToUtf16(task.string())), TaskFileRefusal::kNone);
  }

  std::string Path(const std::string& relative) const { return (dir.path() / relative).string(); }

  // Settings of its own: what another test's window remembers (save options) must not change
  // what this one writes.
  testsupport::PrivateConfigDir config;
  TempDir dir;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::u16string> boxes;
};

// Started as the file-manager menu starts the window, with a task file others may write: no
// step runs, and once the window shows the user is told which file was refused and why.
TEST_F(TaskRunnerTest, ARefusedTaskFileIsExplainedWhenTheWindowShows) {
  LoadTask({"-c NEW_SCD refused.zip", "-c SAVE_TO " + Path("refused.zip")});
  const fs::path task = dir.path() / "task.utf16";
  ::chmod(task.c_str(), 0666);
  std::string program = "velmorabinder", pf = "-pf", file = task.string();
  char* argv[] = {program.data(), pf.data(), file.data(), nullptr};
  PrepareWindowedStart(3, argv);
  EXPECT_TRUE(g_taskList.empty());
  frame->show();
  EXPECT_TRUE(QTest::qWaitFor([this] { return !boxes.empty(); }, 10000));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"The task file \"" + platform::Utf8ToUtf16(file) +
                          u"\" was not run: other users may change it (it is writable by group or others).");
  EXPECT_FALSE(fs::exists(Path("refused.zip")));
}

// A window a user sees stays with the resulting document when its list ends without EXIT (only
// a run nobody watches ends with its list).
TEST_F(TaskRunnerTest, AWindowedListWithoutExitLeavesTheWindowOpen) {
  LoadTask({"-c NEW_SCD kept.zip", "-c ADD " + Path("src/two"), "-c SAVE_TO " + Path("kept.zip")});
  g_taskList.clear();
  std::string program = "velmorabinder", pf = "-pf", file = (dir.path() / "task.utf16").string();
  char* argv[] = {program.data(), pf.data(), file.data(), nullptr};
  PrepareWindowedStart(3, argv);
  ASSERT_EQ(g_taskList.size(), 3u);
  frame->show();
  // The loop ends by itself a moment after the list ran; an exit of the program would end it
  // with that exit's code first.
  constexpr int kStillOpen = 7;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!g_taskList.empty() || !fs::exists(Path("kept.zip"))) return;
    poll.stop();
    QTimer::singleShot(500, &loop, [&] { loop.exit(kStillOpen); });
  });
  poll.start(20);
  QTimer::singleShot(20000, &loop, [&] { loop.exit(-2); });
  EXPECT_EQ(loop.exec(), kStillOpen);
  EXPECT_TRUE(frame->isVisible());
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(RunTool({"unzip", "-Z1", Path("kept.zip")}).output, "two/\ntwo/c.dat\n");
}

// EMAIL hides the window while the mail program has the file; when none takes it, the window
// comes back with the file open and says so, and the run stops there.
TEST_F(TaskRunnerTest, EmailThatNoMailProgramTookBringsTheWindowBack) {
  const fs::path bin = dir.path() / "bin";
  fs::create_directory(bin);
  testsupport::WriteFileBytes(bin / "xdg-email", "#!/bin/sh\nexit 3\n");
  fs::permissions(bin / "xdg-email", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  testsupport::ScopedEnv env("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  // Shown first, and its start-up work (none) done, so that only this run takes the list.
  frame->show();
  QTRY_VERIFY_WITH_TIMEOUT(frame->StartupDone(), 20000);
  LoadTask({"-c NEW_SCD m.zip", "-c ADD " + Path("src/two"), "-c SAVE_TO " + Path("m.zip"), "-c EMAIL",
            "-c SAVE_TO " + Path("after.zip")});
  EXPECT_EQ(RunTaskList(*frame), TaskRunOutcome::kStopped);
  EXPECT_TRUE(frame->isVisible());
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(g_currentDocument->imagePath, platform::Utf8ToUtf16(Path("m.zip")));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), platform::Utf8ToUtf16(Path("m.zip")) + u"\r\n\r\nNo mail program took the file.");
  EXPECT_FALSE(fs::exists(Path("after.zip")));
}

TEST_F(TaskRunnerTest, NewZipWithTwoAddsSavedAndExtractedAgain) {
  LoadTask({"-c NEW_SCD x.zip", "-c ADD " + Path("src/one"), "-c ADD " + Path("src/two"), "-c SAVE_TO " + Path("x.zip"),
            "-c OPEN " + Path("x.zip"), "-c EXTRACT_TO " + Path("out")});
  RunTaskList(*frame);
  EXPECT_TRUE(g_taskList.empty());
  const auto tested = RunTool({"unzip", "-t", Path("x.zip")});
  EXPECT_EQ(tested.exitCode, 0) << tested.output << tested.errors;
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(g_currentDocument->imagePath, platform::Utf8ToUtf16(Path("x.zip")));
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
  const auto compared = RunTool({"diff", "-r", Path("src"), Path("out")});
  EXPECT_EQ(compared.exitCode, 0) << compared.output;
}

// A task that saves and leaves the window open: after SAVE_TO and after UPDATE of the file it
// opened, the title has no mark and Save is grey, as after a Save in the window.
TEST_F(TaskRunnerTest, ASavingStepLeavesNothingToSave) {
  const std::vector<std::vector<std::string>> runs = {
      {"-c NEW_SCD s.zip", "-c ADD " + Path("src/one"), "-c SAVE_TO " + Path("s.zip")},
      {"-c OPEN " + Path("s.zip"), "-c ADD " + Path("src/two"), "-c UPDATE " + Path("s.zip")},
  };
  frame->show();
  for (const auto& lines : runs) {
    SCOPED_TRACE(lines.back());
    LoadTask(lines);
    RunTaskList(*frame);
    EXPECT_TRUE(g_taskList.empty());
    std::string said;
    for (const std::u16string& box : boxes) said += platform::Utf16ToUtf8(box) + "\n";
    EXPECT_EQ(RunTool({"unzip", "-tq", Path("s.zip")}).exitCode, 0) << said;
    ASSERT_NE(g_currentDocument, nullptr);
    EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*'))) << frame->windowTitle().toStdString();
    QApplication::processEvents();
    CSkinToolButton* save = frame->MainToolBar()->Button(ID_FILE_SAVE);
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
  }
  const auto listed = RunTool({"unzip", "-l", Path("s.zip")});
  EXPECT_NE(listed.output.find("c.dat"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("a.txt"), std::string::npos) << listed.output;
}

TEST_F(TaskRunnerTest, AnUnknownOrFailingStepStopsTheRunAndDropsTheRest) {
  struct Case {
    std::vector<std::string> lines;
    bool savedAfter;  // whether the SAVE_TO at the end ran
  };
  const std::vector<Case> cases{
      {{"-c NEW_SCD y.zip", "-c ADD " + Path("src/two"), "-c SAVE_TOO " + Path("y.zip"), "-c SAVE_TO " + Path("y.zip")}, false},
      {{"-c NEW_SCD y.zip", "-c OPEN " + Path("missing.iso"), "-c SAVE_TO " + Path("y.zip")}, false},
      {{"-c NEW_SCD y.zip", "-c EXEC", "-c SAVE_TO " + Path("y.zip")}, false},
      {{"-c NEW_SCD y.zip", "-c ADD " + Path("src/two"), "-c BURN_IMAGE_FILE", "-c SAVE_TO " + Path("y.zip")}, true},
  };
  for (const Case& c : cases) {
    fs::remove(Path("y.zip"));
    LoadTask(c.lines);
    RunTaskList(*frame);
    EXPECT_TRUE(g_taskList.empty());
    EXPECT_EQ(fs::exists(Path("y.zip")), c.savedAfter) << c.lines[1] << " " << c.lines[2];
  }
  // The misspelt word is named, as no routine of a step says anything about it.
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), u"\"SAVE_TOO\" is not a command word of task files."), boxes.end());
}

// The burn step opens the image burn dialog on its file, and the run goes on after it.
TEST_F(TaskRunnerTest, BurnImageFileOpensTheBurnDialogOnItsImage) {
  const std::string iso = Path("burn.iso");
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-o", iso, Path("src")}).exitCode, 0);
  bool opened = false;
  SetDialogResponder([&](QDialog* dialog) {
    auto* burn = qobject_cast<CBurnDialog*>(dialog);
    if (burn == nullptr) return;
    opened = burn->BurnSource() != nullptr && burn->TemplateId() == IDD_BURN_IMAGE;
    dialog->reject();
  });
  fs::remove(Path("y.zip"));
  LoadTask({"-c NEW_SCD y.zip", "-c ADD " + Path("src/two"), "-c BURN_IMAGE_FILE " + iso, "-c SAVE_TO " + Path("y.zip")});
  RunTaskList(*frame);
  SetDialogResponder({});
  EXPECT_TRUE(opened);
  EXPECT_TRUE(g_taskList.empty());
  EXPECT_TRUE(fs::exists(Path("y.zip")));
}

TEST_F(TaskRunnerTest, ExecAsksFirstAndStartsNothingOnNo) {
  const std::string marker = Path("started");
  LoadTask({"-c EXEC " + marker, "-c NEW_SCD z.7z"});
  RunTaskList(*frame);
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.back().find(platform::Utf8ToUtf16(marker)), std::u16string::npos);
  // "No": the run stopped there, so the new 7z document was never made.
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_NE(g_currentDocument->archiveSubKind, 2);
}

}  // namespace
