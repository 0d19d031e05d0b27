// Extracting archive items: the library's Extract call driven by our extract callback, into a
// folder on disk or into the extraction worker's cache.
//
// To-folder strategy: the target folder is opened once and every output is reached from that
// descriptor one name at a time (mkdirat/openat with O_NOFOLLOW); names that are empty, ".",
// "..", or hold a "/" are refused. An item's data goes to a fresh hidden file created with
// O_EXCL beside its final name and renamed over it only after the library reported the item
// intact, so a failed item (wrong password, data error, cancel) leaves no half-written file and
// an existing file that was to be replaced survives the failure.
#include "containers/archive/archive_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_streams.h"
#include "containers/archive/archive_support.h"
#include "containers/archive/extraction_worker.h"
#include "containers/archive/item_passwords.h"
#include "containers/archive/sparse_expand_stream.h"
#include "containers/archive/stream_tail.h"
#include "containers/archive/unpack_work.h"
#include "core/formatting.h"
#include "core/dates.h"
#include "core/errors.h"
#include "platform/pending_file.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/prompts.h"
#include "core/services.h"
#include "core/unwritten_entries.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/utf.h"

using namespace sevenzip;

namespace {

// Deeper than any tree holds (the archive's tree stops at 1,000 levels): a chain this long is
// not followed.
constexpr int kMaxComponentDepth = 1024;

bool IsSafeComponent(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

// Whether `folder` is `ancestor` or lies below it.
bool IsWithin(const TreeFolder* folder, const TreeFolder* ancestor) {
  for (int depth = 0; folder != nullptr && depth <= 1024; ++depth) {
    if (folder == ancestor) return true;
    if (folder->parentFolder == folder) return false;
    folder = folder->parentFolder;
  }
  return false;
}

// The names of the entry's path inside the target folder, its own name last: only that name
// for a chosen file; else the names from the layout's base down (from the document's root for
// an entry outside the base). The folder entry of the base itself, or of a folder above it,
// gives no names (nothing to make). False for a name that may not be written. There is no limit
// on the path's length: outputs are made one name at a time from the target folder.
bool EntryComponents(const TreeEntry* entry, const ArchiveTargetLayout& layout,
                     std::vector<std::u16string>& components) {
  components.clear();
  const TreeFolder* base = layout.base;
  if (layout.chosenFiles.count(entry) != 0) base = entry->parentFolder;
  if (base != nullptr && entry->folder != nullptr && IsWithin(base, entry->folder)) return true;
  components.push_back(entry->name.str());
  const TreeFolder* folder = entry->parentFolder;
  const bool belowBase = base != nullptr && IsWithin(folder, base);
  for (int depth = 0; folder != nullptr && folder->parentFolder != folder; ++depth) {
    if (belowBase && folder == base) break;
    if (depth > kMaxComponentDepth || folder->ownEntry == nullptr) return false;
    components.push_back(folder->ownEntry->name.str());
    folder = folder->parentFolder;
  }
  std::reverse(components.begin(), components.end());
  return std::all_of(components.begin(), components.end(),
                     [](const std::u16string& c) { return IsSafeComponent(c); });
}

// Opens (creating when asked) the folders `components[0..count)` below `root`; a descriptor
// of the last one, or -1 with errno set. A symbolic link on the way is refused (O_NOFOLLOW).
int OpenFolderChain(int root, const std::vector<std::u16string>& components, size_t count) {
  int current = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  for (size_t i = 0; i < count && current >= 0; ++i) {
    const std::string name = platform::Utf16ToUtf8(components[i]);
    if (::mkdirat(current, name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      ::close(current);
      errno = error;
      return -1;
    }
    const int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(current);
    errno = error;
    current = next;
  }
  return current;
}

std::u16string Fill(std::u16string format, std::u16string_view argument) {
  const auto at = format.find(u"%s");
  if (at != std::u16string::npos) format.replace(at, 2, argument);
  return format;
}

// No exception may cross into the library: a callback that runs out of memory fails instead.
template <typename Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Where the cache-mode output stream puts an item's bytes. Bytes past a known size are
// dropped without error; a short store is a cache failure.
class CacheSink final : public ArchiveCacheSink {
 public:
  explicit CacheSink(ArchiveExtractRequest* request) : request_(request) {}
  bool WriteItemData(int32_t itemIndex, const void* data, uint64_t offset, uint64_t length) override {
    const ArchiveState* state = request_->document ? request_->document->archiveState : nullptr;
    uint64_t storable = length;
    if (state != nullptr && itemIndex >= 0 && itemIndex < state->itemCount) {
      const ArchiveItem& item = state->items[static_cast<size_t>(itemIndex)];
      if (item.size != kArchiveUnknownSize) storable = offset >= item.size ? 0 : std::min(length, item.size - offset);
    }
    const uint64_t written = storable == 0 ? 0 : WriteItemDataToCache(request_, itemIndex, data, offset, storable);
    if (written != storable) {
      failed = true;
      SetErrorIfNone(ERR_CANCELLED);  // the cache said why, when it could
    }
    return !failed;
  }
  bool failed = false;

 private:
  ArchiveExtractRequest* request_;
};

class CArchiveExtractCallback final : public IArchiveExtractCallback, public ICryptoGetTextPassword {
 public:
  CArchiveExtractCallback(ImageDocument* document, ArchiveExtractRequest* request, int targetItem)
      : document_(document), handler_(GetActiveArchive(document->archiveState)), request_(request), sink_(request),
        targetItem_(targetItem) {}
  // Sink mode: every extracted item's bytes go to `sink`, which the caller owns; `handler` is the
  // one extracting (the document's own, or another opened on the same archive). With a
  // password, every encrypted item is decoded with that one, and the document learns nothing of
  // what it does (a test of the password).
  CArchiveExtractCallback(ImageDocument* document, IInArchive* handler, ArchiveCacheSink* sink,
                          const std::u16string* password = nullptr)
      : document_(document), handler_(handler), request_(nullptr), sink_(nullptr), externalSink_(sink), targetItem_(-1),
        testPassword_(password != nullptr ? std::optional<std::u16string>(*password) : std::nullopt) {}
  CArchiveExtractCallback(const CArchiveExtractCallback&) = delete;
  CArchiveExtractCallback& operator=(const CArchiveExtractCallback&) = delete;

  // To-folder mode: the target folder must exist (it is made when missing); what `layout` plans
  // is written there, and taken off it once written (the caller keeps it for the callback's life).
  bool OpenTarget(std::u16string_view folder, ArchiveTargetLayout* layout) {
    layout_ = layout;
    std::u16string path(folder);
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    targetPath_ = path;
    const std::string utf8 = platform::Utf16ToUtf8(path);
    ::mkdir(utf8.c_str(), 0777);
    targetFd_ = ::open(utf8.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (targetFd_ < 0) platform::SetLastSystemErrorFromErrno();
    return targetFd_ >= 0;
  }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_IArchiveExtractCallback || iid == IID_IProgress) {
      *object = static_cast<IArchiveExtractCallback*>(this);
    } else if (iid == IID_ICryptoGetTextPassword) {
      *object = static_cast<ICryptoGetTextPassword*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override {
    const ULONG left = --refCount_;
    if (left == 0) delete this;
    return left;
  }

  // Only the cache is filled to learn an item's size, the unpack work the user sees: a sink's
  // decoding (a drive's, a password's test) runs beside that work and is none of it.
  HRESULT SetTotal(uint64_t total) override {
    if (request_ != nullptr) ReportUnpackTotal(total);
    return S_OK;
  }
  HRESULT SetCompleted(const uint64_t* completed) override {
    if (completed == nullptr) return S_OK;
    if (request_ != nullptr) {
      ReportUnpackDone(*completed);
      if (UnpackCancelled()) return E_ABORT;
    }
    lastCompleted_ = *completed;
    if (consoleStart_ != kNone && *completed > consoleStart_) ConsoleProgressSet(*completed - consoleStart_);
    return S_OK;
  }

  HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askMode) override {
    return Guarded([&] { return GetStreamImpl(index, outStream, askMode); });
  }
  HRESULT GetStreamImpl(uint32_t index, ISequentialOutStream** outStream, int32_t askMode) {
    if (outStream == nullptr) return E_INVALIDARG;
    *outStream = nullptr;
    currentStream_.reset();
    folderStream_.reset();
    sparseStream_.reset();
    DiscardOutput();
    consoleStart_ = kNone;
    // Results of items served without a stream (tested or skipped, as the library does with the
    // rest of a block that failed to decode) still name the right item and entries.
    currentItem_ = static_cast<int>(index);
    currentItemFinished_ = false;
    targets_ = IsToFolder() ? layout_->TargetsOf(index) : std::span<ArchiveTargetLayout::ItemTarget>();
    if (IsToFolder() && !CheckJobCancelled(g_extractProgress.load())) return E_FAIL;
    if (stopForPasswordQuestion_) return E_ABORT;
    if (askMode != kExtractModeExtract) return S_OK;
    if (targetItem_ != -1 && static_cast<uint32_t>(targetItem_) != index) return S_OK;
    ArchiveState* state = document_->archiveState;
    if (state == nullptr || index >= static_cast<uint32_t>(state->itemCount)) return S_OK;

    if (!IsToFolder()) {
      if (state->items[index].isDirectory) return S_OK;
      ArchiveCacheSink* sink = externalSink_ != nullptr ? externalSink_ : static_cast<ArchiveCacheSink*>(&sink_);
      auto stream = MakeStream<COutStreamFile>(sink, static_cast<int32_t>(index), document_->imagePath);
      currentStream_ = stream;
      *outStream = ExpandedIfSparse(state->items[index], ComPtr<ISequentialOutStream>(stream.get())).detach();
      return S_OK;
    }

    // A folder item: its folder is made where the archive lists it, so that what comes first
    // in the archive takes a name that two items claim.
    for (auto& target : targets_) {
      if (target.entry == nullptr || target.entry->folder == nullptr) continue;
      if (const HRESULT hr = MakeEntryFolder(target.entry); hr != S_OK) return hr;
      target.entry = nullptr;
    }
    // The item's bytes go to the first of its entries that can be written; the others get a
    // copy of that file once the library has found the item intact.
    for (auto& target : targets_) {
      if (target.entry == nullptr) continue;
      if (const HRESULT hr = OpenEntryOutput(target.entry); hr != S_OK) return hr;
      if (output_.file.fd() >= 0) break;
      target.entry = nullptr;  // left as it is on disk, or named as not written
    }
    if (output_.file.fd() < 0) return S_OK;
    const TreeEntry* entry = output_.entry;
    CallSetItem(g_extractProgress.load(), entry->name);
    if (g_consoleMode.load()) {
      consoleStart_ = lastCompleted_;
      ConsoleProgressBegin(Fill(u"Extracting to %s", EscapeControlCharacters(targetPath_ + u"/" + output_.relativePath)),
                           entry->size);
    }
    writer_.Begin(output_.file.fd());
    auto stream = MakeStream<CQueuedOutStream>(&writer_, static_cast<int>(kArchiveErrorExtract), document_->imagePath);
    folderStream_ = stream;
    *outStream = ExpandedIfSparse(state->items[index], ComPtr<ISequentialOutStream>(stream.get())).detach();
    return S_OK;
  }

  // The stream an item's bytes go to: a pax sparse file's pass through the expansion of its map,
  // which is kept to tell at the item's end whether the data held all the map asks for.
  ComPtr<ISequentialOutStream> ExpandedIfSparse(const ArchiveItem& item, ComPtr<ISequentialOutStream> stream) {
    if (!item.paxSparse) return stream;
    sparseStream_ = MakeStream<CSparseExpandStream>(std::move(stream), item.size);
    return ComPtr<ISequentialOutStream>(sparseStream_.get());
  }

  // Makes the planned folders that are no item of the archive and hold nothing to write,
  // parents first (the others are made on the way to what lies in them); they are taken off the
  // plan. S_OK unless the extraction must end.
  HRESULT MakePlannedFolders() {
    auto& folders = layout_->folders;
    const std::unordered_set<const TreeFolder*> holding = FoldersAbovePlannedFiles();
    size_t done = 0;
    HRESULT hr = S_OK;
    for (; done < folders.size() && hr == S_OK; ++done) {
      if (!CheckJobCancelled(g_extractProgress.load())) {
        hr = E_FAIL;
        break;
      }
      if (holding.count(folders[done]->folder) == 0) hr = MakeEntryFolder(folders[done]);
    }
    if (hr != S_OK && done > 0) --done;  // the folder that failed stays planned
    folders.erase(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(done));
    return hr;
  }

  // The folders that hold a planned file, at any depth.
  std::unordered_set<const TreeFolder*> FoldersAbovePlannedFiles() const {
    std::unordered_set<const TreeFolder*> holding;
    const auto markAbove = [&holding](const TreeEntry* file) {
      const TreeFolder* folder = file->parentFolder;
      // Stops at a folder already marked: those above it are marked too.
      for (int depth = 0; folder != nullptr && depth <= kMaxComponentDepth && holding.insert(folder).second; ++depth) {
        if (folder->parentFolder == folder) break;
        folder = folder->parentFolder;
      }
    };
    for (const auto& target : layout_->itemTargets) {
      if (target.entry != nullptr && target.entry->folder == nullptr) markAbove(target.entry);
    }
    for (const TreeEntry* file : layout_->otherFiles) markAbove(file);
    return holding;
  }

  // Writes the planned files that read no archive item through the layout's writer, each into
  // its folder here. S_OK unless the extraction must end.
  HRESULT WriteOtherFiles() {
    auto& files = layout_->otherFiles;
    if (!layout_->writeOtherFile) return S_OK;
    while (!files.empty()) {
      if (!CheckJobCancelled(g_extractProgress.load())) return E_FAIL;
      TreeEntry* entry = files.front();
      std::vector<std::u16string> components;
      if (!EntryComponents(entry, *layout_, components) || components.empty()) {
        PassOver(entry, GetLangString(1357, u"The file name is not allowed!"));
      } else if (ParentFolderFd(components) < 0) {
        if (const HRESULT hr = PassOverOrFail(entry); hr != S_OK) return hr;
      } else if (layout_->writeOtherFile(entry, targetPath_ + u"/" + JoinComponents(components)) == 0) {
        anyFailed_ = true;
        return E_FAIL;
      }
      files.erase(files.begin());
    }
    return S_OK;
  }

  HRESULT PrepareOperation(int32_t askMode) override {
    extractMode_ = askMode;
    return S_OK;
  }

  HRESULT SetOperationResult(int32_t result) override {
    return Guarded([&] { return SetOperationResultImpl(result); });
  }
  HRESULT SetOperationResultImpl(int32_t result) {
    if (result == kOpResultDataAfterEnd) result = JudgeBytesAfterStream();
    // The library found the stored data intact, but a sparse file's map may ask for more than
    // they hold. That is the file's own damage, as a map that cannot stand: the call fails with
    // the reason, and the file is named and left out as for a map the expansion refused.
    const ComPtr<CSparseExpandStream> sparse = std::exchange(sparseStream_, {});
    if (result == kOpResultOk && sparse && sparse->CheckDataComplete() != S_OK) {
      DiscardOutput();
      if (externalSink_ != nullptr) externalSink_->ItemFinished(currentItem_, false);
      return E_FAIL;
    }
    currentStream_.reset();
    folderStream_.reset();
    const std::span<ArchiveTargetLayout::ItemTarget> targets = std::exchange(targets_, {});
    ArchiveState* state = document_->archiveState;
    ArchiveItem* item = (state != nullptr && currentItem_ >= 0 && currentItem_ < state->itemCount)
                            ? &state->items[static_cast<size_t>(currentItem_)]
                            : nullptr;
    if (consoleStart_ != kNone) {
      ConsoleProgressEnd();
      ConsolePrintString(std::u16string_view(u"\r\n"));
    }
    consoleStart_ = kNone;

    // A sink's decoding (a drive's, a password's test) only reports: the document's password
    // stays as it is whatever the item says.
    const FailureCause cause =
        result == kOpResultOk || item == nullptr || externalSink_ != nullptr ? FailureCause::kData : CauseOf(result, *item);
    const bool passwordFailed = cause != FailureCause::kData;
    // An item with data decoded intact proves the password (an empty one proves nothing).
    if (result == kOpResultOk && item != nullptr && item->encrypted != 0 && item->size != 0 && !sink_.failed &&
        extractMode_ != kExtractModeSkip && handedArchivePassword_) {
      // Sink decodes of one document may run side by side (each on a handler of its own).
      std::lock_guard guard(state->passwordLock);
      state->passwordProven = 1;
      if (const std::optional<uint64_t> block = ArchiveBlockOf(document_, currentItem_)) provenBlocks_.insert(*block);
    }
    if (externalSink_ != nullptr && item != nullptr && !item->isDirectory) {
      externalSink_->ItemResult(currentItem_, result);
      externalSink_->ItemFinished(currentItem_, result == kOpResultOk);
    } else if (!IsToFolder() && item != nullptr && currentItem_ >= 0 &&
               (targetItem_ == -1 || targetItem_ == currentItem_)) {
      if (result == kOpResultOk && !sink_.failed) {
        item->complete = 1;
        if (request_->currentItem == currentItem_) request_->itemComplete = 1;
      } else if (passwordFailed) {
        // Not damage (or not known yet): the item is read again, with the password asked again.
        // What the wrong password decoded is no data of the item's: nothing of it counts as cached.
        request_->passwordFailure = PasswordFailure::kWrong;
        item->bytesCached = 0;
        item->complete = 0;
        if (request_->currentItem == currentItem_) request_->itemComplete = 0;
        anyFailed_ = true;
      } else {
        item->failed = 1;
        anyFailed_ = true;
      }
    }
    currentItemFinished_ = true;

    if (result != kOpResultOk) {
      DiscardOutput();
      // In a folder only what was wanted counts: the items of a solid block decoded on the way
      // to it are not.
      const bool unwanted = IsToFolder() && targets.empty();
      if (item == nullptr || unwanted) {
        if (!unwanted) anyFailed_ = true;
        return S_OK;
      }
      const bool encrypted = IsEncrypted(*item);
      // An item the cut goes through is damaged, not opened with a wrong password: no retry.
      if (item->dataCutOff && result != kOpResultWrongPassword) result = kOpResultUnexpectedEnd;
      if (cause == FailureCause::kUndecided) {
        // Settled once the library is done (SettleUndecided, or the worker): its entries stay
        // planned meanwhile, and the password stays for the items after it.
        const std::u16string line = ItemMessageLine(ArchiveItemName(document_, currentItem_),
                                                    ExtractResultMessage(kOpResultDataError, true));
        if (request_ != nullptr) {
          request_->undecidedResult = result;
          request_->undecidedLine = line;
        } else {
          undecided_.push_back({currentItem_, result, state->password});
        }
        return S_OK;
      }
      if (passwordFailed) {
        wrongPasswordItems_.push_back(currentItem_);
        // A CRC error taken for the password's is told as what it may be.
        if (result == kOpResultCrcError) result = kOpResultDataError;
        ForgetArchivePassword(document_);
        // The next question must be whether to try again (the caller asks it), not the next
        // item's password, or an answer typed for one would answer the other.
        if (IsToFolder()) stopForPasswordQuestion_ = true;
      }
      // Told as damage, the library's guess at a password is left out: the password was right.
      const std::u16string message = ExtractResultMessage(result, passwordFailed && encrypted);
      // A damaged item is its own entries' loss: the items after it are still written.
      if (IsToFolder() && !passwordFailed && g_lastErrorCode.load() == ERR_NONE) {
        PassOverDamagedItem(targets, message);
        return S_OK;
      }
      // A sink's owner reports (or not) in its own words; the program-wide error is not its
      // verdict to give, as a drive's decoding runs beside the other drives' opens.
      if (externalSink_ != nullptr) return S_OK;
      // In the cache too: the item keeps the verdict, and whoever reads it names its entries by
      // their paths and goes on with the others (extraction_worker.h).
      if (request_ != nullptr && !passwordFailed && item->failed != 0) {
        item->verdict = result;
        return S_OK;
      }
      anyFailed_ = true;
      SetErrorIfNone(ERR_OPEN_FAILED);
      if (targets.empty()) {
        AddItemMessage(ArchiveItemName(document_, currentItem_), message);
      } else {
        for (const auto& target : targets) {
          if (target.entry != nullptr) AddItemMessage(target.entry->name, message);
        }
      }
    } else if (output_.file.fd() >= 0 && !targets.empty()) {
      return CompleteItemFiles(targets);
    }
    return S_OK;
  }

  // A stream compressor's item whose stream, its check passed, is followed by other bytes: the
  // item is whole. Zeros after it pass, as gzip passes them; other bytes are named (unless the
  // open named them already) and the run fails, the item written all the same. A drive, which
  // has nobody to tell, serves no item whose file holds more than its stream.
  int32_t JudgeBytesAfterStream() {
    const ArchiveState* state = document_->archiveState;
    if (state == nullptr || state->link.inner) return kOpResultDataAfterEnd;
    const std::optional<BytesAfterStream> bytes = NonZeroBytesAfterStream(state->link.outer.get(), document_->imagePath);
    if (!bytes) return kOpResultOk;
    if (externalSink_ != nullptr) return kOpResultDataAfterEnd;
    if (!document_->leftOutEntries.Has(u"", LeftOutReason::kBytesAfterStream)) {
      ReportUnwrittenEntry(std::u16string_view(), LeftOutReasonText(LeftOutReason::kBytesAfterStream) + u" " + BytesAfterStreamText(*bytes));
    }
    return kOpResultOk;
  }

  bool IsEncrypted(const ArchiveItem& item) const {
    if (item.encrypted != 0) return true;
    bool archiveEncrypted = false;
    return GetArchiveBool(handler_, kpidEncrypted, archiveEncrypted) == S_OK &&
           archiveEncrypted;
  }

  // Why an item failed: its data, its password, or not known until the library is done.
  // - The library's own check found the password wrong (ZipCrypto's byte, WinZip AES's
  //   verifier): the password.
  // - Any other result than a CRC or data error, an item the cut goes through, an item not
  //   encrypted: the data.
  // - The same password given again for an item that failed a CRC with it: the user holds to it,
  //   and the data are damaged.
  // - Once the password has decoded an item of the archive intact (ArchiveState::passwordProven):
  //   a CRC or data error is damage where the format checked the password before the data (a
  //   zip). A 7z checks none: a block of another password fails either way (a stored one by its
  //   CRC alone), so there a CRC error is damage only in a block the password decoded an item of.
  // - Before that, behind a zip's check: undecided. ZipCrypto lets about one wrong password in
  //   256 through to the data; another item that the same password decodes settles it as damage.
  // - Otherwise the password.
  enum class FailureCause { kData, kPassword, kUndecided };
  FailureCause CauseOf(int32_t result, const ArchiveItem& item) {
    if (result == kOpResultWrongPassword) return FailureCause::kPassword;
    if (result != kOpResultDataError && result != kOpResultCrcError) return FailureCause::kData;
    if (item.dataCutOff || !IsEncrypted(item)) return FailureCause::kData;
    ArchiveState* state = document_->archiveState;
    // Only a CRC error: a wrong password typed again for a 7z gives a data error again, and must be
    // asked about again, not taken for damage.
    if (result == kOpResultCrcError && state->suspectItem == currentItem_ && state->suspectPassword == state->password) {
      return FailureCause::kData;
    }
    const bool checked = ChecksPasswords();
    if (state->passwordProven && (checked || (result == kOpResultCrcError && InProvenBlock(currentItem_)))) {
      return FailureCause::kData;
    }
    state->suspectItem = currentItem_;
    state->suspectPassword = state->password;
    // The worker settles one item of its own; a run over the whole archive has nothing to settle it by.
    const bool settled = IsToFolder() || (request_ != nullptr && targetItem_ != -1);
    return checked && settled ? FailureCause::kUndecided : FailureCause::kPassword;
  }

  // Whether an item of `item`'s block (a 7z's) decoded intact in this run.
  bool InProvenBlock(int item) const {
    const std::optional<uint64_t> block = ArchiveBlockOf(document_, item);
    return block && provenBlocks_.contains(*block);
  }

  // Whether the format checks a password before its data: a zip's items (ZipCrypto, WinZip AES).
  bool ChecksPasswords() {
    if (!checksPasswords_) checksPasswords_ = ArchiveFormatName(document_) == u"zip";
    return *checksPasswords_;
  }

  // Names the entries of an item the library found damaged (a CRC or data error, a cut) with
  // its verdict, and takes them off the plan.
  void PassOverDamagedItem(std::span<ArchiveTargetLayout::ItemTarget> targets, std::u16string_view verdict) {
    std::vector<const TreeEntry*> damaged;
    for (auto& target : targets) {
      if (target.entry != nullptr) damaged.push_back(std::exchange(target.entry, nullptr));
    }
    SetLastErrorText(verdict);
    platform::SetLastSystemError(0);
    PassOverUnreadableEntries(document_, damaged);
  }

  HRESULT CryptoGetTextPassword(BSTR* password) override {
    return Guarded([&] { return CryptoGetTextPasswordImpl(password); });
  }
  HRESULT CryptoGetTextPasswordImpl(BSTR* password) {
    if (password == nullptr) return E_INVALIDARG;
    *password = nullptr;
    ArchiveState* state = document_->archiveState;
    handedArchivePassword_ = false;
    // A test decodes with its own password; an item whose password a mount found, with that one.
    const std::u16string* known = testPassword_ ? &*testPassword_ : GroupPasswordOfNextItem();
    if (known != nullptr) {
      *password = AllocBstr(*known);
      return *password != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    int accepted = 0;
    std::u16string given;
    if (IsToFolder()) {
      accepted = QueryArchivePassword(document_, nullptr);
    } else if (externalSink_ == nullptr) {
      accepted = AskArchivePasswordFromWorker(document_);
    } else if (state != nullptr) {
      // A sink's decoding asks nobody (a drive's runs beside the other drives' opens and their
      // questions): it decodes with the password the document was given, and an item that
      // password does not open fails. Decodes on other handlers run beside it: taken under lock.
      std::lock_guard guard(state->passwordLock);
      accepted = state->passwordGiven || !state->password.empty() ? 1 : 0;
      given = state->password;
    }
    if (!accepted || state == nullptr) {
      if (IsToFolder() || g_archiveProgress.load() != nullptr) SetErrorIfNone(ERR_CANCELLED);
      passwordRefused_ = true;
      if (request_ != nullptr) request_->passwordFailure = PasswordFailure::kRefused;
      return E_ABORT;
    }
    handedArchivePassword_ = true;
    if (externalSink_ == nullptr) given = state->password;
    *password = AllocBstr(given);
    explicit_bzero(given.data(), given.size() * sizeof(char16_t));
    return *password != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // The password a mount found for the item the library is about to decode, or null. A zip's
  // handler asks for each item once it was handed out; a 7z's for each block before its first
  // item: then it is the next item asked for.
  const std::u16string* GroupPasswordOfNextItem() const {
    const ArchiveState* state = document_->archiveState;
    if (state == nullptr || state->groupPasswords.empty()) return nullptr;
    int next = currentItem_;
    if (next < 0 || currentItemFinished_) {
      next = -1;
      for (const uint32_t index : requested_) {
        if (static_cast<int>(index) > currentItem_) {
          next = static_cast<int>(index);
          break;
        }
      }
      if (requested_.empty() && currentItem_ + 1 < state->itemCount) next = currentItem_ + 1;
    }
    // Skipped on the way: the first item of the block with data.
    while (next >= 0 && next < state->itemCount && state->items[static_cast<size_t>(next)].passwordSlot < 0 &&
           (state->items[static_cast<size_t>(next)].size == 0 || state->items[static_cast<size_t>(next)].isDirectory)) {
      ++next;
    }
    if (next < 0 || next >= state->itemCount) return nullptr;
    const int32_t slot = state->items[static_cast<size_t>(next)].passwordSlot;
    if (slot < 0 || static_cast<size_t>(slot) >= state->groupPasswords.size()) return nullptr;
    return &state->groupPasswords[static_cast<size_t>(slot)];
  }

  // The items the library is asked for, in order (empty: all).
  void SetRequested(std::span<const uint32_t> indices) { requested_.assign(indices.begin(), indices.end()); }

  // After the library's run: an undecided item is damaged when its password decoded another
  // item of the archive intact (in the run, or now, for the proof); else it failed for its
  // password as a wrong one does. Its entries are named either way.
  void SettleUndecided() {
    std::vector<int> excluded = wrongPasswordItems_;
    for (const Undecided& u : undecided_) excluded.push_back(u.item);
    for (Undecided& u : std::exchange(undecided_, {})) {
      ArchiveState* state = document_->archiveState;
      const bool proven = (state->passwordProven && state->password == u.password) ||
                          ProveArchivePassword(document_, u.password, excluded) > 0;
      explicit_bzero(u.password.data(), u.password.size() * sizeof(char16_t));
      const std::span<ArchiveTargetLayout::ItemTarget> targets = layout_->TargetsOf(static_cast<uint32_t>(u.item));
      if (proven) {
        PassOverDamagedItem(targets, ExtractResultMessage(u.result, false));
        continue;
      }
      ForgetArchivePassword(document_);
      anyFailed_ = true;
      SetErrorIfNone(ERR_OPEN_FAILED);
      for (const auto& target : targets) {
        if (target.entry != nullptr) AddItemMessage(target.entry->name, ExtractResultMessage(kOpResultDataError, true));
      }
    }
  }

  // After Extract: an output the library never confirmed is not kept.
  void Finish() {
    currentStream_.reset();
    folderStream_.reset();
    sparseStream_.reset();
    DiscardOutput();
  }

  bool anyFailed() const { return anyFailed_ || sink_.failed; }
  int currentItem() const { return currentItem_; }
  // Whether an Extract call that ended with `hr` stopped at one item only (its data could not be
  // read), so that the items after it may still be extracted; not after a cancel, a password
  // refused or asked again, or an output that could not be written.
  bool StoppedAtItem(HRESULT hr) const {
    return hr != S_OK && hr != E_ABORT && !passwordRefused_ && !stopForPasswordQuestion_ && !failedHard_ &&
           g_lastErrorCode.load() == ERR_NONE;
  }
  bool failedHard() const { return failedHard_; }
  bool passwordRefused() const { return passwordRefused_; }

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};

  struct Output {
    platform::PendingFile file;  // the hidden file being written
    std::array<uint8_t, 7> date{};
    TreeEntry* entry = nullptr;  // the entry it is written for
    std::u16string relativePath;  // where, below the target folder
  };

  ~CArchiveExtractCallback() {
    Finish();
    CloseParentFolder();
    if (targetFd_ >= 0) ::close(targetFd_);
  }

  bool IsToFolder() const { return request_ == nullptr && externalSink_ == nullptr; }

  static std::u16string JoinComponents(const std::vector<std::u16string>& components) {
    std::u16string path;
    for (const auto& c : components) {
      if (!path.empty()) path += u'/';
      path += c;
    }
    return path;
  }

  void AddItemMessage(std::u16string_view name, std::u16string_view message) {
    const std::u16string line = ItemMessageLine(name, message);
    if (!line.empty()) AddProgressMessage(line);
  }

  // "Extracting NAME ...    MESSAGE" with the word of the library's mode; empty without one.
  std::u16string ItemMessageLine(std::u16string_view name, std::u16string_view message) const {
    std::u16string word;
    switch (extractMode_) {
      case kExtractModeExtract: word = GetLangString(1270, u"Extracting"); break;
      case kExtractModeTest: word = GetLangString(1280, u"Testing"); break;
      case kExtractModeSkip: word = GetLangString(1290, u"Skipping"); break;
      default: return {};
    }
    std::u16string line = word;
    line += u' ';
    line += EscapeControlCharacters(name);
    line += u" ...    ";
    line += message;
    return line;
  }

  // Names an entry that is not written; the caller takes it off the plan, so that another run
  // of this extraction (a password retry) names it no more.
  void PassOver(const TreeEntry* entry, std::u16string_view reason) { ReportUnwrittenTreeEntry(document_, entry, reason); }

  // After a failure to make an item's folder or file (errno set): an item whose failure is its
  // own (a name the disk does not take, a file or link where a folder must be) is named and
  // passed over, and the extraction goes on; any other failure ends it.
  HRESULT PassOverOrFail(const TreeEntry* entry) {
    const int error = errno;
    if (!IsFailureOfEntryAlone(error)) return FolderFailed();
    PassOver(entry, EntryFailureReason(error));
    return S_OK;
  }

  HRESULT FolderFailed() {
    platform::SetLastSystemErrorFromErrno();
    anyFailed_ = true;
    failedHard_ = true;
    SetErrorIfNone(ERR_CREATE_FOLDER);
    ReportArchiveError(kArchiveErrorExtract, document_->imagePath);
    return E_FAIL;
  }

  // Asks before an existing file is replaced; false when it must not be written. The question
  // names the file on disk, so that it shows what would be replaced.
  bool ConfirmReplace(int folderFd, const std::vector<std::u16string>& components, TreeEntry* entry) {
    struct stat st {};
    const std::string name = platform::Utf16ToUtf8(components.back());
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISDIR(st.st_mode)) return true;  // the rename fails later and reports it
    const std::u16string diskPath = targetPath_ + u"/" + JoinComponents(components);
    if (layout_ != nullptr && layout_->confirmOverwrite != nullptr) {
      return layout_->confirmOverwrite(diskPath, entry, -1) == 0;
    }
    int answer = g_overwriteMode.load();
    if (answer != ANSWER_YES_ALL && answer != ANSWER_NO_ALL && answer != ANSWER_CANCEL) {
      answer = AskReplaceExtractedFile(diskPath, entry, -1);
    }
    g_overwriteMode = answer;
    return answer == ANSWER_YES || answer == ANSWER_YES_ALL;
  }

  // The descriptor of the folder that holds the file at `components`, made when missing; -1
  // with errno set. An archive lists a folder's files together, so the last folder is kept open
  // and the files after the first reach it without walking the chain from the target again. It
  // is known by its path in the target, not by the entry's folder: a chosen file lands in the
  // target itself while the other files of its folder may keep their path.
  int ParentFolderFd(const std::vector<std::u16string>& components) {
    const auto folderEnd = components.end() - 1;
    if (parentFd_ >= 0 && std::equal(components.begin(), folderEnd, parentPath_.begin(), parentPath_.end())) {
      return parentFd_;
    }
    CloseParentFolder();
    const int fd = OpenFolderChain(targetFd_, components, components.size() - 1);
    if (fd < 0) return -1;
    parentFd_ = fd;
    parentPath_.assign(components.begin(), folderEnd);
    return fd;
  }

  // Makes the folder of a folder item and keeps it open: the archive lists a folder's items after
  // it, and they reach it from here (a chain walked from the target for every folder of a deep
  // tree would cost the square of its depth).
  HRESULT MakeFolder(const TreeEntry* entry, const std::vector<std::u16string>& components) {
    if (components.empty()) return S_OK;  // the base or a folder above it: nothing to make
    const int parent = ParentFolderFd(components);
    if (parent < 0) return PassOverOrFail(entry);
    const std::string name = platform::Utf16ToUtf8(components.back());
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return PassOverOrFail(entry);
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return PassOverOrFail(entry);
    CloseParentFolder();
    parentFd_ = fd;
    parentPath_ = components;
    return S_OK;
  }

  void CloseParentFolder() {
    if (parentFd_ >= 0) ::close(parentFd_);
    parentFd_ = -1;
    parentPath_.clear();
  }

  HRESULT OpenOutput(TreeEntry* entry, const std::vector<std::u16string>& components) {
    SetLastErrorText(nullptr);
    const int folderFd = ParentFolderFd(components);
    if (folderFd < 0) return PassOverOrFail(entry);
    const std::string finalName = platform::Utf16ToUtf8(components.back());
    if (!ConfirmReplace(folderFd, components, entry)) {
      if (g_overwriteMode.load() == ANSWER_CANCEL) {
        g_lastErrorCode = ERR_CANCELLED;
        return E_FAIL;
      }
      return S_OK;  // the answer holds for another run of this extraction too
    }
    // The folder stays open while the file is pending: it changes only in the next GetStream,
    // after this output is committed or discarded.
    if (output_.file.CreateBorrowing(folderFd, finalName)) {
      std::copy_n(entry->isoRecord.begin() + ISO_REC_DATE, 7, output_.date.begin());
      output_.entry = entry;
      output_.relativePath = JoinComponents(components);
      return S_OK;
    }
    if (IsFailureOfEntryAlone(errno)) return PassOverOrFail(entry);
    platform::SetLastSystemErrorFromErrno();
    anyFailed_ = true;
    failedHard_ = true;
    SetErrorIfNone(ERR_CANCELLED);
    ReportArchiveError(kArchiveErrorExtract, document_->imagePath);
    return E_FAIL;
  }

  // Makes the folder of a folder entry at its place; S_OK unless the extraction must end.
  HRESULT MakeEntryFolder(const TreeEntry* entry) {
    std::vector<std::u16string> components;
    if (!EntryComponents(entry, *layout_, components)) {
      PassOver(entry, GetLangString(1357, u"The file name is not allowed!"));
      return S_OK;
    }
    return MakeFolder(entry, components);
  }

  // Opens the hidden file of `entry` at its place. No output (and S_OK) when the file is to be
  // left as it is on disk or was named as not written; another result ends the extraction.
  HRESULT OpenEntryOutput(TreeEntry* entry) {
    std::vector<std::u16string> components;
    if (!EntryComponents(entry, *layout_, components) || components.empty()) {
      PassOver(entry, GetLangString(1357, u"The file name is not allowed!"));
      return S_OK;
    }
    return OpenOutput(entry, components);
  }

  // The library found the item intact: its file takes its final name, and every other entry
  // that reads the item gets a copy of that file. Each entry done is taken off `targets`. S_OK
  // unless the extraction must end.
  HRESULT CompleteItemFiles(std::span<ArchiveTargetLayout::ItemTarget> targets) {
    const auto live = [](const ArchiveTargetLayout::ItemTarget& target) { return target.entry != nullptr; };
    // The data stay readable through a second descriptor after the file has its final name.
    platform::UniqueFile data;
    if (std::count_if(targets.begin(), targets.end(), live) > 1) {
      data = platform::UniqueFile(::fcntl(output_.file.fd(), F_DUPFD_CLOEXEC, 0));
    }
    // The file written is the first entry still to do (GetStream passed over those before it).
    const TreeEntry* written = output_.entry;
    bool done = FinishOutput();
    for (auto& target : targets) {
      if (target.entry == nullptr) continue;
      if (target.entry != written) {
        const HRESULT hr = OpenEntryOutput(target.entry);
        if (hr != S_OK) return hr;
        // No output: left as it is on disk, or named as not written.
        done = output_.file.fd() < 0 || CommitCopy(data);
      }
      if (!done) {
        const int error = platform::GetLastSystemError();
        if (!IsFailureOfEntryAlone(error)) {
          anyFailed_ = true;
          failedHard_ = true;
          SetErrorIfNone(ERR_CANCELLED);
          ReportArchiveError(kArchiveErrorExtract, document_->imagePath);
          return S_OK;
        }
        PassOver(target.entry, EntryFailureReason(error));  // a folder stands where the file must go
      }
      target.entry = nullptr;
    }
    return S_OK;
  }

  // Fills the output just opened with a copy of the item's file `data` and puts it under its
  // final name; false with the system error set (the copy is removed).
  bool CommitCopy(const platform::UniqueFile& data) {
    if (data && platform::CopyWholeFile(data.get(), output_.file.fd()) && CommitOutput()) return true;
    const int error = data ? platform::GetLastSystemError() : EMFILE;
    DiscardOutput();
    platform::SetLastSystemError(error);
    return false;
  }

  // Dates the file being written by the queued writer and puts it under its final name; false
  // on failure (the file is removed, the system error set).
  bool FinishOutput() {
    if (!writer_.Finish()) {
      platform::SetLastSystemError(writer_.error());
      DiscardOutput();
      return false;
    }
    return CommitOutput();
  }

  bool CommitOutput() {
    struct timespec modified {};
    if (output_.date[0] != 0) modified.tv_sec = static_cast<time_t>(ParseIsoDirDate(output_.date.data()));
    const bool ok = output_.file.Commit(output_.date[0] != 0 ? &modified : nullptr);
    if (!ok) platform::SetLastSystemErrorFromErrno();
    output_.date = {};
    output_.entry = nullptr;
    output_.relativePath.clear();
    return ok;
  }

  void DiscardOutput() {
    writer_.Abandon();  // the writer lets go of the file before it is closed
    output_.file.Discard();
    output_.date = {};
    output_.entry = nullptr;
    output_.relativePath.clear();
  }

  std::atomic<ULONG> refCount_{0};
  ImageDocument* document_;
  IInArchive* handler_;  // the handler extracting
  ArchiveExtractRequest* request_;  // null in to-folder mode
  CacheSink sink_;
  ArchiveCacheSink* externalSink_ = nullptr;  // sink mode
  int targetItem_;
  int currentItem_ = -1;
  std::span<ArchiveTargetLayout::ItemTarget> targets_;  // to-folder mode: the entries of the current item
  int32_t extractMode_ = -1;
  int targetFd_ = -1;
  ArchiveTargetLayout* layout_ = nullptr;
  std::vector<std::u16string> parentPath_;  // the folder parentFd_ is open on, below the target
  int parentFd_ = -1;
  std::u16string targetPath_;
  Output output_;
  ComPtr<COutStreamFile> currentStream_;
  ComPtr<CQueuedOutStream> folderStream_;
  ComPtr<CSparseExpandStream> sparseStream_;  // the expansion of the current item, a pax sparse file
  QueuedFileWriter writer_;  // to-folder mode: writes the current item's file
  uint64_t consoleStart_ = kNone;
  uint64_t lastCompleted_ = kNone;
  bool anyFailed_ = false;
  bool failedHard_ = false;
  bool passwordRefused_ = false;
  bool stopForPasswordQuestion_ = false;
  bool currentItemFinished_ = false;
  std::vector<uint32_t> requested_;
  // A test's password, which every encrypted item is decoded with.
  std::optional<std::u16string> testPassword_;
  // The password last handed to the library is the archive's own (not a test's or a group's).
  bool handedArchivePassword_ = false;
  std::optional<bool> checksPasswords_;
  // The blocks (a 7z's) of which the archive's password decoded an item intact in this run.
  std::set<uint64_t> provenBlocks_;
  // To-folder mode: the items whose failure waits for the end of the run (CauseOf), with the
  // password they were read with; the items that failed for their password.
  struct Undecided {
    int item = -1;
    int32_t result = 0;
    std::u16string password;
  };
  std::vector<Undecided> undecided_;
  std::vector<int> wrongPasswordItems_;
};

}  // namespace

std::u16string ExtractResultMessage(int32_t result, bool encrypted) {
  switch (result) {
    case kOpResultUnsupportedMethod: return GetLangString(1320, u"Unsupported method!");
    case kOpResultDataError:
      return encrypted ? GetLangString(30660, u"Data error or wrong password!") : GetLangString(1340, u"Data error!");
    case kOpResultCrcError: return GetLangString(1330, u"CRC failed!");
    case kOpResultUnavailable: return GetLangString(1351, u"Unavailable data!");
    case kOpResultUnexpectedEnd: return GetLangString(1352, u"Unexpected end of data!");
    case kOpResultDataAfterEnd: return GetLangString(1353, u"There are some data after the end of the payload data!");
    case kOpResultIsNotArc: return GetLangString(1354, u"Is not archive!");
    case kOpResultHeadersError: return GetLangString(1355, u"Headers error!");
    case kOpResultWrongPassword: return GetLangString(1356, u"Wrong password!");
    default: return GetLangString(1350, u"Unknown error!");
  }
}

void ForgetArchivePassword(ImageDocument* document) {
  ArchiveState* state = document != nullptr ? document->archiveState : nullptr;
  if (state == nullptr) return;
  state->passwordGiven = 0;
  if (document->savePassword.text == document->openPassword.text) document->savePassword.text.fill(0);
}

namespace {

constexpr int kMaxExtractRestarts = 64;

// The items whose entries are still to be written, ascending, as Extract wants them.
std::vector<uint32_t> ItemsToExtract(const ArchiveTargetLayout& layout) {
  std::vector<uint32_t> indices;
  for (const auto& target : layout.itemTargets) {
    if (target.entry != nullptr && (indices.empty() || indices.back() != target.item)) indices.push_back(target.item);
  }
  return indices;
}

// Names the entries of the first item still to be written from `item` on (every one left when
// `all`), with the reason the failed read left, and takes them off the plan.
void NameItemNotRead(ImageDocument* document, ArchiveTargetLayout& layout, int item, bool all) {
  const std::vector<uint32_t> left = ItemsToExtract(layout);
  if (left.empty()) return;
  const auto from = std::lower_bound(left.begin(), left.end(), static_cast<uint32_t>(std::max(item, 0)));
  const uint32_t first = from != left.end() ? *from : left.front();
  std::vector<const TreeEntry*> unread;
  for (auto& target : layout.itemTargets) {
    if (target.entry == nullptr || (!all && target.item != first)) continue;
    unread.push_back(std::exchange(target.entry, nullptr));
  }
  PassOverUnreadableEntries(document, unread);
}

}  // namespace

int ExtractArchiveToFolder(ProgressCallbacks* callbacks, ImageDocument* document, std::u16string_view targetFolder,
                           ArchiveTargetLayout& layout) {
  ClearStatusText();
  ArchiveState* state = document ? document->archiveState : nullptr;
  IInArchive* handler = state ? GetActiveArchive(state) : nullptr;
  if (handler == nullptr) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    return 0;
  }
  g_extractProgress = callbacks;
  layout.GroupByItem();
  ComPtr<CArchiveExtractCallback> callback(new CArchiveExtractCallback(document, nullptr, -1));
  if (!callback->OpenTarget(targetFolder, &layout)) {
    g_extractProgress = nullptr;
    g_lastErrorCode = ERR_CREATE_FOLDER;
    ShowFileError(targetFolder);
    return 0;
  }
  // The folders first, so that a chosen folder is made even when nothing lies in it; then the
  // files from disk, quickly copied, before the library may ask for a password.
  HRESULT hr = callback->MakePlannedFolders();
  if (hr == S_OK) hr = callback->WriteOtherFiles();
  // A read that fails (a bad sector under the archive, a sparse file whose map is damaged or asks
  // for more data than the item holds) ends the library's Extract call at the item it was on.
  // That item is named with the reason, and the call starts again with the items after it, so
  // that every item the archive still gives is written; a source that fails everywhere is not
  // retried for ever: the rest is then named.
  for (int restarts = 0; hr == S_OK; ++restarts) {
    const std::vector<uint32_t> indices = ItemsToExtract(layout);
    if (indices.empty()) break;
    callback->SetRequested(indices);
    hr = handler->Extract(indices.data(), static_cast<uint32_t>(indices.size()), 0, callback.get());
    callback->Finish();
    callback->SettleUndecided();
    if (!callback->StoppedAtItem(hr)) break;
    NameItemNotRead(document, layout, callback->currentItem(), restarts + 1 >= kMaxExtractRestarts);
    hr = S_OK;
  }
  callback->Finish();
  g_extractProgress = nullptr;
  if (hr == S_OK && !callback->anyFailed() && g_lastErrorCode.load() == ERR_NONE) return 1;
  if (callback->passwordRefused() || hr == E_ABORT) {
    SetErrorIfNone(ERR_CANCELLED);
  } else {
    SetErrorIfNone(ERR_OPEN_FAILED);
  }
  return 0;
}

void ArchiveTargetLayout::AddChosenFile(const ImageDocument* document, TreeEntry* file) {
  if (file == nullptr) return;
  chosenFiles.insert(file);
  AddEntry(document, file);
}

void ArchiveTargetLayout::AddChosenFolder(const ImageDocument* document, TreeFolder* folder) {
  // Iterative walk, parents before their children: archive trees can be deep and their depth is
  // outside data.
  std::vector<TreeFolder*> pending{folder};
  std::unordered_set<const TreeFolder*> visited;
  while (!pending.empty()) {
    TreeFolder* current = pending.back();
    pending.pop_back();
    if (current == nullptr || !visited.insert(current).second) continue;
    if (current->ownEntry != nullptr && current != document->rootFolder) AddEntry(document, current->ownEntry);
    for (TreeEntry* entry = current->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (entry->folder == nullptr && !entry->IsDotEntry()) AddEntry(document, entry);
    }
    std::vector<TreeFolder*> subfolders;
    for (TreeFolder* sub = current->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      if (sub != current && (sub->ownEntry == nullptr || !sub->ownEntry->IsDotEntry())) subfolders.push_back(sub);
    }
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
}

void ArchiveTargetLayout::GroupByItem() {
  std::unordered_set<const TreeEntry*> seen;
  const auto twice = [&seen](const TreeEntry* entry) { return entry != nullptr && !seen.insert(entry).second; };
  std::erase_if(itemTargets, [&twice](const ItemTarget& target) { return twice(target.entry); });
  std::erase_if(folders, twice);
  std::erase_if(otherFiles, twice);
  std::stable_sort(itemTargets.begin(), itemTargets.end(),
                   [](const ItemTarget& a, const ItemTarget& b) { return a.item < b.item; });
}

std::span<ArchiveTargetLayout::ItemTarget> ArchiveTargetLayout::TargetsOf(uint32_t item) {
  const auto [first, last] = std::equal_range(
      itemTargets.begin(), itemTargets.end(), ItemTarget{item, nullptr},
      [](const ItemTarget& a, const ItemTarget& b) { return a.item < b.item; });
  return {first, last};
}

void ArchiveTargetLayout::AddEntry(const ImageDocument* document, TreeEntry* entry) {
  const ArchiveState* state = document != nullptr ? document->archiveState : nullptr;
  const bool isItem = state != nullptr && entry->archiveItem >= 0 && entry->archiveItem < state->itemCount;
  if (entry->folder != nullptr && !isItem) {
    folders.push_back(entry);
  } else if (entry->folder == nullptr && entry->IsDirectory()) {
    // A directory record with no folder of its own holds nothing to write.
  } else if (isItem) {
    itemTargets.push_back({static_cast<uint32_t>(DataItemOf(*state, entry->archiveItem)), entry});
  } else {
    otherFiles.push_back(entry);
  }
}

HRESULT ExtractArchiveToCache(ImageDocument* document, ArchiveExtractRequest* request, int targetItem) {
  ArchiveState* state = document ? document->archiveState : nullptr;
  IInArchive* handler = state ? GetActiveArchive(state) : nullptr;
  if (handler == nullptr || request == nullptr) return E_FAIL;
  ComPtr<CArchiveExtractCallback> callback(new CArchiveExtractCallback(document, request, targetItem));
  std::vector<uint32_t> indices;
  if (targetItem == -1) {
    // What an earlier run put in the cache whole stays: an archive of blocks with passwords of
    // their own is read again with the next password for the blocks the last one did not open.
    for (int i = 0; i < state->itemCount; ++i) {
      const ArchiveItem& item = state->items[static_cast<size_t>(i)];
      if (item.complete == 0 && item.failed == 0 && item.isDirectory == 0) indices.push_back(static_cast<uint32_t>(i));
    }
    if (indices.empty()) return S_OK;
  } else {
    indices.push_back(static_cast<uint32_t>(targetItem));
  }
  callback->SetRequested(indices);
  HRESULT hr = handler->Extract(indices.data(), static_cast<uint32_t>(indices.size()), 0, callback.get());
  callback->Finish();
  if (hr == S_OK && callback->anyFailed()) hr = E_FAIL;
  return hr;
}

HRESULT ExtractArchiveItemsToSink(ImageDocument* document, std::span<const uint32_t> indices, ArchiveCacheSink* sink,
                                  const std::u16string* password) {
  ArchiveState* state = document ? document->archiveState : nullptr;
  return ExtractArchiveItemsToSink(document, state ? GetActiveArchive(state) : nullptr, indices, sink, password);
}

HRESULT ExtractArchiveItemsToSink(ImageDocument* document, IInArchive* handler, std::span<const uint32_t> indices,
                                  ArchiveCacheSink* sink, const std::u16string* password) {
  if (document == nullptr || document->archiveState == nullptr || handler == nullptr || sink == nullptr ||
      indices.empty()) {
    return E_FAIL;
  }
  ComPtr<CArchiveExtractCallback> callback(new CArchiveExtractCallback(document, handler, sink, password));
  callback->SetRequested(indices);
  const HRESULT hr = handler->Extract(indices.data(), static_cast<uint32_t>(indices.size()), 0, callback.get());
  callback->Finish();
  return hr;
}
