#include "outside/drives/archive_item_reader.h"

#include <algorithm>
#include <vector>

#include "containers/archive/archive_document.h"
#include "core/image_document.h"

namespace drives {

namespace {

// A read is served in pieces no larger than this, so that it never needs more blocks at once
// than a decoder keeps.
constexpr uint64_t kPieceBytes = ItemDecoder::kBlockBytes;

// How far the decoder goes past a read that ends at `end`: as far as the reader has come, up to
// the whole read-ahead. A reader near an item's start may want only its first bytes (a probe of
// the file's type, head), which then come without decoding megabytes they do not need; one that
// goes on finds the read-ahead grown, as the kernel's own grows.
uint64_t ReadAheadAt(uint64_t end) { return std::min(end, ArchiveItemReader::kReadAheadBytes); }

}  // namespace

ArchiveItemReader::ArchiveItemReader(ImageDocument* document) : document_(document), copies_(document) {
  Slot& own = slots_.emplace_back();
  own.decoder = std::make_unique<ItemDecoder>(document, GetActiveArchive(document->archiveState), nullptr, verdicts_);
}

ArchiveItemReader::~ArchiveItemReader() { slots_.clear(); }

uint64_t ArchiveItemReader::ItemSize(int item) const {
  const uint64_t size = document_->archiveState->items[static_cast<std::size_t>(item)].size;
  return size == kArchiveUnknownSize ? UINT64_MAX : size;
}

std::size_t ArchiveItemReader::CopyCached(int item, uint64_t offset, std::span<uint8_t> out) {
  std::vector<ItemDecoder*> decoders;
  {
    std::lock_guard guard(lock_);
    for (const Slot& slot : slots_) decoders.push_back(slot.decoder.get());
  }
  // A run of bytes may lie partly with one decoder and partly with another.
  std::size_t done = 0;
  for (bool more = true; more && done < out.size();) {
    more = false;
    for (ItemDecoder* decoder : decoders) {
      const std::size_t got = decoder->CopyCached(item, offset + done, out.subspan(done));
      done += got;
      more = more || got != 0;
    }
  }
  return done;
}

ItemDecoder* ArchiveItemReader::Acquire(int item, uint64_t offset) {
  std::unique_lock guard(lock_);
  for (;;) {
    Slot* reaching = nullptr;
    Slot* idle = nullptr;
    Slot* oldest = nullptr;  // parked inside an item that its last reader may come back to
    bool onItsWay = false;
    for (Slot& slot : slots_) {
      if (slot.busy) {
        // Another read of the item a little before this one: its run keeps these bytes, or
        // leaves its decoder right before them.
        onItsWay = onItsWay || (slot.item == item && offset + ItemDecoder::kKeptBehindBytes >= slot.from);
      } else if (slot.decoder->Reaches(item, offset)) {
        if (reaching == nullptr) reaching = &slot;
      } else if (!slot.decoder->Extracting()) {
        if (idle == nullptr) idle = &slot;
      } else if (oldest == nullptr || slot.lastUse < oldest->lastUse) {
        oldest = &slot;
      }
    }
    if (reaching == nullptr && onItsWay) {
      released_.wait(guard);
      return nullptr;
    }
    Slot* chosen = reaching != nullptr ? reaching : idle;
    if (chosen == nullptr && !adding_ && !noMoreCopies_ && copies_.possible() && slots_.size() < kMaxDecoders) {
      // The handler is opened again beside the others, which go on meanwhile.
      adding_ = true;
      guard.unlock();
      std::unique_ptr<ArchiveLink> copy = copies_.Open();
      std::unique_ptr<ItemDecoder> decoder;
      if (copy != nullptr) {
        sevenzip::IInArchive* handler = GetActiveArchive(*copy);
        decoder = std::make_unique<ItemDecoder>(document_, handler, std::move(copy), verdicts_);
      }
      guard.lock();
      adding_ = false;
      released_.notify_all();
      if (decoder == nullptr) {
        // No copy: the decoders already there serve, and they may have changed hands meanwhile.
        noMoreCopies_ = true;
        continue;
      }
      chosen = &slots_.emplace_back();
      chosen->decoder = std::move(decoder);
    }
    // A decoder deep in another item is taken from it only when no other can be had.
    if (chosen == nullptr && !adding_) chosen = oldest;
    if (chosen == nullptr) {
      released_.wait(guard);
      continue;
    }
    chosen->busy = true;
    chosen->item = item;
    chosen->from = offset;
    return chosen->decoder.get();
  }
}

void ArchiveItemReader::Release(ItemDecoder* decoder) {
  {
    std::lock_guard guard(lock_);
    for (Slot& slot : slots_) {
      if (slot.decoder.get() != decoder) continue;
      slot.busy = false;
      slot.item = -1;
      slot.lastUse = ++useClock_;
    }
  }
  released_.notify_all();
}

bool ArchiveItemReader::ReadPiece(int item, uint64_t at, std::span<uint8_t> piece, uint64_t itemSize) {
  // The kernel takes a file whose last byte it was handed for whole: that byte goes out only
  // with the verdict that the item is intact, which every run to the end waits for.
  const bool last = at + piece.size() >= itemSize;
  std::size_t kept = 0;
  for (;;) {
    if (verdicts_.Failed(item)) return false;
    kept += CopyCached(item, at + kept, piece.subspan(kept));
    if (kept == piece.size() && (!last || verdicts_.Intact(item))) return true;
    ItemDecoder* decoder = Acquire(item, at + kept);
    if (decoder == nullptr) continue;
    const uint64_t end = std::min(at + piece.size() + ReadAheadAt(at + piece.size()), itemSize);
    decoder->Decode(item, at + kept, end);
    const std::size_t got = verdicts_.Failed(item) ? 0 : decoder->CopyCached(item, at + kept, piece.subspan(kept));
    Release(decoder);
    if (verdicts_.Failed(item) || kept + got != piece.size()) return false;
    return !last || verdicts_.Intact(item);
  }
}

bool ArchiveItemReader::Read(int item, uint64_t offset, std::span<uint8_t> out) {
  const uint64_t size = ItemSize(item);
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(kPieceBytes, out.size() - done));
    if (!ReadPiece(item, offset + done, out.subspan(done, length), size)) return false;
    done += length;
  }
  return true;
}

}  // namespace drives
