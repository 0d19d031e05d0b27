// Ending the process the way a signal's default action ends it, so that a parent or a shell sees
// "killed by SIGINT" rather than an exit code, after a handler of ours has done its part.
#pragma once

namespace platform {

// Puts back the default action of `signal` and lets it end the process. Safe in a signal
// handler, including the handler of `signal` itself (which has it blocked meanwhile).
[[noreturn]] void EndBySignal(int signal);

}  // namespace platform
