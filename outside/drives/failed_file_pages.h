// The kernel's cached pages of the files whose check failed, dropped. A file inside an archive is
// served as it is decoded, and its CRC fails, if it fails, only at its end: by then the kernel
// keeps pages of it, and would go on answering reads of them without asking. A program that
// opens the file afresh finds no pages (such a file is opened without keeping them); this drops
// them for the programs that held it open across the failure, so that every read of it fails.
//
// The kernel drops a page only once no read holds it, and the reads that hold pages of the file
// wait for the serving thread: so the drops are asked on a thread of their own, never by a
// serving thread.
#pragma once

#include <fuse_lowlevel.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace drives {

class FailedFilePages {
 public:
  FailedFilePages() = default;
  FailedFilePages(const FailedFilePages&) = delete;
  FailedFilePages& operator=(const FailedFilePages&) = delete;
  // Stops the thread; drops still queued are not asked.
  ~FailedFilePages();

  // Starts the thread that asks `session`'s kernel; false when there is none.
  bool Start(fuse_session* session);
  // The file at node `index` failed its check: its pages are dropped (once, as no read of it
  // passes from now on, and none caches a page again).
  void Forget(std::size_t index);

 private:
  void Run();

  fuse_session* session_ = nullptr;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::size_t> queued_;
  std::unordered_set<std::size_t> forgotten_;
  bool stopping_ = false;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace drives
