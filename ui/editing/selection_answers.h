// Whether another program took the files it asked for. On the X server a program asks for a
// selection's data (the clipboard, a drag's) with a request naming one of its windows and a
// property; the toolkit answers by writing the property, and the asker reads it and deletes it
// at once, as the protocol asks. An asker that stopped waiting leaves the answer there, or, a Qt
// program asking again, deletes it just before its next request (and then takes the late answer
// for the new one's, which is empty). So an answer counts as taken when its property was
// deleted after being written and no new request from the same window followed on the heels of
// that deletion.
//
// Only under the X server; elsewhere nothing is known and every answer counts as not taken.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

struct SelectionAnswer {
  uint32_t requestor = 0;  // the asking program's window
  uint32_t property = 0;   // where the answer is written
};

// Starts watching the X server's requests (once; nothing without an X server).
void WatchSelectionRequests();
// The request of another program being handled right now, if the data is being asked for by
// one; watched from now on. Taken once: a later call for the same request gives nothing.
std::optional<SelectionAnswer> TakeRequestBeingAnswered();
// Calls `done` (on the UI thread, soon after the answer was written) with whether the asker
// took it.
void WhenAnswerSettled(const SelectionAnswer& answer, std::function<void(bool taken)> done);
