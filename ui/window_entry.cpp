// The window module's entry: the windowed start, run by the main program after its own start-up
// found no console run. This module holds its own copy of the engines, so it prepares them again
// before the QApplication is made.
#include <QApplication>
#include <memory>

#include "operations/dialogs/unattended_run.h"
#include "ui/main_frame.h"
#include "ui/startup.h"

extern "C" __attribute__((visibility("default"))) int VelmorabinderRunWindow(int argc, char** argv) {
  PrepareProgram(argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmorabinder"));
  // On a platform that shows nothing (a script's task run) no question can be answered.
  SetNobodyToAnswer(IsPlatformWithoutDisplay(QGuiApplication::platformName().toStdString()));
  PrepareWindowedStart(argc, argv);
  auto frame = std::make_unique<CMainFrame>();
  if (!g_startupFile.empty()) frame->SetStartupFile(g_startupFile);
  ShowMainFrame(*frame);
  const int result = QApplication::exec();
  frame.reset();
  return result;
}
