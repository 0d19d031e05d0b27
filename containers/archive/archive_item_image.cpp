// The image inside a single-item archive read by the image readers: a byte source over the
// item's stream (positioned reads made of a seek and reads under one lock, since the readers of
// one document may run on several threads), which keeps the outer handler open as long as the
// document lives.
#include "containers/archive/archive_item_image.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "containers/archive/extraction_worker.h"
#include "containers/archive/stream_tail.h"
#include "containers/archive/unpack_work.h"
#include "core/files.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/image_source.h"
#include "core/language.h"
#include "core/temp_files.h"
#include "core/partitions.h"

using namespace sevenzip;

namespace {

class CArchiveItemSource final : public ImageByteSource {
 public:
  CArchiveItemSource(ComPtr<IInArchive> outer, ComPtr<IInStream> item, ComPtr<CLazyUnpackStream> unpacking,
                     std::u16string name)
      : outer_(std::move(outer)), item_(std::move(item)), unpacking_(std::move(unpacking)), name_(std::move(name)) {}
  CArchiveItemSource(const CArchiveItemSource&) = delete;
  CArchiveItemSource& operator=(const CArchiveItemSource&) = delete;

  ~CArchiveItemSource() override {
    if (!ownsHandler_) return;  // the archive link goes on using them
    // The unpacking runs on the outer handler: it ends before that closes.
    if (unpacking_) unpacking_->Stop();
    item_.reset();
    unpacking_.reset();
    outer_->Close();
  }

  // From the document's open on the source ends the unpacking and closes the handler.
  void TakeOverHandler() { ownsHandler_ = true; }

  // Learns what it can of the size before the document is opened; false when even that failed
  // (said to the user) or was cancelled.
  bool Prepare() {
    if (unpacking_) {
      bool exact = false;
      if (const std::optional<uint64_t> known = unpacking_->KnownSize(exact)) {
        size_ = *known;
        exact_ = exact;
        return true;
      }
      // Neither stated nor claimed (a UDF volume alone): only the end of the item tells.
      exact_ = true;
      return unpacking_->ExactSize(size_) == S_OK;
    }
    exact_ = true;
    ComPtr<IStreamGetSize> sized = item_.query<IStreamGetSize>(IID_IStreamGetSize);
    if (sized && sized->GetSize(&size_) == S_OK) return true;
    return item_->Seek(0, kSeekEnd, &size_) == S_OK;
  }

  int64_t ReadAt(void* out, size_t bytes, uint64_t offset) override {
    std::lock_guard hold(lock_);
    HRESULT hr = item_->Seek(static_cast<int64_t>(offset), kSeekSet, nullptr);
    size_t done = bytes;
    if (hr == S_OK) hr = ReadStreamFully(item_.get(), out, done);
    if (hr == S_OK) return static_cast<int64_t>(done);
    failed_ = true;
    // The unpacking stream says what went wrong itself, the library's own streams do not; a
    // cancelled job needs no word.
    if (!unpacking_ && hr != E_ABORT && !reported_) {
      reported_ = true;
      ShowItemDataError(name_);
    }
    return kImageSourceFailed;
  }

  bool ReadFailed() override {
    std::lock_guard hold(lock_);
    return failed_;
  }

  void BeginStructureReads() override {
    if (unpacking_) unpacking_->LimitReads(CLazyUnpackStream::StructureReadLimit(unpacking_->PackedSize()));
  }

  bool EndStructureReads() override {
    if (!unpacking_) return false;
    const bool met = unpacking_->ReadLimitMet();
    unpacking_->LiftReadLimit();
    return met;
  }

  uint64_t Size() override { return size_; }
  bool SizeIsExact() override { return exact_; }

  std::optional<uint64_t> ExactSize() override {
    if (exact_) return size_;
    uint64_t size = 0;
    if (unpacking_->ExactSize(size) != S_OK) return std::nullopt;
    size_ = size;
    exact_ = true;
    return size;
  }

 private:
  ComPtr<IInArchive> outer_;
  ComPtr<IInStream> item_;
  ComPtr<CLazyUnpackStream> unpacking_;  // null when the item is the outer handler's sub-stream
  std::u16string name_;
  std::mutex lock_;  // the item stream's position
  bool ownsHandler_ = false;
  bool reported_ = false;
  bool failed_ = false;
  uint64_t size_ = 0;
  bool exact_ = false;
};

// A byte source over the link's item, its size learned as far as it can be; null when even that
// failed (said to the user) or was cancelled.
std::unique_ptr<CArchiveItemSource> MakeItemSource(ArchiveLink& link) {
  auto source = std::make_unique<CArchiveItemSource>(link.outer, link.discItem, link.unpackedItem, link.discItemName);
  if (!source->Prepare()) return nullptr;
  return source;
}

// The image readers first, then the disk readers (partition tables, virtual disks, FAT, NTFS,
// ext2), as a plain image file is tried.
ImageDocument* OpenWithOwnReaders(std::u16string_view path, ArchiveLink& link, bool deferFolderReads, int* code,
                                  CArchiveItemSource** opened) {
  std::unique_ptr<CArchiveItemSource> source = MakeItemSource(link);
  if (source == nullptr) {
    *code = OPEN_CANCELLED;
    return nullptr;
  }
  *opened = source.get();
  ImageDocument* document =
      OpenImageDocumentFromSource(path, std::move(source), deferFolderReads ? kLoadTreeDeferred : 1, code);
  if (document != nullptr || *code != OPEN_UNRECOGNISED) return document;
  if (link.unpackedItem && link.unpackedItem->ReadLimitMet()) return nullptr;
  source = MakeItemSource(link);
  if (source == nullptr) {
    *code = OPEN_CANCELLED;
    return nullptr;
  }
  *opened = source.get();
  int partitionCode = 0;
  document = OpenPartitionFromSource(path, std::move(source), &partitionCode);
  if (partitionCode != 0) *code = OPEN_CANCELLED;  // refused or cancelled, with its message
  return document;
}

// The whole item as a file of its own: the unpacking stream's file once it is unpacked to its
// end, or a copy of the outer handler's sub-stream in the temporary folder. kNoFile when that
// failed (said to the user) or was cancelled.
platform::FileHandle WholeItemFile(ArchiveLink& link) {
  if (link.unpackedItem) return link.unpackedItem->WholeItemFile();
  std::u16string folder;
  platform::UniqueFile copy(MakeUnpackTempFile(&folder));
  if (!copy || link.discItem->Seek(0, kSeekSet, nullptr) != S_OK) {
    if (!copy) ReportTempFileError(true, folder);
    return platform::kNoFile;
  }
  constexpr size_t kPiece = size_t{1} << 20;
  std::vector<uint8_t> piece(kPiece);
  for (uint64_t at = 0;; at += piece.size()) {
    size_t got = kPiece;
    if (ReadStreamFully(link.discItem.get(), piece.data(), got) != S_OK) {
      ShowItemDataError(link.discItemName);
      return platform::kNoFile;
    }
    if (got == 0) break;
    if (at % (kPiece * 64) == 0 && !TempSpaceAllows(folder, kPiece * 64)) {
      ReportUnpackOutOfRoom(folder, link.discItemName, at);
      return platform::kNoFile;
    }
    if (platform::WriteAt(copy.get(), piece.data(), got, at) != static_cast<int64_t>(got)) {
      ReportTempFileError(true, folder);
      return platform::kNoFile;
    }
    if (got < kPiece) break;
  }
  return copy.release();
}

// An image whose reader reads a file of its own (a WIM image, a container such as ISZ or DAA),
// from the item unpacked whole; the link is closed once it opened.
ImageDocument* OpenWholeItemFile(std::u16string_view path, ArchiveLink& link, bool deferFolderReads, int* code) {
  if (link.discItemIsWim && g_openWholeItemFile == nullptr) return nullptr;
  const platform::FileHandle file = WholeItemFile(link);
  if (file == platform::kNoFile) {
    *code = OPEN_CANCELLED;
    return nullptr;
  }
  ImageDocument* document = nullptr;
  if (link.discItemIsWim) {
    // The document owns the file only when it opened.
    document = g_openWholeItemFile(path, file, code);
    if (document == nullptr) CloseHandleSafe(file);
  } else {
    // The document owns the file from the start, and closes it when the open fails.
    document = OpenImageDocument(path, u"", file, deferFolderReads ? kLoadTreeDeferred : 1, 0, code);
  }
  if (document == nullptr) return nullptr;
  // Its file is an unpacked copy: nothing is written back into it, nor over the packed file.
  document->readOnly = 1;
  NoteBytesAfterStream(document, link, path);
  CloseArchiveLink(link);
  return document;
}

}  // namespace

ImageDocument* (*g_openWholeItemFile)(std::u16string_view path, platform::FileHandle file, int* code) = nullptr;

ImageDocument* OpenArchiveItemImage(std::u16string_view path, ArchiveLink& link, bool deferFolderReads, int* code) {
  *code = OPEN_UNRECOGNISED;
  if (!link.discItem || !link.outer) return nullptr;
  if (link.discItemNeedsFile) return OpenWholeItemFile(path, link, deferFolderReads, code);
  if (link.unpackedItem) {
    link.unpackedItem->LimitReads(CLazyUnpackStream::StructureReadLimit(link.unpackedItem->PackedSize()));
  }
  CArchiveItemSource* opened = nullptr;
  ImageDocument* document = OpenWithOwnReaders(path, link, deferFolderReads, code, &opened);
  if (link.unpackedItem) {
    // A read that met the limit left the structures unread: whatever opened saw a part only.
    if (link.unpackedItem->ReadLimitMet()) {
      FreeImageDocument(document);
      document = nullptr;
      *code = OPEN_CANCELLED;
    }
    link.unpackedItem->LiftReadLimit();
    // Nothing read from the stream is shown or written before the stream's own check has
    // passed: a damaged deflate, bzip2 or xz stream delivers wrong bytes with no word, which
    // only its CRC at the end tells.
    if (document != nullptr && link.unpackedItem->CheckWholeStream() != S_OK) {
      FreeImageDocument(document);
      document = nullptr;
      *code = OPEN_CANCELLED;
    }
  }
  if (document == nullptr) {
    // Readers that met the end of the temporary folder's room, or the stream's damage, were told
    // too little to judge the image; the unpacking said where it stopped or what was damaged.
    if (link.unpackedItem && (link.unpackedItem->CopyNotKept() || link.unpackedItem->StreamDamaged())) {
      *code = OPEN_CANCELLED;
    }
    return nullptr;
  }
  NoteBytesAfterStream(document, link, path);
  opened->TakeOverHandler();
  link.discItem.reset();
  link.discItemName.clear();
  link.unpackedItem.reset();
  link.outer.reset();
  link.isOpen = 0;
  return document;
}
