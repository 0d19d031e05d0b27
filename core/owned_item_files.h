// The files a document took from a drop or a paste, kept as its own. Such a file may be gone
// before the document is saved: another window of the program removes the files it handed over
// when it ends (or its next start does, after a crash), a file manager's cut moves them away, and
// the user may move, delete or replace the original. So the document keeps a file of its own for
// each, in a private folder of the work folder that goes with the document (and with the work
// folder, should the program end first), and its entry reads that file when it is saved.
//
// A file another window wrote for a transfer is never changed afterwards, only removed: a hard
// link keeps it at no cost. Any other file is cloned where the file system shares data between
// copies, else copied byte for byte, after the work folder's file system was asked for the room.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class OwnedItemFiles {
 public:
  OwnedItemFiles() = default;
  OwnedItemFiles(const OwnedItemFiles&) = delete;
  OwnedItemFiles& operator=(const OwnedItemFiles&) = delete;
  // Removes every file kept.
  ~OwnedItemFiles();

  // Keeps the disk file at `diskPath` (a symbolic link is followed, as the add does): the path of
  // the file kept, or empty with the reason in the thread's last system error (ECANCELED when
  // `keepGoing`, told of the bytes copied as a long copy goes on, answered false).
  std::u16string Take(std::u16string_view diskPath, const std::function<bool(uint64_t copied)>& keepGoing);
  // Keeps what the symbolic link at `diskPath` states (its target text, not followed) as a file
  // dated as the link: the link's data, as an archive stores it. Empty with the reason set.
  std::u16string TakeLinkText(std::u16string_view diskPath);

 private:
  // The next unused name in the folder, which is made first when there is none yet; empty with
  // the reason set.
  std::u16string NextName();

  std::u16string folder_;  // with a trailing "/"; empty until the first file is kept
  uint64_t named_ = 0;
};
