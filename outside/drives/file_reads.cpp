#include "outside/drives/file_reads.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

namespace drives {

namespace {

constexpr std::size_t kPageBytes = 4096;
// The most a pipe of ours is grown to: what an unprivileged process may ask for.
constexpr std::size_t kMaxPipeBytes = std::size_t{1} << 20;
// Fill()'s answer when the piece cannot go through the pipe; nothing was read.
constexpr int kUnspliceable = -1;

// The calling thread's pipe: made when first needed, made again after a piece that did not come
// whole, so that it never holds bytes of an earlier piece.
class PiecePipe {
 public:
  PiecePipe() = default;
  PiecePipe(const PiecePipe&) = delete;
  PiecePipe& operator=(const PiecePipe&) = delete;
  ~PiecePipe() { Close(); }

  // Fills the pipe with `length` bytes of `file` from `at`: 0; EIO when they did not all come
  // (the file failed or ended first), the pipe then empty; kUnspliceable.
  int Fill(int file, uint64_t at, std::size_t length);
  int readEnd() const { return ends_[0]; }
  // Empties the pipe of whatever the kernel did not take of the last piece.
  void Settle();

 private:
  bool Hold(std::size_t bytes);
  void Close();

  int ends_[2] = {-1, -1};
  std::size_t capacity_ = 0;
};

thread_local PiecePipe t_pipe;

bool PiecePipe::Hold(std::size_t bytes) {
  if (bytes > kMaxPipeBytes) return false;
  if (ends_[0] < 0) {
    if (::pipe2(ends_, O_CLOEXEC) != 0) {
      ends_[0] = ends_[1] = -1;
      return false;
    }
    const int size = ::fcntl(ends_[1], F_GETPIPE_SZ);
    capacity_ = size > 0 ? static_cast<std::size_t>(size) : 0;
  }
  if (capacity_ < bytes) {
    const int grown = ::fcntl(ends_[1], F_SETPIPE_SZ, static_cast<int>(bytes));
    if (grown < 0) return false;
    capacity_ = static_cast<std::size_t>(grown);
  }
  return true;
}

int PiecePipe::Fill(int file, uint64_t at, std::size_t length) {
  // The pipe takes one slot per page of the file that the piece touches.
  const std::size_t pages = (at % kPageBytes + length + kPageBytes - 1) / kPageBytes;
  if (!Hold(pages * kPageBytes)) return kUnspliceable;
  loff_t from = static_cast<loff_t>(at);
  std::size_t done = 0;
  while (done < length) {
    // Never waiting on the pipe: one that is full after all sends the piece through memory.
    const ssize_t n = ::splice(file, &from, ends_[1], nullptr, length - done, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const bool unspliceable = n < 0 && (errno == EINVAL || errno == EAGAIN);
    Close();  // with what did come
    return unspliceable ? kUnspliceable : EIO;
  }
  return 0;
}

void PiecePipe::Settle() {
  int left = 0;
  if (ends_[0] >= 0 && (::ioctl(ends_[0], FIONREAD, &left) != 0 || left != 0)) Close();
}

void PiecePipe::Close() {
  for (int& end : ends_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
  capacity_ = 0;
}

ReadAnswer ReadIntoMemory(int file, uint64_t at, std::size_t length) {
  std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[length]);
  if (memory == nullptr) return ReadAnswer::Failed(ENOMEM);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(file, memory.get() + done, length - done, static_cast<off_t>(at + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return ReadAnswer::Failed(EIO);
  }
  return ReadAnswer::InMemory(std::move(memory), length);
}

}  // namespace

ReadAnswer::ReadAnswer(ReadAnswer&& other) noexcept
    : error_(other.error_), memory_(std::move(other.memory_)), inPipe_(other.inPipe_), bytes_(other.bytes_) {
  other.inPipe_ = false;
  other.bytes_ = FUSE_BUFVEC_INIT(0);
}

ReadAnswer::~ReadAnswer() {
  if (inPipe_) t_pipe.Settle();
}

ReadAnswer ReadAnswer::Failed(int error) {
  ReadAnswer answer;
  answer.error_ = error;
  return answer;
}

ReadAnswer ReadAnswer::InMemory(std::unique_ptr<uint8_t[]> memory, std::size_t length) {
  ReadAnswer answer;
  answer.memory_ = std::move(memory);
  answer.bytes_ = FUSE_BUFVEC_INIT(length);
  answer.bytes_.buf[0].mem = answer.memory_.get();
  return answer;
}

ReadAnswer ReadAnswer::InPipe(int pipe, std::size_t length) {
  ReadAnswer answer;
  answer.inPipe_ = true;
  answer.bytes_ = FUSE_BUFVEC_INIT(length);
  answer.bytes_.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_RETRY);
  answer.bytes_.buf[0].fd = pipe;
  return answer;
}

ReadAnswer ReadPlainPiece(int file, uint64_t at, std::size_t length) {
  if (length == 0) return {};
  if (at > static_cast<uint64_t>(INT64_MAX) - length) return ReadAnswer::Failed(EIO);
  const int filled = t_pipe.Fill(file, at, length);
  if (filled == 0) return ReadAnswer::InPipe(t_pipe.readEnd(), length);
  if (filled != kUnspliceable) return ReadAnswer::Failed(filled);
  return ReadIntoMemory(file, at, length);
}

ReadAnswer AnswerRead(OpenedImage& image, const ImageNode& node, uint64_t offset, std::size_t size) {
  if (node.isFolder || offset >= node.size) return {};
  const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(size, node.size - offset));
  if (node.plainAt >= 0) return ReadPlainPiece(image.plainFile(), static_cast<uint64_t>(node.plainAt) + offset, length);
  std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[length]);
  if (memory == nullptr) return ReadAnswer::Failed(ENOMEM);
  const int got = image.ReadFile(node, offset, std::span<uint8_t>(memory.get(), length));
  if (got < 0) return ReadAnswer::Failed(-got);
  if (static_cast<std::size_t>(got) != length) return ReadAnswer::Failed(EIO);
  return ReadAnswer::InMemory(std::move(memory), length);
}

}  // namespace drives
