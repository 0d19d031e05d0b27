// Sending a file as an e-mail attachment: the desktop's mail composer is started through
// "xdg-email --attach PATH" with an argument vector (never a shell), and waited for. Without a
// mail program the send fails quietly; the callers go on as they would after a send.
#pragma once

#include <string_view>

// True when the composer ran and ended with status 0.
bool SendFileByEmail(std::u16string_view path);
