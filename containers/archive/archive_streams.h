// Streams handed to the archive library: an input stream over a disk file (archives being
// opened and their further volumes), an input stream over one entry of a document (data of an
// item being added to an archive), an output stream over a disk file or over the extraction
// cache, and an output stream that cuts a new archive into numbered volume files.
//
// All of them are reference-counted, start at 0 and are AddRef'd by their creator (use
// MakeStream, which returns an owning ComPtr). Reads and writes first test for a cancelled job;
// every failure becomes an HRESULT (system errors through HResultFromErrno), never a short count
// with success: the library would otherwise store a short item without error.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "containers/archive/archive_support.h"
#include "containers/archive/queued_file_writer.h"
#include "containers/archive/sevenzip_abi.h"
#include "core/progress.h"
#include "platform/file_io.h"

struct ImageDocument;
struct TreeEntry;

// The progress record of the running archive update (cancel test of input streams and of the
// split output stream) and of the running extraction to a folder (cancel test of file output
// streams). Null when none runs. Set by the update and extraction code.
extern std::atomic<ProgressCallbacks*> g_archiveProgress;
extern std::atomic<ProgressCallbacks*> g_extractProgress;

// "Error extracting archive '%s'." (kind 1), "Error writing archive '%s'." (kind 2), else
// "Error reading archive '%s'.", shown through ShowFileError with the system's error text.
enum ArchiveErrorKind : int { kArchiveErrorExtract = 1, kArchiveErrorWrite = 2, kArchiveErrorRead = 3 };
void ReportArchiveError(int kind, std::u16string_view path);

// Makes a stream object with its first reference.
template <typename T, typename... Args>
ComPtr<T> MakeStream(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// ---------------------------------------------------------------------------------------------
// Input stream over a disk file.
class CInStreamFile : public sevenzip::IInStream, public sevenzip::IStreamGetSize {
 public:
  CInStreamFile() = default;
  CInStreamFile(const CInStreamFile&) = delete;
  CInStreamFile& operator=(const CInStreamFile&) = delete;

  // Opens the file for reading and keeps the path for messages. False with the system error
  // left in the thread's last error.
  bool Open(std::u16string_view path);
  // Takes ownership of an open file (a temporary file of an inner archive, for example).
  void Adopt(platform::FileHandle file, std::u16string_view path);

  sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
  sevenzip::ULONG AddRef() override;
  sevenzip::ULONG Release() override;
  // Reads at the current position; a failure shows "Error reading archive '%s'." and returns
  // the system error as an HRESULT with a count of 0.
  sevenzip::HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override;
  sevenzip::HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  sevenzip::HRESULT GetSize(uint64_t* size) override;

 protected:
  virtual ~CInStreamFile();

 private:
  std::atomic<uint32_t> refCount_{0};
  std::mutex lock_;  // the library may read from its own threads
  platform::UniqueFile file_;
  uint64_t position_ = 0;
  std::u16string path_;
};

// A further volume handed out by the open callback: keeps the callback alive while the handler
// holds the stream.
class CVolumeInStreamFile final : public CInStreamFile {
 public:
  CVolumeInStreamFile(std::u16string_view volumeName, sevenzip::IUnknown* openCallback)
      : volumeName_(volumeName), openCallback_(openCallback) {}
  const std::u16string& volumeName() const { return volumeName_; }

 private:
  ~CVolumeInStreamFile() override = default;
  std::u16string volumeName_;
  ComPtr<sevenzip::IUnknown> openCallback_;
};

// ---------------------------------------------------------------------------------------------
// Input stream over one entry of a document: its disk source file, the entry's sectors of the
// document's image (or its memory data), or the item of the open archive (ReadArchiveItemData).
// A disk source must still have the entry's size: a file that shrank or grew since it was added
// fails the read ("File size changed.", g_lastErrorCode 4) instead of storing wrong data.
class CImageEntryInStream final : public sevenzip::IInStream, public sevenzip::IStreamGetSize {
 public:
  CImageEntryInStream(ImageDocument* document, TreeEntry* entry) : document_(document), entry_(entry) {}
  CImageEntryInStream(const CImageEntryInStream&) = delete;
  CImageEntryInStream& operator=(const CImageEntryInStream&) = delete;

  sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
  sevenzip::ULONG AddRef() override;
  sevenzip::ULONG Release() override;
  sevenzip::HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override;
  sevenzip::HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  sevenzip::HRESULT GetSize(uint64_t* size) override;

 private:
  ~CImageEntryInStream();
  sevenzip::HRESULT ReadSourceFile(void* data, uint32_t size, uint32_t* processed);
  // The entry's data inside its document (image sectors, a volume's file, an archive item).
  sevenzip::HRESULT ReadDocumentData(void* data, uint32_t size, uint32_t* processed);

  std::atomic<uint32_t> refCount_{0};
  std::mutex lock_;
  ImageDocument* document_;
  TreeEntry* entry_;
  platform::UniqueFile source_;
  bool sourceOpened_ = false;
  uint64_t position_ = 0;
};

// Reads any byte range of an archive item through the extraction worker (defined with it).
int32_t ReadArchiveItemData(ImageDocument* document, int32_t itemIndex, void* buffer, uint64_t offset,
                            uint64_t length);

// ---------------------------------------------------------------------------------------------
// Where an output stream in cache mode puts an item's bytes (the extraction worker's cache).
class ArchiveCacheSink {
 public:
  // Stores `length` bytes of item `itemIndex` at item offset `offset` (bytes at or past the
  // item's known size may be dropped). False stops the extraction (the stream fails the
  // library's write): the sink has said why, and set g_lastErrorCode, where it is its to say.
  virtual bool WriteItemData(int32_t itemIndex, const void* data, uint64_t offset, uint64_t length) = 0;
  // The library's verdict on an item whose bytes went to the sink (true: intact).
  virtual void ItemFinished(int32_t /*itemIndex*/, bool /*intact*/) {}
  // The library's result for that item (kOpResult...), told just before ItemFinished.
  virtual void ItemResult(int32_t /*itemIndex*/, int32_t /*result*/) {}

 protected:
  ~ArchiveCacheSink() = default;
};

// Output stream over a disk file (not owned; the caller closes it) or, with a sink, over the
// extraction cache.
class COutStreamFile final : public sevenzip::IOutStream {
 public:
  // File mode: writes go to `file` at the stream position; a short write shows
  // ReportArchiveError(messageKind, path).
  COutStreamFile(platform::FileHandle file, int messageKind, std::u16string_view path)
      : file_(file), messageKind_(messageKind), path_(path) {}
  // Cache mode: writes of item `itemIndex` go to the sink.
  COutStreamFile(ArchiveCacheSink* sink, int32_t itemIndex, std::u16string_view path)
      : sink_(sink), itemIndex_(itemIndex), messageKind_(kArchiveErrorExtract), path_(path) {}
  COutStreamFile(const COutStreamFile&) = delete;
  COutStreamFile& operator=(const COutStreamFile&) = delete;

  sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
  sevenzip::ULONG AddRef() override;
  sevenzip::ULONG Release() override;
  sevenzip::HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;
  sevenzip::HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  sevenzip::HRESULT SetSize(uint64_t newSize) override;

  uint64_t bytesWritten() const { return bytesWritten_; }

 private:
  ~COutStreamFile() = default;

  std::atomic<uint32_t> refCount_{0};
  std::mutex lock_;
  uint64_t bytesWritten_ = 0;
  uint64_t position_ = 0;
  platform::FileHandle file_ = platform::kNoFile;
  ArchiveCacheSink* sink_ = nullptr;
  int32_t itemIndex_ = -1;
  int messageKind_;
  std::u16string path_;
};

// Output stream of an item extracted into a folder: the bytes go to the file through a
// QueuedFileWriter, so the library's decoding overlaps the writing. Sequential only (the
// library asks for nothing else when extracting). A failed write, seen by this or a later
// Write, shows ReportArchiveError(messageKind, path) and becomes the HRESULT of its errno.
class CQueuedOutStream final : public sevenzip::ISequentialOutStream {
 public:
  CQueuedOutStream(QueuedFileWriter* writer, int messageKind, std::u16string_view path)
      : writer_(writer), messageKind_(messageKind), path_(path) {}
  CQueuedOutStream(const CQueuedOutStream&) = delete;
  CQueuedOutStream& operator=(const CQueuedOutStream&) = delete;

  sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
  sevenzip::ULONG AddRef() override;
  sevenzip::ULONG Release() override;
  sevenzip::HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;

 private:
  ~CQueuedOutStream() = default;

  std::atomic<uint32_t> refCount_{0};
  QueuedFileWriter* writer_;
  int messageKind_;
  std::u16string path_;
};

// ---------------------------------------------------------------------------------------------
// Output stream cutting a new archive into volumes "<base>.001", "<base>.002", ... of
// `volumeSize` bytes (the last one shorter). The volume files are g_volumeHandles.
inline constexpr int kMaxArchiveVolumes = 1024;
extern std::array<platform::FileHandle, kMaxArchiveVolumes> g_volumeHandles;

class CSplitVolumeOutStream final : public sevenzip::IOutStream {
 public:
  // Clears g_volumeHandles (closing nothing: CloseVolumeFiles did that after the last write).
  CSplitVolumeOutStream(uint64_t volumeSize, std::u16string_view basePath);
  CSplitVolumeOutStream(const CSplitVolumeOutStream&) = delete;
  CSplitVolumeOutStream& operator=(const CSplitVolumeOutStream&) = delete;

  sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
  sevenzip::ULONG AddRef() override;
  sevenzip::ULONG Release() override;
  sevenzip::HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;
  sevenzip::HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  sevenzip::HRESULT SetSize(uint64_t newSize) override;

  // After a successful write: deletes "<base>.NNN" files beyond the last volume written (left
  // from an earlier, larger set), so the set on disk is exactly the new one. Number of volumes.
  int RemoveStaleVolumes();

  // Reads and rewrites bytes already written, across the volumes (the zip writer's records are
  // set after the library is done); false when they were not all written or a call failed.
  bool ReadWritten(uint64_t offset, void* buffer, size_t count);
  bool RewriteWritten(uint64_t offset, const void* buffer, size_t count);
  uint64_t writtenSize() const { return finalSize_; }

 private:
  ~CSplitVolumeOutStream() = default;
  // Calls `step(handle, offset in the volume, done so far, length)` over the volumes holding the
  // range; false at once when a volume is not open or a step fails.
  template <typename Step>
  bool EachVolumePiece(uint64_t offset, size_t count, Step&& step);
  bool OpenVolumeFile(uint64_t index);

  std::atomic<uint32_t> refCount_{0};
  std::mutex lock_;
  uint64_t volumeSize_;
  uint64_t bytesWritten_ = 0;
  uint64_t position_ = 0;
  uint64_t finalSize_ = 0;  // the end of the data: the furthest write, or the last SetSize
  std::u16string basePath_;
  std::u16string lastOpenedName_;
};

// Closes every open volume handle and clears it.
void CloseVolumeFiles();
// "<base>.%03d" with index + 1: the first volume of /a/x.zip is /a/x.zip.001.
std::u16string MakeVolumeName(std::u16string_view base, uint64_t index);
