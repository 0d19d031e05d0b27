// How the console front end holds back the program it starts until its sockets listen: it
// starts the program at once, with the read end of a pipe inherited and named by this
// environment variable (a descriptor number), and writes one byte to the pipe when the lock file
// and the sockets are in place. A pipe that closes without that byte means the front end gave up.
// A program started any other way has no such variable and connects at once.
#pragma once

namespace console_release {

inline constexpr const char* kVariable = "VELMORABINDER_CONSOLE_RELEASE";

}  // namespace console_release
