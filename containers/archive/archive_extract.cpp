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
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_streams.h"
#include "containers/archive/archive_support.h"
#include "containers/archive/extraction_worker.h"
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

void SetErrorIfNone(int code) {
  int expected = ERR_NONE;
  g_lastErrorCode.compare_exchange_strong(expected, code);
}

// One extraction pass over hard links: the index of a target item -> the link item whose name
// gets the target's bytes. A target with several links needs as many passes.
using LinkRound = std::map<uint32_t, int>;

// The passes that write the marked hard links (only `requestedItem` when it is not -1).
std::vector<LinkRound> PlanLinkRounds(const ArchiveState& state, int requestedItem) {
  std::vector<LinkRound> rounds;
  for (int i = 0; i < state.itemCount; ++i) {
    const ArchiveItem& item = state.items[static_cast<size_t>(i)];
    if (item.linkTarget < 0 || (requestedItem != -1 ? i != requestedItem : !item.marked)) continue;
    const auto target = static_cast<uint32_t>(item.linkTarget);
    auto round = std::find_if(rounds.begin(), rounds.end(), [&](const LinkRound& r) { return !r.contains(target); });
    if (round == rounds.end()) round = rounds.insert(rounds.end(), LinkRound{});
    round->emplace(target, i);
  }
  return rounds;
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
    if (written != storable) failed = true;
    return !failed;
  }
  bool failed = false;

 private:
  ArchiveExtractRequest* request_;
};

class CArchiveExtractCallback final : public IArchiveExtractCallback, public ICryptoGetTextPassword {
 public:
  CArchiveExtractCallback(ImageDocument* document, ArchiveExtractRequest* request, int targetItem,
                          LinkRound linkRound = {})
      : document_(document), request_(request), sink_(request), targetItem_(targetItem),
        linkRound_(std::move(linkRound)) {}
  // Sink mode: every extracted item's bytes go to `sink`, which the caller owns.
  CArchiveExtractCallback(ImageDocument* document, ArchiveCacheSink* sink)
      : document_(document), request_(nullptr), sink_(nullptr), externalSink_(sink), targetItem_(-1) {}
  CArchiveExtractCallback(const CArchiveExtractCallback&) = delete;
  CArchiveExtractCallback& operator=(const CArchiveExtractCallback&) = delete;

  // To-folder mode: the target folder must exist (it is made when missing); the items are
  // placed in it as `layout` says (the caller keeps it for the callback's life).
  bool OpenTarget(std::u16string_view folder, const ArchiveTargetLayout* layout) {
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

  HRESULT SetTotal(uint64_t total) override {
    if (!IsToFolder()) ReportUnpackTotal(total);  // an item unpacked to learn its size
    return S_OK;
  }
  HRESULT SetCompleted(const uint64_t* completed) override {
    if (completed == nullptr) return S_OK;
    if (!IsToFolder()) {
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
    DiscardOutput();
    consoleStart_ = kNone;
    // Results of items served without a stream (tested or skipped) still name the right item.
    currentItem_ = static_cast<int>(index);
    if (IsToFolder() && !CheckJobCancelled(g_extractProgress.load())) return E_FAIL;
    if (stopForPasswordQuestion_) return E_ABORT;
    if (askMode != kExtractModeExtract) return S_OK;
    if (targetItem_ != -1 && static_cast<uint32_t>(targetItem_) != index) return S_OK;
    ArchiveState* state = document_->archiveState;
    if (state == nullptr || index >= static_cast<uint32_t>(state->itemCount)) return S_OK;
    TreeEntry* entry = GetArchiveItemEntry(document_, currentItem_);

    if (!IsToFolder()) {
      if (state->items[index].isDirectory) return S_OK;
      ArchiveCacheSink* sink = externalSink_ != nullptr ? externalSink_ : static_cast<ArchiveCacheSink*>(&sink_);
      auto stream = MakeStream<COutStreamFile>(sink, static_cast<int32_t>(index), document_->imagePath);
      currentStream_ = stream;
      *outStream = stream.detach();
      return S_OK;
    }

    if (!linkRound_.empty()) {
      // A pass for hard links: the target's bytes go out under the link's name.
      const auto link = linkRound_.find(index);
      if (link == linkRound_.end()) return S_OK;
      currentItem_ = link->second;
      entry = GetArchiveItemEntry(document_, currentItem_);
    } else if (state->items[index].linkTarget >= 0) {
      return S_OK;  // written by a pass of its own once the main pass is done
    }
    if (entry == nullptr) return S_OK;
    const bool isFolder = entry->IsDirectory();
    if (!state->items[static_cast<size_t>(currentItem_)].marked) return S_OK;
    std::vector<std::u16string> components;
    if (!EntryComponents(entry, *layout_, components) || (!isFolder && components.empty())) {
      PassOver(entry, GetLangString(1357, u"The file name is not allowed!"));
      return S_OK;
    }
    if (isFolder) return MakeFolder(entry, components);
    HRESULT hr = OpenOutput(entry, components);
    if (hr != S_OK || output_.file.fd() < 0) return hr;

    CallSetItem(g_extractProgress.load(), entry->name);
    if (g_consoleMode.load()) {
      consoleStart_ = lastCompleted_;
      ConsoleProgressBegin(Fill(u"Extracting to %s", EscapeControlCharacters(targetPath_ + u"/" + JoinComponents(components))),
                           entry->size);
    }
    writer_.Begin(output_.file.fd());
    auto stream = MakeStream<CQueuedOutStream>(&writer_, static_cast<int>(kArchiveErrorExtract), document_->imagePath);
    folderStream_ = stream;
    *outStream = stream.detach();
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
    currentStream_.reset();
    folderStream_.reset();
    ArchiveState* state = document_->archiveState;
    ArchiveItem* item = (state != nullptr && currentItem_ >= 0 && currentItem_ < state->itemCount)
                            ? &state->items[static_cast<size_t>(currentItem_)]
                            : nullptr;
    TreeEntry* entry = currentItem_ >= 0 ? GetArchiveItemEntry(document_, currentItem_) : nullptr;
    if (consoleStart_ != kNone && entry != nullptr && !entry->IsDirectory()) {
      ConsoleProgressEnd();
      ConsolePrintString(std::u16string_view(u"\r\n"));
    }
    consoleStart_ = kNone;

    if (externalSink_ != nullptr && item != nullptr && !item->isDirectory) {
      externalSink_->ItemFinished(currentItem_, result == kOpResultOk);
    } else if (!IsToFolder() && item != nullptr && currentItem_ >= 0 &&
               (targetItem_ == -1 || targetItem_ == currentItem_)) {
      if (result == kOpResultOk && !sink_.failed) {
        item->complete = 1;
        if (request_->currentItem == currentItem_) request_->itemComplete = 1;
      } else {
        item->failed = 1;
        anyFailed_ = true;
      }
    }

    if (result != kOpResultOk) {
      anyFailed_ = true;
      DiscardOutput();
      bool encrypted = item != nullptr && item->encrypted;
      if (!encrypted && entry != nullptr && state != nullptr) {
        bool archiveEncrypted = false;
        if (GetArchiveBool(GetActiveArchive(state), kpidEncrypted, archiveEncrypted) == S_OK) encrypted = archiveEncrypted;
      }
      if (state != nullptr && (result == kOpResultWrongPassword || (result == kOpResultDataError && encrypted))) {
        // The remembered password did not fit: the next attempt asks again.
        state->passwordGiven = 0;
        // On the console the next question must be whether to try again (the caller asks it),
        // not the next item's password, or an answer typed for one would answer the other.
        if (IsToFolder() && g_consoleMode.load()) stopForPasswordQuestion_ = true;
      }
      if (entry != nullptr) {
        SetErrorIfNone(ERR_OPEN_FAILED);
        // A sink's owner reports (or not) in its own words.
        if (externalSink_ == nullptr) AddItemMessage(entry->name, ExtractResultMessage(result, encrypted));
      }
    } else if (output_.file.fd() >= 0) {
      const TreeEntry* written = output_.entry;
      if (!FinishOutput()) {
        const int error = platform::GetLastSystemError();
        if (written != nullptr && IsFailureOfEntryAlone(error)) {
          // A folder stands where the file must go.
          PassOver(written, EntryFailureReason(error));
        } else {
          anyFailed_ = true;
          failedHard_ = true;
          SetErrorIfNone(ERR_CANCELLED);
          ReportArchiveError(kArchiveErrorExtract, document_->imagePath);
        }
      } else {
        UnmarkCurrentItem();  // done: another pass of this extraction (a password retry) leaves it
      }
    }
    return S_OK;
  }

  HRESULT CryptoGetTextPassword(BSTR* password) override {
    return Guarded([&] { return CryptoGetTextPasswordImpl(password); });
  }
  HRESULT CryptoGetTextPasswordImpl(BSTR* password) {
    if (password == nullptr) return E_INVALIDARG;
    *password = nullptr;
    const int accepted = IsToFolder() ? QueryArchivePassword(document_, nullptr)
                                      : AskArchivePasswordFromWorker(document_);
    ArchiveState* state = document_->archiveState;
    if (!accepted || state == nullptr) {
      if (IsToFolder() || g_archiveProgress.load() != nullptr) SetErrorIfNone(ERR_CANCELLED);
      passwordRefused_ = true;
      return E_ABORT;
    }
    *password = AllocBstr(state->password);
    return *password != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // After Extract: an output the library never confirmed is not kept.
  void Finish() {
    currentStream_.reset();
    folderStream_.reset();
    DiscardOutput();
  }

  bool anyFailed() const { return anyFailed_ || sink_.failed; }
  bool failedHard() const { return failedHard_; }
  bool passwordRefused() const { return passwordRefused_; }

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};

  struct Output {
    platform::PendingFile file;  // the hidden file being written
    std::array<uint8_t, 7> date{};
    const TreeEntry* entry = nullptr;  // the entry it is written for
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
    std::u16string word;
    switch (extractMode_) {
      case kExtractModeExtract: word = GetLangString(1270, u"Extracting"); break;
      case kExtractModeTest: word = GetLangString(1280, u"Testing"); break;
      case kExtractModeSkip: word = GetLangString(1290, u"Skipping"); break;
      default: return;
    }
    std::u16string line = word;
    line += u' ';
    line += EscapeControlCharacters(name);
    line += u" ...    ";
    line += message;
    AddProgressMessage(line);
  }

  void UnmarkCurrentItem() {
    ArchiveState* state = document_->archiveState;
    if (state != nullptr && currentItem_ >= 0 && currentItem_ < state->itemCount) {
      state->items[static_cast<size_t>(currentItem_)].marked = 0;
    }
  }

  // Names an item that is not written and leaves it out of another pass of this extraction (a
  // password retry), so that it is named once.
  void PassOver(const TreeEntry* entry, std::u16string_view reason) {
    ReportUnwrittenTreeEntry(document_, entry, reason);
    UnmarkCurrentItem();
  }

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
      UnmarkCurrentItem();  // the answer holds for another pass of this extraction too
      return S_OK;
    }
    // The folder stays open while the file is pending: it changes only in the next GetStream,
    // after this output is committed or discarded.
    if (output_.file.CreateBorrowing(folderFd, finalName)) {
      std::copy_n(entry->isoRecord.begin() + ISO_REC_DATE, 7, output_.date.begin());
      output_.entry = entry;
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

  // Dates the file and puts it under its final name; false on failure (the file is removed).
  bool FinishOutput() {
    if (!writer_.Finish()) {
      platform::SetLastSystemError(writer_.error());
      DiscardOutput();
      return false;
    }
    struct timespec modified {};
    if (output_.date[0] != 0) modified.tv_sec = static_cast<time_t>(ParseIsoDirDate(output_.date.data()));
    const bool ok = output_.file.Commit(output_.date[0] != 0 ? &modified : nullptr);
    if (!ok) platform::SetLastSystemErrorFromErrno();
    output_.date = {};
    output_.entry = nullptr;
    return ok;
  }

  void DiscardOutput() {
    writer_.Abandon();  // the writer lets go of the file before it is closed
    output_.file.Discard();
    output_.date = {};
    output_.entry = nullptr;
  }

  std::atomic<ULONG> refCount_{0};
  ImageDocument* document_;
  ArchiveExtractRequest* request_;  // null in to-folder mode
  CacheSink sink_;
  ArchiveCacheSink* externalSink_ = nullptr;  // sink mode
  int targetItem_;
  LinkRound linkRound_;
  int currentItem_ = -1;
  int32_t extractMode_ = -1;
  int targetFd_ = -1;
  const ArchiveTargetLayout* layout_ = nullptr;
  std::vector<std::u16string> parentPath_;  // the folder parentFd_ is open on, below the target
  int parentFd_ = -1;
  std::u16string targetPath_;
  Output output_;
  ComPtr<COutStreamFile> currentStream_;
  ComPtr<CQueuedOutStream> folderStream_;
  QueuedFileWriter writer_;  // to-folder mode: writes the current item's file
  uint64_t consoleStart_ = kNone;
  uint64_t lastCompleted_ = kNone;
  bool anyFailed_ = false;
  bool failedHard_ = false;
  bool passwordRefused_ = false;
  bool stopForPasswordQuestion_ = false;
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

namespace {

struct FolderPassResult {
  HRESULT hr = S_OK;
  bool anyFailed = false;
  bool passwordRefused = false;
  bool opened = true;
};

// One Extract call into the target folder: every item (`indices` empty and `requestedItem`
// -1), the one requested item, or the targets of one round of hard links.
FolderPassResult RunFolderPass(ImageDocument* document, IInArchive* handler, std::u16string_view targetFolder,
                               const ArchiveTargetLayout& layout, int requestedItem, LinkRound linkRound) {
  FolderPassResult result;
  std::vector<uint32_t> indices;
  for (const auto& link : linkRound) indices.push_back(link.first);  // ascending, as Extract wants
  ComPtr<CArchiveExtractCallback> callback(
      new CArchiveExtractCallback(document, nullptr, linkRound.empty() ? requestedItem : -1, std::move(linkRound)));
  if (!callback->OpenTarget(targetFolder, &layout)) {
    result.opened = false;
    return result;
  }
  if (!indices.empty()) {
    result.hr = handler->Extract(indices.data(), static_cast<uint32_t>(indices.size()), 0, callback.get());
  } else if (requestedItem == -1) {
    result.hr = handler->Extract(nullptr, 0xFFFFFFFFu, 0, callback.get());
  } else {
    const auto index = static_cast<uint32_t>(DataItemOf(*document->archiveState, requestedItem));
    result.hr = handler->Extract(&index, 1, 0, callback.get());
  }
  callback->Finish();
  result.anyFailed = callback->anyFailed();
  result.passwordRefused = callback->passwordRefused();
  return result;
}

}  // namespace

int ExtractArchiveToFolder(ProgressCallbacks* callbacks, ImageDocument* document, std::u16string_view targetFolder,
                           const ArchiveTargetLayout& layout) {
  ClearStatusText();
  ArchiveState* state = document ? document->archiveState : nullptr;
  IInArchive* handler = state ? GetActiveArchive(state) : nullptr;
  if (handler == nullptr) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    return 0;
  }
  g_extractProgress = callbacks;
  const bool linkRequested = state->requestedItem != -1 &&
                             state->items[static_cast<size_t>(state->requestedItem)].linkTarget >= 0;
  FolderPassResult pass;
  if (!linkRequested) pass = RunFolderPass(document, handler, targetFolder, layout, state->requestedItem, {});
  bool ok = pass.opened && pass.hr == S_OK && !pass.anyFailed && g_lastErrorCode.load() == ERR_NONE;
  if (ok) {
    for (LinkRound& round : PlanLinkRounds(*state, state->requestedItem)) {
      pass = RunFolderPass(document, handler, targetFolder, layout, -1, std::move(round));
      ok = pass.opened && pass.hr == S_OK && !pass.anyFailed && g_lastErrorCode.load() == ERR_NONE;
      if (!ok) break;
    }
  }
  g_extractProgress = nullptr;
  if (!pass.opened) {
    g_lastErrorCode = ERR_CREATE_FOLDER;
    ShowFileError(targetFolder);
    return 0;
  }
  if (ok) return 1;
  if (pass.passwordRefused || pass.hr == E_ABORT) {
    SetErrorIfNone(ERR_CANCELLED);
  } else {
    SetErrorIfNone(ERR_OPEN_FAILED);
  }
  return 0;
}

HRESULT ExtractArchiveToCache(ImageDocument* document, ArchiveExtractRequest* request, int targetItem) {
  ArchiveState* state = document ? document->archiveState : nullptr;
  IInArchive* handler = state ? GetActiveArchive(state) : nullptr;
  if (handler == nullptr || request == nullptr) return E_FAIL;
  ComPtr<CArchiveExtractCallback> callback(new CArchiveExtractCallback(document, request, targetItem));
  HRESULT hr;
  if (targetItem == -1) {
    hr = handler->Extract(nullptr, 0xFFFFFFFFu, 0, callback.get());
  } else {
    const uint32_t index = static_cast<uint32_t>(targetItem);
    hr = handler->Extract(&index, 1, 0, callback.get());
  }
  callback->Finish();
  if (hr == S_OK && callback->anyFailed()) hr = E_FAIL;
  return hr;
}

namespace {

// Decodes an item for nothing but the library's verdict on it.
class VerdictSink final : public ArchiveCacheSink {
 public:
  bool WriteItemData(int32_t, const void*, uint64_t, uint64_t) override { return true; }
  void ItemFinished(int32_t, bool intact) override {
    finished = true;
    this->intact = intact;
  }
  bool finished = false;
  bool intact = false;
};

}  // namespace

int TestArchivePassword(ImageDocument* document) {
  const ArchiveState* state = document ? document->archiveState : nullptr;
  if (state == nullptr) return -1;
  // The cheapest encrypted item to decode: the first of a solid archive, else the smallest.
  int chosen = -1;
  for (int i = 0; i < state->itemCount; ++i) {
    const ArchiveItem& item = state->items[static_cast<size_t>(i)];
    if (!item.encrypted || item.isDirectory || item.linkTarget >= 0) continue;
    if (chosen < 0 || (!state->solid && item.size < state->items[static_cast<size_t>(chosen)].size)) chosen = i;
    if (state->solid) break;
  }
  if (chosen < 0) return 1;
  VerdictSink verdict;
  const int error = g_lastErrorCode.load();
  const uint32_t index = static_cast<uint32_t>(chosen);
  (void)ExtractArchiveItemsToSink(document, std::span<const uint32_t>(&index, 1), &verdict);
  g_lastErrorCode = error;  // a wrong password is the answer, not an error of the caller
  if (!verdict.finished) return -1;
  return verdict.intact ? 1 : 0;
}

HRESULT ExtractArchiveItemsToSink(ImageDocument* document, std::span<const uint32_t> indices, ArchiveCacheSink* sink) {
  ArchiveState* state = document ? document->archiveState : nullptr;
  IInArchive* handler = state ? GetActiveArchive(state) : nullptr;
  if (handler == nullptr || sink == nullptr || indices.empty()) return E_FAIL;
  ComPtr<CArchiveExtractCallback> callback(new CArchiveExtractCallback(document, sink));
  const HRESULT hr = handler->Extract(indices.data(), static_cast<uint32_t>(indices.size()), 0, callback.get());
  callback->Finish();
  return hr;
}
