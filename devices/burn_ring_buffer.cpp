/*
 * Streams source sectors from a background reader to the burn thread through a fixed ring of
 * slots. Create starts ReaderMain and blocks until the ring is full or the source has ended.
 * ReaderMain works out the LBA ranges and hands them to Produce, which fills free slots and
 * publishes them by raising filled_; Take hands them out and lowers it again. One mutex and one
 * condition variable serve the waits in both directions. A failed read ends the reader, and the
 * message comes from the thread that called Create or Take.
 */
#include "devices/burn_ring_buffer.h"

#include <algorithm>
#include <cstring>

#include "core/diagnostic_log.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "core/settings.h"
#include "devices/burn_messages.h"
#include "filesystems/virtualimage/virtual_image.h"

namespace devices {

// The setting 8 gives 8 * 512 = 4096 slots: 8 MiB with 2048-byte sectors, and more with 2352-byte
// ones, because the slot count stays the same.
int32_t BurnBufferCapacitySectors() {
  return static_cast<int32_t>(GetSettingInRange(u"BurnBuffer", 8, 8, 128)) * 512;
}

BurnRingBuffer::BurnRingBuffer(ImageDocument* document, uint32_t sectorSize, int32_t sessionStart, int32_t capacity)
    : document_(document), sectorSize_(sectorSize), sessionStart_(sessionStart), capacity_(capacity) {}

std::unique_ptr<BurnRingBuffer> BurnRingBuffer::Create(ImageDocument* document, uint32_t sectorSize,
                                                       int32_t sessionStart, int32_t capacitySectors) {
  if (document == nullptr || (sectorSize != 2048 && sectorSize != 2352) || capacitySectors < 64) return nullptr;
  // Both ways of running out of memory, a null from the nothrow new and a bad_alloc from resize,
  // end in the one message below.
  std::unique_ptr<BurnRingBuffer> buffer(new (std::nothrow)
                                             BurnRingBuffer(document, sectorSize, sessionStart, capacitySectors));
  if (buffer) {
    try {
      buffer->data_.resize(static_cast<size_t>(capacitySectors) * sectorSize);
    } catch (const std::bad_alloc&) {
      buffer.reset();
    }
  }
  if (!buffer) {
    ReportLangMessage(1, 30810, u"Out of memory. Program abort.");
    return nullptr;
  }
  // Started only now because the reader writes straight into data_, which must have its final
  // size. It holds a raw pointer, so the destructor has to join it.
  buffer->reader_ = std::thread([raw = buffer.get()] { raw->ReaderMain(); });
  std::unique_lock lock(buffer->mutex_);
  // A source smaller than the ring never fills it, so sourceDone_ also ends the wait.
  buffer->changed_.wait(lock, [&] {
    return buffer->filled_ == buffer->capacity_ || buffer->sourceDone_ || !buffer->readerRunning_;
  });
  const bool primed = buffer->filled_ == buffer->capacity_ || buffer->sourceDone_;
  buffer->priming_ = false;
  lock.unlock();
  if (!primed) {
    buffer->ReportReadFailure();
    return nullptr;  // the destructor joins the stopped reader
  }
  return buffer;
}

BurnRingBuffer::~BurnRingBuffer() {
  {
    // Set under the mutex so that a reader between testing its wait condition and going to sleep
    // cannot miss it. A read already in progress finishes before the join returns.
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

bool BurnRingBuffer::FillSectors(ImageDocument* document, uint32_t sectorSize, int64_t lba, uint8_t* destination,
                                 int32_t count) {
  std::memset(destination, 0, static_cast<size_t>(count) * sectorSize);
  if (sectorSize == 2352) {
    return ReadRawSectors(document, lba, destination, count) == count;
  }
  const int64_t imageSectors = document->sectorCount;
  // An image of 1000 sectors asked for 32 at LBA 990 gives 10 here; the other 22 stay zero from
  // the memset. At or past the end it is 0, which counts as success.
  const int64_t inImage = std::clamp<int64_t>(imageSectors - lba, 0, count);
  if (inImage == 0) return true;
  // A read error that the burn-wide "ignore read errors" turns into zeros still fails here:
  // the reader sees it through the reported flag.
  const int reportedBefore = g_readErrorReported.load();
  const int got = ReadImageSectors(document, lba, destination, static_cast<int>(inImage));
  return got == inImage && g_readErrorReported.load() == reportedBefore;
}

// Appends one run of LBAs to the ring, in as many chunks as the free space requires. False means a
// stop request or a failed read; ReaderMain tells them apart by stopRequested_.
bool BurnRingBuffer::Produce(int64_t firstLba, int64_t sectors) {
  int64_t next = firstLba;
  while (sectors > 0) {
    int32_t freeSlots = 0;
    int32_t slot = 0;
    {
      std::unique_lock lock(mutex_);
      // While priming, one free slot is enough; later the reader sleeps until a quarter of the
      // ring is free, or room for all that remains of this run.
      changed_.wait(lock, [&] {
        const int32_t f = capacity_ - filled_;
        return stopRequested_ || f >= sectors || f >= capacity_ / 4 || (f > 0 && priming_);
      });
      if (stopRequested_) return false;
      freeSlots = capacity_ - filled_;
      slot = writeIndex_;
    }
    // The reads run without the mutex: these slots belong to the reader until filled_ grows, and
    // Take can only enlarge the free space meanwhile.
    while (freeSlots > 0 && sectors > 0) {
      const int32_t c = static_cast<int32_t>(std::min<int64_t>(freeSlots, sectors));
      // A chunk that passes the end of the ring is read in two parts. With 4096 slots, slot 4090
      // and c = 10, six sectors go to the end and four to the start.
      const int32_t first = std::min(c, capacity_ - slot);
      uint8_t* base = data_.data();
      if (!FillSectors(document_, sectorSize_, next, base + static_cast<size_t>(slot) * sectorSize_, first)) {
        failedLba_ = next;
        return false;
      }
      if (c > first && !FillSectors(document_, sectorSize_, next + first, base, c - first)) {
        failedLba_ = next + first;
        return false;
      }
      next += c;
      sectors -= c;
      freeSlots -= c;
      slot = (slot + c) % capacity_;
      {
        // Publishing comes after both parts were read, so the writer never sees a half-filled
        // chunk.
        std::lock_guard lock(mutex_);
        writeIndex_ = slot;
        filled_ += c;
      }
      changed_.notify_all();
    }
  }
  return true;
}

void BurnRingBuffer::ReaderMain() {
  bool ok = true;
  if (sectorSize_ == 2048) {
    // The image is followed by at least 300 zero sectors and the total is at least 600: 1000
    // sectors from LBA 0 become 1300, and 200 become 600.
    const int64_t difference = int64_t{document_->sectorCount} - sessionStart_;
    ok = Produce(sessionStart_, difference < 300 ? 600 : difference + 300);
  } else {
    const DiscLayout* layout = document_->discLayout;
    if (layout == nullptr || layout->trackCount < 1 || layout->trackCount > kMaxDiscTracks) ok = false;
    for (int t = 0; ok && t < layout->trackCount; ++t) {
      // Each track is read from its pregap to its postgap: start 150, pregap 150 and length 1000
      // without a postgap give 1150 sectors from LBA 0.
      const int64_t start = int64_t{layout->trackStart[t]} - layout->trackPregap[t];
      ok = Produce(start, int64_t{layout->trackPregap[t]} + layout->trackLength[t] + layout->trackPostgap[t]);
    }
  }
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    stopped = stopRequested_;
    sourceDone_ = ok;
    readerRunning_ = false;
  }
  // The reader only records the failure; the burn thread reports it when it runs dry.
  if (!ok && !stopped) failed_ = true;
  changed_.notify_all();
}

// A result inside the ring points at live slots. Once they are consumed the reader may refill
// them, so a caller that still needs the data must take it without consume first and release it
// afterwards.
const uint8_t* BurnRingBuffer::Take(uint8_t* scratch, uint32_t count, bool consume) {
  const auto wanted = static_cast<int32_t>(count);
  if (wanted <= 0 || wanted > capacity_) return nullptr;
  std::unique_lock lock(mutex_);
  if (filled_ < wanted) {
    if (readerRunning_) LogPrintf(false, true, "Buffer Empty[%d-%d]\r\n.", filled_, wanted);
    // After an underrun the writer waits for a nearly full buffer, so that the drive gets a
    // long run rather than a trickle.
    const int32_t refill = std::max(wanted, capacity_ - 2048);
    changed_.wait(lock, [&] { return filled_ >= refill || !readerRunning_; });
    // A stopped reader also ends the wait. What it left can still be taken, as long as it covers
    // the whole request.
    if (filled_ < wanted) {
      lock.unlock();
      ReportReadFailure();
      return nullptr;
    }
  }
  const int32_t at = readIndex_;
  const uint8_t* result = data_.data() + static_cast<size_t>(at) * sectorSize_;
  // With 4096 slots, at = 4080 and wanted = 32, 16 sectors come from the end and 16 from the
  // start; consuming them moves readIndex_ to 16.
  if (at + wanted > capacity_) {
    const size_t head = static_cast<size_t>(capacity_ - at) * sectorSize_;
    std::memcpy(scratch, result, head);
    std::memcpy(scratch + head, data_.data(), static_cast<size_t>(wanted) * sectorSize_ - head);
    result = scratch;
  }
  if (consume) {
    readIndex_ = (at + wanted) % capacity_;
    filled_ -= wanted;
  }
  lock.unlock();
  changed_.notify_all();
  return result;
}

void BurnRingBuffer::ReportReadFailure() {
  // The exchange lets just one call through, however often Take is repeated after the failure.
  if (!failed_.load() || failureReported_.exchange(true)) return;
  ReportLangMessage(1, 32750, u"Error reading image data.");
  ReportBurnMessageText(1, SourceFileAt(document_, sectorSize_, failedLba_.load()));
}

std::u16string BurnRingBuffer::SourceFileAt(ImageDocument* document, uint32_t sectorSize, int64_t lba) {
  if (document == nullptr) return {};
  const DiscLayout* layout = document->discLayout;
  if (sectorSize == 2352 && layout != nullptr) {
    for (int t = 0; t < layout->trackCount && t < kMaxDiscTracks; ++t) {
      const auto i = static_cast<size_t>(t);
      // The same span that ReaderMain reads for the track, so a failure in a pregap or postgap is
      // also put down to that track's file.
      const int64_t first = int64_t{layout->trackStart[i]} - layout->trackPregap[i];
      const int64_t end = int64_t{layout->trackStart[i]} + layout->trackLength[i] + layout->trackPostgap[i];
      if (lba >= first && lba < end && !layout->trackFilePath[i].empty()) return layout->trackFilePath[i];
    }
  }
  if (sectorSize == 2048 && document->readFromVirtualImage == 1) {
    if (std::u16string file = GetFileAtSector(document, lba); !file.empty()) return file;
  }
  return document->imagePath;
}

int32_t BurnRingBuffer::Free() {
  std::lock_guard lock(mutex_);
  return capacity_ - filled_;
}

}  // namespace devices
