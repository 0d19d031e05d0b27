// Relays the started program's console: its output socket to our standard output (echo markers
// taken out and obeyed), its error socket to our standard error, and our standard input to its
// input socket, until the program is gone.
#pragma once

#include <sys/types.h>

class WorkerFiles;

// Takes ownership of the three connections. Returns the child's wait status; `endedStatus` is
// that status when the child was already waited for (else -1). What the child tells of its
// hidden files meanwhile goes to `files` (may be null).
int RelayConsole(pid_t child, int out, int in, int err, int endedStatus, WorkerFiles* files);
