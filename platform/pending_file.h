// A file that appears under its final name only when it is complete. It is written under a
// fresh hidden name (".vbx" and random characters, created with O_EXCL and O_NOFOLLOW) in the
// same folder and renamed over the final name by Commit; Discard, the destructor, and an
// interrupting SIGINT, SIGTERM or SIGHUP remove it. So an extraction that fails, is cancelled or is
// killed by Ctrl-C never leaves a short file where a complete one is expected, and a file it was
// to replace survives.
//
// The hidden names of the files being written are kept in a fixed table that the signal
// handler reads without allocating; the handler unlinks them, puts back the handler that was
// there before and raises the signal again.
#pragma once

#include <ctime>
#include <string>

namespace platform {

// Removes the hidden file of every PendingFile still being written: for a program that ends
// without unwinding the threads that write them. Safe in a signal handler.
void RemovePendingFiles();

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the hidden file in the folder `folderFd` (duplicated: the caller keeps its own) for
  // `finalName`, a single name component. False with errno set on failure.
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
  // it over the final name. False with errno set when any step fails; the hidden file is then
  // removed.
  bool Commit(const struct timespec* modified);
  // Closes and removes the hidden file; nothing when no file is pending.
  void Discard();

 private:
  bool CreateGiven(int folderFd, bool takesFolder, std::string finalName);
  bool CreateIn(int folderFd, bool ownsFolder, std::string finalName);
  void Release();

  bool ownsFolder_ = false;
  int folderFd_ = -1;
  int fd_ = -1;
  int slot_ = -1;
  std::string tempName_;
  std::string finalName_;
};

}  // namespace platform
