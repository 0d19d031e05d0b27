// Ctrl-C, SIGTERM or SIGHUP reaching the front end while the program runs. We do not end at once:
// the program may be renaming its finished output, and a shell prompt back before it has
// decided would let the output appear, or vanish, behind the user's back. The signal is passed
// on to the program and we end as the program ends: with 0 when it had finished its work before
// the signal could stop it, else by the same signal (so that a shell or script sees the
// interruption). A second signal ends us at once; the program then learns of our death itself.
#pragma once

#include <sys/types.h>

namespace interruption {

// From now on SIGINT, SIGTERM and SIGHUP are passed on to `program`.
void PassOnTo(pid_t program);
// The exit code for the program's wait status `status`; when we were interrupted and the
// program did not finish its work, does not return: we end by the signal we received.
int ExitCodeFor(int status);

}  // namespace interruption
