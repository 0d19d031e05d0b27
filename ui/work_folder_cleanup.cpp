#include "ui/work_folder_cleanup.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <cstdlib>

#include "core/temp_files.h"
#include "platform/end_by_signal.h"

namespace {

// A signal handler may only write: the signal number goes through this pair to the event loop.
std::array<int, 2> g_signalPipe{-1, -1};

constexpr std::array<int, 3> kEndSignals{SIGTERM, SIGHUP, SIGINT};

void OnEndSignal(int signal) {
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &number, 1);
}

void RemoveAtExit() { RemoveTempWorkFolder(); }

// On the UI thread: remove the folder, then end as the signal asked, with its own status.
void RemoveFolderAndEndBySignal(int signal) {
  RemoveTempWorkFolder();
  platform::EndBySignal(signal);
}

}  // namespace

void InstallWorkFolderCleanup() {
  static bool installed = false;
  if (installed || QCoreApplication::instance() == nullptr) return;
  installed = true;
  std::atexit(&RemoveAtExit);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe.data()) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    unsigned char number = 0;
    if (::read(g_signalPipe[1], &number, 1) == 1) RemoveFolderAndEndBySignal(number);
  });
  struct sigaction action {};
  action.sa_handler = &OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kEndSignals) ::sigaction(signal, &action, nullptr);
}
