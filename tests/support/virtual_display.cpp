#include "support/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace testsupport {

std::string VirtualDisplay::Start() {
  if (pid_ > 0) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe for Xvfb";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The number comes on a descriptor of its own, which the server closes once it has written:
  // were it standard output, the next client's connection would take that number, and the
  // programs the server starts (its keymap compiler) would inherit that connection as theirs.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // VB_X11_TEST_DISPLAY (":93") pins the display, for machines where several test runs share
  // one X server range; without it the server picks a free one.
  const char* pinned = std::getenv("VB_X11_TEST_DISPLAY");
  std::vector<const char*> argv = {"Xvfb"};
  if (pinned != nullptr && *pinned != '\0') argv.push_back(pinned);
  // Without -noreset the server starts itself over each time its last client leaves, which every
  // short-lived xdotool does: a program that connects while it starts over is refused ("could
  // not connect to display").
  for (const char* arg : {"-displayfd", "3", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}) {
    argv.push_back(arg);
  }
  argv.push_back(nullptr);
  const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return "no X server to test on: Xvfb is not installed (scripts/install-deps.sh installs it)";
  }
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && ::poll(&wait, 1, 20000) > 0) {
    char buffer[32];
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    Stop();
    return "no X server to test on: Xvfb did not start";
  }
  name_ = ":" + number.substr(0, number.find('\n'));
  return {};
}

void VirtualDisplay::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  name_.clear();
}

}  // namespace testsupport
