// The extraction worker of archive documents and the temporary cache it fills.
//
// Strategy: one worker thread per document sleeps until a requester hands it a request and
// then extracts through the archive library into the cache; the requester holds the document's
// critical section for the whole exchange, so the request, the items' cache fields and the
// cache files are only ever touched by one thread at a time. Every question or message that
// arises on the worker is carried back to the requester (see the header).
#include "containers/archive/extraction_worker.h"

#include <functional>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_extract.h"
#include "containers/archive/item_passwords.h"
#include "containers/archive/unpack_work.h"
#include "core/errors.h"
#include "core/formatting.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "filesystems/iso9660/identical_files.h"
#include "platform/last_error.h"
#include "platform/utf.h"

namespace {

constexpr uint64_t kCacheFileBytes = uint64_t{1} << kArchiveCacheFileShift;
constexpr uint64_t kCacheLimit = kCacheFileBytes * kArchiveCacheFiles;
constexpr uint64_t kCacheReserved = 16;  // slot offset 0 means "not stored"

// The request the current thread serves, when it is a worker.
thread_local ArchiveExtractRequest* t_workerRequest = nullptr;

std::u16string FillPercentS(std::u16string format, std::u16string_view argument) {
  const auto at = format.find(u"%s");
  if (at != std::u16string::npos) format.replace(at, 2, argument);
  return format;
}

void ShowCacheError(bool isWrite, std::u16string_view folder, int error) {
  const std::u16string text =
      isWrite ? FillPercentS(GetLangString(1400, u"Error creating temporary files in '%s'."), folder)
              : FillPercentS(GetLangString(1410, u"Error reading temporary files in '%s'."), folder);
  platform::SetLastSystemError(error);
  ShowFileError(text);
}

// A cache failure: shown at once, or kept for the requester when met on the worker.
void ReportCacheError(bool isWrite, std::u16string_view folder) {
  int error = platform::GetLastSystemError();
  if (error == 0) error = EIO;
  g_lastErrorCode = ERR_CANCELLED;
  if (t_workerRequest != nullptr) {
    if (t_workerRequest->pendingError == 0) {
      t_workerRequest->pendingError = error;
      t_workerRequest->pendingErrorIsWrite = isWrite;
      t_workerRequest->pendingErrorFolder = std::u16string(folder);
    }
    return;
  }
  ShowCacheError(isWrite, folder, error);
}

std::u16string CacheFolder() {
  if (!g_tempWorkFolder.empty()) return g_tempWorkFolder;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return platform::Utf8ToUtf16(folder);
}

// A new cache file that has no name: O_TMPFILE where the file system offers it, else a unique
// name that is unlinked at once. Mode 0600 either way.
FileHandle CreateUnlinkedFile(const std::u16string& folder) {
  const std::string dir = platform::Utf16ToUtf8(folder);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = dir;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "vbcacheXXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mkostemp creates with mode 0600
  if (fd < 0) {
    platform::SetLastSystemErrorFromErrno();
    return kNoFile;
  }
  ::unlink(pattern.c_str());
  return fd;
}

ArchiveState* StateOf(ImageDocument* document) { return document ? document->archiveState : nullptr; }

ArchiveItem* ItemOf(ArchiveExtractRequest* request, int index) {
  ArchiveState* state = StateOf(request->document);
  if (state == nullptr || index < 0 || index >= state->itemCount) return nullptr;
  return &state->items[static_cast<size_t>(index)];
}

bool SizeKnown(const ArchiveItem& item) { return item.size != kArchiveUnknownSize; }

// The item's size when known: stated by the archive, or learned by extracting it whole.
bool EffectiveSize(const ArchiveItem& item, uint64_t* size) {
  if (SizeKnown(item)) {
    *size = item.size;
    return true;
  }
  if (item.complete) {
    *size = item.bytesCached;
    return true;
  }
  return false;
}

// Makes the piece table of an item of known size; an item of unknown size grows its table as
// data arrives. False when the table cannot be made.
bool EnsurePieceTable(ArchiveItem& item) {
  if (item.piecesReady) return true;
  if (SizeKnown(item) && !item.isDirectory) {
    const uint64_t pieces = item.size / kArchivePieceSize + (item.size % kArchivePieceSize != 0 ? 1 : 0);
    if (pieces > kCacheLimit / kArchivePieceSize) return false;  // larger than the cache can hold
    item.pieces.assign(static_cast<size_t>(pieces), 0);
  }
  item.piecesReady = true;
  return true;
}

// Runs one exchange with the worker: hands over the filled request, answers the worker's
// password questions on this thread, and returns when the worker is done.
void RunRequest(ImageDocument* document, ArchiveExtractRequest* request) {
  std::unique_lock guard(request->lock);
  request->pendingError = 0;
  request->exchange = WorkerExchange::kRequested;
  request->changed.notify_all();
  for (;;) {
    request->changed.wait(guard, [&] {
      return request->exchange == WorkerExchange::kDone || request->exchange == WorkerExchange::kNeedPassword;
    });
    if (request->exchange == WorkerExchange::kDone) break;
    guard.unlock();
    const int answer = QueryArchivePassword(document, nullptr);
    guard.lock();
    request->passwordAnswer = answer;
    request->exchange = WorkerExchange::kRequested;
    request->changed.notify_all();
  }
  request->exchange = WorkerExchange::kIdle;
  const int error = request->pendingError;
  const bool isWrite = request->pendingErrorIsWrite;
  const std::u16string folder = request->pendingErrorFolder;
  const std::u16string message = std::move(request->pendingMessage);
  request->pendingError = 0;
  request->pendingMessage.clear();
  guard.unlock();
  if (error != 0) ShowCacheError(isWrite, folder, error);
  if (!message.empty()) AppMessageBox(message, MB_OK | MB_ICONERROR);
}

// An item whose failure waited for the library to be done (ArchiveExtractRequest::undecidedResult):
// damaged when its password opens another item of the archive, else its password was wrong.
void SettleUndecidedItem(ImageDocument* document, ArchiveExtractRequest* request, ArchiveItem& item) {
  ArchiveState* state = document->archiveState;
  const int excluded[] = {request->currentItem};
  const bool proven = state->passwordProven || ProveArchivePassword(document, state->password, excluded) > 0;
  if (proven) {
    request->passwordFailure = PasswordFailure::kNone;
    item.failed = 1;
    item.verdict = request->undecidedResult;
  } else {
    ForgetArchivePassword(document);
    if (!request->undecidedLine.empty()) AddProgressMessage(request->undecidedLine);
  }
  request->undecidedResult = 0;
  request->undecidedLine.clear();
}

void WorkOnRequest(ArchiveExtractRequest* request) {
  request->failed = 1;
  request->passwordFailure = PasswordFailure::kNone;
  ImageDocument* document = request->document;
  if (request->mode == kArchiveExtractAll) {
    request->mode = 0;
    ++request->extractCalls;
    if (ExtractArchiveToCache(document, request, -1) == sevenzip::S_OK) request->failed = 0;
    return;
  }
  ArchiveItem* item = ItemOf(request, request->currentItem);
  if (item == nullptr) return;
  if (IsItemRangeCached(request, request->offset, request->length)) {
    request->failed = 0;
    return;
  }
  if (item->failed) return;
  ++request->extractCalls;
  request->undecidedResult = 0;
  if (ExtractArchiveToCache(document, request, request->currentItem) == sevenzip::S_OK && !item->failed) {
    request->failed = 0;
  } else if (request->undecidedResult != 0) {
    SettleUndecidedItem(document, request, *item);
  } else if (request->passwordFailure == PasswordFailure::kNone) {
    item->failed = 1;
  }
}

void ArchiveExtractThreadProc(ArchiveExtractRequest* request) {
  t_workerRequest = request;
  std::unique_lock guard(request->lock);
  for (;;) {
    request->changed.wait(guard, [&] { return request->stop || request->exchange == WorkerExchange::kRequested; });
    if (request->stop) break;
    guard.unlock();
    WorkOnRequest(request);
    guard.lock();
    request->exchange = WorkerExchange::kDone;
    request->changed.notify_all();
  }
}

int32_t ClampCount(uint64_t count) { return static_cast<int32_t>(std::min<uint64_t>(count, INT32_MAX)); }

// Makes sure the range of the item is in the cache; false when it cannot be.
bool EnsureRangeCached(ImageDocument* document, ArchiveState* state, int itemIndex, uint64_t offset, uint64_t length) {
  ArchiveExtractRequest* request = state->request.get();
  if (state->tempCache == nullptr) return false;
  if (state->tempCache->files[0] == kNoFile) {
    static const uint8_t zeros[kCacheReserved] = {};
    if (!WriteArchiveTempCache(state, zeros, 0, kCacheReserved)) return false;
    state->cacheWritePosition = kCacheReserved;
  }
  if (state->solid && !state->solidExtracted) {
    for (ArchiveItem& item : state->items) {
      if (!EnsurePieceTable(item)) return false;
    }
    request->offset = 0;
    request->length = 0;
    request->currentItem = -1;
    request->mode = kArchiveExtractAll;
    request->document = document;
    RunRequest(document, request);
    // A password that did not decode the archive (or none given) leaves it to be extracted whole
    // again with the next one, rather than item by item; this read fails without asking again.
    if (request->passwordFailure != PasswordFailure::kNone) return false;
    state->solidExtracted = 1;
  }
  ArchiveItem& item = state->items[static_cast<size_t>(itemIndex)];
  if (!EnsurePieceTable(item)) return false;
  request->currentItem = itemIndex;
  request->document = document;
  request->offset = offset;
  request->length = length;
  request->mode = 0;
  if (!IsItemRangeCached(request, offset, length) && !item.failed) {
    request->itemComplete = 0;
    RunRequest(document, request);
  }
  return IsItemRangeCached(request, offset, length);
}

}  // namespace

std::vector<TreeEntry*> ItemEntriesWhere(ImageDocument* document, const std::function<bool(const TreeEntry&)>& test) {
  std::vector<TreeEntry*> found;
  if (document == nullptr) return found;
  std::vector<TreeFolder*> pending{document->rootFolder};
  std::unordered_set<const TreeFolder*> visited;
  while (!pending.empty()) {
    TreeFolder* folder = pending.back();
    pending.pop_back();
    if (folder == nullptr || !visited.insert(folder).second) continue;
    for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (entry->folder == nullptr && entry->archiveItem >= 0 && test(*entry)) found.push_back(entry);
    }
    for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      if (sub != folder) pending.push_back(sub);
    }
  }
  return found;
}

namespace {

// The file entries of the tree that read an archive item and do not know their size yet.
std::vector<TreeEntry*> EntriesOfUnknownSize(ImageDocument* document) {
  return ItemEntriesWhere(document, [](const TreeEntry& entry) { return entry.size == kArchiveUnknownSize; });
}

// An item whose size became known by extracting it keeps that size, and every entry that reads
// it shows it.
void PublishLearnedSize(ImageDocument* document, int itemIndex) {
  ArchiveState& state = *document->archiveState;
  ArchiveItem& item = state.items[static_cast<size_t>(itemIndex)];
  if (SizeKnown(item) || !item.complete) return;
  item.size = item.bytesCached;
  for (TreeEntry* entry : EntriesOfUnknownSize(document)) {
    if (entry->archiveItem < state.itemCount && DataItemOf(state, entry->archiveItem) == itemIndex) {
      SetEntrySize(entry, item.size);
    }
  }
}

// `itsOwn`: the library (or the expansion of a sparse file) failed this item alone, and a writer
// may name it and go on with the others; otherwise the archive itself could not be read.
void ItemFailed(bool itsOwn = false) {
  SetErrorIfNone(itsOwn ? ERR_IMAGE_READ_FAILED : ERR_OPEN_FAILED);
}

// The library's verdict on an item it found damaged, as the item is named by.
// A verdict kept is damage: the password was right, and the message leaves the guess at it out.
std::u16string VerdictOf(const ArchiveItem& item) { return ExtractResultMessage(item.verdict, false); }

// A read of an item the library found damaged: the item's entries are the loss, the archive is
// not (its reader names them with the verdict and goes on with the others). -1.
int32_t FailDamagedItem(ArchiveState& state, const ArchiveItem& item) {
  SetLastErrorText(VerdictOf(item));
  platform::SetLastSystemError(0);
  ItemFailed(true);
  state.request->bytesCopied = 0;
  return -1;
}

}  // namespace

ArchiveTempCache::~ArchiveTempCache() {
  for (FileHandle& file : files) {
    if (file != kNoFile) platform::CloseFile(file);
    file = kNoFile;
  }
}

ArchiveExtractRequest::~ArchiveExtractRequest() {
  if (thread.joinable()) {
    {
      std::lock_guard guard(lock);
      stop = true;
    }
    changed.notify_all();
    thread.join();
  }
}

void ShowArchiveMessage(std::u16string_view text) {
  if (t_workerRequest == nullptr) {
    AppMessageBox(text, MB_OK | MB_ICONERROR);
    return;
  }
  std::lock_guard guard(t_workerRequest->lock);
  if (t_workerRequest->pendingMessage.empty()) t_workerRequest->pendingMessage = std::u16string(text);
}

void ShowItemDataError(std::u16string_view itemName) {
  ShowArchiveMessage(EscapeControlCharacters(itemName) + u"\r\n\r\n" + GetLangString(1340, u"Data error!"));
}

void ReportTempFileError(bool isWrite, std::u16string_view folder) { ReportCacheError(isWrite, folder); }

void CreateArchiveTempCache(ArchiveState* state) {
  if (state == nullptr) return;
  state->tempCache = std::make_unique<ArchiveTempCache>();
  state->tempCache->folder = CacheFolder();
}

int WriteArchiveTempCache(ArchiveState* state, const void* data, uint64_t cacheOffset, uint64_t length) {
  ArchiveTempCache* cache = state ? state->tempCache.get() : nullptr;
  if (cache == nullptr) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const uint64_t k = cacheOffset >> kArchiveCacheFileShift;
    if (k >= kArchiveCacheFiles) {
      g_lastErrorCode = ERR_CANCELLED;
      return 0;
    }
    // The cache keeps out of the temporary folder's reserve: an item that unpacks without end
    // must not fill the disk, or the memory a tmpfs folder is.
    if (!TempSpaceAllows(cache->folder, length)) {
      ReportCacheError(true, cache->folder);
      return 0;
    }
    FileHandle& file = cache->files[static_cast<size_t>(k)];
    if (file == kNoFile) {
      file = CreateUnlinkedFile(cache->folder);
      if (file == kNoFile) {
        ReportCacheError(true, cache->folder);
        return 0;
      }
    }
    const uint64_t inFile = cacheOffset & (kCacheFileBytes - 1);
    const uint64_t chunk = std::min(length, kCacheFileBytes - inFile);
    const int64_t written = platform::WriteAt(file, bytes, static_cast<size_t>(chunk), inFile);
    if (written < 0 || static_cast<uint64_t>(written) != chunk) {
      if (written >= 0 && platform::GetLastSystemError() == 0) platform::SetLastSystemError(ENOSPC);
      ReportCacheError(true, cache->folder);
      return 0;
    }
    bytes += chunk;
    cacheOffset += chunk;
    length -= chunk;
  }
  return 1;
}

int ReadArchiveTempCache(ArchiveState* state, void* buffer, uint64_t cacheOffset, uint64_t length) {
  ArchiveTempCache* cache = state ? state->tempCache.get() : nullptr;
  if (cache == nullptr) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const uint64_t k = cacheOffset >> kArchiveCacheFileShift;
    if (k >= kArchiveCacheFiles || cache->files[static_cast<size_t>(k)] == kNoFile) {
      g_lastErrorCode = ERR_CANCELLED;
      return 0;
    }
    const uint64_t inFile = cacheOffset & (kCacheFileBytes - 1);
    const uint64_t chunk = std::min(length, kCacheFileBytes - inFile);
    const int64_t got = platform::ReadAt(cache->files[static_cast<size_t>(k)], bytes, static_cast<size_t>(chunk), inFile);
    if (got < 0 || static_cast<uint64_t>(got) != chunk) {
      if (got >= 0) platform::SetLastSystemError(EIO);
      ReportCacheError(false, cache->folder);
      return 0;
    }
    bytes += chunk;
    cacheOffset += chunk;
    length -= chunk;
  }
  return 1;
}

bool IsItemRangeCached(const ArchiveExtractRequest* request, uint64_t offset, uint64_t length) {
  ArchiveItem* item = ItemOf(const_cast<ArchiveExtractRequest*>(request), request->currentItem);
  if (item == nullptr) return false;
  if (item->isDirectory) return true;
  uint64_t size = 0;
  if (!EffectiveSize(*item, &size)) {
    // Unknown size: only what has arrived is known to exist.
    const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
    return end <= item->bytesCached;
  }
  if (size == 0) return true;
  const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  return std::min(end, size) <= item->bytesCached;
}

uint64_t WriteItemDataToCache(ArchiveExtractRequest* request, int itemIndex, const void* data, uint64_t offset,
                              uint64_t length) {
  ArchiveItem* item = ItemOf(request, itemIndex);
  ArchiveState* state = StateOf(request->document);
  if (item == nullptr || state == nullptr || !EnsurePieceTable(*item)) return 0;
  const bool known = SizeKnown(*item);
  if (known) {
    if (item->pieces.empty() || offset >= item->size) return 0;
    length = std::min(length, item->size - offset);
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t written = 0;
  while (written < length) {
    const uint64_t at = offset + written;
    const uint64_t piece = at / kArchivePieceSize;
    const uint64_t inPiece = at % kArchivePieceSize;
    if (piece >= item->pieces.size()) {
      if (known || piece >= kCacheLimit / kArchivePieceSize) break;
      item->pieces.resize(static_cast<size_t>(piece) + 1, 0);
    }
    uint64_t& slot = item->pieces[static_cast<size_t>(piece)];
    if (slot == 0) {
      const uint64_t pieceLength =
          known ? std::min(kArchivePieceSize, item->size - piece * kArchivePieceSize) : kArchivePieceSize;
      if (state->cacheWritePosition > kCacheLimit - pieceLength) {
        g_lastErrorCode = ERR_CANCELLED;
        break;
      }
      slot = state->cacheWritePosition;
      state->cacheWritePosition += pieceLength;
    }
    const uint64_t chunk = std::min(kArchivePieceSize - inPiece, length - written);
    if (!WriteArchiveTempCache(state, bytes + written, slot + inPiece, chunk)) break;
    written += chunk;
  }
  if (offset + written > item->bytesCached) item->bytesCached = offset + written;
  if (known && item->bytesCached >= item->size) {
    item->complete = 1;
    if (request->currentItem == itemIndex) request->itemComplete = 1;
  }
  return written;
}

uint64_t CopyItemDataFromCache(ArchiveExtractRequest* request, void* buffer, uint64_t offset, uint64_t length) {
  ArchiveItem* item = ItemOf(request, request->currentItem);
  ArchiveState* state = StateOf(request->document);
  if (item == nullptr || state == nullptr) return 0;
  uint64_t size = 0;
  if (!EffectiveSize(*item, &size)) size = item->bytesCached;
  if (item->pieces.empty() || offset >= size) return 0;
  length = std::min(length, size - offset);
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint64_t copied = 0;
  while (copied < length) {
    const uint64_t at = offset + copied;
    const uint64_t piece = at / kArchivePieceSize;
    const uint64_t inPiece = at % kArchivePieceSize;
    const uint64_t chunk = std::min(kArchivePieceSize - inPiece, length - copied);
    const uint64_t slot = piece < item->pieces.size() ? item->pieces[static_cast<size_t>(piece)] : 0;
    if (slot != 0) {
      if (!ReadArchiveTempCache(state, bytes + copied, slot + inPiece, chunk)) break;
    } else {
      std::memset(bytes + copied, 0, static_cast<size_t>(chunk));
    }
    copied += chunk;
  }
  return copied;
}

int StartArchiveExtractThread(ImageDocument* document) {
  ArchiveState* state = StateOf(document);
  if (state == nullptr) return 0;
  if (state->request != nullptr) return 1;
  auto request = std::make_unique<ArchiveExtractRequest>();
  request->document = document;
  request->currentItem = -1;
  ArchiveExtractRequest* raw = request.get();
  try {
    raw->thread = std::thread(ArchiveExtractThreadProc, raw);
  } catch (...) {
    return 0;
  }
  state->request = std::move(request);
  return 1;
}

void StopArchiveExtractThread(ImageDocument* document) {
  ArchiveState* state = StateOf(document);
  if (state == nullptr) return;
  state->request.reset();  // the destructor stops and joins the worker
}

int AskArchivePasswordFromWorker(ImageDocument* document) {
  ArchiveExtractRequest* request = t_workerRequest;
  if (request == nullptr) return QueryArchivePassword(document, nullptr);
  std::unique_lock guard(request->lock);
  request->exchange = WorkerExchange::kNeedPassword;
  request->changed.notify_all();
  request->changed.wait(guard, [&] { return request->stop || request->exchange == WorkerExchange::kRequested; });
  return request->stop ? 0 : request->passwordAnswer;
}

int32_t ReadArchiveItemData(ImageDocument* document, int itemIndex, void* buffer, uint64_t offset, uint64_t length) {
  ArchiveState* state = StateOf(document);
  if (state == nullptr || itemIndex < 0 || itemIndex >= state->itemCount) return -1;
  itemIndex = DataItemOf(*state, itemIndex);
  std::lock_guard guard(document->criticalSection);
  document->criticalSectionReady = 1;
  if (!StartArchiveExtractThread(document)) return -1;
  length = std::min<uint64_t>(length, INT32_MAX);
  ArchiveItem& item = state->items[static_cast<size_t>(itemIndex)];
  if (item.isDirectory) return 0;
  if (state->holdQuestionsAfterWrongPassword && state->wrongPasswordMet && state->passwordGiven == 0) {
    SetLastErrorText(ExtractResultMessage(sevenzip::kOpResultWrongPassword, true));
    state->request->bytesCopied = 0;
    return kArchiveReadWrongPassword;
  }
  if (item.failed) {
    // Found damaged before (by an earlier read, or on the way through a solid block): this read
    // (a save tried again, a second extraction) fails as an unreadable entry of its own, for its
    // caller to name, rather than as a failure already told that stops the work without a word.
    if (item.verdict != 0) return FailDamagedItem(*state, item);
    SetLastErrorText(GetLangString(0, u"The data of this item failed the archive's check when it was read before."));
    state->request->bytesCopied = 0;
    return -1;
  }
  const bool cached = EnsureRangeCached(document, state, itemIndex, offset, length);
  PublishLearnedSize(document, itemIndex);
  ArchiveExtractRequest* request = state->request.get();
  if (!cached && request->passwordFailure == PasswordFailure::kWrong) {
    // Not the item's fault: the caller asks whether to try another password (the next read asks
    // for it) or gives up; it never takes the item for damaged.
    g_lastErrorCode = ERR_NONE;
    SetLastErrorText(ExtractResultMessage(sevenzip::kOpResultWrongPassword, true));
    state->wrongPasswordMet = true;
    request->bytesCopied = 0;
    return kArchiveReadWrongPassword;
  }
  if (item.failed && item.verdict != 0) return FailDamagedItem(*state, item);
  if (!cached || item.failed) {
    // Never hand out zeros in place of data the archive did not deliver, nor data the library
    // found damaged (a CRC error is only known once the item was written out).
    ItemFailed(item.failed != 0);
    request->bytesCopied = 0;
    return -1;
  }
  request->currentItem = itemIndex;
  const uint64_t copied = CopyItemDataFromCache(request, buffer, offset, length);
  uint64_t size = 0;
  const uint64_t expected =
      EffectiveSize(item, &size) ? (offset >= size ? 0 : std::min(length, size - offset)) : copied;
  request->bytesCopied = copied;
  if (copied != expected) return -1;  // the cache read failed (already reported)
  return ClampCount(copied);
}

void HoldPasswordQuestionsAfterAWrongOne(ImageDocument* document, bool hold) {
  ArchiveState* state = StateOf(document);
  if (state == nullptr) return;
  std::lock_guard guard(document->criticalSection);
  state->holdQuestionsAfterWrongPassword = hold;
  state->wrongPasswordMet = false;
}

uint64_t ResolveArchiveItemSize(ImageDocument* document, int itemIndex) {
  ArchiveState* state = StateOf(document);
  if (state == nullptr || itemIndex < 0 || itemIndex >= state->itemCount) return kArchiveUnknownSize;
  itemIndex = DataItemOf(*state, itemIndex);
  ArchiveItem& item = state->items[static_cast<size_t>(itemIndex)];
  if (SizeKnown(item)) return item.size;
  std::lock_guard guard(document->criticalSection);
  document->criticalSectionReady = 1;
  if (!StartArchiveExtractThread(document)) return kArchiveUnknownSize;
  EnsureRangeCached(document, state, itemIndex, 0, UINT64_MAX);
  PublishLearnedSize(document, itemIndex);
  return item.size;
}

int LearnUnknownArchiveSizes(ImageDocument* document, ProgressCallbacks* callbacks) {
  ArchiveState* state = StateOf(document);
  if (state == nullptr) return 1;
  // Asked entry by entry: copies the user made inside the document read their original's item,
  // and only items the tree still holds need unpacking.
  for (TreeEntry* entry : EntriesOfUnknownSize(document)) {
    if (entry->archiveItem >= state->itemCount) continue;
    const ArchiveItem& item = state->items[static_cast<size_t>(DataItemOf(*state, entry->archiveItem))];
    uint64_t size = item.size;
    if (!SizeKnown(item)) {  // else learned for another entry that reads the item
      const std::u16string caption = FillPathIntoText(GetLangString(0, u"Unpacking %s"), entry->name);
      CallSetItem(callbacks, caption);
      // A stream compressor's single item is counted in bytes of the whole packed file.
      uint64_t packed = item.packedSize;
      if (packed == 0 && state->itemCount == 1) {
        if (const auto status = platform::StatPath(document->imagePath)) packed = status->size;
      }
      BeginUnpackProgress(callbacks, caption, packed);
      size = ResolveArchiveItemSize(document, entry->archiveItem);
      EndUnpackProgress(size != kArchiveUnknownSize);
      if (size == kArchiveUnknownSize) {
        ItemFailed();
        return 0;
      }
    }
    SetEntrySize(entry, size);
  }
  return 1;
}

std::vector<DamagedItemEntry> EntriesOfDamagedItems(ImageDocument* document) {
  ArchiveState* state = StateOf(document);
  if (state == nullptr || document->rootFolder == nullptr) return {};
  const auto damaged = [state](const TreeEntry& entry) {
    if (entry.archiveItem >= state->itemCount) return false;
    const ArchiveItem& item = state->items[static_cast<size_t>(DataItemOf(*state, entry.archiveItem))];
    return item.failed != 0 && item.verdict != 0;
  };
  std::vector<DamagedItemEntry> found;
  for (TreeEntry* entry : ItemEntriesWhere(document, damaged)) {
    found.push_back({entry, VerdictOf(state->items[static_cast<size_t>(DataItemOf(*state, entry->archiveItem))])});
  }
  return found;
}

int32_t ReadArchiveItemExactly(ImageDocument* document, int32_t itemIndex, void* buffer, uint64_t offset,
                               uint64_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const uint64_t chunk = std::min<uint64_t>(length, uint64_t{1} << 30);
    const int32_t got = ReadArchiveItemData(document, itemIndex, out, offset, chunk);
    if (got < 0) return got == kArchiveReadWrongPassword ? got : -1;
    if (static_cast<uint64_t>(got) < chunk) {
      // Short only at the item's end: the writer reads whole sectors, the rest is padding.
      const ArchiveState& state = *document->archiveState;
      const ArchiveItem& item = state.items[static_cast<size_t>(DataItemOf(state, itemIndex))];
      uint64_t size = 0;
      if (!EffectiveSize(item, &size) || offset + static_cast<uint64_t>(got) < size) {
        ItemFailed();
        return -1;
      }
      std::memset(out + got, 0, static_cast<size_t>(length - static_cast<uint64_t>(got)));
      return 0;
    }
    out += chunk;
    offset += chunk;
    length -= chunk;
  }
  return 0;
}

EntryRead ReadArchiveEntry(ImageDocument* document, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out) {
  if (document->archiveState == nullptr || entry->archiveItem < 0) return EntryRead::kNoReader;
  switch (ReadArchiveItemExactly(document, entry->archiveItem, out.data(), offset, out.size())) {
    case 0: return EntryRead::kOk;
    case kArchiveReadWrongPassword: return EntryRead::kWrongPassword;
    default: return EntryRead::kReadFailed;
  }
}
