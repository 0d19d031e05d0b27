/*
 * Moves a file's bytes to disk through buffers that circulate between the caller's filling_, the
 * queue and the free list. Append fills filling_ without the lock, since the writer thread never
 * touches it; the other shared state is guarded by lock_. HandOver swaps a full buffer for a free
 * one, and Run writes the queue in order and gives the buffers back. Each file needs Begin, then
 * Appends, then Finish or Abandon.
 */
#include "containers/archive/queued_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "platform/last_error.h"

QueuedFileWriter::~QueuedFileWriter() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    queued_.clear();
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void QueuedFileWriter::Begin(int fd) {
  std::lock_guard guard(lock_);
  fd_ = fd;
  offset_ = 0;
  error_ = 0;
  filling_.used = 0;
}

bool QueuedFileWriter::Append(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // No buffer is held before the first Append or after a failed HandOver; with nothing used,
    // HandOver queues nothing and just fetches one.
    if (filling_.bytes.empty()) {
      if (!HandOver()) return false;
    }
    const std::size_t take = std::min(size, filling_.bytes.size() - filling_.used);
    std::memcpy(filling_.bytes.data() + filling_.used, bytes, take);
    filling_.used += take;
    bytes += take;
    size -= take;
    if (filling_.used == filling_.bytes.size() && !HandOver()) return false;
  }
  std::lock_guard guard(lock_);
  return error_ == 0;
}

bool QueuedFileWriter::HandOver() {
  std::unique_lock guard(lock_);
  if (error_ != 0) return false;
  if (filling_.used != 0) {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    queued_.push_back(std::move(filling_));
    work_.notify_one();
  }
  filling_ = Buffer{};
  if (free_.empty() && buffersMade_ < kBuffers) {
    ++buffersMade_;
    filling_.bytes.resize(kBufferBytes);
    return true;
  }
  // All four buffers are now queued or being written, so Run is sure to return one.
  moved_.wait(guard, [this] { return !free_.empty() || error_ != 0; });
  if (error_ != 0) return false;
  filling_ = std::move(free_.back());
  free_.pop_back();
  filling_.used = 0;
  return true;
}

void QueuedFileWriter::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    work_.wait(guard, [this] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    Buffer buffer = std::move(queued_.front());
    queued_.pop_front();
    if (error_ == 0) {
      // During the write the buffer is in neither list; this flag keeps WaitIdle from returning
      // early.
      writing_ = true;
      const int fd = fd_;
      const uint64_t offset = offset_;
      // Advanced before unlocking, so Finish knows where the tail goes: for 2.5 MiB, Run writes at
      // 0 and 1048576, Finish at 2097152.
      offset_ += buffer.used;
      guard.unlock();
      const int64_t written = platform::WriteAt(fd, buffer.bytes.data(), buffer.used, offset);
      int failure = 0;
      if (written != static_cast<int64_t>(buffer.used)) {
        failure = platform::GetLastSystemError();
        if (failure == 0) failure = ENOSPC;  // a short write without an error is a full disk
      }
      guard.lock();
      writing_ = false;
      if (failure != 0 && error_ == 0) error_ = failure;
    }
    buffer.used = 0;
    free_.push_back(std::move(buffer));
    moved_.notify_all();
  }
}

void QueuedFileWriter::WaitIdle(std::unique_lock<std::mutex>& guard) {
  moved_.wait(guard, [this] { return queued_.empty() && !writing_; });
}

bool QueuedFileWriter::Finish() {
  std::unique_lock guard(lock_);
  WaitIdle(guard);
  // The last piece is written here: a small file then costs no trip to the thread.
  if (error_ == 0 && filling_.used != 0) {
    const int64_t written = platform::WriteAt(fd_, filling_.bytes.data(), filling_.used, offset_);
    if (written != static_cast<int64_t>(filling_.used)) {
      error_ = platform::GetLastSystemError();
      if (error_ == 0) error_ = ENOSPC;
    }
    offset_ += filling_.used;
  }
  filling_.used = 0;
  fd_ = -1;
  return error_ == 0;
}

void QueuedFileWriter::Abandon() {
  std::unique_lock guard(lock_);
  // Buffers are recycled, not destroyed: buffersMade_ never goes down, so lost ones would leave a
  // later HandOver waiting forever.
  for (Buffer& buffer : queued_) {
    buffer.used = 0;
    free_.push_back(std::move(buffer));
  }
  queued_.clear();
  if (filling_.bytes.size() != 0) {
    filling_.used = 0;
    free_.push_back(std::move(filling_));
    filling_ = Buffer{};
  }
  WaitIdle(guard);
  fd_ = -1;
}

int QueuedFileWriter::error() const {
  std::lock_guard guard(lock_);
  return error_;
}
