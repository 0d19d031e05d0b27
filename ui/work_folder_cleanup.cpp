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
// What was installed before us: it runs after the folder is gone (the files a save was writing
// are settled there), as ours runs after whatever is installed later and passes the signal on.
std::array<struct sigaction, kEndSignals.size()> g_previous{};

void OnEndSignal(int signal) {
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &number, 1);
}

void RemoveAtExit() { RemoveTempWorkFolder(); }

// On the UI thread: remove the folder, hand the signal to the handler that was there before,
// then end as the signal asked, with its own status.
void RemoveFolderAndEndBySignal(int signal) {
  RemoveTempWorkFolder();
  for (size_t i = 0; i < kEndSignals.size(); ++i) {
    if (kEndSignals[i] != signal) continue;
    const auto previous = g_previous[i].sa_handler;
    if ((g_previous[i].sa_flags & SA_SIGINFO) == 0 && previous != SIG_DFL && previous != SIG_IGN && previous != nullptr) {
      previous(signal);
    } else if ((g_previous[i].sa_flags & SA_SIGINFO) != 0 && g_previous[i].sa_sigaction != nullptr) {
      g_previous[i].sa_sigaction(signal, nullptr, nullptr);
    }
  }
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
  for (size_t i = 0; i < kEndSignals.size(); ++i) {
    // A signal the program was started ignoring stays ignored.
    struct sigaction current {};
    if (::sigaction(kEndSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    ::sigaction(kEndSignals[i], &action, &g_previous[i]);
  }
}
