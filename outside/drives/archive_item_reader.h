// Reading the items of an archive mounted on a drive at any offset, without extracting them
// whole first, each through one of a few decoders (item_decoder.h). A read takes what the
// decoders keep; else the decoder that reaches its bytes without starting again, or one that is
// free (a decoder of its own, on a copy of the archive's handler, while the others are busy).
// So a read of one file never waits for the decoding of another: a player deep in a large item
// holds one decoder, and the other files of the drive read through another meanwhile. Reads of
// one file near each other (the kernel sends a reader's reads several at once) wait for the
// decoder already on its way there rather than start another one from the item's start.
// Sequential reads, a media player's forward jumps and reads in 1 MiB steps thus decode every
// byte once.
//
// An item's bytes are served as they are decoded. Its check, the CRC that only its end gives,
// is made when the decoding gets there: a read that would hand out the item's last byte is
// answered only once the library's verdict is that the item is intact, since the kernel takes
// a complete file for a good one. An item the library finds damaged (a failed CRC, a data error
// on the way, a wrong password) is remembered: that read and every later one fails, as a disk's
// bad sector does.
//
// Nothing here is shared with the other drives, whose decoders run meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

#include "outside/drives/archive_handler_copies.h"
#include "outside/drives/item_decoder.h"
#include "outside/drives/item_verdicts.h"

struct ImageDocument;

namespace drives {

class ArchiveItemReader {
 public:
  // Made while no other thread uses the document's handler.
  explicit ArchiveItemReader(ImageDocument* document);
  ArchiveItemReader(const ArchiveItemReader&) = delete;
  ArchiveItemReader& operator=(const ArchiveItemReader&) = delete;
  // Stops the decoders (no read may be under way); the document must still be open.
  ~ArchiveItemReader();

  // out.size() bytes of item `item` (a data item, not a link) from `offset`, all inside the
  // item. False when the archive does not deliver them, or the item's check failed on the way.
  [[nodiscard]] bool Read(int item, uint64_t offset, std::span<uint8_t> out);
  // Whether the library found item `item` damaged (or could not decrypt it): every read fails.
  [[nodiscard]] bool HasFailed(int item) const { return verdicts_.Failed(item); }

  // Bytes decoded beyond what a read asks for (less near an item's start), so that the reads
  // that follow it find them kept instead of waking a decoder each time.
  static constexpr uint64_t kReadAheadBytes = 4 * ItemDecoder::kBlockBytes;
  // Decoders of one archive: one deep in a large file, one for the drive's other files, and one
  // for a reader jumping back in the large file meanwhile.
  static constexpr std::size_t kMaxDecoders = 3;

 private:
  struct Slot {
    std::unique_ptr<ItemDecoder> decoder;
    bool busy = false;
    int item = -1;      // while busy: the item and offset its reader asked for
    uint64_t from = 0;
    uint64_t lastUse = 0;
  };

  bool ReadPiece(int item, uint64_t at, std::span<uint8_t> piece, uint64_t itemSize);
  // Up to `out.size()` bytes kept by any decoder; the number copied from the front.
  std::size_t CopyCached(int item, uint64_t offset, std::span<uint8_t> out);
  // A decoder given to the caller alone, for `offset` of `item`; null when the caller waited for
  // a decoder on its way there, after which the bytes may be kept.
  ItemDecoder* Acquire(int item, uint64_t offset);
  void Release(ItemDecoder* decoder);
  uint64_t ItemSize(int item) const;

  ImageDocument* document_;
  ItemVerdicts verdicts_;
  const ArchiveHandlerCopies copies_;

  std::mutex lock_;
  std::condition_variable released_;
  std::deque<Slot> slots_;  // grows only; slots stay where they are
  bool adding_ = false;     // a copy of the handler is being opened
  bool noMoreCopies_ = false;
  uint64_t useClock_ = 0;
};

}  // namespace drives
