/*
 * Runs chunk work on worker threads while handing the results to the caller's commit function in
 * submission order. The caller takes a slot from NextSlot, fills it, passes it to Submit, and
 * calls Drain at the end. The slots form a ring indexed by two running counts, so with 8 slots
 * submission 10 uses slot 2. Commits run on the calling thread, and the counts are read there
 * without the lock, so one thread must do all the submitting and draining.
 */
#include "core/ordered_chunk_pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

constexpr int kMaxThreads = 64;

std::atomic<int> g_threadsOverride{0};

int ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The processors we may run on (taskset, cgroups), not those the machine has.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int ChunkCompressionThreads() {
  const int chosen = g_threadsOverride.load();
  return std::clamp(chosen > 0 ? chosen : ProcessorsAvailable(), 1, kMaxThreads);
}

// No more threads than chunks, but at least one: with 8 threads configured, 3 chunks give 3 and 0
// chunks give 1.
int ChunkCompressionThreads(uint64_t chunks) {
  return static_cast<int>(std::clamp<uint64_t>(chunks, 1, static_cast<uint64_t>(ChunkCompressionThreads())));
}

void SetChunkCompressionThreads(int threads) { g_threadsOverride.store(std::max(0, threads)); }

OrderedChunkPool::OrderedChunkPool(int threads, Work work, bool lowerPriority) : work_(std::move(work)) {
  threads = std::clamp(threads, 1, kMaxThreads);
  slots_ = threads == 1 ? 1 : static_cast<size_t>(threads) * kSlotsPerThread;
  states_.assign(slots_, SlotState::kFree);
  // Without workers Submit does the work itself, so one slot is enough.
  if (threads == 1) return;
  workers_.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    try {
      workers_.emplace_back([this, lowerPriority] { RunWorker(lowerPriority); });
    } catch (const std::system_error&) {
      break;  // fewer threads; with none at all Submit works on the caller's thread
    }
  }
}

OrderedChunkPool::~OrderedChunkPool() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    // Chunks still queued are dropped; work already running finishes before the join.
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void OrderedChunkPool::RunWorker(bool lowerPriority) {
  // On Linux a thread id here lowers just this worker, not the whole process.
  if (lowerPriority) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  std::unique_lock guard(lock_);
  for (;;) {
    queued_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const size_t slot = queue_.front();
    queue_.pop_front();
    // The lock is released during the work, so that other workers and the submitter can go on.
    guard.unlock();
    work_(slot);
    guard.lock();
    states_[slot] = SlotState::kDone;
    done_.notify_all();
  }
}

void OrderedChunkPool::Submit(size_t slot) {
  ++submitted_;
  if (workers_.empty()) {
    work_(slot);
    std::lock_guard guard(lock_);
    states_[slot] = SlotState::kDone;
    return;
  }
  {
    std::lock_guard guard(lock_);
    states_[slot] = SlotState::kQueued;
    queue_.push_back(slot);
  }
  queued_.notify_one();
}

bool OrderedChunkPool::CommitOldest(const Commit& commit, bool wait) {
  const size_t slot = static_cast<size_t>(committed_ % slots_);
  {
    std::unique_lock guard(lock_);
    if (wait) {
      done_.wait(guard, [&] { return states_[slot] == SlotState::kDone; });
    } else if (states_[slot] != SlotState::kDone) {
      return false;
    }
  }
  // The slot is ours again: no worker touches a done slot.
  if (!commit(slot)) {
    // The failure is final: the slot is not freed, and NextSlot and Drain refuse from now on.
    failed_ = true;
    return false;
  }
  std::lock_guard guard(lock_);
  states_[slot] = SlotState::kFree;
  ++committed_;
  return true;
}

std::optional<size_t> OrderedChunkPool::NextSlot(const Commit& commit) {
  if (failed_) return std::nullopt;
  while (submitted_ - committed_ >= slots_) {
    if (!CommitOldest(commit, true)) return std::nullopt;
  }
  // Write what is ready now rather than all of it at the end.
  while (committed_ < submitted_ && CommitOldest(commit, false)) {
  }
  // The loop above also ends when a chunk is merely unfinished; only failed_ tells a failed commit
  // apart.
  if (failed_) return std::nullopt;
  return static_cast<size_t>(submitted_ % slots_);
}

bool OrderedChunkPool::Drain(const Commit& commit) {
  while (!failed_ && committed_ < submitted_) {
    if (!CommitOldest(commit, true)) return false;
  }
  return !failed_;
}
