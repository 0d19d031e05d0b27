// The console forms of messages, questions and progress in a console run. The core's
// ConsolePrintf / ConsolePrintString / ConsoleTick / ConsoleProgress* (core/services.h) write
// through the registered console transport; the routines here add what the console mode itself
// needs: 8-bit text, the progress dots, questions with a fixed set of answers, the password
// echo markers, the liveness test and the banner and help texts.
#pragma once

#include <string>
#include <string_view>

#include "core/services.h"  // ConsoleAsk and the end of the input

// Like ConsolePrintf for text in the ANSI code page (Windows-1252): converted to UTF-8 for the
// wire. The format must be the program's own text. 0, or -1 when it cannot be formatted.
int ConsolePrintAnsi(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes 8-bit (ANSI) bytes as they are meant: Windows-1252 converted to UTF-8.
void ConsolePrintAnsiText(std::string_view ansi);

// 0 when the front end is there, -1 when not. Internal runs ("-ii1", "-ii2") are always alive.
int IsConsoleClientAlive();

// Progress dots: the text, then "." at most once a second from ConsoleTick, then " done.\r\n".
void ConsoleStartTicks(std::u16string_view text);
void ConsoleDone();

// "<E0>" (off) or "<E1>" (on): the front end switches the terminal's echo around a password.
void ConsoleEchoMarker(int on);

// Reads a password line with the echo switched off around it; false at the end of input.
bool ConsoleReadPassword(std::u16string* password);

// The end of the input met by a question whose default stands for an answer (the session,
// partition or image choice): nothing was left unanswered, so the run does not fail for it.
// Kept beside the flag it clears, in core/services.cpp.
void ForgetConsoleInputEnded();

void PrintConsoleBanner();
void PrintConsoleHelp();
