#include "containers/archive/lazy_unpack_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "containers/archive/archive_streams.h"
#include "containers/archive/extraction_worker.h"
#include "containers/archive/unpack_work.h"
#include "core/formatting.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "platform/last_error.h"
#include "platform/utf.h"

using namespace sevenzip;

namespace {

// How far the unpacking runs ahead of the furthest read, so that reads in order seldom wait.
constexpr uint64_t kReadAhead = uint64_t{4} << 20;
// The temporary folder's free space is asked again after this many bytes, each time for what
// may come before the next question.
constexpr uint64_t kRoomCheckEvery = uint64_t{8} << 20;
// How often a waiting read looks whether its job was cancelled.
constexpr auto kCancelPoll = std::chrono::milliseconds(100);
constexpr uint64_t kToTheEnd = std::numeric_limits<uint64_t>::max();
// The reads of an image's structures unpack at most this many times the packed size, and at
// least kStructureFloor: images of zeros pack at a thousand to one and more, but the structures
// of a real one lie within what a plain image that size would hold.
constexpr uint64_t kStructureRatio = 1024;
constexpr uint64_t kStructureFloor = uint64_t{256} << 20;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > kToTheEnd - b ? kToTheEnd : a + b; }

}  // namespace

// What the reads and the unpacking thread share.
struct LazyUnpacking {
  enum class Failure { kNone, kDamaged, kNoRoom, kTempFile };

  ~LazyUnpacking() { Stop(); }

  // Makes the temporary file and starts the thread; false when either failed (recorded).
  bool Start();
  // Starts the thread: the item again from its start, the bytes kept already skipped.
  bool StartThread();
  // A read past what is kept, after a check ran the item to its end without keeping it.
  bool UnpackAgain(std::unique_lock<std::mutex>& guard);
  // Runs the item to its end, keeping no more of it than the reads asked for, and answers
  // whether the stream's own check (CRC and size) passed: said to the user when it did not.
  HRESULT Check(bool progress);
  void Stop();
  // Waits a while for the unpacking thread, reporting its progress with `progress`; false when
  // the user cancelled meanwhile.
  bool WaitAWhile(std::unique_lock<std::mutex>& guard, bool progress);
  // The unpacking thread: the library pushes item 0 through Accept.
  void Run();
  HRESULT Accept(const void* data, uint32_t size);
  // Waits until [0, end) is unpacked or the item ended before; `available` is then what of the
  // range is there. A failure of the unpacking, or a cancel, as an HRESULT. With `progress`,
  // the wait reports the unpacking's progress to the running unpack work.
  HRESULT WaitFor(uint64_t end, uint64_t& available, bool progress);
  // Says the failure to the user, once.
  void ReportFailure(std::unique_lock<std::mutex>& guard);
  // Says once that a read met the read limit.
  void ReportLimitMet(std::unique_lock<std::mutex>& guard);

  ComPtr<IInArchive> outer;
  LazyItem item;
  std::u16string folder;

  std::mutex lock;
  std::condition_variable changed;
  platform::UniqueFile file;
  std::thread thread;
  bool started = false;
  bool stopping = false;
  // A read is joining the ended thread to start another: other reads and Stop wait for it, as
  // only one may join a thread.
  bool restarting = false;
  bool finished = false;  // the library's extraction returned
  bool complete = false;  // ... having delivered the whole item intact, all of it kept
  // A run ended with the stream's own check passed: the whole item is known intact, `total`
  // bytes long, though only the first `unpacked` of them may be kept.
  bool checked = false;
  uint64_t total = 0;
  bool endsBeforeFile = false;  // ... and the stream was followed by other bytes
  // A check asked for: the unpacking runs to the end without waiting for reads, and keeps
  // nothing more (a later read past it unpacks the item again). Decoding once would mean
  // keeping the whole item in the temporary folder at every open, listing or mount, where only
  // its structures are read: an image of zeros packs a thousand to one, so a small .iso.gz
  // would fill the folder. An extraction, which needs the rest, pays a second decoding instead.
  bool discarding = false;
  uint64_t wanted = 0;    // the end of the furthest read
  uint64_t unpacked = 0;  // bytes in the file
  Failure failure = Failure::kNone;
  int systemError = 0;
  bool reported = false;
  uint64_t readLimit = kToTheEnd;  // see CLazyUnpackStream::LimitReads
  bool limitMet = false;
  std::atomic<uint64_t> packedDone{0};  // the library's progress, in bytes of the packed stream

  uint64_t nextRoomCheck = 0;  // the unpacking thread's own
  uint64_t runAt = 0;          // the unpacking thread's own: bytes the current run delivered
};

namespace {

// The output stream the library writes item 0 into.
class CGateOutStream final : public ISequentialOutStream {
 public:
  explicit CGateOutStream(LazyUnpacking* unpacking) : unpacking_(unpacking) {}
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_ISequentialOutStream)) return E_NOINTERFACE;
    *object = static_cast<ISequentialOutStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override {
    const uint32_t count = --refCount_;
    if (count == 0) delete this;
    return count;
  }
  HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override {
    if (processedSize) *processedSize = 0;
    const HRESULT hr = unpacking_->Accept(data, size);
    if (hr == S_OK && processedSize) *processedSize = size;
    return hr;
  }

 private:
  ~CGateOutStream() = default;
  std::atomic<uint32_t> refCount_{0};
  LazyUnpacking* unpacking_;  // outlives the thread that uses this
};

// Hands item 0 to the gate and keeps the library's verdict. It asks the user nothing and is
// cancelled by nobody but Stop: it unpacks on behalf of whatever reads next.
class CUnpackCallback final : public IArchiveExtractCallback {
 public:
  CUnpackCallback(ISequentialOutStream* output, LazyUnpacking* unpacking) : output_(output), unpacking_(unpacking) {}
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback)) return E_NOINTERFACE;
    *object = static_cast<IArchiveExtractCallback*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override {
    const uint32_t count = --refCount_;
    if (count == 0) delete this;
    return count;
  }
  HRESULT SetTotal(uint64_t) override { return S_OK; }
  HRESULT SetCompleted(const uint64_t* completed) override {
    if (completed != nullptr) unpacking_->packedDone = *completed;
    std::lock_guard guard(unpacking_->lock);
    return unpacking_->stopping ? E_ABORT : S_OK;
  }
  HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) override {
    if (!outStream) return E_INVALIDARG;
    *outStream = nullptr;
    if (index != 0 || askExtractMode != kExtractModeExtract) return S_OK;
    output_->AddRef();
    *outStream = output_.get();
    return S_OK;
  }
  HRESULT PrepareOperation(int32_t) override { return S_OK; }
  HRESULT SetOperationResult(int32_t opRes) override {
    result_ = opRes;
    return S_OK;
  }
  int32_t result() const { return result_; }

 private:
  ~CUnpackCallback() = default;
  std::atomic<uint32_t> refCount_{0};
  ComPtr<ISequentialOutStream> output_;
  LazyUnpacking* unpacking_;
  int32_t result_ = -1;
};

std::u16string TempFolderForUnpacking() {
  if (!g_tempWorkFolder.empty()) return g_tempWorkFolder;
  const char* tmp = getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return platform::Utf8ToUtf16(folder);
}

// A new unlinked temporary file (mode 0600) in `folder`, or kNoFile.
platform::FileHandle MakeUnlinkedTempFile(const std::u16string& folder) {
  const std::string path = platform::Utf16ToUtf8(folder);
  int fd = open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string pattern = path + (path.back() == '/' ? "" : "/") + "archive-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) unlink(pattern.c_str());
  }
  if (fd < 0) platform::SetLastSystemErrorFromErrno();
  return fd < 0 ? platform::kNoFile : fd;
}

// Whether the job that reads was cancelled: an extraction, an update, or unpack work.
bool ReaderCancelled() {
  for (const std::atomic<ProgressCallbacks*>* progress : {&g_extractProgress, &g_archiveProgress}) {
    ProgressCallbacks* callbacks = progress->load();
    if (callbacks != nullptr && CheckJobCancelled(callbacks) == 0) return true;
  }
  return UnpackCancelled();
}

}  // namespace

bool LazyUnpacking::Start() {
  started = true;
  folder = TempFolderForUnpacking();
  file.reset(MakeUnlinkedTempFile(folder));
  if (file && StartThread()) return true;
  failure = Failure::kTempFile;
  systemError = platform::GetLastSystemError() != 0 ? platform::GetLastSystemError() : EIO;
  finished = true;
  return false;
}

bool LazyUnpacking::StartThread() {
  runAt = 0;
  try {
    thread = std::thread([this] { Run(); });
    return true;
  } catch (const std::system_error&) {
    platform::SetLastSystemError(EAGAIN);
    return false;
  }
}

bool LazyUnpacking::UnpackAgain(std::unique_lock<std::mutex>& guard) {
  if (restarting) {
    changed.wait(guard, [&] { return !restarting; });
    return !stopping;
  }
  restarting = true;
  std::thread ended = std::move(thread);
  guard.unlock();
  if (ended.joinable()) ended.join();
  guard.lock();
  restarting = false;
  changed.notify_all();
  if (stopping) return false;
  finished = false;
  discarding = false;
  if (StartThread()) return true;
  failure = Failure::kTempFile;
  systemError = EAGAIN;
  finished = true;
  return false;
}

void LazyUnpacking::Stop() {
  std::unique_lock guard(lock);
  stopping = true;
  changed.notify_all();
  changed.wait(guard, [&] { return !restarting; });
  std::thread last = std::move(thread);
  guard.unlock();
  if (last.joinable()) last.join();
}

bool LazyUnpacking::WaitAWhile(std::unique_lock<std::mutex>& guard, bool progress) {
  if (changed.wait_for(guard, kCancelPoll) != std::cv_status::timeout) return true;
  guard.unlock();
  if (progress) ReportUnpackDone(packedDone.load());
  const bool cancelled = ReaderCancelled();
  guard.lock();
  return !cancelled;
}

void LazyUnpacking::Run() {
  ComPtr<CGateOutStream> gate(new CGateOutStream(this));
  ComPtr<CUnpackCallback> callback(new CUnpackCallback(gate.get(), this));
  const uint32_t index = 0;
  const HRESULT hr = outer->Extract(&index, 1, 0, callback.get());
  {
    std::lock_guard guard(lock);
    finished = true;
    // A failure of our own (no room) was recorded by Accept; a stop is no fault of the item.
    // Bytes after the stream's end come after its own check has passed: the item is whole, and
    // the bytes are judged apart (stream_tail.h).
    const bool afterEnd = callback->result() == kOpResultDataAfterEnd;
    const bool intact = failure == Failure::kNone && hr == S_OK && (callback->result() == kOpResultOk || afterEnd);
    if (intact) {
      checked = true;
      total = runAt;
      endsBeforeFile = afterEnd;
    }
    complete = intact && unpacked == runAt;
    if (failure == Failure::kNone && !stopping && !intact) failure = Failure::kDamaged;
  }
  changed.notify_all();
}

HRESULT LazyUnpacking::Accept(const void* bytes, uint32_t whole) {
  // A run after the first skips what is kept already (only this thread grows `unpacked`).
  const uint64_t at = runAt;
  runAt += whole;
  if (at + whole <= unpacked) return S_OK;
  const uint64_t skip = at < unpacked ? unpacked - at : 0;
  const void* data = static_cast<const uint8_t*>(bytes) + skip;
  const auto size = static_cast<uint32_t>(whole - skip);
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return stopping || discarding || unpacked < SaturatingAdd(wanted, kReadAhead); });
    if (stopping) return E_ABORT;
    // A check keeps nothing past the reads: the stream's end is what it is after.
    if (discarding) return S_OK;
  }
  if (size == 0) return S_OK;
  int error = 0;
  if (unpacked >= nextRoomCheck) {
    if (!TempSpaceAllows(folder, kRoomCheckEvery + size)) error = ENOSPC;
    nextRoomCheck = unpacked + kRoomCheckEvery;
  }
  if (error == 0) {
    const int64_t written = platform::WriteAt(file.get(), data, size, unpacked);
    if (written != static_cast<int64_t>(size)) {
      error = written < 0 && platform::GetLastSystemError() != 0 ? platform::GetLastSystemError() : ENOSPC;
    }
  }
  {
    std::lock_guard guard(lock);
    if (error == 0) {
      unpacked += size;
    } else {
      failure = error == ENOSPC ? Failure::kNoRoom : Failure::kTempFile;
      systemError = error;
    }
  }
  changed.notify_all();
  return error == 0 ? S_OK : HResultFromErrno(error);
}

HRESULT LazyUnpacking::WaitFor(uint64_t end, uint64_t& available, bool progress) {
  available = 0;
  std::unique_lock guard(lock);
  if (stopping && !started) return E_ABORT;
  // What is unpacked already (the whole item, when only its end told its size) is read freely.
  if (end != kToTheEnd && end > readLimit && end > unpacked && !complete) {
    ReportLimitMet(guard);
    return E_FAIL;
  }
  if (!started && !Start()) {
    ReportFailure(guard);
    return HResultFromErrno(systemError);
  }
  if (end > wanted) {
    // A read far past what is unpacked (an offset taken from the data, which may be hostile)
    // is refused at once when the folder has not the room for it, rather than unpacked up to
    // the reserve first. Reads in order and a search for the end are bounded while unpacking.
    // A whole item has nothing more to unpack: such a read just comes up short.
    if (end != kToTheEnd && !finished && failure == Failure::kNone && end > SaturatingAdd(unpacked, kRoomCheckEvery) &&
        !TempSpaceAllows(folder, end - unpacked)) {
      failure = Failure::kNoRoom;
      systemError = ENOSPC;
    } else {
      wanted = end;
      changed.notify_all();
    }
  }
  while (unpacked < end && failure == Failure::kNone && !stopping) {
    if (finished) {
      // A check ran the item to its end keeping only what was read: what lies further is
      // unpacked again, from the item's start.
      if (checked && !complete && UnpackAgain(guard)) continue;
      break;
    }
    if (!WaitAWhile(guard, progress)) return E_ABORT;
  }
  // A damaged item delivers nothing more: what was unpacked before the damage showed may be
  // part of it.
  if (failure == Failure::kDamaged) {
    ReportFailure(guard);
    return E_FAIL;
  }
  if (unpacked < end && !complete) {
    if (failure == Failure::kNone) return E_ABORT;  // stopped before the item was whole
    ReportFailure(guard);
    return HResultFromErrno(systemError);
  }
  available = std::min(end, unpacked);
  return S_OK;
}

HRESULT LazyUnpacking::Check(bool progress) {
  std::unique_lock guard(lock);
  if (checked) return S_OK;
  if (stopping && !started) return E_ABORT;
  if (!started && !Start()) {
    ReportFailure(guard);
    return HResultFromErrno(systemError);
  }
  discarding = true;
  changed.notify_all();
  while (!finished && !stopping) {
    if (!WaitAWhile(guard, progress)) return E_ABORT;
  }
  if (checked) return S_OK;
  if (failure == Failure::kNone) return E_ABORT;
  ReportFailure(guard);
  return failure == Failure::kDamaged ? E_FAIL : HResultFromErrno(systemError);
}

void LazyUnpacking::ReportFailure(std::unique_lock<std::mutex>& guard) {
  if (reported) return;
  reported = true;
  const Failure what = failure;
  const uint64_t reached = unpacked;
  const int error = systemError;
  guard.unlock();
  // On the console the message starts a line of its own, after the unpacking's percentage.
  ConsoleEndLine();
  switch (what) {
    case Failure::kNoRoom: ReportUnpackOutOfRoom(folder, item.name, reached); break;
    case Failure::kTempFile:
      platform::SetLastSystemError(error);
      ReportTempFileError(true, folder);
      break;
    case Failure::kDamaged:
      ShowItemDataError(item.name);
      break;
    case Failure::kNone: break;
  }
  guard.lock();
}

void LazyUnpacking::ReportLimitMet(std::unique_lock<std::mutex>& guard) {
  if (limitMet) return;
  limitMet = true;
  const uint64_t limit = readLimit;
  guard.unlock();
  ReportUnpackLimitMet(item.name, limit, kStructureRatio);
  guard.lock();
}

platform::FileHandle MakeUnpackTempFile(std::u16string* folder) {
  *folder = TempFolderForUnpacking();
  return MakeUnlinkedTempFile(*folder);
}

// ---------------------------------------------------------------------------------------------

CLazyUnpackStream::CLazyUnpackStream(ComPtr<IInArchive> outer, LazyItem item)
    : unpacking_(std::make_unique<LazyUnpacking>()) {
  unpacking_->outer = std::move(outer);
  unpacking_->item = std::move(item);
}

CLazyUnpackStream::~CLazyUnpackStream() { Stop(); }

void CLazyUnpackStream::Stop() { unpacking_->Stop(); }

HRESULT CLazyUnpackStream::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
    *object = static_cast<IInStream*>(this);
  } else if (iid == IID_IStreamGetSize) {
    *object = static_cast<IStreamGetSize*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CLazyUnpackStream::AddRef() { return ++refCount_; }

ULONG CLazyUnpackStream::Release() {
  const uint32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

HRESULT CLazyUnpackStream::Read(void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize) *processedSize = 0;
  std::lock_guard hold(lock_);
  LazyUnpacking& u = *unpacking_;
  const std::vector<uint8_t>& head = u.item.head;
  const uint64_t from = position_;
  const uint64_t end = from + size;
  uint64_t available = 0;
  if (end <= head.size() || u.item.headIsWhole) {
    available = std::min<uint64_t>(end, head.size());
    if (available > from) std::memcpy(data, head.data() + from, static_cast<size_t>(available - from));
  } else {
    const HRESULT hr = u.WaitFor(end, available, false);
    if (hr != S_OK) return hr;
    if (available > from) {
      const auto wanted = static_cast<size_t>(available - from);
      const int64_t got = platform::ReadAt(u.file.get(), data, wanted, from);
      if (got != static_cast<int64_t>(wanted)) {
        const int error = got < 0 && platform::GetLastSystemError() != 0 ? platform::GetLastSystemError() : EIO;
        platform::SetLastSystemError(error);
        ReportTempFileError(false, u.folder);
        return HResultFromErrno(error);
      }
    }
  }
  const uint64_t delivered = available > from ? available - from : 0;
  position_ += delivered;
  if (processedSize) *processedSize = static_cast<uint32_t>(delivered);
  return S_OK;
}

std::optional<uint64_t> CLazyUnpackStream::KnownSize(bool& exact) {
  LazyUnpacking& u = *unpacking_;
  exact = true;
  if (u.item.headIsWhole) return u.item.head.size();
  {
    std::lock_guard guard(u.lock);
    if (u.complete) return u.unpacked;
    if (u.checked) return u.total;
  }
  if (u.item.statedSize) return u.item.statedSize;
  exact = false;
  return u.item.claimedSize;
}

HRESULT CLazyUnpackStream::ExactSize(uint64_t& size) {
  bool exact = false;
  const std::optional<uint64_t> known = KnownSize(exact);
  if (known && exact) {
    size = *known;
    return S_OK;
  }
  return UnpackToTheEnd(size);
}

bool CLazyUnpackStream::CopyNotKept() {
  LazyUnpacking& u = *unpacking_;
  std::lock_guard guard(u.lock);
  return u.failure == LazyUnpacking::Failure::kNoRoom || u.failure == LazyUnpacking::Failure::kTempFile;
}

bool CLazyUnpackStream::StreamEndsBeforeItsFile() {
  LazyUnpacking& u = *unpacking_;
  std::lock_guard guard(u.lock);
  return u.checked && u.endsBeforeFile;
}

bool CLazyUnpackStream::StreamDamaged() {
  LazyUnpacking& u = *unpacking_;
  std::lock_guard guard(u.lock);
  return u.failure == LazyUnpacking::Failure::kDamaged;
}

void CLazyUnpackStream::LimitReads(uint64_t limit) {
  std::lock_guard guard(unpacking_->lock);
  unpacking_->readLimit = limit;
  // Each time structures are read (the open, each folder read later) learns afresh whether
  // it met the limit.
  if (limit != kToTheEnd) unpacking_->limitMet = false;
}

void CLazyUnpackStream::LiftReadLimit() { LimitReads(kToTheEnd); }

bool CLazyUnpackStream::ReadLimitMet() {
  std::lock_guard guard(unpacking_->lock);
  return unpacking_->limitMet;
}

platform::FileHandle CLazyUnpackStream::WholeItemFile() {
  uint64_t size = 0;
  if (UnpackToTheEnd(size) != S_OK) return platform::kNoFile;
  LazyUnpacking& u = *unpacking_;
  std::lock_guard guard(u.lock);
  if (!u.complete || !u.file) return platform::kNoFile;
  const int copy = fcntl(u.file.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    platform::SetLastSystemErrorFromErrno();
    ReportTempFileError(false, u.folder);
    return platform::kNoFile;
  }
  return copy;
}

uint64_t CLazyUnpackStream::PackedSize() const { return unpacking_->item.packedSize; }

uint64_t CLazyUnpackStream::StructureReadLimit(uint64_t packedSize) {
  const uint64_t scaled = packedSize > kToTheEnd / kStructureRatio ? kToTheEnd : packedSize * kStructureRatio;
  return std::max(scaled, kStructureFloor);
}

HRESULT CLazyUnpackStream::ItemSize(uint64_t& size) {
  bool exact = false;
  if (const std::optional<uint64_t> known = KnownSize(exact)) {
    size = *known;
    return S_OK;
  }
  return UnpackToTheEnd(size);
}

HRESULT CLazyUnpackStream::CheckWholeStream() {
  LazyUnpacking& u = *unpacking_;
  return UnpackAsWork([&u](bool progress) { return u.Check(progress); });
}

HRESULT CLazyUnpackStream::UnpackToTheEnd(uint64_t& size) {
  LazyUnpacking& u = *unpacking_;
  // Nothing tells the size but the end of the item.
  return UnpackAsWork([&u, &size](bool progress) { return u.WaitFor(kToTheEnd, size, progress); });
}

HRESULT CLazyUnpackStream::UnpackAsWork(const std::function<HRESULT(bool progress)>& wait) {
  // Within a job that shows its own progress the wait is part of it; otherwise it is unpack
  // work of its own, which the user sees and may cancel.
  if (g_extractProgress.load() != nullptr || g_archiveProgress.load() != nullptr) return wait(false);
  HRESULT hr = E_ABORT;
  const LazyItem& item = unpacking_->item;
  RunUnpackWork(FillPathIntoText(GetLangString(0, u"Unpacking %s"), item.name), item.packedSize, [&] {
    hr = wait(true);
    return hr == S_OK;
  });
  return hr;
}

HRESULT CLazyUnpackStream::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  std::lock_guard hold(lock_);
  uint64_t base = 0;
  switch (seekOrigin) {
    case kSeekSet: break;
    case kSeekCur: base = position_; break;
    case kSeekEnd: {
      const HRESULT hr = ItemSize(base);
      if (hr != S_OK) return hr;
      break;
    }
    default: return STG_E_INVALIDFUNCTION;
  }
  uint64_t result = 0;
  if (offset < 0) {
    const uint64_t back = 0 - static_cast<uint64_t>(offset);
    if (back > base) return HResultFromErrno(EINVAL);
    result = base - back;
  } else {
    result = SaturatingAdd(base, static_cast<uint64_t>(offset));
    if (result > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return HResultFromErrno(EINVAL);
  }
  position_ = result;
  if (newPosition) *newPosition = result;
  return S_OK;
}

HRESULT CLazyUnpackStream::GetSize(uint64_t* size) {
  if (!size) return E_INVALIDARG;
  std::lock_guard hold(lock_);
  return ItemSize(*size);
}
