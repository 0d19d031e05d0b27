// The main program started by a script with a task file and a Qt platform that has no display:
// the steps run and the program ends by the task's EXIT; the window's control socket is gone
// after a SIGTERM, and a starting window removes the socket a killed one left behind.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_CONFIG_DIR=" + config_.string(),
            "QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY="};
  }

  // A task file as the file-manager menu writes one: UTF-16LE lines ending in CR LF, mode 0600.
  fs::path WriteTask(const std::vector<std::string>& lines) const {
    std::string bytes;
    for (const std::string& line : lines) {
      for (const char c : line + "\r\n") {
        bytes += c;
        bytes += '\0';
      }
    }
    const fs::path task = temp_.path() / "task";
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
  // A task that leaves the window open.
  const fs::path task = WriteTask({"-c NEW_SCD stays.zip"});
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
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(fs::exists(own)) << "SIGTERM left the socket";
}

}  // namespace
