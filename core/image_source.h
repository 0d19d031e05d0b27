// The bytes of an image that is no file of its own: a disc image inside a compressed stream or
// a one-item archive (an .iso.xz, an .iso.bz2, a .tar holding one image), which the archive
// library unpacks as it is read. A document opened over such a source (OpenImageDocumentFromSource)
// reads it wherever the plain file would be read (ReadImageFileBytes); it has no image file, so
// every path that copies the file's bytes directly (PlainSectorsFileOffset) falls back to
// ReadImageSectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// What ReadAt answers when a read failed: the source has told the user why already, or the job
// that read was cancelled.
inline constexpr int64_t kImageSourceFailed = -1;

class ImageByteSource {
 public:
  virtual ~ImageByteSource() = default;

  // Copies up to `bytes` bytes from `offset` on: the count delivered, short only where the image
  // ends, or kImageSourceFailed. Called from any thread.
  virtual int64_t ReadAt(void* out, std::size_t bytes, uint64_t offset) = 0;
  // The image's size as known without unpacking it: exact when the stream states it, else what
  // the volume at its start claims for itself (SizeIsExact then says false).
  virtual uint64_t Size() = 0;
  virtual bool SizeIsExact() = 0;
  // The exact size, learned by unpacking to the end when nothing states it (with progress and
  // cancel); nullopt when that failed (said to the user) or was cancelled.
  virtual std::optional<uint64_t> ExactSize() = 0;
  // Whether a read has failed (said to the user then, or cancelled): a reader that found nothing
  // it knows may have been told too little to judge, and adds no message of its own.
  virtual bool ReadFailed() = 0;
  // Around the reads of the image's structures made after the open (a folder read when it is
  // first shown): they unpack the source no further than the open's reads may, since an offset
  // taken from the data may point gigabytes into a small stream. EndStructureReads answers
  // whether a read met that bound (said to the user).
  virtual void BeginStructureReads() {}
  virtual bool EndStructureReads() { return false; }
};
