#include "interruption.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/end_by_signal.h"
#include "terminal_echo.h"

namespace interruption {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile pid_t g_program = 0;
volatile sig_atomic_t g_received = 0;

[[noreturn]] void EndBy(int signal) {
  terminal_echo::Restore();
  platform::EndBySignal(signal);
}

void OnSignal(int signal) {
  if (g_received != 0) EndBy(signal);
  g_received = signal;
  ::kill(g_program, signal);
}

}  // namespace

void PassOnTo(pid_t program) {
  g_program = program;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) {
    // A signal we were started ignoring (a background job, nohup) is ignored by the program too:
    // passing it on would wait for an end that never comes.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

int ExitCodeFor(int status) {
  const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (g_received != 0 && !finished) EndBy(g_received);
  if (WIFEXITED(status)) return WEXITSTATUS(status);  // -1 arrives as 255
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

}  // namespace interruption
