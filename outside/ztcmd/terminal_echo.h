// Switching the terminal's echo off while a password is typed, and always back on: at the end,
// and when the front end is interrupted or terminated.
#pragma once

namespace terminal_echo {

// Remembers the terminal settings of the standard input (when it is a terminal); an interruption
// that ends us restores them (see interruption.h).
void Init();
// Echo off (false) or back on (true); nothing when the standard input is no terminal.
void Set(bool on);
// Puts the remembered settings back; safe from a signal handler.
void Restore();

}  // namespace terminal_echo
