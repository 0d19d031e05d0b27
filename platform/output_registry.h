// What a process has made or moved in the user's folders while it writes, kept where a later
// process can read it should this one die without a chance to clean up (kill -9, the
// out-of-memory killer, a power cut): its hidden files, the user's files it moved aside under a
// hidden name to put back should the output fail (a volume set named early over an older set),
// and the files it named early.
//
// A name alone proves nothing: a user's own file may be called ".vbx" and twelve hexadecimal
// digits (extracted from an archive, say). So a later process touches only what such a record
// names, and only while the file under that name is still the very file recorded (its device and
// inode). A file the records do not name is never removed; when no record can be kept (the
// settings folder cannot be made), nothing this process leaves is ever swept: the user is told
// (RecordError), and no file of the user's is moved aside.
//
// The record is a file per process in the "pending" folder of the settings folder, mapped into
// memory (one Entry per slot of the pending-file table, pending_file.cpp) and held with an
// exclusive flock for as long as the process lives: a record that can be locked belongs to a
// process that is gone. Writing an entry costs stores into memory: no lock, no allocation, so
// it may be done inside a commit section.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::output_registry {

enum Kind : uint32_t {
  kFree = 0,
  kCreating = 1,   // the hidden file is about to be made: its inode is not known yet
  kCreated = 2,    // the hidden file (device, inode) is ours: removed
  kKept = 3,       // the hidden file (device, inode) is the user's, moved aside for the file named
                   // early (early device, inode) under the final name: put back
  kNamedEarly = 4  // the file (early device, inode) under the final name is ours and incomplete
};

inline constexpr std::size_t kNameBytes = 32;
inline constexpr std::size_t kFinalNameBytes = 256;

struct Entry {
  std::atomic<uint32_t> kind;
  uint32_t unused;
  uint64_t folderDevice;  // the folder the names lie in
  uint64_t folderInode;
  uint64_t device;  // the file under the hidden name
  uint64_t inode;
  uint64_t earlyDevice;  // the file under the final name
  uint64_t earlyInode;
  char name[kNameBytes];            // the hidden name, NUL-terminated
  char finalName[kFinalNameBytes];  // kKept, kNamedEarly: the final name, NUL-terminated
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "entries are read by other processes");

// Whether `name` is one a hidden file of ours carries: ".vbx" and 12 lowercase hex digits.
bool IsHiddenName(const char* name);

// The folder the records are kept in: "pending" in the settings folder ("" when there is none).
std::string RecordFolderPath();
// Makes this process's record (once), making the records folder and the folders above it when
// missing; called before the first hidden file, outside any commit section. When no record can
// be kept, RecordError says why.
void Prepare();
// Why this process keeps no record, as an errno value: 0 while it keeps one (or has not tried).
int RecordError();
// Called once, by the Prepare that failed to make the record, with the records folder and why:
// the program tells the user. Set before any output is written.
using RecordFailureReporter = void (*)(const std::string& folder, int error);
void SetRecordFailureReporter(RecordFailureReporter reporter);
// The entry of slot `slot` of this process; null when no record is kept. Safe in a signal
// handler and inside a commit section.
Entry* SlotEntry(int slot);

// Settles one entry in its folder `folderFd` as SettleDeadRecordsIn does: the entry of a process
// that is gone, or this process's own when a signal ends it. True when nothing is left for the
// entry to do; `acted` counts the files removed or put back. Safe in a signal handler.
bool SettleEntry(int folderFd, const Entry& entry, int* acted);

// Settles in the folder `folderFd` what the records of processes that are gone still name:
// their hidden files are removed, the user's files they moved aside are put back (and the files
// named early over them removed), their files named early are removed. The number of files
// removed or put back.
int SettleDeadRecordsIn(int folderFd);

// Whether any record of a process that is gone named a folder when this process first looked.
bool AnyDeadRecord();

}  // namespace platform::output_registry
