// The per-user runtime folder that holds the sockets and lock files through which the program's
// own processes talk: $XDG_RUNTIME_DIR/velmorabinder, else /tmp/velmorabinder-<uid>. Other
// users must not be able to plant or read anything in it, so it is refused unless it is a real
// folder (not a symbolic link) owned by this user with no permission for group or others.
#pragma once

#include <string>

namespace platform {

// The runtime folder, created (mode 0700) when missing; empty, with the last system error set,
// when it cannot be made or is not safe.
std::string RuntimeDir();

// Creates `path` (its parent must exist) with mode 0700 when missing, then checks it as above.
bool EnsurePrivateDir(const std::string& path);

}  // namespace platform
