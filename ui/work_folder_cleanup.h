// The work folder of a windowed run goes with the process however it ends: a normal close
// removes it in the frame's destructor; this removes it too when the process is asked to end by
// SIGTERM, SIGHUP or SIGINT, and when the display connection is lost (Qt then calls exit()).
#pragma once

// Installs the handlers once; later calls do nothing. Needs the QApplication.
void InstallWorkFolderCleanup();
