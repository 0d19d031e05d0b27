// The main program. Start-up runs first and ends the process in a console run; what returns is a
// windowed start.
#include <cstdio>

#include "operations/command_line.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
  RunStartup(argc, argv);
  // "create-lang-file" asks only for the frame to be made and the process ended; no window is
  // ever shown for it.
  if (g_remainAfterCommand.load() != 0) return 0;
  std::fputs("velmorabinder: the main window is not part of this build\n", stderr);
  return 2;
}
