// Every dialog and message box is built and run by the window's own thread. Qt widgets made on
// another thread get no parent and use event loops that thread does not run: a worker that
// built its own password prompt crashed the program when the prompt closed. The places that
// build dialogs call CheckDialogThread first; a call from any other thread is a fault of the
// caller, said as a Qt warning (on standard error unless a message handler takes it: the tests'
// handler fails the running test), and the dialog is then carried over to the window's thread
// instead of being built where it was asked for.
#pragma once

#include <functional>
#include <string_view>

// True on the application's own thread (or with no application). Otherwise reports `what`.
[[nodiscard]] bool CheckDialogThread(std::string_view what);

// Runs `ask` on the window's thread: at once when called there, else (after the report) as a
// queued call the calling thread waits for. False when it could not run.
bool AskOnDialogThread(std::string_view what, const std::function<void()>& ask);
