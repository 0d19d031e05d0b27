// What a read of a drive's file is answered with: every byte it asks for up to the file's end,
// or an error. The kernel takes a reply shorter than that for the end of the file: it shrinks
// the file to it, or gives zeros for the rest of the pages it asked for, and a copy of the file
// ends early as if all were well. A piece of a file stored ahead into the kernel's cache is the
// same: the kernel keeps whatever it is handed as the file's pages. So a read is answered, and a
// piece stored, only once all of it has been read from the image.
//
// A plain image's bytes go from the image file into a pipe of the calling thread (spliced: the
// pipe takes the file's pages without a copy) and from there to the kernel; the pipe shows
// whether they all came before anything is sent. Where the image file cannot be spliced, or the
// pipe cannot hold the piece, the bytes are read into memory instead.
#pragma once

#include <fuse_lowlevel.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "outside/drives/image_mount.h"
#include "outside/drives/image_tree.h"

namespace drives {

class ReadAnswer {
 public:
  ReadAnswer() = default;
  ReadAnswer(ReadAnswer&& other) noexcept;
  ReadAnswer& operator=(ReadAnswer&&) = delete;
  // Leaves the thread's pipe empty for the next piece, whatever the kernel took of this one.
  ~ReadAnswer();

  static ReadAnswer Failed(int error);
  static ReadAnswer InMemory(std::unique_ptr<uint8_t[]> memory, std::size_t length);
  static ReadAnswer InPipe(int pipe, std::size_t length);

  // 0, or the errno the read is refused with (EIO when the image could not give every byte).
  int error() const { return error_; }
  std::size_t size() const { return bytes_.buf[0].size; }
  // The answer's bytes, when error() is 0; they can be taken once.
  fuse_bufvec& bytes() { return bytes_; }
  // How libfuse is to send them: pages in the pipe move on as they are; bytes in memory are
  // written out in one call rather than copied into a pipe first.
  fuse_buf_copy_flags sendFlags() const { return inPipe_ ? FUSE_BUF_SPLICE_MOVE : FUSE_BUF_NO_SPLICE; }

 private:
  int error_ = 0;
  std::unique_ptr<uint8_t[]> memory_;
  bool inPipe_ = false;
  fuse_bufvec bytes_ = FUSE_BUFVEC_INIT(0);
};

// `length` bytes of `file` from `at`, all of them or an error.
[[nodiscard]] ReadAnswer ReadPlainPiece(int file, uint64_t at, std::size_t length);

// A read of `size` bytes at `offset` of the file `node` of `image`, cut at the file's end (a read
// at or beyond the end has no bytes and no error).
[[nodiscard]] ReadAnswer AnswerRead(OpenedImage& image, const ImageNode& node, uint64_t offset, std::size_t size);

}  // namespace drives
