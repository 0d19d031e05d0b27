// What the kill-point tables share: the processes they start, the endings they send, the
// user at the real program's keyboard and what they check in the user's folder afterwards.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/tools.h"

namespace killpoint {

namespace fs = std::filesystem;
using testsupport::RunTool;

std::string SignalName(int signal);

// What ends the row's process: one signal, or a second one while the first is being handled
// (a logout's SIGTERM, then an impatient Ctrl-C or the out-of-memory killer). A process stopped
// first (Ctrl-Z, a debugger) is alive all the while it is stopped; it then gets its signal, and a
// caught one is delivered on SIGCONT, as a shell that exits hangs up its stopped jobs and
// continues them.
struct Ending {
  int first;
  int second = 0;
  bool stoppedFirst = false;
  // A signal the program catches settles everything at once; SIGKILL, and SIGQUIT (which ends
  // with a core dump, handled by nobody), leave it to the next start or write there; so does a
  // SIGKILL that cuts the handling of the first signal short.
  bool Caught() const { return first != SIGKILL && first != SIGQUIT && second != SIGKILL; }
  std::string Label() const {
    return (stoppedFirst ? "STOP+" : "") + SignalName(first) + (second != 0 ? "+" + SignalName(second) : std::string());
  }
};

const Ending kEndings[] = {{SIGTERM}, {SIGINT}, {SIGHUP}, {SIGKILL}};

// A task file as the file-manager menu writes one: UTF-16LE lines ending in CR LF, only the
// user may write it.
void WriteTaskFile(const fs::path& path, const std::vector<std::string>& lines);
std::map<std::string, std::string> FilesIn(const fs::path& folder);
// The environment of a row whose files are in `base`: settings in base/config, or, when base
// holds a folder "home", a user who has none yet (only ever used ztcmd): HOME is that folder and
// neither VELMORABINDER_CONFIG_DIR nor XDG_CONFIG_HOME is set.
std::vector<std::string> Environment(const fs::path& base);
// Starts a program with `env`, its standard input from the pipe returned in `input` (-1: none)
// and its standard output and error into `log`, in the folder `workFolder` when one is given,
// in a process group of its own when `ownGroup` (its pid is the group's).
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
            int* input, const fs::path& workFolder = {}, bool ownGroup = false);
// Waits until `done` holds, at most `seconds`.
bool WaitFor(const std::function<bool()>& done, int seconds);
// The hidden-output names in `folder`.
std::set<std::string> Hidden(const fs::path& folder);
// A new start of the window (a task of EXIT), then ztcmd extracting `archive` into base/out.
void StartAnewAndWrite(const fs::path& base, const std::string& archive);
std::string Listing(const fs::path& folder);

// A user at the real program's windows on an X server, pressing keys through xdotool. Titles
// are extended regular expressions matched on the whole title.
class KeyboardUser {
 public:
  explicit KeyboardUser(std::string display) : display_(std::move(display)) {}

  // The visible window titled `title` once it shows: its id, or empty after a minute.
  std::string Await(const std::string& title) const {
    std::string id;
    // A window that goes while xdotool looks at it fails the search: it is simply asked again.
    WaitFor(
        [&] {
          const auto found = X({"search", "--onlyvisible", "--name", "^" + title + "$"});
          if (found.exitCode == 0 && !found.output.empty()) id = found.output.substr(0, found.output.find('\n'));
          return !id.empty();
        },
        60);
    return id;
  }

  // Gives the window titled `title` the keyboard and presses `keys` (xdotool's key names).
  bool Press(const std::string& title, const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"key", "--delay", "80"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Focus(title) && X(args).exitCode == 0;
  }
  bool Type(const std::string& title, const std::string& text) const {
    return Focus(title) && X({"type", "--delay", "20", text}).exitCode == 0;
  }

  // Opens a menu of the window titled `title` with `opener` and picks an item with `keys`, until
  // the window titled `opens` shows: keys that came before the menu was up are pressed again.
  bool Choose(const std::string& title, const std::string& opener, const std::vector<std::string>& keys,
              const std::string& opens) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!Press(title, {opener})) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      (void)X([&] {
        std::vector<std::string> args = {"key", "--delay", "80"};
        args.insert(args.end(), keys.begin(), keys.end());
        return args;
      }());
      if (WaitFor([&] { return X({"search", "--onlyvisible", "--name", "^" + opens + "$"}).exitCode == 0; }, 5)) {
        return true;
      }
      (void)X({"key", "Escape", "Escape"});
    }
    return false;
  }

 private:
  bool Focus(const std::string& title) const {
    const std::string id = Await(title);
    return !id.empty() && X({"windowfocus", "--sync", id}).exitCode == 0;
  }
  testsupport::ToolResult X(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return RunTool(args, {"DISPLAY=" + display_});
  }

  std::string display_;
};

}  // namespace killpoint
