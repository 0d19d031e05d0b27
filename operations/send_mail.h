// Sending a file as an e-mail attachment: the desktop's mail composer is started through
// "xdg-email --attach PATH" with an argument vector (never a shell), and waited for. Without a
// mail program the send fails quietly; the callers go on as they would after a send.
#pragma once

#include <functional>
#include <string_view>

#include "platform/spawn.h"

// True when the composer ran and ended with status 0. `wait` waits for it and gives its status
// as platform::WaitForProgram does; the window passes one that keeps handling its events.
bool SendFileByEmail(std::u16string_view path,
                     const std::function<int(pid_t)>& wait = platform::WaitForProgram);
