// Fails the running test whenever a dialog or message box is built off the window's thread:
// the program's own check (operations/dialogs/dialog_thread_check.h) says so as a Qt warning, and
// Qt's own warnings of widgets given a parent or timers of another thread are caught as well, for
// dialogs built outside the program's services. Included by one source file of each test area
// that runs the window; the object below installs both hooks before the first test.
#pragma once

#include <QtGlobal>
#include <QString>
#include <gtest/gtest.h>

#include <cstdio>

namespace dialogthreadwatch {

inline QtMessageHandler& PreviousHandler() {
  static QtMessageHandler previous = nullptr;
  return previous;
}

inline bool IsOffThreadWarning(const QString& text) {
  return text.contains(QStringLiteral("different thread")) || text.contains(QStringLiteral("another thread")) ||
         text.contains(QStringLiteral("Widgets must be created in the GUI thread")) ||
         text.contains(QStringLiteral("off the window's thread"));
}

inline void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (IsOffThreadWarning(text)) ADD_FAILURE() << "Qt: " << text.toStdString();
  if (PreviousHandler() != nullptr) {
    PreviousHandler()(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  }
}

struct Installer {
  Installer() {
    PreviousHandler() = qInstallMessageHandler(Handler);
  }
};

inline const Installer g_installer;

}  // namespace dialogthreadwatch
