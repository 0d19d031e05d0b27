// The single item of a stream compressor (gzip, bzip2, xz and the like) as a seekable input
// stream that unpacks only as far as the reads reach. The inner handler of an .iso.bz2 reads the
// image's volume descriptors and directories to list it, and a file's extent to extract it; the
// stream unpacks the item from its start up to the furthest byte asked for, into an unlinked
// temporary file, and no further. So a listing unpacks only the part of the image its
// directories lie in, whatever the stream holds after it, and a whole extraction still gets
// every byte.
//
// The library delivers an item only by pushing it, from its start, through an output stream, so
// the unpacking runs on a thread of its own that waits while it is far enough ahead of the
// reads, and ends when the stream is stopped. The first bytes of the item, read already to
// recognise what it holds, are served from memory.
//
// What is kept in the temporary folder is bounded by the furthest read and by the folder's
// reserve (TempSpaceAllows): a read past the room left fails, and the message says where the
// unpacking stopped and what the folder keeps free.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/archive/archive_support.h"
#include "containers/archive/sevenzip_abi.h"
#include "platform/file_io.h"

struct LazyUnpacking;

// What is known of the item before it is unpacked.
struct LazyItem {
  std::u16string name;        // for messages
  std::vector<uint8_t> head;  // its first bytes, unpacked already
  bool headIsWhole = false;   // they are all of it
  // The size the compressor states for it, when it states it whole.
  std::optional<uint64_t> statedSize;
  // The size the image at its head claims for itself (an ISO 9660 volume's space size).
  std::optional<uint64_t> claimedSize;
  uint64_t packedSize = 0;  // bytes of the packed stream, for the progress of a whole unpacking
};

// A new unlinked temporary file (mode 0600) in the folder unpacked items go to, or kNoFile (the
// system's reason kept); *folder becomes that folder.
platform::FileHandle MakeUnpackTempFile(std::u16string* folder);

class CLazyUnpackStream final : public sevenzip::IInStream, public sevenzip::IStreamGetSize {
 public:
  // `outer`: the handler whose item 0 is unpacked.
  CLazyUnpackStream(ComPtr<sevenzip::IInArchive> outer, LazyItem item);
  CLazyUnpackStream(const CLazyUnpackStream&) = delete;
  CLazyUnpackStream& operator=(const CLazyUnpackStream&) = delete;

  // Ends the unpacking and waits for its thread: before the outer handler is closed. Reads
  // afterwards get what was unpacked, and fail beyond it.
  void Stop();

  sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
  sevenzip::ULONG AddRef() override;
  sevenzip::ULONG Release() override;
  // Waits until the range is unpacked (or the item ended before it) and copies it. A damaged
  // stream fails every read from then on but those of the first bytes; no room left fails every
  // read that needs more than was unpacked; either is said to the user once. A cancelled job
  // ends the wait with E_ABORT.
  sevenzip::HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override;
  // Seeking to the end, and GetSize, answer the item's size: known once it is unpacked whole,
  // else the size the compressor states, else the size the image at its head claims (reads
  // beyond it still get what the item holds there). With none of them the item is unpacked to
  // its end to learn it, with progress and cancel.
  sevenzip::HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  sevenzip::HRESULT GetSize(uint64_t* size) override;

  // The item's size as known without unpacking further: `exact` when the item was unpacked
  // whole or the compressor states its size, else the size the image at its head claims (with
  // `exact` false); none without either.
  std::optional<uint64_t> KnownSize(bool& exact);
  // The exact size: unpacks the item to its end when nothing states it, as a seek to the end
  // does when nothing tells the size.
  sevenzip::HRESULT ExactSize(uint64_t& size);
  // Whether the unpacked copy could not be kept in the temporary folder (no room left for what
  // a read asked, or the file failed), which was said to the user: whatever opened the item
  // saw a part of it only.
  bool CopyNotKept();
  // Whether the stream failed its own check (said to the user): nothing made of what it gave
  // stands for the item, neither an image nor the raw item.
  bool StreamDamaged();
  // Whether a run to the item's end found bytes after the stream (its check passed).
  bool StreamEndsBeforeItsFile();

  // Refuses every read that needs the item unpacked past `limit` bytes, saying so once: while an
  // image's structures are read, an offset taken from the data (a root directory said to lie
  // far into a tail of zeros) must not unpack gigabytes of a small file. Lifted when the
  // structures have been read: a file's data then unpacks as far as it lies.
  void LimitReads(uint64_t limit);
  void LiftReadLimit();
  // Whether a read met the limit (said to the user).
  bool ReadLimitMet();
  // The limit for an item of `packedSize` bytes.
  static uint64_t StructureReadLimit(uint64_t packedSize);
  uint64_t PackedSize() const;
  // Runs the item to its end, unless a run has done so already, so that the stream's own check
  // (its CRC and size) has passed before anything read from it is shown or written: S_OK when
  // it passed; a damaged stream is named to the user (E_FAIL); a cancel gives E_ABORT. Keeps
  // no more of the item than the reads asked for; a later read past that unpacks it again.
  sevenzip::HRESULT CheckWholeStream();
  // A new handle on the whole unpacked item, unpacked to its end first (with progress and
  // cancel); kNoFile when that failed (said to the user) or was cancelled.
  platform::FileHandle WholeItemFile();

 private:
  ~CLazyUnpackStream();
  sevenzip::HRESULT ItemSize(uint64_t& size);
  sevenzip::HRESULT UnpackToTheEnd(uint64_t& size);
  // Runs `wait` (given whether it reports progress) as unpack work the user sees, unless a job
  // that shows its own progress is reading.
  sevenzip::HRESULT UnpackAsWork(const std::function<sevenzip::HRESULT(bool progress)>& wait);

  std::atomic<uint32_t> refCount_{0};
  std::mutex lock_;  // the position
  uint64_t position_ = 0;
  std::unique_ptr<LazyUnpacking> unpacking_;
};
