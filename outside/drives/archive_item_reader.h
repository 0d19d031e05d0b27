// Reading the items of an archive mounted on a drive at any offset, without extracting them
// whole first. The archive library hands out an item's bytes only from its start, in order, so
// the reader keeps one decoder per archive running on a thread of its own and parked between
// reads: a read further on moves it forward (the bytes skipped are dropped), and only a read
// before what it has passed and what the block cache still holds starts it again from the
// item's start. Sequential reads, a media player's forward jumps and reads in 1 MiB steps thus
// decode every byte once; a bounded cache of recent 1 MiB blocks serves the small steps back
// that readers make. In a solid archive the decoder runs on over the items that follow, so
// files read in archive order cost one pass over the solid data too.
//
// An item's bytes are served as they are decoded. Its check, the CRC that only its end gives,
// is made when the decoding gets there: a read that needs the decoder to reach the end waits for
// the library's verdict, and a read that would hand out the item's last byte is answered only
// once the verdict is that the item is intact, since the kernel takes a complete file for a good
// one. An item the library finds damaged (a failed CRC, a data error on the way, a wrong
// password) is remembered: that read and every later one fails, as a disk's bad sector does.
//
// The decoder runs only while a Read waits for it (it parks before Read returns), and Read is
// called for one archive at a time (its caller's lock), so the document is used by one thread at
// a time; nothing here is shared with the other drives, whose decoders run meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "containers/archive/archive_streams.h"

struct ImageDocument;

namespace drives {

class ArchiveItemReader final : public ArchiveCacheSink {
 public:
  explicit ArchiveItemReader(ImageDocument* document) : document_(document) {}
  ArchiveItemReader(const ArchiveItemReader&) = delete;
  ArchiveItemReader& operator=(const ArchiveItemReader&) = delete;
  // Stops the decoder; the document must still be open.
  ~ArchiveItemReader();

  // out.size() bytes of item `item` (a data item, not a link) from `offset`, all inside the
  // item. False when the archive does not deliver them, or the item's check failed on the way.
  [[nodiscard]] bool Read(int item, uint64_t offset, std::span<uint8_t> out);
  // Whether the library found item `item` damaged (or could not decrypt it): every read fails.
  [[nodiscard]] bool HasFailed(int item);

  // The decoder's side (ArchiveCacheSink).
  bool WriteItemData(int32_t itemIndex, const void* data, uint64_t offset, uint64_t length) override;
  void ItemFinished(int32_t itemIndex, bool intact) override;

  static constexpr uint64_t kBlockBytes = uint64_t{1} << 20;
  static constexpr std::size_t kCacheBlocks = 16;
  // Bytes decoded beyond what a read asks for (less near an item's start), so that the reads
  // that follow it find them cached instead of waking the decoder each time.
  static constexpr uint64_t kReadAheadBytes = 4 * kBlockBytes;

 private:
  struct Block {
    int item = -1;
    uint64_t index = 0;   // offset / kBlockBytes
    uint64_t begin = 0;   // the bytes held: [begin, end) of the item, inside the block
    uint64_t end = 0;
    uint64_t lastUse = 0;
    std::vector<uint8_t> bytes;  // kBlockBytes once used
  };

  // Up to `out.size()` bytes from the cache; the number copied from the front.
  std::size_t CopyCached(int item, uint64_t offset, std::span<uint8_t> out);
  void Store(int item, uint64_t offset, const uint8_t* data, uint64_t length);
  Block& BlockFor(int item, uint64_t index);
  bool DecoderReaches(int item, uint64_t offset) const;
  uint64_t ItemSize(int item) const;
  void StartDecoder(int item);
  void StopDecoder();
  // Lets the decoder run until item `item` has `end` bytes (or it cannot go on) and it parked;
  // the bytes from `from` on are cached. A run to the item's end lasts until its verdict.
  void RunDecoderTo(int item, uint64_t from, uint64_t end);
  bool Failed(int item) const;
  bool Intact(int item) const;

  ImageDocument* document_;
  std::vector<Block> blocks_;
  uint64_t useClock_ = 0;

  // The decoder, shared with its thread under lock_.
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint32_t> indices_;  // what it was started on
  bool finished_ = true;            // no decoder, or its Extract returned
  bool stop_ = false;
  bool parked_ = false;
  int item_ = -1;                   // the item it decodes now
  uint64_t position_ = 0;           // the next byte of item_ it delivers
  std::vector<int> failedItems_;    // items the library found damaged or could not decrypt
  std::vector<int> intactItems_;    // items the library decoded whole and found intact
  int wantItem_ = -1;               // what the waiting Read needs: -1 none
  uint64_t wantEnd_ = 0;
  uint64_t keepFrom_ = 0;           // bytes of wantItem_ in [keepFrom_, keepTo_) are cached
  uint64_t keepTo_ = 0;
};

}  // namespace drives
