// One decoder of the items of an archive mounted on a drive. The archive library hands out an
// item's bytes only from its start, in order, so the decoder runs the library's extraction on a
// thread of its own and parks it between reads: a run further on moves it forward (the bytes
// skipped are dropped), and a run before where it stands starts it again from the item's start.
// In a solid archive it runs on over the items that follow, so files read in archive order cost
// one pass over the solid data. It keeps the 1 MiB blocks it decoded for its recent runs, and
// the few before each run's start, which the kernel's reads of one reader, served on several
// threads, may ask for after the bytes beyond them.
//
// The extraction runs on a handler that nothing else uses while the decoder lives (the
// document's own, or a copy of its own) and only while a run waits for it: one thread at a
// time uses the handler. Its owner gives it to one reader at a time (Decode), and may ask
// meanwhile what it holds and where it stands. The library's verdict on each item it finishes
// goes to the verdicts shared by the drive's decoders.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "containers/archive/archive_open.h"
#include "containers/archive/archive_streams.h"
#include "outside/drives/item_verdicts.h"

struct ImageDocument;

namespace drives {

class ItemDecoder final : public ArchiveCacheSink {
 public:
  // Decodes through `handler`: the document's own (`copy` null), or `copy`'s, which it closes
  // once its thread has ended. `verdicts` outlives it.
  ItemDecoder(ImageDocument* document, sevenzip::IInArchive* handler, std::unique_ptr<ArchiveLink> copy,
              ItemVerdicts& verdicts);
  ItemDecoder(const ItemDecoder&) = delete;
  ItemDecoder& operator=(const ItemDecoder&) = delete;
  // Stops the extraction; the document must still be open.
  ~ItemDecoder();

  // Up to `out.size()` bytes of `item` from `offset` from the blocks kept; the number copied
  // from the front.
  std::size_t CopyCached(int item, uint64_t offset, std::span<uint8_t> out);
  // Whether a run gets to `offset` of `item` without starting again.
  bool Reaches(int item, uint64_t offset);
  // Whether an extraction is under way (parked or running): where it stands is worth keeping.
  bool Extracting();
  // Decodes `item` up to `end` and keeps its bytes from `from` on (and the few blocks before),
  // starting again from the item's start when it cannot reach `from`. Returns once the decoder
  // parked, or its extraction ended; a run to the item's end lasts until the item's verdict.
  void Decode(int item, uint64_t from, uint64_t end);

  // The extraction's side (ArchiveCacheSink).
  bool WriteItemData(int32_t itemIndex, const void* data, uint64_t offset, uint64_t length) override;
  void ItemFinished(int32_t itemIndex, bool intact) override;

  static constexpr uint64_t kBlockBytes = uint64_t{1} << 20;
  static constexpr std::size_t kCacheBlocks = 16;
  // Bytes a run keeps before its start, for the reads that come after the bytes beyond them.
  static constexpr uint64_t kKeptBehindBytes = 4 * kBlockBytes;

 private:
  struct Block {
    int item = -1;
    uint64_t index = 0;  // offset / kBlockBytes
    uint64_t begin = 0;  // the bytes held: [begin, end) of the item, inside the block
    uint64_t end = 0;
    uint64_t lastUse = 0;
    std::vector<uint8_t> bytes;  // kBlockBytes once used
  };

  std::size_t CopyCachedLocked(int item, uint64_t offset, std::span<uint8_t> out);
  void Store(int item, uint64_t offset, const uint8_t* data, uint64_t length);
  Block& BlockFor(int item, uint64_t index);
  bool ReachesLocked(int item, uint64_t offset) const;
  uint64_t ItemSize(int item) const;
  void Start(int item);
  void Stop();
  // Lets the extraction run until `item` has `end` bytes (or it cannot go on) and it parked,
  // keeping the bytes from `keepFrom` on. A run to the item's end lasts until its verdict.
  void RunTo(int item, uint64_t keepFrom, uint64_t end);

  ImageDocument* document_;
  sevenzip::IInArchive* handler_;
  std::unique_ptr<ArchiveLink> copy_;
  ItemVerdicts& verdicts_;

  // Shared with the extraction's thread under lock_.
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Block> blocks_;
  uint64_t useClock_ = 0;
  std::thread thread_;
  std::vector<uint32_t> indices_;  // what the extraction was started on
  bool finished_ = true;           // no extraction, or its Extract returned
  bool stop_ = false;
  bool parked_ = false;
  int item_ = -1;                  // the item it decodes now
  uint64_t position_ = 0;          // the next byte of item_ it delivers
  int wantItem_ = -1;              // what the waiting run needs: -1 none
  uint64_t wantEnd_ = 0;
  uint64_t keepFrom_ = 0;          // bytes of wantItem_ in [keepFrom_, keepTo_) are kept
  uint64_t keepTo_ = 0;
};

}  // namespace drives
