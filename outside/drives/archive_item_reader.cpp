#include "outside/drives/archive_item_reader.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_extract.h"
#include "core/image_document.h"

namespace drives {

namespace {

// A read is served in pieces no larger than this, so that it never needs more blocks at once
// than the cache holds.
constexpr uint64_t kPieceBytes = ArchiveItemReader::kBlockBytes;

// How far the decoder goes past a read that ends at `end`: as far as the reader has come, up to
// the whole read-ahead. A reader near an item's start may want only its first bytes (a probe of
// the file's type, head), which then come without decoding megabytes they do not need; one that
// goes on finds the read-ahead grown, as the kernel's own grows.
uint64_t ReadAheadAt(uint64_t end) { return std::min(end, ArchiveItemReader::kReadAheadBytes); }

}  // namespace

ArchiveItemReader::~ArchiveItemReader() { StopDecoder(); }

std::size_t ArchiveItemReader::CopyCached(int item, uint64_t offset, std::span<uint8_t> out) {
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

ArchiveItemReader::Block& ArchiveItemReader::BlockFor(int item, uint64_t index) {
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
  slot->begin = slot->end = 0;
  return *slot;
}

void ArchiveItemReader::Store(int item, uint64_t offset, const uint8_t* data, uint64_t length) {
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

bool ArchiveItemReader::WriteItemData(int32_t itemIndex, const void* data, uint64_t offset, uint64_t length) {
  std::unique_lock guard(lock_);
  item_ = itemIndex;
  position_ = offset;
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

void ArchiveItemReader::ItemFinished(int32_t itemIndex, bool intact) {
  std::lock_guard guard(lock_);
  // An item cut short because the decoder was stopped is not damaged.
  if (stop_) return;
  (intact ? intactItems_ : failedItems_).push_back(itemIndex);
}

bool ArchiveItemReader::Failed(int item) const {
  return std::find(failedItems_.begin(), failedItems_.end(), item) != failedItems_.end();
}

bool ArchiveItemReader::Intact(int item) const {
  return std::find(intactItems_.begin(), intactItems_.end(), item) != intactItems_.end();
}

bool ArchiveItemReader::HasFailed(int item) {
  std::lock_guard guard(lock_);
  return Failed(item);
}

uint64_t ArchiveItemReader::ItemSize(int item) const {
  const ArchiveState* state = document_->archiveState;
  const uint64_t size = state->items[static_cast<std::size_t>(item)].size;
  return size == kArchiveUnknownSize ? UINT64_MAX : size;
}

bool ArchiveItemReader::DecoderReaches(int item, uint64_t offset) const {
  if (finished_) return false;
  if (item_ == item) return position_ <= offset;
  return item_ < item && std::find(indices_.begin(), indices_.end(), static_cast<uint32_t>(item)) != indices_.end();
}

void ArchiveItemReader::StopDecoder() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard guard(lock_);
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

void ArchiveItemReader::StartDecoder(int item) {
  StopDecoder();
  const ArchiveState* state = document_->archiveState;
  std::vector<uint32_t> indices = {static_cast<uint32_t>(item)};
  // In a solid archive the items after this one come out of the same pass.
  if (state->solid) {
    for (int next = item + 1; next < state->itemCount; ++next) indices.push_back(static_cast<uint32_t>(next));
  }
  {
    std::lock_guard guard(lock_);
    indices_ = std::move(indices);
    finished_ = false;
    item_ = item;
    position_ = 0;
  }
  try {
    thread_ = std::thread([this] {
      (void)ExtractArchiveItemsToSink(document_, indices_, this);
      std::lock_guard guard(lock_);
      finished_ = true;
      changed_.notify_all();
    });
  } catch (const std::system_error&) {
    std::lock_guard guard(lock_);
    finished_ = true;
  }
}

void ArchiveItemReader::RunDecoderTo(int item, uint64_t from, uint64_t end) {
  // A run to the item's end goes on past it: the library gives its verdict on the item before
  // the decoder parks at the next one, or ends.
  const bool toItsEnd = end >= ItemSize(item);
  std::unique_lock guard(lock_);
  wantItem_ = item;
  wantEnd_ = end;
  keepFrom_ = from - from % kBlockBytes;
  // No more than the cache holds, or the run's first blocks would make room for its last.
  keepTo_ = keepFrom_ + kCacheBlocks * kBlockBytes;
  changed_.notify_all();
  const auto satisfied = [&] {
    return finished_ || (parked_ && (item_ > item || (item_ == item && position_ >= end && !toItsEnd)));
  };
  changed_.wait(guard, satisfied);
  wantItem_ = -1;
}

bool ArchiveItemReader::Read(int item, uint64_t offset, std::span<uint8_t> out) {
  const uint64_t size = ItemSize(item);
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(kPieceBytes, out.size() - done));
    const std::span<uint8_t> piece = out.subspan(done, length);
    const uint64_t at = offset + done;
    std::size_t cached = 0;
    bool reaches = false;
    {
      std::lock_guard guard(lock_);
      if (Failed(item)) return false;
      cached = CopyCached(item, at, piece);
      reaches = cached == length || DecoderReaches(item, at + cached);
    }
    if (cached < length) {
      if (!reaches) StartDecoder(item);
      RunDecoderTo(item, at + cached, std::min(at + length + ReadAheadAt(at + length), size));
      std::lock_guard guard(lock_);
      if (Failed(item)) return false;
      if (CopyCached(item, at + cached, piece.subspan(cached)) != length - cached) return false;
    }
    done += length;
  }
  // The kernel takes a file whose last byte it was handed for whole: that byte goes out only
  // with the verdict that the item is intact, which every run to the end waited for.
  if (offset + out.size() < size) return true;
  std::lock_guard guard(lock_);
  return Intact(item);
}

}  // namespace drives
