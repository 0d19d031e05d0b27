/*
 * Turns echo off by clearing that one flag in a copy of the settings Init saved, and turns it on
 * by writing the saved settings back; until Init has saved some, Set and Restore change nothing.
 */
#include "terminal_echo.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace terminal_echo {

namespace {

termios g_saved{};
volatile sig_atomic_t g_haveSaved = 0;
volatile sig_atomic_t g_changed = 0;

}  // namespace

void Init() {
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &g_saved) == 0) g_haveSaved = 1;
}

void Set(bool on) {
  if (!g_haveSaved) return;
  if (on) {
    Restore();
    return;
  }
  termios quiet = g_saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) g_changed = 1;
}

void Restore() {
  if (g_haveSaved && g_changed) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);  // async-signal-safe
    g_changed = 0;
  }
}

}  // namespace terminal_echo
