/*
 * Turns an extraction that only runs forward into reads at chosen offsets. Decode() restarts the
 * extraction if it has already passed the offset, then RunTo() publishes the wanted range and
 * sleeps. On the extraction's thread, WriteItemData() stores the bytes inside that range in the
 * block cache and parks at the first write the run does not need. The two sides meet through lock_
 * and changed_, and CopyCached() then serves the bytes from the blocks.
 */
#include "outside/drives/item_decoder.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_extract.h"
#include "core/image_document.h"

namespace drives {

ItemDecoder::ItemDecoder(ImageDocument* document, sevenzip::IInArchive* handler, std::unique_ptr<ArchiveLink> copy,
                         ItemVerdicts& verdicts)
    : document_(document), handler_(handler), copy_(std::move(copy)), verdicts_(verdicts) {}

ItemDecoder::~ItemDecoder() {
  Stop();
  if (copy_ != nullptr) CloseArchiveLink(*copy_);
}

std::size_t ItemDecoder::CopyCached(int item, uint64_t offset, std::span<uint8_t> out) {
  std::lock_guard guard(lock_);
  return CopyCachedLocked(item, offset, out);
}

// Walks block by block and stops at the first gap, so the result may be short or zero. For 1 MiB
// at offset 1.5 MiB it takes 512 KiB from block 1, then 512 KiB from block 2 if that is held.
std::size_t ItemDecoder::CopyCachedLocked(int item, uint64_t offset, std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const auto block = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) {
      return b.item == item && b.index == at / kBlockBytes && b.begin <= at && at < b.end;
    });
    if (block == blocks_.end()) break;
    const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(block->end - at, out.size() - done));
    std::memcpy(out.data() + done, block->bytes.data() + (at - block->index * kBlockBytes), take);
    block->lastUse = ++useClock_;
    done += take;
  }
  return done;
}

// Reuses the item's block, adds one, or recycles the least recently used. The reference lasts only
// until the next call, since growing the vector can move the blocks.
ItemDecoder::Block& ItemDecoder::BlockFor(int item, uint64_t index) {
  for (Block& block : blocks_) {
    if (block.item == item && block.index == index) return block;
  }
  Block* slot = nullptr;
  if (blocks_.size() < kCacheBlocks) {
    slot = &blocks_.emplace_back();
    slot->bytes.resize(kBlockBytes);
  } else {
    slot = &*std::min_element(blocks_.begin(), blocks_.end(),
                              [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
  }
  slot->item = item;
  slot->index = index;
  // An empty run tells Store() that the old bytes in the buffer no longer count.
  slot->begin = slot->end = 0;
  return *slot;
}

void ItemDecoder::Store(int item, uint64_t offset, const uint8_t* data, uint64_t length) {
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    const uint64_t index = at / kBlockBytes;
    const uint64_t take = std::min(length - done, (index + 1) * kBlockBytes - at);
    Block& block = BlockFor(item, index);
    // A block holds one run of bytes: a write that does not touch it starts the run afresh.
    if (block.begin == block.end || at < block.begin || at > block.end) {
      block.begin = at;
      block.end = at;
    }
    std::memcpy(block.bytes.data() + (at - index * kBlockBytes), data + done, static_cast<std::size_t>(take));
    block.end = std::max(block.end, at + take);
    block.lastUse = ++useClock_;
    done += take;
  }
}

bool ItemDecoder::WriteItemData(int32_t itemIndex, const void* data, uint64_t offset, uint64_t length) {
  std::unique_lock guard(lock_);
  // Recorded before parking, because RunTo() judges by these two whether the parked decoder has
  // gone far enough.
  item_ = itemIndex;
  position_ = offset;
  // Earlier items are wanted too: a solid pass must run through them to reach the item, though
  // none of their bytes are stored.
  const auto wanted = [&] {
    return wantItem_ >= 0 && (itemIndex < wantItem_ || (itemIndex == wantItem_ && offset < wantEnd_));
  };
  if (!wanted()) {
    parked_ = true;
    changed_.notify_all();
    changed_.wait(guard, [&] { return stop_ || wanted(); });
    parked_ = false;
  }
  if (stop_) return false;
  const uint64_t from = std::max(offset, keepFrom_);
  const uint64_t to = std::min(offset + length, keepTo_);
  if (itemIndex == wantItem_ && from < to) {
    Store(itemIndex, from, static_cast<const uint8_t*>(data) + (from - offset), to - from);
  }
  position_ = offset + length;
  return true;
}

void ItemDecoder::ItemFinished(int32_t itemIndex, bool intact) {
  std::lock_guard guard(lock_);
  // An item cut short because the decoder was stopped is not damaged.
  if (stop_) return;
  verdicts_.Record(itemIndex, intact);
}

uint64_t ItemDecoder::ItemSize(int item) const {
  const ArchiveState* state = document_->archiveState;
  const uint64_t size = state->items[static_cast<std::size_t>(item)].size;
  // With an unknown size no ordinary end counts as the item's end, so RunTo() settles for reaching
  // the offset.
  return size == kArchiveUnknownSize ? UINT64_MAX : size;
}

bool ItemDecoder::Reaches(int item, uint64_t offset) {
  std::lock_guard guard(lock_);
  return ReachesLocked(item, offset);
}

bool ItemDecoder::ReachesLocked(int item, uint64_t offset) const {
  if (finished_) return false;
  if (item_ == item) return position_ <= offset;
  return item_ < item && std::find(indices_.begin(), indices_.end(), static_cast<uint32_t>(item)) != indices_.end();
}

bool ItemDecoder::Extracting() {
  std::lock_guard guard(lock_);
  return !finished_;
}

void ItemDecoder::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard guard(lock_);
    // Set under the lock, so that a writer about to wait cannot miss it; the lock is released
    // before the join because that writer needs it to leave.
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  std::lock_guard guard(lock_);
  stop_ = false;
  parked_ = false;
  finished_ = true;
  item_ = -1;
  position_ = 0;
  indices_.clear();
}

void ItemDecoder::Start(int item) {
  Stop();
  const ArchiveState* state = document_->archiveState;
  std::vector<uint32_t> indices = {static_cast<uint32_t>(item)};
  // In a solid archive the items after this one come out of the same pass.
  if (state->solid) {
    for (int next = item + 1; next < state->itemCount; ++next) indices.push_back(static_cast<uint32_t>(next));
  }
  {
    // All of this is set before the thread exists, as the thread reads indices_ without the lock.
    std::lock_guard guard(lock_);
    indices_ = std::move(indices);
    finished_ = false;
    item_ = item;
    position_ = 0;
  }
  try {
    thread_ = std::thread([this] {
      (void)ExtractArchiveItemsToSink(document_, handler_, indices_, this);
      std::lock_guard guard(lock_);
      finished_ = true;
      changed_.notify_all();
    });
  } catch (const std::system_error&) {
    std::lock_guard guard(lock_);
    // Without a thread nothing would ever park, so this is what lets RunTo() return.
    finished_ = true;
  }
}

void ItemDecoder::Decode(int item, uint64_t from, uint64_t end) {
  if (!Reaches(item, from)) Start(item);
  const uint64_t behind = std::min(from, kKeptBehindBytes);
  // Rounding down to a block start makes the 16 MiB kept fill exactly 16 blocks. From 10.5 MiB,
  // less 4 MiB, gives 6.5, so bytes from 6 up to 22 MiB are kept.
  RunTo(item, (from - behind) / kBlockBytes * kBlockBytes, end);
}

void ItemDecoder::RunTo(int item, uint64_t keepFrom, uint64_t end) {
  // A run to the item's end goes on past it: the library gives its verdict on the item before
  // the decoder parks at the next one, or ends.
  const bool toItsEnd = end >= ItemSize(item);
  std::unique_lock guard(lock_);
  wantItem_ = item;
  wantEnd_ = end;
  keepFrom_ = keepFrom;
  // No more than the cache holds, or the run's first blocks would make room for its last.
  keepTo_ = keepFrom_ + kCacheBlocks * kBlockBytes;
  changed_.notify_all();
  const auto satisfied = [&] {
    // parked_ may still be true from the previous run, so the position is checked as well.
    return finished_ || (parked_ && (item_ > item || (item_ == item && position_ >= end && !toItsEnd)));
  };
  changed_.wait(guard, satisfied);
  // From here each further write parks, which keeps the handler idle between runs.
  wantItem_ = -1;
}

}  // namespace drives
