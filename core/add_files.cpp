// Adding disk files and folders into the document's tree (see add_files.h). Folders are listed
// with readdir; items are looked up with stat, so a symbolic link is stored as what it points
// to. The device and inode of every folder on the path being scanned are kept: an item that is
// one of them closes a loop and is refused; nesting deeper than kMaxAddDepth is refused too.
#include "core/add_files.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/items_not_added.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/owned_item_files.h"
#include "core/prompts.h"
#include "core/same_named_entry.h"
#include "core/services.h"
#include "core/stored_entry_name.h"
#include "core/temp_files.h"
#include "core/settings.h"
#include "platform/last_error.h"
#include "platform/utf.h"

int g_useCreationTime = 0;
std::atomic<int> g_folderEntryAdded{0};

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

namespace {

constexpr uint64_t kIsoFileSizeLimit = uint64_t{1} << 32;
constexpr uint32_t kVideoCdTrackBase = 0xFFFFFF00u;

// Folders on the path being scanned, outermost first.
struct ScanFolder {
  uint64_t device;
  uint64_t inode;
};
thread_local std::vector<ScanFolder> t_scanPath;
thread_local AddJournal* t_addJournal = nullptr;
thread_local const OwnCopies* t_ownCopies = nullptr;

enum DotState { kNotDot = 0, kDot = 1, kDotDot = 2 };

DotState DotStateOf(std::u16string_view name) {
  if (name == u".") return kDot;
  if (name == u"..") return kDotDot;
  return kNotDot;
}

std::u16string Joined3(std::u16string_view a, std::u16string_view b, std::u16string_view c) {
  std::u16string text(a);
  text += u"\r\n\r\n";
  text += b;
  text += u"\r\n\r\n";
  text += c;
  return text;
}

// "%s\r\n\r\n%s\r\n\r\n%s": the problem, the path, "Do you want to continue?". Any answer but
// Yes stops the whole add.
void AskContinueAfterProblem(std::u16string_view problem, std::u16string_view path) {
  const std::u16string text =
      Joined3(problem, EscapeControlCharacters(path), GetLangString(32820, u"Do you want to continue?"));
  if (AppMessageBox(text, MB_YESNO | MB_ICONWARNING) != IDYES) g_lastErrorCode = ERR_CANCELLED;
}

void ReportUnreachable(std::u16string_view path) {
  AskContinueAfterProblem(
      GetLangString(32810, u"The following file/folder cannot be accessed from the specified path:"), path);
}

void ReportCopyRefused(std::u16string_view name, std::u16string_view reason) {
  std::u16string text = GetLangString(1050, u"Cannot copy %s: %s");
  const std::u16string shownName = EscapeControlCharacters(name);
  for (std::u16string_view part : {std::u16string_view(shownName), reason}) {
    const std::size_t at = text.find(u"%s");
    if (at == std::u16string::npos) break;
    text.replace(at, 2, part);
  }
  AppMessageBox(text, MB_OK | MB_ICONERROR);
  g_overwriteMode = ANSWER_CANCEL;
}

// Why the document cannot hold `name` as an entry name, or empty when it can. Such a name is
// refused and named rather than changed behind the user's back: the user renames the file on
// the disk and adds it again.
std::u16string NameRefusal(const ImageDocument* doc, std::u16string_view name) {
  if (doc->fatVolume != nullptr) return FatNameProblem(name);
  if (doc->kind == DOC_KIND_ARCHIVE) return ArchiveItemNameProblem(name);
  return {};
}

bool OnScanPath(const FileInfo& info) {
  return std::any_of(t_scanPath.begin(), t_scanPath.end(),
                     [&](const ScanFolder& f) { return f.device == info.device && f.inode == info.inode; });
}

void PutBothEndian32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * i));
    out[7 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void UnlinkAndFree(ImageDocument* doc, TreeFolder* folder, TreeEntry* entry) {
  for (TreeEntry** link = &folder->firstEntry; *link != nullptr; link = &(*link)->nextEntry) {
    if (*link == entry) {
      *link = entry->nextEntry;
      break;
    }
  }
  IndexRemoveEntry(folder, entry);
  FreeTreeNode(doc, entry);
}

// Takes a replaced file out of its folder but keeps it, so that a cancelled add can put it back.
void KeepReplacedEntry(TreeFolder* folder, TreeEntry* entry) {
  for (TreeEntry** link = &folder->firstEntry; *link != nullptr; link = &(*link)->nextEntry) {
    if (*link == entry) {
      *link = entry->nextEntry;
      break;
    }
  }
  entry->nextEntry = nullptr;
  IndexRemoveEntry(folder, entry);
  if (folder->narrowIndex != nullptr) NameHashRemoveNarrow(folder->narrowIndex, entry);
  t_addJournal->replaced.push_back(entry);
}

void CallEntryAdded(TreeEntry* entry) {
  if (g_entryAddedCallback != nullptr && g_entryAddedCallback(entry) == 0) g_lastErrorCode = ERR_CANCELLED;
}

// `dataPath` is the file the entry's data is read from: the disk file, or the document's own copy.
TreeEntry* AddNewEntry(ImageDocument* doc, TreeFolder* folder, std::u16string_view diskPath, std::u16string_view dataPath,
                       std::u16string_view name, const FileInfo& info, bool isFolder, DotState dot) {
  TreeEntry* entry = NewTreeNode();
  if (entry == nullptr) {
    g_lastErrorCode = ERR_OUT_OF_MEMORY;
    return nullptr;
  }
  entry->name = std::u16string(name);
  entry->sourcePath = std::u16string(dataPath);
  PushEntry(folder, entry);
  if (t_addJournal != nullptr) t_addJournal->created.push_back(entry);

  int64_t date = g_useCreationTime == 1 ? info.ctime : info.mtime;
  if (dot != kNotDot && folder == doc->rootFolder) date = doc->modificationTime;
  if (doc->fixedRootDate != 0) date = doc->fixedRootDate;
  uint8_t* record = entry->isoRecord.data();
  MakeIsoDirDate(record + ISO_REC_DATE, date);
  record[ISO_REC_VOLUME_SEQ] = 1;
  record[ISO_REC_VOLUME_SEQ + 3] = 1;
  if (dot != kNotDot) folder->dotFlags |= dot == kDot ? kFolderHasDot : kFolderHasDotDot;
  if (isFolder) {
    record[ISO_REC_FLAGS] = kIsoFlagDirectory;
    // A folder of an add whose files become the document's own may be gone by the save as well
    // (another window ends, a file manager's cut moves it): its mode is taken now.
    if (t_ownCopies != nullptr && dot == kNotDot) entry->unixMode = info.mode;
  } else {
    entry->size = info.size;
    if (info.type == platform::FileType::kSymlink) entry->unixMode = info.mode;
    // The record's 32-bit field cannot hold 4 GiB or more; the writer takes `size`.
    PutBothEndian32(record + ISO_REC_DATA_LENGTH, static_cast<uint32_t>(std::min<uint64_t>(info.size, UINT32_MAX)));
  }

  if (doc->fatVolume != nullptr && dot == kNotDot) {
    // A FAT volume is edited in place: the folder or the file's data goes onto it now. The
    // writer has shown what went wrong (or leaves code 16 for the caller to report).
    const bool added = isFolder ? g_treeHooks.fatCreateFolder != nullptr && g_treeHooks.fatCreateFolder(doc, folder, entry) != 0
                                : g_treeHooks.fatAddEntry != nullptr && g_treeHooks.fatAddEntry(doc, entry) != 0;
    if (!added) {
      // The job's journal must not keep the freed entry: it walks what it added when it ends.
      if (t_addJournal != nullptr && !t_addJournal->created.empty() && t_addJournal->created.back() == entry) {
        t_addJournal->created.pop_back();
      }
      UnlinkAndFree(doc, folder, entry);
      // A writer that left no code showed nothing either: the item is named with the rest.
      if (g_lastErrorCode.load() == ERR_NONE) {
        g_lastErrorCode = ERR_FAT_ADD_FAILED;
        NoteItemNotAdded(diskPath);
      }
      return nullptr;
    }
  }
  if (!isFolder && dot == kNotDot) UpdateViewsForEntry(doc, folder, entry, 1);
  if (isFolder || dot != kNotDot) g_folderEntryAdded = 1;
  if (dot == kNotDot) CallEntryAdded(entry);
  if (!isFolder || dot != kNotDot) return entry;

  TreeFolder* created = NewFolderRecord(doc, folder, diskPath, entry, 0);
  if (created == nullptr) {
    g_lastErrorCode = ERR_OUT_OF_MEMORY;
    return entry;
  }
  if (created->treeItem == nullptr) UpdateViewsForEntry(doc, folder, entry, 1);
  AddFolderContents(doc, created, diskPath, entry);
  return entry;
}

// Where the data of a file about to be added is read from: the disk file itself, or, for an add
// that takes its files as the document's own, the file kept for the document now (for a link
// kept as one, the text it states, which even a FAT volume reads from there). Nothing when none
// could be kept: the user was asked whether to go on without it (or stopped the copy).
std::optional<std::u16string> DataPathFor(ImageDocument* doc, std::u16string_view diskPath, const FileInfo& info) {
  const bool link = info.type == platform::FileType::kSymlink;
  if (info.type == platform::FileType::kDirectory || t_ownCopies == nullptr || (doc->fatVolume != nullptr && !link)) {
    return std::u16string(diskPath);
  }
  if (!doc->ownedItemFiles) doc->ownedItemFiles = std::make_unique<OwnedItemFiles>();
  std::u16string kept = link ? doc->ownedItemFiles->TakeLinkText(diskPath)
                             : doc->ownedItemFiles->Take(diskPath, t_ownCopies->keepGoing);
  if (!kept.empty()) return kept;
  if (platform::GetLastSystemError() == ECANCELED) {
    g_lastErrorCode = ERR_CANCELLED;
  } else {
    AskContinueAfterProblem(GetLangString(0, u"The document could not keep a copy of its own of this file, so it was "
                                             u"not added:") + u" " + GetLastErrorText(),
                            diskPath);
  }
  return std::nullopt;
}

// A symbolic link another window of the program wrote for a drag or copy out of its document is
// an item of that document that is a link (an archive's): it is added as the link it is, its
// target text its data. Any other link is followed, as a file manager's drop or the chooser's.
bool KeepsLinkAt(std::u16string_view diskPath, FileInfo* info) {
  if (t_ownCopies == nullptr || !IsInTransferFolder(diskPath)) return false;
  const std::optional<platform::FileStat> status = platform::StatPath(diskPath, /*followLinks=*/false);
  if (!status || status->type != platform::FileType::kSymlink) return false;
  *info = *status;
  return true;
}

std::u16string_view LastPathComponent(std::u16string_view path) {
  while (path.size() > 1 && path.back() == u'/') path.remove_suffix(1);
  const std::size_t slash = path.rfind(u'/');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

TreeEntry* AddPathToDocument(TreeFolder* folder, std::u16string_view diskPath) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || folder == nullptr || CurrentImageSupports(kSupportsFileTree) == 0 || doc->readOnly) return nullptr;
  const std::u16string_view name = LastPathComponent(diskPath);
  if (name.empty() || name == u"/") return nullptr;
  return AddPathToImage(doc, folder, diskPath, name);
}

TreeEntry* AddPathToImage(ImageDocument* doc, TreeFolder* folder, std::u16string_view diskPath,
                          std::u16string_view name) {
  if (g_consoleMode.load()) ConsoleTick();
  const DotState dot = DotStateOf(name);
  // A FAT directory keeps its own "." and ".." slots; the tree of a volume lists neither.
  if (dot != kNotDot && doc->fatVolume != nullptr) return nullptr;

  FileInfo info;
  const bool keptLink = KeepsLinkAt(diskPath, &info);
  if (!keptLink && QueryFileInfo(diskPath, &info) != 0) {
    ReportUnreachable(diskPath);
    return nullptr;
  }
  if (const std::u16string refusal = NameRefusal(doc, name); !refusal.empty()) {
    AskContinueAfterProblem(refusal, diskPath);
    return nullptr;
  }
  const bool isFolder = info.type == platform::FileType::kDirectory;
  if (!isFolder && info.type != platform::FileType::kRegular && !keptLink) {
    // A pipe, socket or device has no contents to store: it is left out, and said so.
    AskContinueAfterProblem(GetLangString(0, u"The following item is not a file or folder and cannot be added:"),
                            diskPath);
    return nullptr;
  }
  if (isFolder && dot == kNotDot) {
    if (OnScanPath(info)) {
      AskContinueAfterProblem(GetLangString(0, u"Directory structure contains loop"), diskPath);
      return nullptr;
    }
    if (t_scanPath.size() >= static_cast<std::size_t>(kMaxAddDepth)) {
      AskContinueAfterProblem(GetLangString(0, u"The folders are nested too deeply:"), diskPath);
      return nullptr;
    }
  }

  // What the volume can store of the name is the entry's name from here on, for the clash
  // below too.
  const std::u16string stored = dot != kNotDot ? std::u16string(name) : EntryNameToStore(doc, name, isFolder);
  name = stored;

  if (!isFolder && info.size >= kIsoFileSizeLimit && doc->isoDisabled == 0) {
    if (doc->selectedSession != 0 || doc->isMixedMode != 0 || doc->videoCdKind != 0) {
      std::u16string text(diskPath);
      text += u" (" + FormatSizeUpToGB(info.size) + u")\r\n\r\n";
      text += GetLangString(32800, u"The maximum allowed file size on disc is 4GB if ISO 9660 is enabled.");
      AppMessageBox(text, MB_OK | MB_ICONWARNING);
      return nullptr;
    }
    doc->isoDisabled = 1;
    doc->jolietLevel = 0;
    doc->udfEnabled = 1;
  }

  TreeEntry* existing = dot != kNotDot ? nullptr : FindSameNamedEntry(doc, folder, name);
  if (existing == nullptr || existing->IsDotEntry()) {
    const std::optional<std::u16string> dataPath = DataPathFor(doc, diskPath, info);
    return dataPath ? AddNewEntry(doc, folder, diskPath, *dataPath, name, info, isFolder, dot) : nullptr;
  }

  const bool existingIsFolder = existing->folder != nullptr;
  if (existingIsFolder && !isFolder) {
    ReportCopyRefused(name, GetLangString(1070, u"A folder with the name you specified already exists. Please "
                                                u"specify a different folder name."));
    return nullptr;
  }
  if (!existingIsFolder && isFolder) {
    ReportCopyRefused(name, GetLangString(1080, u"A file with the name you specified already exists. Please "
                                                u"specify a different file name."));
    return nullptr;
  }
  if (doc->videoCdKind != 0 && existing->placement >= kVideoCdTrackBase) {
    ReportCopyRefused(name, GetLangString(0, u"A special entry already present on the target location."));
    return nullptr;
  }
  const int answer = ConfirmOverwriteItem(existing, diskPath);
  g_overwriteMode = answer;
  if (answer == ANSWER_NO || answer == ANSWER_NO_ALL || answer == ANSWER_CANCEL) return nullptr;
  if (existingIsFolder) {
    CallEntryAdded(existing);
    AddFolderContents(doc, existing->folder, diskPath, existing);
    return existing;
  }
  // Kept before the old file goes: without a copy of its own the document keeps its old file.
  const std::optional<std::u16string> dataPath = DataPathFor(doc, diskPath, info);
  if (!dataPath) return nullptr;
  // A FAT volume that refuses to let the old file go has said why; the old file stays everywhere.
  if (!RemoveEntryFromVolume(doc, existing)) return nullptr;
  UpdateViewsForEntry(doc, folder, existing, 0);
  DetachClipboardItem(existing, nullptr, -1);
  if (t_addJournal != nullptr && doc->fatVolume == nullptr) {
    KeepReplacedEntry(folder, existing);
  } else {
    DeleteEntry(doc, existing);
  }
  return AddNewEntry(doc, folder, diskPath, *dataPath, name, info, isFolder, dot);
}

void AskToSkipTooLongPath(std::u16string_view path) {
  AskContinueAfterProblem(GetLangString(0, u"The path of this item is too long to be added:"), path);
}

int AddFolderContents(ImageDocument* doc, TreeFolder* folder, std::u16string_view diskPath, TreeEntry* /*folderEntry*/) {
  if (g_lastErrorCode.load() != ERR_NONE && !AddStoppedOnFailure()) return 1;
  g_useCreationTime = static_cast<int>(GetSettingInRange(u"UseFileCreationTime", 0, 0, 1));

  FileInfo self;
  if (QueryFileInfo(diskPath, &self) != 0) return 1;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(Utf16ToUtf8(diskPath).c_str()), closedir);
  if (!listing) return 1;  // an unlistable folder stays empty
  t_scanPath.push_back({self.device, self.inode});

  std::u16string prefix(diskPath);
  if (prefix.empty() || prefix.back() != u'/') prefix += u'/';
  int result = 1;
  while (const dirent* item = readdir(listing.get())) {
    const std::string raw(item->d_name);
    const std::u16string name = Utf8ToUtf16(raw);
    const std::u16string path = prefix + name;
    if (AddStoppedOnFailure()) {
      // What the failure kept out is named when the add ends.
      if (DotStateOf(name) == kNotDot) NoteItemNotAdded(path);
      continue;
    }
    if (path.size() > kMaxAddPathLength) {
      AskToSkipTooLongPath(path);
      result = 0;
    } else if ((name == u"." && (folder->dotFlags & kFolderHasDot) != 0) ||
               (name == u".." && (folder->dotFlags & kFolderHasDotDot) != 0)) {
      // already there
    } else {
      AddPathToImage(doc, folder, path, name);
    }
    if (g_lastErrorCode.load() != ERR_NONE && !AddStoppedOnFailure()) break;
  }
  t_scanPath.pop_back();
  return result;
}

void SetAddJournal(AddJournal* journal) { t_addJournal = journal; }

void SetAddOwnCopies(const OwnCopies* ownCopies) { t_ownCopies = ownCopies; }

void CommitAdd(ImageDocument* doc, AddJournal* journal) {
  if (doc == nullptr || journal == nullptr) return;
  for (TreeEntry* entry : journal->replaced) {
    DetachClipboardItem(entry, nullptr, -1);
    FreeTreeNode(doc, entry);
  }
  journal->replaced.clear();
  journal->created.clear();
}
