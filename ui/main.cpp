// The main program. Start-up runs first and ends the process in a console run; what returns is a
// windowed start: only then is the window module opened, which makes the QApplication and shows
// the main window. Nothing here links Qt.
#include <csignal>
#include <cstdio>

#include "operations/command_line.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
  // A file grown past the user's size limit is a write error the job reports and cleans up
  // after, not a reason to kill the program mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  RunStartup(argc, argv);
  // "create-lang-file" asks only for the frame to be made and the process ended; no window is
  // ever shown for it.
  if (g_remainAfterCommand.load() != 0) return 0;

  // Without a display Qt would abort; say so and fail instead. The display-less test platforms
  // count as none, unless chosen to run a task file: a window there is one nobody can see or close.
  if (!CanRunWindow(argc, argv)) {
    std::fputs("velmorabinder: no display to show the main window on\n", stderr);
    return 2;
  }
  return RunWindowModule(argc, argv);
}
