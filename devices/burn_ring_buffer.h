// The ring buffer between the burn source and the drive. A reader thread fills it from the
// source document (2048-byte sectors of an image or a compilation, or 2352-byte sectors of a
// disc layout: raw images and audio projects) while the writer on the burn thread takes fixed
// chunks, writes them and releases them. It is primed before writing starts; after an underrun
// the writer waits until it is nearly full again.
//
// The reader never talks to the user or the log: a short read of the source stops it, the
// writer then gets null instead of sectors and the failure is reported on the writer's thread,
// so nothing unread is ever burnt as zeros. Counters are guarded by one mutex; the storage regions the two threads touch
// are disjoint by construction (the reader fills only free slots, the writer reads only filled
// ones, and a slot changes hands only under the mutex).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

struct ImageDocument;

namespace devices {

// "BurnBuffer" megabytes (8..128, default 8) times 512 sectors.
[[nodiscard]] int32_t BurnBufferCapacitySectors();

class BurnRingBuffer {
 public:
  // A primed buffer, or null (the reason went to the burn log). `sessionStart` is the first
  // LBA a 2048-byte burn reads.
  [[nodiscard]] static std::unique_ptr<BurnRingBuffer> Create(ImageDocument* document, uint32_t sectorSize,
                                                              int32_t sessionStart,
                                                              int32_t capacitySectors = BurnBufferCapacitySectors());
  ~BurnRingBuffer();
  BurnRingBuffer(const BurnRingBuffer&) = delete;
  BurnRingBuffer& operator=(const BurnRingBuffer&) = delete;

  // `count` contiguous sectors, or null when the reader ended with fewer buffered. A span that
  // wraps is copied into `scratch` (count x sectorSize bytes). With `consume` the sectors are
  // released.
  [[nodiscard]] const uint8_t* Take(uint8_t* scratch, uint32_t count, bool consume);
  [[nodiscard]] int32_t Free();
  [[nodiscard]] uint32_t SectorSize() const { return sectorSize_; }
  [[nodiscard]] int32_t Capacity() const { return capacity_; }
  [[nodiscard]] bool Failed() const { return failed_.load(); }
  [[nodiscard]] ImageDocument* Document() const { return document_; }

  // Reads `count` source sectors from `lba` into `destination`, as the reader does: 2048-byte
  // sectors past the image's end are zeros; true only when every sector was read.
  [[nodiscard]] static bool FillSectors(ImageDocument* document, uint32_t sectorSize, int64_t lba, uint8_t* destination,
                                        int32_t count);
  // The file the burn reads sector `lba` from: a track's music or image file, a compilation's
  // file, else the document's image.
  [[nodiscard]] static std::u16string SourceFileAt(ImageDocument* document, uint32_t sectorSize, int64_t lba);

 private:
  BurnRingBuffer(ImageDocument* document, uint32_t sectorSize, int32_t sessionStart, int32_t capacity);
  void ReaderMain();
  // On the consumer's thread: the source read failure, once, naming the file that failed.
  void ReportReadFailure();
  bool Produce(int64_t firstLba, int64_t sectors);

  ImageDocument* document_;
  const uint32_t sectorSize_;
  const int32_t sessionStart_;
  const int32_t capacity_;
  std::vector<uint8_t> data_;

  std::mutex mutex_;
  std::condition_variable changed_;  // any change of the counters or the flags below
  int32_t readIndex_ = 0;
  int32_t writeIndex_ = 0;
  int32_t filled_ = 0;
  bool priming_ = true;
  bool readerRunning_ = true;
  bool sourceDone_ = false;
  bool stopRequested_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> failedLba_{0};  // the first sector the reader could not produce
  std::atomic<bool> failureReported_{false};
  std::thread reader_;
};

}  // namespace devices
