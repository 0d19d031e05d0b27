/*
 * Keeps dialogs on the application's thread: a request made there runs at once, any other is
 * reported and then carried over.
 */
#include "operations/dialogs/dialog_thread_check.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include "core/prompts.h"

bool CheckDialogThread(std::string_view what) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) return true;
  // A string_view need not end in a null character, so its length is passed as the precision.
  qWarning("velmorabinder: %.*s asked for off the window's thread", static_cast<int>(what.size()), what.data());
  return false;
}

bool AskOnDialogThread(std::string_view what, const std::function<void()>& ask) {
  if (CheckDialogThread(what)) {
    ask();
    return true;
  }
  return CallOnUiThreadAndWait(ask);
}
