// Saving documents as zip or 7z archives with the archive library's IOutArchive::UpdateItems.
//
// Strategy: the tree is flattened into g_updateItems; the update callback describes each item
// and opens its data as a CImageEntryInStream. Nothing is copied from an old archive: every
// item is sent as new data, so the items of an opened archive come back through the
// extraction worker. The library may call the callback from its own threads while it
// compresses, so the callback keeps no unguarded mutable state.
#include "containers/archive/archive_update.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_streams.h"
#include "containers/archive/archive_support.h"
#include "containers/archive/library_loader.h"
#include "containers/archive/zip_dos_times.h"
#include "core/formatting.h"
#include "core/archive_comment.h"
#include "core/dates.h"
#include "core/entry_data.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/prompts.h"
#include "core/services.h"
#include "core/text_conversion.h"
#include "core/unwritten_entries.h"
#include "platform/codepage.h"
#include "platform/file_io.h"

using namespace sevenzip;

std::atomic<int> g_saveResult{-1};
ArchiveUpdateList g_updateItems;

namespace {

constexpr uint32_t kAttributeReadOnly = 0x01;
// File-type bits of st_mode, as the archive formats store them (the same on every Unix).
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeRegular = 0100000;
constexpr uint32_t kModeDirectory = 0040000;
constexpr uint32_t kModeSymbolicLink = 0120000;
// Items whose source stored no mode (an image's data, an archive made on Windows, folders the
// user made) get what a new file and folder get under the usual umask.
constexpr uint32_t kDefaultFilePermissions = 0644;
constexpr uint32_t kDefaultFolderPermissions = 0755;

// The DOS attributes and, in the high 16 bits, the whole st_mode with its file type: without the
// type, zip readers show "?rw-r--r--", and a mode of 0 makes unzip write files nobody may read.
// A file is a regular file unless its mode makes it a symbolic link, whose data is its target
// as zip and 7z keep it; a device or pipe of a tar has no contents to give and is written as
// the empty file it reads as.
uint32_t AttributesFromMode(uint32_t mode, bool isDirectory) {
  uint32_t attributes = isDirectory ? kFileAttributeDirectory : kFileAttributeArchive;
  if ((mode & 0200) == 0) attributes |= kAttributeReadOnly;
  uint32_t type = kModeRegular;
  if (isDirectory) {
    type = kModeDirectory;
  } else if ((mode & kModeTypeMask) == kModeSymbolicLink) {
    type = kModeSymbolicLink;
  }
  return attributes | kFileAttributeUnixExtension | ((type | (mode & 07777)) << 16);
}

// The permissions of the disk file or folder an entry was added from, when it is still one of
// that kind.
std::optional<platform::FileStat> SourceOfKind(const TreeEntry* entry, platform::FileType type) {
  if (entry->sourcePath.empty()) return std::nullopt;
  auto st = platform::StatPath(entry->sourcePath, true);
  if (!st || st->type != type) return std::nullopt;
  return st;
}

// An entry's own name becomes part of its item path, in which "/" and "\\" separate folders: a
// name with a part "." or ".." (an ISO 9660 name "../../x", an ext2 name "..\\x") would make an
// item that climbs out of the folder it is later extracted to. Such an entry, with whatever lies
// below it, is named and left out.
bool NameClimbs(std::u16string_view name) {
  size_t start = 0;
  for (size_t at = 0; at <= name.size(); ++at) {
    if (at < name.size() && name[at] != u'/' && name[at] != u'\\') continue;
    const std::u16string_view part = name.substr(start, at - start);
    if (part == u"." || part == u"..") return true;
    start = at + 1;
  }
  return false;
}

bool CollectionStopped() {
  return g_lastErrorCode.load() == ERR_CANCELLED || !CheckJobCancelled(g_archiveProgress.load());
}

void CollectUpdateItems(ImageDocument* document, TreeFolder* root) {
  std::vector<TreeFolder*> pending{root};
  // Depth first: a folder's entries, then each subfolder in order (pushed in reverse).
  while (!pending.empty()) {
    TreeFolder* folder = pending.back();
    pending.pop_back();
    for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (CollectionStopped()) return;
      if (entry->IsDotEntry()) continue;
      if (NameClimbs(entry->name)) {
        ReportUnwrittenTreeEntry(document, entry, GetLangString(1357, u"The file name is not allowed!"));
        continue;
      }
      if (const std::u16string why = ArchiveItemNameProblem(entry->name); !why.empty()) {
        ReportUnwrittenTreeEntry(document, entry, why);
        continue;
      }
      ArchiveUpdateItem item;
      item.entry = entry;
      bool fromFile = false;
      // The mode the entry's source stored outranks its disk file's: an archive item keeps the
      // mode and type it had, a link another window handed over stays a link.
      if (entry->folder != nullptr || entry->IsDirectory()) {
        const auto st = SourceOfKind(entry, platform::FileType::kDirectory);
        const uint32_t mode = entry->unixMode != 0 ? entry->unixMode : st ? st->mode : kDefaultFolderPermissions;
        item.attributes = AttributesFromMode(mode, true);
      } else if (const auto st = SourceOfKind(entry, platform::FileType::kRegular)) {
        item.attributes = AttributesFromMode(entry->unixMode != 0 ? entry->unixMode : st->mode, false);
        item.modificationTime = UnixTimeToFileTime(st->mtime) + st->mtimeNsec / 100;
        item.accessTime = item.modificationTime;
        item.creationTime = UnixTimeToFileTime(st->ctime);
        fromFile = true;
      } else {
        item.attributes = AttributesFromMode(entry->unixMode != 0 ? entry->unixMode : kDefaultFilePermissions, false);
      }
      // A date the user set (on the item or on every item) outranks the disk copy's own, as in
      // an image the writer builds.
      const bool userDated = entry->fixedDate != 0 || document->fixedRootDate != 0;
      if (!fromFile || userDated) {
        uint8_t date[kIsoDirDateSize];
        const uint8_t* source = &entry->isoRecord[ISO_REC_DATE];
        if (entry->fixedDate != 0) {
          MakeIsoDirDate(date, entry->fixedDate);
          source = date;
        } else if (document->fixedRootDate != 0) {
          MakeIsoDirDate(date, document->fixedRootDate);
          source = date;
        }
        item.accessTime = IsoDirDateToFileTime(source);
        item.creationTime = item.accessTime;
        item.modificationTime = item.accessTime;
      }
      g_updateItems.items.push_back(item);
      if (entry->folder == nullptr) g_updateItems.totalSize += EntryDataLength(document, entry);
    }
    std::vector<TreeFolder*> subfolders;
    for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      if (sub == folder || (sub->ownEntry != nullptr && sub->ownEntry->IsDotEntry())) continue;
      // Named with the entries: what lies below a folder left out goes with it, rather than
      // under a path the folder's name would split into.
      if (sub->ownEntry != nullptr &&
          (NameClimbs(sub->ownEntry->name) || !ArchiveItemNameProblem(sub->ownEntry->name).empty())) {
        continue;
      }
      subfolders.push_back(sub);
    }
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
}

std::u16string SavePasswordText(const ImageDocument* document) {
  // A password taken off in the save settings stays in the record, for when it is ticked again,
  // and protects nothing: the KVF, XDI and DAA writers read the same mark.
  if (document->savePassword.isSet == 0) return {};
  const char* text = document->savePassword.text.data();
  if (text[0] == '\0') return {};
  std::u16string wide(kPasswordBytes, u'\0');
  const int length = MultiByteToWide(text, -1, wide.data(), 0, static_cast<int>(wide.size() * sizeof(char16_t)));
  if (length <= 0) return {};
  wide.resize(static_cast<size_t>(length));
  while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  return wide;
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

class CArchiveUpdateCallback final : public IArchiveUpdateCallback2, public ICryptoGetTextPassword2 {
 public:
  CArchiveUpdateCallback(ImageDocument* document, ProgressCallbacks* callbacks)
      : document_(document), callbacks_(callbacks) {}
  CArchiveUpdateCallback(const CArchiveUpdateCallback&) = delete;
  CArchiveUpdateCallback& operator=(const CArchiveUpdateCallback&) = delete;

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_IArchiveUpdateCallback2 || iid == IID_IArchiveUpdateCallback ||
        iid == IID_IProgress) {
      *object = static_cast<IArchiveUpdateCallback2*>(this);
    } else if (iid == IID_ICryptoGetTextPassword2) {
      *object = static_cast<ICryptoGetTextPassword2*>(this);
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
    if (callbacks_ != nullptr) {
      CallSetTotal(callbacks_, total);
    } else if (g_consoleMode.load()) {
      ConsoleProgressBegin(u"Writing archive ", total);
    }
    return S_OK;
  }
  HRESULT SetCompleted(const uint64_t* completed) override {
    if (completed == nullptr) return S_OK;
    std::lock_guard guard(lock_);
    if (lastCompleted_ != kNone && *completed > lastCompleted_) {
      if (callbacks_ != nullptr) {
        CallSetDone(callbacks_, *completed);
      } else if (g_consoleMode.load()) {
        ConsoleProgressSet(*completed);
      }
    }
    lastCompleted_ = *completed;
    return S_OK;
  }

  HRESULT GetUpdateItemInfo(uint32_t, int32_t* newData, int32_t* newProps, uint32_t* indexInArchive) override {
    if (newData != nullptr) *newData = 1;
    if (newProps != nullptr) *newProps = 1;
    if (indexInArchive != nullptr) *indexInArchive = 0xFFFFFFFFu;
    return S_OK;
  }

  HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) override {
    return Guarded([&] { return GetPropertyImpl(index, propId, value); });
  }
  HRESULT GetPropertyImpl(uint32_t index, PROPID propId, PROPVARIANT* value) {
    if (value == nullptr) return E_INVALIDARG;
    if (index >= g_updateItems.items.size()) return E_INVALIDARG;
    const ArchiveUpdateItem& item = g_updateItems.items[index];
    const TreeEntry* entry = item.entry;
    const bool isFolder = entry->folder != nullptr || entry->IsDirectory();
    PropertyValue result;
    switch (propId) {
      case kpidIsAnti: result.SetBool(false); break;
      case kpidPath: {
        std::u16string path = BuildEntryArchivePath(document_, entry);
        while (!path.empty() && path.front() == u'/') path.erase(0, 1);
        result.SetText(path);
        break;
      }
      case kpidIsDir: result.SetBool(isFolder); break;
      case kpidSize: result.SetU64(isFolder ? 0 : EntryDataLength(document_, entry)); break;
      case kpidAttrib: result.SetU32(item.attributes); break;
      case kpidCTime: result.SetFileTime(item.creationTime); break;
      case kpidATime: result.SetFileTime(item.accessTime); break;
      case kpidMTime: result.SetFileTime(item.modificationTime); break;
      default: break;
    }
    result.Detach(value);
    return S_OK;
  }

  HRESULT GetStream(uint32_t index, ISequentialInStream** inStream) override {
    return Guarded([&] { return GetStreamImpl(index, inStream); });
  }
  HRESULT GetStreamImpl(uint32_t index, ISequentialInStream** inStream) {
    if (inStream == nullptr) return E_INVALIDARG;
    *inStream = nullptr;
    if (g_lastErrorCode.load() != ERR_NONE) return S_FALSE;
    if (index >= g_updateItems.items.size()) return E_INVALIDARG;
    TreeEntry* entry = g_updateItems.items[index].entry;
    if (entry->folder != nullptr || entry->IsDirectory()) return S_OK;
    CallSetItem(callbacks_, entry->name);
    auto stream = MakeStream<CImageEntryInStream>(document_, entry);
    *inStream = stream.detach();
    return S_OK;
  }

  HRESULT SetOperationResult(int32_t) override { return S_OK; }
  HRESULT GetVolumeSize(uint32_t, uint64_t*) override { return S_FALSE; }
  HRESULT GetVolumeStream(uint32_t, ISequentialOutStream** volumeStream) override {
    if (volumeStream != nullptr) *volumeStream = nullptr;
    return S_OK;
  }

  HRESULT CryptoGetTextPassword2(int32_t* passwordIsDefined, BSTR* password) override {
    return Guarded([&] { return CryptoGetTextPassword2Impl(passwordIsDefined, password); });
  }
  HRESULT CryptoGetTextPassword2Impl(int32_t* passwordIsDefined, BSTR* password) {
    const std::u16string text = SavePasswordText(document_);
    if (passwordIsDefined != nullptr) *passwordIsDefined = text.empty() ? 0 : 1;
    if (password != nullptr) {
      *password = AllocBstr(text);
      if (*password == nullptr) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  ~CArchiveUpdateCallback() = default;
  static constexpr uint64_t kNone = ~uint64_t{0};

  std::atomic<ULONG> refCount_{0};
  ImageDocument* document_;
  ProgressCallbacks* callbacks_;
  std::mutex lock_;
  uint64_t lastCompleted_ = kNone;
};

// The level, and with a password the strong protection of each format.
HRESULT ApplyArchiveProperties(IOutArchive* handler, const ImageDocument* document, bool isSevenZip) {
  ComPtr<ISetProperties> properties = ComPtr<IOutArchive>(handler).query<ISetProperties>(IID_ISetProperties);
  if (!properties) return S_OK;
  std::vector<std::u32string> names{U"x"};
  std::vector<PropertyValue> values(3);
  values[0].SetU32(ArchiveLevelForCompression(document->compressionLevel));
  if (!SavePasswordText(document).empty()) {
    if (isSevenZip) {
      names.emplace_back(U"he");
      values[1].SetBool(true);
    } else {
      names.emplace_back(U"em");
      values[1].SetText(u"AES256");
    }
  }
  std::vector<const OLECHAR*> namePointers;
  std::vector<PROPVARIANT> raw;
  for (size_t i = 0; i < names.size(); ++i) {
    namePointers.push_back(names[i].c_str());
    raw.push_back(values[i].get());
  }
  return properties->SetProperties(namePointers.data(), raw.data(), static_cast<uint32_t>(names.size()));
}

// The library writes no zip comment: it goes into the end-of-central-directory record the
// library wrote last (22 bytes, its comment empty), whose last field is the comment's length.
bool AppendZipComment(platform::FileHandle file, std::string_view comment) {
  constexpr size_t kEndRecordSize = 22;
  constexpr uint8_t kEndSignature[4] = {'P', 'K', 5, 6};
  const std::string_view text = comment.substr(0, 0xFFFF);
  const uint64_t size = GetFileSize64(file);
  uint8_t record[kEndRecordSize];
  if (size < kEndRecordSize || !ReadAt(file, record, size - kEndRecordSize, kEndRecordSize)) return false;
  if (!std::equal(std::begin(kEndSignature), std::end(kEndSignature), record) || record[20] != 0 || record[21] != 0) {
    return false;
  }
  const uint8_t length[2] = {static_cast<uint8_t>(text.size() & 0xFF), static_cast<uint8_t>(text.size() >> 8)};
  return WriteAt(file, text.data(), size, text.size()) == static_cast<int64_t>(text.size()) &&
         WriteAt(file, length, size - 2, 2) == 2;
}

// The zip's DOS times, in its file or in the volumes the split stream wrote.
bool FixDosTimes(platform::FileHandle file, CSplitVolumeOutStream* split) {
  if (split == nullptr) return FixZipDosTimes(file);
  ZipBytes bytes;
  bytes.read = [split](uint64_t offset, void* buffer, size_t count) { return split->ReadWritten(offset, buffer, count); };
  bytes.write = [split](uint64_t offset, const void* buffer, size_t count) {
    return split->RewriteWritten(offset, buffer, count);
  };
  bytes.size = split->writtenSize();
  return FixZipDosTimes(bytes);
}

// A zip comment is CP437 or UTF-8; one kept in another code page (typed on the command line,
// or carried over from another container) is written as UTF-8.
std::string ZipCommentBytes(const ImageDocument* document) {
  if (IsZipCommentCodePage(document->archiveCommentCodePage)) return document->archiveComment;
  int codePage = platform::kCodePageUtf8;
  return CommentTextToBytes(ArchiveCommentText(document), &codePage);
}

}  // namespace

bool ZipTakesSavePassword(const ImageDocument* document) {
  const std::u16string text = SavePasswordText(document);
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x20 && c <= 0x7F; });
}

uint32_t ArchiveLevelForCompression(int compressionLevel) {
  switch (compressionLevel) {
    case 0: return 5;
    case 1: return 7;
    default: return 9;
  }
}

void PrepareUpdateItems(ImageDocument* document) {
  g_updateItems.items.clear();
  g_updateItems.totalSize = 0;
  if (document == nullptr || document->rootFolder == nullptr) return;
  CollectUpdateItems(document, document->rootFolder);
}

int UpdateArchive(ProgressCallbacks* callbacks) {
  ClearStatusText();
  g_saveResult = -1;
  g_archiveProgress = callbacks;
  CallSetItem(callbacks, u"");
  CallReset(callbacks);
  ImageDocument* document = g_currentDocument;
  int result = 0;
  // Every item is handed over with its size: items of a compressed stream learn theirs first.
  if (document != nullptr && LearnUnknownEntrySizes(document, callbacks)) {
    PrepareUpdateItems(document);

    const uint64_t volumeSize = document->saveOptions.volumeSize == ~uint64_t{0} ? 0 : document->saveOptions.volumeSize;
    ComPtr<IOutStream> stream;
    ComPtr<CSplitVolumeOutStream> split;
    if (volumeSize != 0) {
      split = MakeStream<CSplitVolumeOutStream>(volumeSize, document->outputPath);
      document->outputPath = MakeVolumeName(std::u16string(document->outputPath), 0);
      stream = ComPtr<IOutStream>(split.get());
    } else {
      stream = ComPtr<IOutStream>(
          MakeStream<COutStreamFile>(document->outputFile, static_cast<int>(kArchiveErrorWrite), document->outputPath)
              .get());
    }
    ComPtr<CArchiveUpdateCallback> callback(new CArchiveUpdateCallback(document, callbacks));
    const bool isSevenZip = document->archiveSubKind == 2;
    const CArchiveCodecs* codecs = GetArchiveCodecs();
    const int32_t format = g_archiveFormatSlots[isSevenZip ? ARCHIVE_SLOT_7Z : ARCHIVE_SLOT_ZIP];

    ComPtr<IOutArchive> handler;
    if (g_lastErrorCode.load() != ERR_CANCELLED && codecs != nullptr && format >= 0 &&
        CreateArchiveHandler(*codecs, format, handler.put_void(), true) == S_OK && handler &&
        ApplyArchiveProperties(handler.get(), document, isSevenZip) == S_OK) {
      const HRESULT hr = handler->UpdateItems(stream.get(), static_cast<uint32_t>(g_updateItems.items.size()),
                                              callback.get());
      if (hr == S_OK && !isSevenZip && !FixDosTimes(document->outputFile, split.get())) {
        SetLastErrorText(GetLangString(0, u"The file times cannot be written into this archive."));
        ReportFileOpenError(document->outputPath);
        g_lastErrorCode = ERR_WRITE_FAILED;
      }
      bool commented = true;
      if (hr == S_OK && !isSevenZip && !document->archiveComment.empty() && g_lastErrorCode.load() == ERR_NONE) {
        // A split zip's record lies in its last volume, which the split stream owns.
        commented = !split && AppendZipComment(document->outputFile, ZipCommentBytes(document));
        if (!commented) {
          SetLastErrorText(GetLangString(0, u"The comment cannot be written into this archive."));
          ReportFileOpenError(document->outputPath);
          g_lastErrorCode = ERR_WRITE_FAILED;
        }
      }
      if (hr == S_OK && commented && g_lastErrorCode.load() == ERR_NONE) {
        if (split) split->RemoveStaleVolumes();
        g_updateItems.items.clear();
        g_updateItems.totalSize = 0;
        result = 1;
        g_saveResult = 0;
      }
    }
    if (result == 0 && g_lastErrorCode.load() == ERR_NONE) {
      // The library refused the archive without a failure of ours that was already reported.
      SetLastErrorText(GetLangString(0, u"The archive library could not write this archive."));
      ReportArchiveError(kArchiveErrorWrite, document->outputPath);
      g_lastErrorCode = ERR_WRITE_FAILED;
    }
    CloseVolumeFiles();
    handler.reset();
    callback.reset();
    split.reset();
    stream.reset();
  }
  if (callbacks != nullptr) {
    CallFinished(callbacks, g_lastErrorCode.load());
  } else if (g_consoleMode.load()) {
    // The percentage line is finished either way (at 100% only when the archive was written),
    // so that a report that follows starts a line of its own.
    if (result == 1) ConsoleProgressEnd();
    ConsolePrintString(std::string_view("\r\n"));
  }
  g_archiveProgress = nullptr;
  return result;
}
