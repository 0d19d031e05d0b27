// How a program tells the console front end that started it which hidden files (pending_file.h)
// it holds, so that the front end can remove them when the program is killed without a chance to
// do so itself (SIGKILL, the out-of-memory killer).
//
// The front end makes a pair of connected SOCK_SEQPACKET sockets and leaves one end to the
// program, naming its descriptor in kVariable. Over it the program sends, before the hidden
// file that needs it is made:
//   kTable       with a memfd of kTableBytes, shared and mapped by both: one Record per slot
//                of the program's table of pending files;
//   kHoldFolder  with a descriptor of a folder that holds (or is about to hold) a hidden file,
//                and the number the records use for it; numbers are never reused;
//   kDropFolder  when the program no longer needs the front end to keep that folder.
// The program fills a slot's Record before it makes the file (kCreating, with its name and
// folder), completes it once the file exists (kCreated, its device and inode) and clears it when
// the file is renamed or removed. After the program ended, the front end removes what a Record
// still names: a regular file of ours in that folder, with that inode (or, for a file caught
// being made, empty and no older than the run). A file the records do not name is never
// touched, and nothing outside the folders the program handed over can be reached.
//
// Without the variable (a start by anything but the front end) nothing is sent and nothing
// costs more than one test per file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::pending_watch {

inline constexpr const char* kVariable = "VELMORABINDER_PENDING_WATCH";

enum MessageKind : uint32_t { kTable = 1, kHoldFolder = 2, kDropFolder = 3 };

struct Message {
  uint32_t kind;
  uint32_t folder;  // kHoldFolder, kDropFolder: the folder's number
};

enum RecordState : uint32_t { kFree = 0, kCreating = 1, kCreated = 2 };

inline constexpr std::size_t kNameBytes = 32;

struct Record {
  std::atomic<uint32_t> state;  // RecordState
  uint32_t folder;              // the number of a folder announced by kHoldFolder
  uint64_t device;              // kCreated: the file's st_dev and st_ino
  uint64_t inode;
  char name[kNameBytes];        // the hidden name, NUL-terminated
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "records are shared between processes");

inline constexpr std::size_t kRecords = 1024;  // the slots of pending_file.cpp
inline constexpr std::size_t kTableBytes = sizeof(Record) * kRecords;

// ---- the program's side ----

// Takes `socketFd` as the channel to the front end (closed on exec from now on).
void WatchPendingFilesThrough(int socketFd);
// Before a hidden file is made in `folderFd`: the number its Record gives the folder, after the
// front end was handed the folder; 0 when nobody watches (or the front end cannot take it).
// Each nonzero answer is given back with ReleaseFolder once the file is renamed or removed.
uint32_t HoldFolder(int folderFd);
void ReleaseFolder(uint32_t folder);
// The Record of pending-file slot `slot`; null when nobody watches. Safe in a signal handler and
// inside a commit section (no lock, no allocation).
Record* SlotRecord(int slot);

}  // namespace platform::pending_watch
