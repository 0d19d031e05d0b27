// The main program. Start-up runs first and ends the process in a console run; what returns is a
// windowed start.
#include <cstdio>

#include "ui/startup.h"

int main(int argc, char** argv) {
  RunStartup(argc, argv);
  std::fputs("velmorabinder: the main window is not part of this build\n", stderr);
  return 2;
}
