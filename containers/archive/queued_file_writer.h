// Writes one file at a time on a thread of its own, so that the archive library's decoding
// thread, which hands us the bytes, goes on decoding while the previous bytes reach the disk.
//
// The bytes are copied into a few large buffers (kBuffers of kBufferBytes: memory stays
// bounded); a full buffer goes to the writer thread and the caller fills the next one, waiting
// only when every buffer is still queued. A failed write (a full disk) is kept and returned by
// the next Append or by Finish; the buffers behind it are dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class QueuedFileWriter {
 public:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  static constexpr std::size_t kBuffers = 4;

  QueuedFileWriter() = default;
  QueuedFileWriter(const QueuedFileWriter&) = delete;
  QueuedFileWriter& operator=(const QueuedFileWriter&) = delete;
  ~QueuedFileWriter();

  // Starts a file: its bytes go to `fd` from offset 0. The previous file must be finished or
  // abandoned.
  void Begin(int fd);
  // Takes `size` bytes. False when a write of this file failed (error() holds the errno).
  [[nodiscard]] bool Append(const void* data, std::size_t size);
  // Writes what is left and waits until every byte of the file is written. False on failure.
  [[nodiscard]] bool Finish();
  // Drops what is not written yet and waits until the thread no longer touches the file.
  void Abandon();
  [[nodiscard]] int error() const;

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    std::size_t used = 0;
  };

  void Run();
  // Queues the buffer being filled (when it holds bytes) and takes a free one.
  bool HandOver();
  void WaitIdle(std::unique_lock<std::mutex>& guard);

  mutable std::mutex lock_;
  std::condition_variable work_;   // the thread: something queued, or stop
  std::condition_variable moved_;  // the caller: a buffer came back free
  std::deque<Buffer> queued_;
  std::vector<Buffer> free_;
  std::size_t buffersMade_ = 0;
  Buffer filling_;
  bool writing_ = false;  // the thread holds a buffer
  bool stopping_ = false;
  int fd_ = -1;
  uint64_t offset_ = 0;  // where the next queued buffer goes
  int error_ = 0;
  std::thread thread_;
};
