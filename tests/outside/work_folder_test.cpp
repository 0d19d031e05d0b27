// The windows' work folders under real processes, in a temporary folder of the test's own: a
// window killed as a crash ends it leaves its folder behind, and the next window to start
// removes it; a window still running keeps its folder, and so do a folder an older build left
// (it has no lock file) and the target of a link planted under a work folder's name.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

const std::string kPrefix = "$Velmorabinder$";

class WorkFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder first";
    for (const char* name : {"run", "config", "tmp"}) fs::create_directory(temp_.path() / name);
    fs::permissions(temp_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    // A task that keeps the window at work, in lines as the file-manager menu writes them
    // (UTF-16LE).
    std::string bytes;
    for (const std::string& line : BusyTaskSteps(temp_.path())) {
      for (const char c : line + "\r\n") bytes += {c, '\0'};
    }
    testsupport::WriteFileBytes(Task(), bytes);
    fs::permissions(Task(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }

  void TearDown() override {
    for (const pid_t pid : windows_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  fs::path Task() const { return temp_.path() / "task"; }
  fs::path Tmp() const { return temp_.path() / "tmp"; }

  // The work folders in the temporary folder (only what the window makes: a name of the prefix
  // and six characters).
  std::set<fs::path> Folders() const {
    std::set<fs::path> folders;
    for (const auto& item : fs::directory_iterator(Tmp())) {
      const std::string name = item.path().filename().string();
      if (name.rfind(kPrefix, 0) == 0 && name.size() == kPrefix.size() + 6 && item.is_directory()) folders.insert(item.path());
    }
    return folders;
  }

  // Starts a window; its work folder once it is up.
  fs::path StartWindow(pid_t* started) {
    const std::set<fs::path> before = Folders();
    const pid_t pid = StartDetached({kProgram, "-pf", Task().string()},
                                    {"XDG_RUNTIME_DIR=" + (temp_.path() / "run").string(),
                                     "VELMORABINDER_CONFIG_DIR=" + (temp_.path() / "config").string(), "TMPDIR=" + Tmp().string(),
                                     "QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY="});
    windows_.push_back(pid);
    *started = pid;
    const fs::path socket = temp_.path() / "run" / "velmorabinder" / ("frame-" + std::to_string(pid));
    for (int i = 0; i < 1200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(socket)) << "the window did not come up";
    for (const fs::path& folder : Folders()) {
      if (before.count(folder) == 0) return folder;
    }
    ADD_FAILURE() << "the window made no work folder";
    return {};
  }

  static void End(pid_t pid, int signal) {
    ::kill(pid, signal);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  }

  testsupport::TempDir temp_;
  std::vector<pid_t> windows_;
};

TEST_F(WorkFolders, AStartingWindowRemovesWhatCrashedWindowsLeftAndNothingElse) {
  pid_t live = 0;
  const fs::path liveFolder = StartWindow(&live);
  pid_t crashed = 0;
  const fs::path crashedFolder = StartWindow(&crashed);
  ASSERT_FALSE(liveFolder.empty());
  ASSERT_FALSE(crashedFolder.empty());
  testsupport::WriteFileBytes(crashedFolder / "left.txt", "left behind\n");
  fs::create_directory(crashedFolder / "items-abc123");
  End(crashed, SIGKILL);
  ASSERT_TRUE(fs::exists(crashedFolder / "left.txt"));

  // What only looks like a dead run's: an older build's folder without a lock file, and a link
  // with an unheld lock file beside it pointing at a folder of the user's.
  const fs::path older = Tmp() / (kPrefix + "Old123");
  fs::create_directory(older);
  testsupport::WriteFileBytes(older / "kept.txt", "kept\n");
  const fs::path precious = temp_.path() / "precious";
  fs::create_directory(precious);
  testsupport::WriteFileBytes(precious / "mine.txt", "mine\n");
  const fs::path link = Tmp() / (kPrefix + "Link12");
  fs::create_directory_symlink(precious, link);
  testsupport::WriteFileBytes(Tmp() / (kPrefix + "Link12.lock"), "");

  pid_t next = 0;
  const fs::path nextFolder = StartWindow(&next);
  EXPECT_FALSE(fs::exists(crashedFolder)) << "the crashed window's folder is still there";
  EXPECT_FALSE(fs::exists(crashedFolder.string() + ".lock"));
  EXPECT_TRUE(fs::is_directory(liveFolder)) << "the running window's folder was removed";
  EXPECT_TRUE(fs::exists(liveFolder.string() + ".lock"));
  EXPECT_TRUE(fs::exists(older / "kept.txt"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testsupport::ReadFileBytes(precious / "mine.txt"), "mine\n");

  // Windows that end as asked take their folders with them.
  End(live, SIGTERM);
  End(next, SIGTERM);
  windows_.clear();
  EXPECT_FALSE(fs::exists(liveFolder));
  EXPECT_FALSE(fs::exists(nextFolder));
  EXPECT_FALSE(fs::exists(liveFolder.string() + ".lock"));
}

}  // namespace
