#include "platform/end_by_signal.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

void EndBySignal(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  ::raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // A signal whose default is not to end the process (none of those we are given) ends it here.
  ::_exit(128 + signal);
}

}  // namespace platform
