// A file that appears under its final name only when it is complete. It is written under a
// fresh hidden name (".vbx" and random characters, created with O_EXCL and O_NOFOLLOW) in the
// same folder and renamed over the final name by Commit; Discard, the destructor, and an
// interrupting SIGINT, SIGTERM or SIGHUP remove it. So an extraction that fails, is cancelled or is
// killed by Ctrl-C never leaves a short file where a complete one is expected, and a file it was
// to replace survives.
//
// The hidden names of the files being written are kept in a fixed table that the signal
// handler reads without allocating; the handler abandons them (see AbandonPendingFiles), puts
// back the handler that was there before and raises the signal again. A program killed with no
// handler to run (SIGKILL) cannot remove them itself: when the console front end started it,
// the front end is told of every hidden file and removes what is left (pending_watch.h), and
// the next write into the folder settles what the process's record names (output_registry.h).
//
// An interruption and a rename must not cross: a handler that removed the hidden file a moment
// after a worker renamed it would leave a complete file where the run says it was stopped, and
// one that ran between two renames of a volume set would leave half a set. So renames (and the
// creation of hidden files) happen inside a CommitSection, and the two sides follow one rule on
// two sequentially consistent flags: a section first counts itself in, then looks whether the
// process is being abandoned (if so it creates and renames nothing); the handler first marks the
// process abandoned, then waits until no section is counted in, then removes what is pending.
// Whichever side comes second sees the other, so a rename either completes before the removal or
// never happens, and no file is ever removed under its final name.
#pragma once

#include <signal.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// Abandons the files being written, for a program that ends without unwinding the threads that
// write them: from now on no hidden file is created and none is renamed; renames already under
// way are waited for; then every hidden file still pending is removed. True when that cost
// nothing: the last output (see pending_output.h) had been completed and nothing was pending,
// so the run had finished before it was interrupted. Safe in a signal handler; calling it again
// only answers again.
bool AbandonPendingFiles();

// Marks the last output complete (inside the CommitSection that renamed its files) or, when a
// new one begins, no longer complete.
void NoteOutputComplete(bool complete);

// Holds off AbandonPendingFiles while hidden files are created or renamed. It blocks every
// signal in its thread meanwhile, so that the handler never waits for the thread it interrupted.
// Sections nest: an inner one in the same thread shares the outer one's answer.
class CommitSection {
 public:
  CommitSection();
  ~CommitSection();
  CommitSection(const CommitSection&) = delete;
  CommitSection& operator=(const CommitSection&) = delete;
  // False when the process is being abandoned: nothing may be created or renamed any more.
  bool open() const { return open_; }

 private:
  sigset_t savedMask_;
  bool outer_ = false;
  bool open_ = false;
};

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the hidden file in the folder `folderFd` (duplicated: the caller keeps its own) for
  // `finalName`, a single name component. False with errno set on failure
  // (ECANCELED once the process is being abandoned).
  bool Create(int folderFd, std::string finalName);
  // The same, taking `folderFd` as its own (closed with the file, or at once on failure).
  bool CreateTaking(int folderFd, std::string finalName);
  // The same without a descriptor of its own: `folderFd` must stay open until Commit or Discard.
  // For a caller that writes many files into a folder it keeps open.
  bool CreateBorrowing(int folderFd, std::string finalName);
  // The descriptor to write to; -1 when no file is pending or its descriptor was released.
  int fd() const { return fd_; }
  // Hands the descriptor to the caller, who closes it; the file stays pending, and Commit then
  // only renames it. For writers that manage their descriptors themselves.
  int ReleaseFd();
  // The hidden name in the folder while a file is pending; empty otherwise.
  const std::string& hiddenName() const { return tempName_; }
  // Sets the file's times (when given and the descriptor is still ours), closes it and renames
  // it over the final name. False with errno set when any step fails (ECANCELED when the process
  // is being abandoned); the hidden file is then removed.
  bool Commit(const struct timespec* modified);
  // Commit for a file named before the output it belongs to is complete (a volume of a set that
  // pauses for the next medium): the file stays this output's until Settle or Withdraw. A file
  // it replaces is swapped, not dropped, and stays under the hidden name (`keptReplaced` true).
  // Until the output is settled, an interrupting signal, Discard, the destructor, and (should the
  // process be killed outright) the next sweep of the folder take the file named early back and
  // put the replaced one back under its name. A file system that cannot swap names gets the
  // file named over the old one, which is then lost as with a plain save. A process that keeps
  // no record (output_registry.h) moves no file aside: false with ENOLCK, nothing renamed.
  bool NameEarly(bool* keptReplaced);
  // The output the early file belongs to failed: the early file is removed and the replaced one
  // put back (`restored`), while the file under the name is still the one named early. False
  // with errno set (EEXIST: another file stands there now; the replaced one is left aside,
  // never removed). The file is no longer pending afterwards.
  bool Withdraw(bool* restored);
  // The output the early file belongs to is complete: the replaced file is removed.
  void Settle();
  // Closes and removes the hidden file; nothing when no file is pending.
  void Discard();

 private:
  bool CreateGiven(int folderFd, bool takesFolder, std::string finalName);
  bool CreateIn(int folderFd, bool ownsFolder, std::string finalName);
  void FreeSlot();
  void HoldReplaced();
  void Release();

  enum class Early { kNone, kNamed, kKept };

  bool ownsFolder_ = false;
  uint32_t watchedFolder_ = 0;  // the folder's number for a watching front end (pending_watch.h)
  int folderFd_ = -1;
  int fd_ = -1;
  int inodeFd_ = -1;  // the pending file, open while it is pending
  int earlyFd_ = -1;  // keeps the inode of the file named early over a replaced one
  Early early_ = Early::kNone;
  int slot_ = -1;
  std::string tempName_;
  std::string finalName_;
};

}  // namespace platform
