// Starting other programs: always an argument vector handed to posix_spawn, never a command
// line for a shell, so that a name holding blanks, quotes or "$(...)" stays one argument.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <sys/types.h>

namespace platform {

struct SpawnOptions {
  // Look argv[0] up in PATH when it holds no "/".
  bool searchPath = true;
  // Start the program in a session of its own, so that a terminal's Ctrl+C or hang-up aimed at
  // us does not reach a viewer the user opened.
  bool newSession = false;
};

// Starts argv[0] with `argv`; the program's pid, or -1 with the last system error set.
pid_t SpawnProgram(std::span<const std::string> argv, const SpawnOptions& options = {});

// Waits until the program ends: its exit status (0..255), 128 + the signal that ended it, or -1
// with the last system error set.
int WaitForProgram(pid_t pid);

// Waits for the program on a detached thread, so it never lingers as a zombie; `onExit` (when
// set) then runs on that thread with the WaitForProgram result.
void WaitForProgramInThread(pid_t pid, std::function<void(int)> onExit = {});

}  // namespace platform
