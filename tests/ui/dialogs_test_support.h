// Shared set-up of the dialog tests: one offscreen QApplication for the test program, a
// private settings folder, and the dialog services installed.
#pragma once

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "operations/dialogs/dialog_services.h"
#include "support/fixture_tree.h"

namespace dialogtest {

inline QApplication* EnsureApplication() {
  // Settings written by the dialogs (the path history) must not reach the user's own.
  const char* configured = std::getenv("VELMORABINDER_CONFIG_DIR");
  if (configured == nullptr || configured[0] == '\0') {
    static testsupport::TempDir config;
    setenv("VELMORABINDER_CONFIG_DIR", config.str().c_str(), 1);
  }
  if (qApp != nullptr) return qobject_cast<QApplication*>(qApp);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Where the screenshots go: the build folder.
inline std::filesystem::path BuildFolder() { return std::filesystem::path(VB_BIN_DIR).parent_path(); }

// Saves a picture of the widget to the build folder under `name`; false when it could not.
inline bool Screenshot(QWidget* widget, const char* name) {
  const std::filesystem::path file = BuildFolder() / name;
  return widget->grab().save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace dialogtest
