#include "outside/drives/store_ahead.h"

#include <algorithm>
#include <system_error>

#include "outside/drives/file_reads.h"

namespace drives {

namespace {

// How far ahead of a reader that goes through a file from its start its pages are stored: as
// far as it has read, within these bounds. The reader waits for one round trip each time it
// reaches the end of what was stored, so a long read waits a few times only.
constexpr uint64_t kMinAheadBytes = uint64_t{16} << 20;
constexpr uint64_t kMaxAheadBytes = uint64_t{64} << 20;
// A listed file up to this size is stored whole, up to kListingBudget per listing request.
constexpr uint64_t kSmallFileBytes = uint64_t{1} << 20;
constexpr uint64_t kListingBudget = uint64_t{8} << 20;
// One store message: header and data must fit the pipe they are spliced through, which an
// unprivileged process can grow to 1 MiB.
constexpr uint64_t kStorePiece = uint64_t{512} << 10;
// Work beyond this is dropped rather than queued: the reader's own requests fetch those pages.
constexpr uint64_t kMaxQueuedBytes = uint64_t{128} << 20;
// Storing threads: one alone falls behind a reader of many small files, and more only take CPU
// from the reader on a busy machine.
constexpr int kStoringThreads = 2;

}  // namespace

StoreAhead::StoreAhead(const ImageTree& tree, int imageFile)
    : tree_(tree), imageFile_(imageFile), frontier_(new std::atomic<uint64_t>[tree.size()]()) {}

StoreAhead::~StoreAhead() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool StoreAhead::Start(fuse_session* session) {
  session_ = session;
  try {
    for (int i = 0; i < kStoringThreads; ++i) threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    // Fewer threads store as well.
  }
  started_ = !threads_.empty();
  return started_;
}

void StoreAhead::AfterRead(std::size_t index, uint64_t offset, std::size_t length) {
  if (!started_ || index >= tree_.size()) return;
  const ImageNode& node = tree_.Node(index);
  const uint64_t end = offset + length;
  if (node.plainAt < 0 || end >= node.size) return;
  uint64_t frontier = frontier_[index].load();
  const uint64_t ahead = std::clamp(end, kMinAheadBytes, kMaxAheadBytes);
  // A read beyond what is cached is a jump (a seek into a big file): nothing is stored for it.
  // One that is still far from the frontier needs nothing more yet.
  if (offset > frontier || end + ahead / 2 <= frontier) return;
  const uint64_t from = std::max(frontier, end);
  const uint64_t to = std::min(node.size, end + ahead);
  if (from >= to || !frontier_[index].compare_exchange_strong(frontier, to)) return;
  Queue({index, from, to});
}

void StoreAhead::AfterListing(std::span<const std::size_t> listed) {
  if (!started_) return;
  uint64_t budget = kListingBudget;
  for (const std::size_t index : listed) {
    if (index >= tree_.size()) continue;
    const ImageNode& node = tree_.Node(index);
    if (node.isFolder || node.plainAt < 0 || node.size == 0 || node.size > kSmallFileBytes) continue;
    if (node.size > budget) break;
    uint64_t untouched = 0;
    if (!frontier_[index].compare_exchange_strong(untouched, node.size)) continue;
    budget -= node.size;
    Queue({index, 0, node.size});
  }
}

void StoreAhead::Queue(Job job) {
  {
    std::lock_guard guard(lock_);
    if (stopping_ || queuedBytes_ + (job.to - job.from) > kMaxQueuedBytes) {
      // Not stored after all: the reader's requests may set it going again.
      uint64_t promised = job.to;
      frontier_[job.index].compare_exchange_strong(promised, job.from);
      return;
    }
    queuedBytes_ += job.to - job.from;
    // In pieces, so that the threads share a long run, the reader's next pages first.
    for (uint64_t at = job.from; at < job.to; at += kStorePiece) {
      jobs_.push_back({job.index, at, std::min(job.to, at + kStorePiece)});
    }
  }
  wake_.notify_all();
}

void StoreAhead::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    const Job job = jobs_.front();
    jobs_.pop_front();
    guard.unlock();
    Store(job);
    guard.lock();
    queuedBytes_ -= job.to - job.from;
  }
}

void StoreAhead::Store(const Job& job) {
  const ImageNode& node = tree_.Node(job.index);
  ReadAnswer piece = ReadPlainPiece(imageFile_, static_cast<uint64_t>(node.plainAt) + job.from,
                                    static_cast<std::size_t>(job.to - job.from));
  // The kernel would keep whatever it is handed as the file's pages: a piece that could not be
  // read whole is left to the reader's own requests, which then fail.
  if (piece.error() != 0) return;
  // A store the kernel refuses leaves the pages to the reader's own requests too.
  (void)fuse_lowlevel_notify_store(session_, job.index + 1, static_cast<off_t>(job.from), &piece.bytes(), piece.sendFlags());
}

}  // namespace drives
