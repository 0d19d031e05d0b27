// Set-up shared by the view tests: one offscreen QApplication (whichever test file asks first
// makes it), UTC as the time zone, the built-in readers, and the views built without a frame.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "containers/builtin_modules.h"
#include "support/fixture_tree.h"

namespace viewtest {

inline QApplication* EnsureApplication() {
  if (qApp != nullptr) return qobject_cast<QApplication*>(qApp);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static testsupport::TempDir config;
  setenv("VELMORABINDER_CONFIG_DIR", config.str().c_str(), 1);
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

inline void EnsureEnvironment() {
  static const bool ready = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    RegisterBuiltinModules();
    return true;
  }();
  (void)ready;
  EnsureApplication();
}

inline std::filesystem::path BuildFolder() { return std::filesystem::path(VB_BIN_DIR).parent_path(); }

}  // namespace viewtest
