// The stream objects handed to the archive library; see archive_streams.h.
//
// The library may call a stream from its own worker threads (multithreaded compression), so
// each stream guards its position with a mutex and every callback returns an HRESULT without
// throwing. A failure is never a short count with S_OK: the library takes a count of 0 with
// success as the end of the data and would store a short item.
#include "containers/archive/archive_streams.h"

#include <cerrno>
#include <cstdio>
#include <limits>

#include "containers/archive/library_loader.h"
#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/unwritten_entries.h"
#include "core/language.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/sector_io.h"
#include "platform/last_error.h"

using namespace sevenzip;

// The input streams and CSplitVolumeOutStream poll g_archiveProgress for cancelling;
// COutStreamFile and CQueuedOutStream poll g_extractProgress and also report their written bytes
// to it. Null means that no job is attached and the streams simply go on.
std::atomic<ProgressCallbacks*> g_archiveProgress{nullptr};
std::atomic<ProgressCallbacks*> g_extractProgress{nullptr};
// One slot per volume index, shared by all CSplitVolumeOutStream objects, so only one split set
// can be written at a time. The slots are filled explicitly because a value-initialised handle
// need not equal kNoFile.
std::array<platform::FileHandle, kMaxArchiveVolumes> g_volumeHandles = [] {
  std::array<platform::FileHandle, kMaxArchiveVolumes> handles{};
  handles.fill(platform::kNoFile);
  return handles;
}();

namespace {

// 1 go on, 0 cancelled.
bool NotCancelled(const std::atomic<ProgressCallbacks*>& progress) {
  // Loaded once into a local, so that the null test and the call see the same pointer even if
  // another thread swaps it in between.
  ProgressCallbacks* callbacks = progress.load();
  return callbacks == nullptr || CheckJobCancelled(callbacks) != 0;
}

// The new position of a seek, or an HRESULT.
HRESULT ComputeSeek(uint64_t current, uint64_t end, int64_t offset, uint32_t origin, uint64_t& result) {
  // The rules shared by all Seek methods: a target before the start or above the signed 64-bit
  // maximum is refused, while one past the end is allowed. Callers take over `result` only after
  // S_OK, so a refused seek leaves their position as it was.
  uint64_t base = 0;
  switch (origin) {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = current; break;
    case kSeekEnd: base = end; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  if (offset < 0) {
    // Negated in unsigned arithmetic, because the most negative int64_t has no positive
    // counterpart. With base 100 and offset -10, `back` is 10 and the result 90; offset -101 is
    // refused instead of wrapping round.
    const uint64_t back = 0 - static_cast<uint64_t>(offset);
    if (back > base) return HResultFromErrno(EINVAL);
    result = base - back;
  } else {
    // Compared against the room left above `base`, since adding first could already have
    // overflowed.
    if (static_cast<uint64_t>(offset) > std::numeric_limits<uint64_t>::max() - base) return HResultFromErrno(EINVAL);
    result = base + static_cast<uint64_t>(offset);
  }
  if (result > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return HResultFromErrno(EINVAL);
  return S_OK;
}

// QueryInterface for the input streams. Each interface is a separate base class, so the pointer
// must be cast to the exact base before it becomes void*. IUnknown is answered with the IInStream
// base every time, because COM compares that pointer to tell objects apart.
template <typename Self>
HRESULT AnswerStreamInterfaces(Self* self, const GUID& iid, void** object, bool withSize) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
    *object = static_cast<IInStream*>(self);
  } else if (withSize && iid == IID_IStreamGetSize) {
    *object = static_cast<IStreamGetSize*>(self);
  } else {
    return E_NOINTERFACE;
  }
  // The caller receives a reference of its own and must release it.
  self->AddRef();
  return S_OK;
}

// The same for the seekable output streams, which offer no size interface.
template <typename Self>
HRESULT AnswerOutStreamInterfaces(Self* self, const GUID& iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (!(iid == IID_IUnknown || iid == IID_ISequentialOutStream || iid == IID_IOutStream)) return E_NOINTERFACE;
  *object = static_cast<IOutStream*>(self);
  self->AddRef();
  return S_OK;
}

// Serves both ways ReadSourceFile notices a change: a file that ends before its entry does, and
// one whose size differs once the entry has been read to its end.
void ReportSourceSizeChanged(std::u16string_view path) {
  SetLastErrorText(GetLangString(1430, u"File size changed."));
  ShowFileError(path);
  g_lastErrorCode = ERR_SOURCE_READ_FAILED;
}

}  // namespace

// Shows the message for `kind` with the path filled in; an unknown kind is worded as a read error.
void ReportArchiveError(int kind, std::u16string_view path) {
  std::u16string format;
  switch (kind) {
    case kArchiveErrorExtract: format = GetLangString(30850, u"Error extracting archive '%s'."); break;
    case kArchiveErrorWrite: format = GetLangString(1420, u"Error writing archive '%s'."); break;
    default: format = GetLangString(30840, u"Error reading archive '%s'."); break;
  }
  // Replaced by hand rather than through a printf call, so percent signs in the path stay plain
  // text. A translated text without the placeholder is shown without the path.
  const size_t at = format.find(u"%s");
  if (at != std::u16string::npos) format.replace(at, 2, path);
  ShowFileError(format);
}

// ---------------------------------------------------------------------------------------------
// CInStreamFile

CInStreamFile::~CInStreamFile() = default;

// The path is stored even when opening fails, and false then leaves the system error for the
// caller to look at.
bool CInStreamFile::Open(std::u16string_view path) {
  path_ = std::u16string(path);
  position_ = 0;
  file_.reset(platform::OpenFile(path, platform::OpenMode::kRead));
  return file_.valid();
}

// Fills the same file_ member as Open. Reading starts at offset 0 wherever the handle itself
// stood, because Read passes its own offset with each call.
void CInStreamFile::Adopt(platform::FileHandle file, std::u16string_view path) {
  path_ = std::u16string(path);
  position_ = 0;
  file_.reset(file);
}

HRESULT CInStreamFile::QueryInterface(const GUID& iid, void** object) {
  return AnswerStreamInterfaces(this, iid, object, true);
}

ULONG CInStreamFile::AddRef() { return ++refCount_; }

ULONG CInStreamFile::Release() {
  // Kept in a local because refCount_ no longer exists once the object has deleted itself.
  const uint32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

HRESULT CInStreamFile::Read(void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize) *processedSize = 0;
  // Cancelling reaches the library as a failed read. A count of 0 with S_OK would look like the
  // end of the data.
  if (!NotCancelled(g_archiveProgress)) return E_FAIL;
  // Held over the read and the advance of position_, so two threads cannot be given the same
  // range.
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t got = platform::ReadAt(file_.get(), data, size, position_);
  if (got < 0) {
    // Result and error number are both taken before the report, since showing a message may change
    // the last system error.
    const HRESULT hr = HResultFromLastSystemError();
    const int error = platform::GetLastSystemError();
    ReportArchiveError(kArchiveErrorRead, path_);
    // Kept for whoever names the item this read was for.
    platform::SetLastSystemError(error);
    return hr;
  }
  // Fewer bytes than asked for is a normal result here; 0 with S_OK tells the library that the
  // file has ended.
  position_ += static_cast<uint64_t>(got);
  if (processedSize) *processedSize = static_cast<uint32_t>(got);
  return S_OK;
}

HRESULT CInStreamFile::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  std::lock_guard<std::mutex> hold(lock_);
  uint64_t end = 0;
  // The size is queried only for a seek from the end, and afresh each time.
  if (seekOrigin == kSeekEnd) {
    const std::optional<uint64_t> size = platform::GetSize(file_.get());
    if (!size) return HResultFromLastSystemError();
    end = *size;
  }
  uint64_t result = 0;
  const HRESULT hr = ComputeSeek(position_, end, offset, seekOrigin, result);
  if (hr != S_OK) return hr;
  position_ = result;
  if (newPosition) *newPosition = result;
  return S_OK;
}

// Needs no lock, as it neither reads nor moves position_.
HRESULT CInStreamFile::GetSize(uint64_t* size) {
  if (!size) return E_INVALIDARG;
  const std::optional<uint64_t> length = platform::GetSize(file_.get());
  if (!length) return HResultFromLastSystemError();
  *size = *length;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CImageEntryInStream

CImageEntryInStream::~CImageEntryInStream() = default;

HRESULT CImageEntryInStream::QueryInterface(const GUID& iid, void** object) {
  return AnswerStreamInterfaces(this, iid, object, true);
}

ULONG CImageEntryInStream::AddRef() { return ++refCount_; }

ULONG CImageEntryInStream::Release() {
  const uint32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

// Reads the entry from its file on disk, opened at the first read. Called with lock_ held;
// `processed` stays 0 at the end of the entry and on failure.
HRESULT CImageEntryInStream::ReadSourceFile(void* data, uint32_t size, uint32_t* processed) {
  if (!sourceOpened_) {
    // Set before the attempt, so a file that cannot be opened is reported once. Later reads skip
    // this block and fail at the null check below.
    sourceOpened_ = true;
    position_ = 0;
    source_.reset(platform::OpenFile(entry_->sourcePath, platform::OpenMode::kRead));
    if (!source_) {
      const HRESULT hr = HResultFromLastSystemError();
      ShowFileError(entry_->sourcePath);
      g_lastErrorCode = ERR_SOURCE_OPEN_FAILED;
      return hr;
    }
  }
  if (!source_) return E_FAIL;
  const uint64_t entrySize = entry_->size;
  if (position_ >= entrySize) {
    // The end of the entry: the file must still end here too, or it changed since it was added.
    const std::optional<platform::FileStat> st = platform::StatFile(source_.get());
    // Catches a file that grew: for an entry of 1000 bytes whose file now has 1200, the reads so
    // far all succeeded and only this comparison shows the change.
    if (!st || st->size != entrySize) {
      ReportSourceSizeChanged(entry_->sourcePath);
      return E_FAIL;
    }
    return S_OK;
  }
  // Never reads past the size recorded in the entry: with 1000 bytes, position 900 and a request
  // for 4096, 100 are wanted.
  const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(size, entrySize - position_));
  const int64_t got = platform::ReadAt(source_.get(), data, wanted, position_);
  if (got < 0) {
    const HRESULT hr = HResultFromLastSystemError();
    ShowFileError(entry_->sourcePath);
    g_lastErrorCode = ERR_SOURCE_READ_FAILED;
    return hr;
  }
  if (static_cast<uint64_t>(got) < wanted) {  // the file ends before the entry: it shrank
    ReportSourceSizeChanged(entry_->sourcePath);
    return E_FAIL;
  }
  *processed = static_cast<uint32_t>(got);
  return S_OK;
}

// Reads the entry's data through the document. At or beyond the end it returns S_OK with
// `processed` still 0, which the library takes as the end.
HRESULT CImageEntryInStream::ReadDocumentData(void* data, uint32_t size, uint32_t* processed) {
  const uint64_t length = EntryDataLength(document_, entry_);
  if (position_ >= length) return S_OK;
  const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(size, length - position_));
  EntryRead read = EntryRead::kOk;
  if (entry_->archiveItem >= 0) {
    // Archive items are read through the library, which keeps its own locks.
    read = ReadEntryData(document_, entry_, kNoFile, std::span<uint8_t>(static_cast<uint8_t*>(data), wanted), position_);
  } else {
    // The stream's own lock_ covers only this object; g_archiveLock keeps several streams from
    // reading through the document at the same time.
    std::lock_guard<std::mutex> hold(g_archiveLock);
    read = ReadEntryData(document_, entry_, kNoFile, std::span<uint8_t>(static_cast<uint8_t*>(data), wanted), position_);
  }
  if (read != EntryRead::kOk) {
    ReportUnreadableEntry(document_, entry_, read);
    // An error code set earlier is kept, so the first cause is the one that remains.
    if (g_lastErrorCode == ERR_NONE) g_lastErrorCode = EntryReadErrorCode(read);
    return E_FAIL;
  }
  *processed = static_cast<uint32_t>(wanted);
  return S_OK;
}

// Chooses between the source file and the document. position_ and the reported count change only
// after the chosen reader succeeded.
HRESULT CImageEntryInStream::Read(void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize) *processedSize = 0;
  if (!NotCancelled(g_archiveProgress)) return E_FAIL;
  if (!entry_) return E_FAIL;
  std::lock_guard<std::mutex> hold(lock_);
  uint32_t processed = 0;
  HRESULT hr = S_OK;
  if (size == 0) {
    hr = S_OK;
  } else if (EntryHasData(document_, entry_) && entry_->memoryData == nullptr) {
    // Entries whose bytes lie in memoryData do not come here; they take the document branch and so
    // need a document.
    hr = ReadSourceFile(data, size, &processed);
  } else if (document_ != nullptr) {
    hr = ReadDocumentData(data, size, &processed);
  } else {
    hr = E_FAIL;
  }
  if (hr != S_OK) return hr;
  position_ += processed;
  if (processedSize) *processedSize = processed;
  return S_OK;
}

HRESULT CImageEntryInStream::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  std::lock_guard<std::mutex> hold(lock_);
  uint64_t result = 0;
  // The end is the entry's recorded size, without looking at the source file; a missing entry
  // counts as empty.
  const HRESULT hr = ComputeSeek(position_, entry_ ? entry_->size : 0, offset, seekOrigin, result);
  if (hr != S_OK) return hr;
  position_ = result;
  if (newPosition) *newPosition = result;
  return S_OK;
}

HRESULT CImageEntryInStream::GetSize(uint64_t* size) {
  if (!size) return E_INVALIDARG;
  *size = entry_ ? entry_->size : 0;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// COutStreamFile

HRESULT COutStreamFile::QueryInterface(const GUID& iid, void** object) {
  return AnswerOutStreamInterfaces(this, iid, object);
}

ULONG COutStreamFile::AddRef() { return ++refCount_; }

ULONG COutStreamFile::Release() {
  const uint32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

// Sends the data to sink_ when there is one, else to the file at position_. The write counts as a
// whole or not at all: on failure the position and the byte count stay put and the reported count
// is 0.
HRESULT COutStreamFile::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize) *processedSize = 0;
  if (!NotCancelled(g_extractProgress)) return E_FAIL;
  std::lock_guard<std::mutex> hold(lock_);
  if (size == 0) return S_OK;
  if (sink_) {
    if (!sink_->WriteItemData(itemIndex_, data, position_, size)) return E_FAIL;
  } else {
    const int64_t written = platform::WriteAt(file_, data, size, position_);
    if (written != static_cast<int64_t>(size)) {
      // A short write need not set a system error; it is then taken as a full disk, so the HRESULT
      // never carries error 0.
      const int error = written < 0 ? platform::GetLastSystemError()
                                    : (platform::GetLastSystemError() ? platform::GetLastSystemError() : ENOSPC);
      ReportArchiveError(messageKind_, path_);
      g_lastErrorCode = ERR_CANCELLED;
      return HResultFromErrno(error);
    }
  }
  position_ += size;
  bytesWritten_ += size;
  if (processedSize) *processedSize = size;
  // Reported only after the bytes were accepted, so failed writes do not move the progress.
  if (ProgressCallbacks* callbacks = g_extractProgress.load()) CallAddDone(callbacks, size);
  return S_OK;
}

HRESULT COutStreamFile::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  std::lock_guard<std::mutex> hold(lock_);
  uint64_t end = 0;
  if (seekOrigin == kSeekEnd) {
    // The end cannot be determined for a sink; seeks from the start or the current position still
    // work.
    if (sink_) return STG_E_INVALIDFUNCTION;
    const std::optional<uint64_t> size = platform::GetSize(file_);
    if (!size) return HResultFromLastSystemError();
    end = *size;
  }
  uint64_t result = 0;
  const HRESULT hr = ComputeSeek(position_, end, offset, seekOrigin, result);
  if (hr != S_OK) return hr;
  position_ = result;
  if (newPosition) *newPosition = result;
  return S_OK;
}

HRESULT COutStreamFile::SetSize(uint64_t newSize) {
  // There is no file to resize behind a sink, so the request is accepted and has no effect.
  if (sink_) return S_OK;
  if (newSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return E_INVALIDARG;
  if (!platform::Truncate(file_, newSize)) return HResultFromLastSystemError();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CQueuedOutStream

HRESULT CQueuedOutStream::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  // Only the sequential interface is offered. Data is appended in the order it arrives, so the
  // library must not be led to expect a Seek.
  if (!(iid == IID_IUnknown || iid == IID_ISequentialOutStream)) return E_NOINTERFACE;
  *object = static_cast<ISequentialOutStream*>(this);
  AddRef();
  return S_OK;
}

ULONG CQueuedOutStream::AddRef() { return ++refCount_; }

ULONG CQueuedOutStream::Release() {
  const uint32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

HRESULT CQueuedOutStream::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize) *processedSize = 0;
  if (!NotCancelled(g_extractProgress)) return E_FAIL;
  if (size == 0) return S_OK;
  if (!writer_->Append(data, size)) {
    // The error is the writer's own, not this thread's last system error. It is stored there
    // before the report, then returned as the HRESULT.
    const int error = writer_->error();
    platform::SetLastSystemError(error);
    ReportArchiveError(messageKind_, path_);
    g_lastErrorCode = ERR_CANCELLED;
    return HResultFromErrno(error);
  }
  // The count means that Append accepted the bytes.
  if (processedSize) *processedSize = size;
  if (ProgressCallbacks* callbacks = g_extractProgress.load()) CallAddDone(callbacks, size);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CSplitVolumeOutStream

std::u16string MakeVolumeName(std::u16string_view base, uint64_t index) {
  // Volume numbers start at 1 with at least three digits: index 0 gives ".001", index 11 ".012",
  // and index 999 grows to ".1000".
  char digits[32];
  std::snprintf(digits, sizeof digits, ".%03llu", static_cast<unsigned long long>(index + 1));
  std::u16string name(base);
  for (const char* p = digits; *p; ++p) name.push_back(static_cast<char16_t>(*p));
  return name;
}

// Resets every slot, so a second call finds nothing to close.
void CloseVolumeFiles() {
  for (platform::FileHandle& handle : g_volumeHandles) {
    if (handle != platform::kNoFile) platform::CloseFile(handle);
    handle = platform::kNoFile;
  }
}

// A volume size of 0 becomes 1, because positions are divided by it throughout.
CSplitVolumeOutStream::CSplitVolumeOutStream(uint64_t volumeSize, std::u16string_view basePath)
    : volumeSize_(volumeSize == 0 ? 1 : volumeSize), basePath_(basePath) {
  // The slots are overwritten without being closed, so handles of an earlier set must have gone
  // through CloseVolumeFiles before a new stream is made.
  g_volumeHandles.fill(platform::kNoFile);
}

HRESULT CSplitVolumeOutStream::QueryInterface(const GUID& iid, void** object) {
  return AnswerOutStreamInterfaces(this, iid, object);
}

ULONG CSplitVolumeOutStream::AddRef() { return ++refCount_; }

ULONG CSplitVolumeOutStream::Release() {
  const uint32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

// Makes sure that the volume has an open handle, creating its file at first use. Volumes stay open
// afterwards, so the writer can seek back into earlier ones. Every failure has been reported when
// this returns false.
bool CSplitVolumeOutStream::OpenVolumeFile(uint64_t index) {
  if (index < kMaxArchiveVolumes && g_volumeHandles[index] != platform::kNoFile) return true;
  // Built before the limit check, so the message can name the volume that was refused.
  lastOpenedName_ = MakeVolumeName(basePath_, index);
  if (index >= kMaxArchiveVolumes) {
    platform::SetLastSystemError(EFBIG);
    ReportArchiveError(kArchiveErrorWrite, lastOpenedName_);
    return false;
  }
  const platform::FileHandle file = CreateOutputPart(lastOpenedName_);
  if (file == platform::kNoFile) {
    ReportArchiveError(kArchiveErrorWrite, lastOpenedName_);
    return false;
  }
  g_volumeHandles[index] = file;
  return true;
}

// Cuts the data at the volume borders. With volumes of 100 bytes, position 250 and 120 bytes to
// write, 50 go to index 2 at offset 50 and 70 to index 3 at offset 0.
HRESULT CSplitVolumeOutStream::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize) *processedSize = 0;
  if (!NotCancelled(g_archiveProgress)) return E_FAIL;
  std::lock_guard<std::mutex> hold(lock_);
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  int error = 0;
  bool opened = true;
  while (done < size) {
    const uint64_t index = position_ / volumeSize_;
    if (!OpenVolumeFile(index)) {
      opened = false;
      error = platform::GetLastSystemError();
      break;
    }
    const uint64_t inVolume = position_ % volumeSize_;
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(volumeSize_ - inVolume, size - done));
    const int64_t written = platform::WriteAt(g_volumeHandles[index], bytes + done, chunk, inVolume);
    // The part of a short write that did reach the file is counted too, so position_ and
    // `processedSize` are exact even when the call fails.
    if (written > 0) {
      done += static_cast<uint32_t>(written);
      position_ += static_cast<uint64_t>(written);
      bytesWritten_ += static_cast<uint64_t>(written);
      // The highest position reached: seeking back to rewrite a header does not lower it.
      finalSize_ = std::max(finalSize_, position_);
    }
    if (written != static_cast<int64_t>(chunk)) {
      error = platform::GetLastSystemError();
      if (error == 0) error = ENOSPC;
      break;
    }
  }
  if (processedSize) *processedSize = done;
  if (done == size) return S_OK;
  // When a volume could not be opened, OpenVolumeFile has already shown the message; a second one
  // would repeat it.
  if (opened) ReportArchiveError(kArchiveErrorWrite, lastOpenedName_);
  g_lastErrorCode = ERR_CANCELLED;
  return HResultFromErrno(error);
}

// Walks a written range volume by volume and hands `step` the file, the offset in it, the offset
// in the caller's buffer and the length. position_ is left alone. lock_ is held throughout and is
// not recursive, so a step must not call a method that takes it.
template <typename Step>
bool CSplitVolumeOutStream::EachVolumePiece(uint64_t offset, size_t count, Step&& step) {
  std::lock_guard<std::mutex> hold(lock_);
  // Written as a subtraction so that a huge `count` cannot overflow; the whole range must lie
  // within finalSize_.
  if (offset > finalSize_ || count > finalSize_ - offset) return false;
  for (size_t done = 0; done < count;) {
    const uint64_t index = (offset + done) / volumeSize_;
    const uint64_t inVolume = (offset + done) % volumeSize_;
    // Nothing is created here: a volume that is not open makes the call fail, possibly after
    // earlier pieces were handled.
    if (index >= kMaxArchiveVolumes || g_volumeHandles[index] == platform::kNoFile) return false;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(volumeSize_ - inVolume, count - done));
    if (!step(g_volumeHandles[index], inVolume, done, piece)) return false;
    done += piece;
  }
  return true;
}

// A short read counts as failure, and the buffer may then be partly filled.
bool CSplitVolumeOutStream::ReadWritten(uint64_t offset, void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  return EachVolumePiece(offset, count, [bytes](platform::FileHandle file, uint64_t at, size_t done, size_t piece) {
    return platform::ReadAt(file, bytes + done, piece, at) == static_cast<int64_t>(piece);
  });
}

// Changes only bytes within finalSize_, so neither that size nor bytesWritten_ needs updating.
bool CSplitVolumeOutStream::RewriteWritten(uint64_t offset, const void* buffer, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return EachVolumePiece(offset, count, [bytes](platform::FileHandle file, uint64_t at, size_t done, size_t piece) {
    return platform::WriteAt(file, bytes + done, piece, at) == static_cast<int64_t>(piece);
  });
}

HRESULT CSplitVolumeOutStream::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  std::lock_guard<std::mutex> hold(lock_);
  uint64_t end = 0;
  if (seekOrigin == kSeekEnd) {
    // Searched from the top, as the highest open volume marks the end. With volumes of 100 bytes
    // and 40 bytes in index 2, the end is 240; with no volume open it stays 0.
    for (int k = kMaxArchiveVolumes - 1; k >= 0; --k) {
      if (g_volumeHandles[static_cast<size_t>(k)] == platform::kNoFile) continue;
      const std::optional<uint64_t> length = platform::GetSize(g_volumeHandles[static_cast<size_t>(k)]);
      if (!length) return HResultFromLastSystemError();
      end = static_cast<uint64_t>(k) * volumeSize_ + *length;
      break;
    }
  }
  uint64_t result = 0;
  const HRESULT hr = ComputeSeek(position_, end, offset, seekOrigin, result);
  if (hr != S_OK) return hr;
  position_ = result;
  if (newPosition) *newPosition = result;
  return S_OK;
}

HRESULT CSplitVolumeOutStream::SetSize(uint64_t newSize) {
  std::lock_guard<std::mutex> hold(lock_);
  // Subtracting 1 keeps an exact multiple in its last full volume: with volumes of 100 bytes, size
  // 200 gives index 1 cut to 100 bytes, and 201 gives index 2 cut to 1. Size 0 is handled apart,
  // as 0 - 1 would wrap.
  const uint64_t index = newSize == 0 ? 0 : (newSize - 1) / volumeSize_;
  if (!OpenVolumeFile(index)) {
    g_lastErrorCode = ERR_CANCELLED;
    return HResultFromLastSystemError();
  }
  if (!platform::Truncate(g_volumeHandles[index], newSize - index * volumeSize_)) {
    const HRESULT hr = HResultFromLastSystemError();
    ReportArchiveError(kArchiveErrorWrite, lastOpenedName_);
    return hr;
  }
  // Unlike Write, this can lower finalSize_, and RemoveStaleVolumes goes by the result.
  finalSize_ = newSize;
  return S_OK;
}

// Removes the volumes beyond the final size and returns how many belong to the set. It relies on
// finalSize_, so it has to follow the last Write or SetSize.
int CSplitVolumeOutStream::RemoveStaleVolumes() {
  std::lock_guard<std::mutex> hold(lock_);
  // Rounded up: 250 bytes in volumes of 100 keep 3. An empty archive still keeps its first volume.
  const uint64_t kept = finalSize_ == 0 ? 1 : (finalSize_ - 1) / volumeSize_ + 1;
  for (uint64_t k = kept; k < kMaxArchiveVolumes; ++k) {
    if (g_volumeHandles[k] != platform::kNoFile) {
      // Closed and cleared before the file is discarded, so no later call uses a handle to it.
      platform::CloseFile(g_volumeHandles[k]);
      g_volumeHandles[k] = platform::kNoFile;
    }
    // Done for every remaining number, whether or not this stream had that volume open.
    DiscardOutputPart(MakeVolumeName(basePath_, k));
  }
  return static_cast<int>(std::min<uint64_t>(kept, kMaxArchiveVolumes));
}
