// Compresses the chunks of one container on several threads while the writer stages the next
// ones, and hands the results back in chunk order, so the file is byte for byte the one a single
// thread writes.
//
// The writer owns a fixed ring of slots (its chunk buffers); the pool only says which slot to
// fill next and when a slot's work is done. Chunk n always goes to slot n modulo the slot count,
// so at most that many chunks are in memory at once. The worker threads live as long as the pool;
// with one thread there are none and the work runs on the caller's thread as it is submitted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Threads a container writer compresses on: the processors this process may run on, or the
// number set by SetChunkCompressionThreads.
[[nodiscard]] int ChunkCompressionThreads();
// The same for an image of `chunks` chunks: never more threads than chunks.
[[nodiscard]] int ChunkCompressionThreads(uint64_t chunks);
// 0 goes back to the processor count (tests compare one thread with many).
void SetChunkCompressionThreads(int threads);

class OrderedChunkPool {
 public:
  // Runs on a worker (or the caller with one thread): compresses the chunk held in the slot.
  using Work = std::function<void(size_t slot)>;
  // Runs on the caller's thread, in chunk order: writes the slot's result; false stops the write.
  using Commit = std::function<bool(size_t slot)>;

  // Slots per thread: one being compressed and one being staged or waiting to be written.
  static constexpr size_t kSlotsPerThread = 2;

  // `lowerPriority`: each worker runs at the lowest priority.
  OrderedChunkPool(int threads, Work work, bool lowerPriority);
  OrderedChunkPool(const OrderedChunkPool&) = delete;
  OrderedChunkPool& operator=(const OrderedChunkPool&) = delete;
  // Stops the workers; chunks still queued are dropped.
  ~OrderedChunkPool();

  [[nodiscard]] size_t SlotCount() const { return slots_; }

  // The slot the next chunk is staged into. When it still holds an unwritten chunk, the chunks up
  // to that one are waited for and committed first; chunks already done are committed too. Null
  // when a commit failed.
  [[nodiscard]] std::optional<size_t> NextSlot(const Commit& commit);
  // The slot returned by NextSlot holds a chunk: compress it.
  void Submit(size_t slot);
  // Waits for every submitted chunk and commits each in order; false when a commit failed.
  [[nodiscard]] bool Drain(const Commit& commit);

 private:
  enum class SlotState : uint8_t { kFree, kQueued, kDone };

  void RunWorker(bool lowerPriority);
  // Commits the oldest unwritten chunk, waiting for it when `wait`; false when it is not done yet
  // (and not waited for) or the commit failed (then `failed_` is set).
  bool CommitOldest(const Commit& commit, bool wait);

  Work work_;
  size_t slots_ = 1;
  uint64_t submitted_ = 0;
  uint64_t committed_ = 0;
  bool failed_ = false;

  std::mutex lock_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<size_t> queue_;
  std::vector<SlotState> states_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};
