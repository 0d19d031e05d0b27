// Files left in the user's folders by a writer that died without a chance to settle them (kill
// -9, the out-of-memory killer, a power cut): its hidden files, and the user's files it had moved
// aside for a volume set named early. A window has no front end watching it that would clean up
// after it (pending_watch.h), so such files would stay for good, and a user's file moved aside
// would stay hidden.
//
// Only what the dead writer's own record names is touched (output_registry.h): a file of the
// hidden-name shape that is the user's own is never removed. A folder is swept before the first
// hidden file the process makes in it, and remembered (in the settings folder) once that file
// exists, so that the next start of the window sweeps it too.
#pragma once

namespace platform {

// Settles in the folder `folderFd` what writers that are gone left there. The number of files
// removed or put back.
int RemoveAbandonedPendingFiles(int folderFd);

// Sweeps `folderFd` once per process; called before a hidden file is made in it. True the first
// time the folder is met.
bool SweepOutputFolderOnce(int folderFd);

// Remembers the folder for the next start; called once a hidden file of ours exists in it (a
// start's sweep that looked into the folder before that does not forget it then).
void RememberOutputFolder(int folderFd);

// At start, when folders are remembered: sweeps every folder remembered, in a process of its own
// (a folder that does not answer, on a dead network or FUSE mount, must hold neither the start
// nor the end), and forgets
// those that hold no hidden file any more. Waits for it at most `waitMs` milliseconds: a run
// that ends soon after its start still gets its folders swept when they answer. It does not wait
// when no record of a writer that is gone names a folder (then there is only forgetting to do).
void SweepRememberedOutputFoldersInBackground(int waitMs);

}  // namespace platform
