// Hidden files of outputs whose writer died without a chance to remove them (kill -9, the
// out-of-memory killer, a power cut): a window has no front end watching it that would clean up
// after it (pending_watch.h), so such a file would stay in the user's folder for good.
//
// Every living writer holds an exclusive flock on each of its hidden files from the moment it is
// made until it is renamed or removed (pending_file.h). A hidden file that can be locked has no
// living writer: it is removed. A folder is swept before the first hidden file the process makes
// in it, and remembered (in the settings folder) so that the next start of the window sweeps it
// too; a sweep of a folder where a writer still works leaves that writer's files alone.
#pragma once

namespace platform {

// Removes the abandoned hidden files of the folder `folderFd`: regular files of this user named
// ".vbx" and 12 hexadecimal digits that no process holds locked. The number removed.
int RemoveAbandonedPendingFiles(int folderFd);

// Sweeps `folderFd` once per process and remembers the folder for the next start. Called before
// a hidden file is made in it.
void SweepOutputFolderOnce(int folderFd);

// At start: sweeps every folder remembered, and forgets those that hold no hidden file any more.
void SweepRememberedOutputFolders();

}  // namespace platform
