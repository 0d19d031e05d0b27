#include "operations/dialogs/dialog_thread_check.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/prompts.h"

namespace {

std::mutex g_reportLock;

DialogThreadReport& Report() {
  static DialogThreadReport report;
  return report;
}

}  // namespace

bool CheckDialogThread(std::string_view what) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) return true;
  std::fprintf(stderr, "velmorabinder: %.*s asked for off the window's thread\n", static_cast<int>(what.size()),
               what.data());
  DialogThreadReport report;
  {
    std::lock_guard guard(g_reportLock);
    report = Report();
  }
  if (report) report(what);
  return false;
}

bool AskOnDialogThread(std::string_view what, const std::function<void()>& ask) {
  if (CheckDialogThread(what)) {
    ask();
    return true;
  }
  return CallOnUiThreadAndWait(ask);
}

void SetDialogThreadReport(DialogThreadReport report) {
  std::lock_guard guard(g_reportLock);
  Report() = std::move(report);
}
