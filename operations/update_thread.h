// The update check's own thread: it waits a little after start-up, checks when a check is due,
// retries a failed automatic check every minute without a word, waits until the user is not
// busy with a dialog, and then offers the result. It reaches the user only through calls
// queued on the UI thread, and it ends promptly when the window closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// The thread's waits.
inline constexpr std::chrono::milliseconds kUpdateStartDelay{5000};   // before an automatic check
inline constexpr std::chrono::milliseconds kUpdateRetryDelay{60000};  // after a failed automatic check
inline constexpr std::chrono::milliseconds kUpdateDueDelay{5000};     // while no check is due
inline constexpr std::chrono::milliseconds kUpdateBusyDelay{5000};    // while a dialog is open
inline constexpr std::chrono::milliseconds kUpdateIdleDelay{500};     // between the idle checks
// How many idle checks in a row the main window must own a message box before the offer.
inline constexpr int kUpdateIdleChecks = 20;

// Who would own a message box now.
struct PromptOwner {
  bool mainWindowExists = false;
  uintptr_t dialog = 0;  // the open dialog that would own it; 0 when the main window would
};
// The window registers how to find out; the probe is always called on the UI thread. An empty
// function unregisters. Without a probe there is no window to wait for: the main window counts
// as present and owning.
using PromptOwnerProbe = std::function<PromptOwner()>;
void SetPromptOwnerProbe(PromptOwnerProbe probe);

// How the thread waits: by default until the time has passed, the thread is told to stop or the
// user asks for a check. Tests install a function that notes each wait and returns soon; an
// empty function restores the default.
using UpdateWaitFunction = std::function<void(std::chrono::milliseconds wanted)>;
void SetUpdateWaitFunction(UpdateWaitFunction wait);

// Called on the UI thread. Starts the check when none runs and a server is set (a user who asked
// is told when none is); a thread that already runs is told that the user asked, and checks at
// once. The dialog open when the user asked (the options sheet) does not count as busy.
void StartUpdateThread(bool askedByUser);
// Tells the thread to end and waits for it; nothing more is offered. Called when the window
// goes away; a later StartUpdateThread starts afresh.
void StopUpdateThread();
[[nodiscard]] bool IsUpdateThreadRunning();
