// Pages of a plain image's files pushed into the kernel's cache before a reader asks for them.
// The kernel reads a FUSE file in requests of at most its readahead window (128 KiB), one round
// trip through a serving thread each, and a busy machine makes every round trip wait for a CPU.
// A file that is being read from its start on is therefore stored ahead of its reader in large
// pieces, and the small files of a folder that is being listed are stored whole, all by threads
// of their own: the kernel then finds the pages there and asks for nothing.
//
// The serving threads only queue work here and never wait for these threads, which may wait for
// a page the kernel has locked for a read that a serving thread answers; so they can never hold
// up a request. A store that fails (the kernel dropped the file, the connection ended, a piece of
// the image could not be read whole) is simply not done: the reader's requests fetch the pages
// as always, and meet the failure themselves.
#pragma once

#include <fuse_lowlevel.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "outside/drives/image_tree.h"

namespace drives {

class StoreAhead {
 public:
  // `tree` and `imageFile` (where the nodes' `plainAt` points) outlive this.
  StoreAhead(const ImageTree& tree, int imageFile);
  StoreAhead(const StoreAhead&) = delete;
  StoreAhead& operator=(const StoreAhead&) = delete;
  // Stops the threads; stores still queued are dropped.
  ~StoreAhead();

  // Starts the threads that store into `session`'s files; false when there is none.
  bool Start(fuse_session* session);
  // A serving thread answered a read of `length` bytes at `offset` of the file at `index`.
  void AfterRead(std::size_t index, uint64_t offset, std::size_t length);
  // A serving thread listed the children `listed` of a folder.
  void AfterListing(std::span<const std::size_t> listed);

 private:
  struct Job {
    std::size_t index;
    uint64_t from;
    uint64_t to;
  };

  void Queue(Job job);
  void Run();
  void Store(const Job& job);

  const ImageTree& tree_;
  const int imageFile_;
  fuse_session* session_ = nullptr;
  // Per node: how far its pages are in the kernel's cache or on their way there, as far as we
  // know (a store queued counts).
  std::unique_ptr<std::atomic<uint64_t>[]> frontier_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  uint64_t queuedBytes_ = 0;
  bool stopping_ = false;
  bool started_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace drives
