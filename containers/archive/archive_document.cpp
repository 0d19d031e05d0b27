// Archive documents: opening an archive through the archive library into an ImageDocument whose
// tree lists the items, the item table and its accessors, and freeing.
//
// Strategy: the handlers are opened by OpenArchiveLink; each item then becomes one tree entry.
// Item paths are cut into components at "/" and "\"; empty, "." and ".." components are dropped
// (an absolute name or one that climbs out becomes a name inside the archive's root), so the
// tree never holds a name that could lead an extraction out of its target folder. Folders are
// matched by exact name (Linux names are case-sensitive); a folder listed after its contents
// reuses the folder made for them and only adds its date. Names are looked up in the folders'
// name sets of the open (archive_tree_names.h), never by walking a folder, so an archive of
// many thousands of items in one folder opens in time that grows with its size alone.
#include "containers/archive/archive_document.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "containers/archive/archive_flags.h"
#include "containers/archive/archive_item_image.h"
#include "containers/archive/archive_item_mode.h"
#include "containers/archive/archive_item_links.h"
#include "containers/archive/archive_support.h"
#include "containers/archive/archive_tree_names.h"
#include "containers/archive/extraction_worker.h"
#include "containers/archive/library_loader.h"
#include "containers/archive/rar_comment.h"
#include "containers/archive/stream_tail.h"
#include "containers/archive/tar_member_paths.h"
#include "containers/archive/zip_comment.h"
#include "core/byte_order.h"
#include "core/dates.h"
#include "core/document_names.h"
#include "core/errors.h"
#include "core/formatting.h"
#include "core/language.h"
#include "core/live_entries.h"
#include "core/messages.h"
#include "core/services.h"
#include "core/text_conversion.h"
#include "platform/codepage.h"
#include "platform/file_io.h"

using namespace sevenzip;

namespace {

constexpr int kMaxPasswordChars = 256;
// Deepest item path that enters the tree; deeper items are left out (and noted as such, see
// core/left_out_entries.h), so no consumer of the tree meets a nesting that the archive alone
// decided (the tree's own path builder stops at 1,023).
constexpr size_t kMaxArchivePathDepth = 1000;

void ReleaseArchiveState(ImageDocument* document) { FreeArchiveState(document); }

void RegisterRelease() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDocumentStateRelease(DocumentStateSlot::ArchiveState, ReleaseArchiveState);
    g_learnUnknownEntrySizes = LearnUnknownArchiveSizes;
  });
}

bool SetEntryDate(TreeEntry* entry, const PROPVARIANT& value) {
  const auto time = ItemTimeToUnixTime(value);
  if (time) MakeIsoDirDate(&entry->isoRecord[ISO_REC_DATE], *time);
  return time.has_value();
}

// The entry's date is the item's time when it has one, else the image time (a settings lookup,
// so not made for every item of a large archive).
void InitRecord(TreeEntry* entry, uint8_t flags, const PROPVARIANT* itemTime = nullptr) {
  entry->isoRecord[ISO_REC_FLAGS] = flags;
  PutBothEndian16(&entry->isoRecord[ISO_REC_VOLUME_SEQ], 1);
  if (itemTime == nullptr || !SetEntryDate(entry, *itemTime)) {
    MakeIsoDirDate(&entry->isoRecord[ISO_REC_DATE], DocumentImageTime());
  }
}

// A new folder entry with its folder record under `parent`.
TreeEntry* MakeFolder(ArchiveTreeNames& names, TreeFolder* parent, std::u16string_view name) {
  TreeEntry* entry = NewTreeNode();
  if (entry == nullptr) return nullptr;
  auto* folder = new (std::nothrow) TreeFolder{};
  if (folder == nullptr) {
    FreeTreeNode(nullptr, entry);
    return nullptr;
  }
  entry->name = name;
  InitRecord(entry, kIsoFlagDirectory);
  folder->ownEntry = entry;
  folder->parentFolder = parent;
  folder->depth = parent->depth + 1;
  folder->path = parent->path + u"/" + std::u16string(name);
  entry->folder = folder;
  PushEntry(parent, entry);
  names.AppendSubfolder(parent, folder);
  names.NoteEntry(parent, entry);
  return entry;
}

// A file item whose own name cannot be one (".", "..", nothing) is named after the archive, as an
// item without a name is, with "(2)", "(3)", ... when its folder holds that name already, so that
// no two items become one file. This is the name before any such suffix.
std::u16string UnnamedItemBase(std::u16string_view defaultName) {
  const std::vector<std::u16string> parts = SanitizeArchiveItemPath(defaultName);
  return parts.empty() ? std::u16string(u"_") : parts.back();
}

// Whether the last component of an item path (its own name) is "." or "..".
bool OwnNameIsDots(std::u16string_view path) {
  while (!path.empty() && (path.back() == u'/' || path.back() == u'\\')) path.remove_suffix(1);
  const size_t separator = path.find_last_of(u"/\\");
  const std::u16string_view own = separator == std::u16string_view::npos ? path : path.substr(separator + 1);
  return own == u"." || own == u"..";
}

TreeFolder* GetOrMakeFolder(ArchiveTreeNames& names, TreeFolder* parent, std::u16string_view name) {
  if (TreeFolder* found = names.FindSubfolder(parent, name)) return found;
  TreeEntry* entry = MakeFolder(names, parent, name);
  return entry ? entry->folder : nullptr;
}

bool ReadItemProperty(IInArchive* handler, uint32_t index, PROPID id, PropertyValue& value) {
  return handler->GetProperty(index, id, value.put()) == S_OK;
}

// The password the library asked for during the open, through the operations' question.
bool AskOpenPassword(ImageDocument* document, std::u16string& password) {
  ArchiveState* state = document->archiveState;
  state->passwordAsked = 1;
  if (!QueryArchivePassword(document, nullptr) || !state->passwordGiven) return false;
  password = state->password;
  return true;
}

void StorePasswordText(PasswordField& field, std::u16string_view password) {
  field.text.fill(0);
  const std::u16string cut(password.substr(0, kMaxPasswordChars));
  if (WideToMultiByte(cut.c_str(), -1, field.text.data(), 0, kPasswordBytes) <= 0) field.text.fill(0);
  field.isSet = 1;
}

// The library hands a name byte it could not decode on as U+EF00 plus the byte. Zip names
// without the UTF-8 flag, and zip comments, are in the OEM code page (CP437), as the zip format
// says, so such a text is rebuilt from its bytes and decoded as CP437. Other formats' names stay
// as given.
bool HasUndecodedBytes(std::u16string_view name) {
  return std::any_of(name.begin(), name.end(), [](char16_t c) { return c >= 0xEF80 && c <= 0xEFFF; });
}

std::u16string DecodeUndecodedZipText(const ArchiveState* state, std::u16string name) {
  if (state == nullptr || !HasUndecodedBytes(name)) return name;
  const int32_t zip = FindArchiveFormatByName(u"zip");
  if (zip < 0 || GetActiveFormat(state->link) != zip) return name;
  std::string bytes;
  for (const char16_t c : name) {
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c >= 0xEF80 && c <= 0xEFFF) {
      bytes += static_cast<char>(c - 0xEF00);
    } else {
      return name;  // decoded text beside raw bytes: not a plain OEM name
    }
  }
  std::optional<std::u16string> decoded = platform::MultiByteToUtf16(bytes, platform::kCodePageOem437);
  return decoded ? std::move(*decoded) : name;
}

// A zip's comment, in the 8-bit ANSI code page the document keeps comments in; empty for other
// formats (their comments come from their own readers) and for a zip without one.
bool IsZipArchive(const ArchiveState* state) {
  return GetActiveArchive(state) != nullptr && GetActiveFormat(state->link) == FindArchiveFormatByName(u"zip");
}

std::string ReadZipComment(const ArchiveState* state) {
  IInArchive* handler = GetActiveArchive(state);
  if (!IsZipArchive(state)) return {};
  PropertyValue value;
  if (handler->GetArchiveProperty(kpidComment, value.put()) != S_OK || value.type() != VT_BSTR) return {};
  const std::u16string text = DecodeUndecodedZipText(state, BstrToUtf16(value.get().bstrVal));
  return platform::Utf16ToMultiByte(text, platform::kCodePageAnsi).value_or(std::string());
}

// Whether the handler stopped before the archive's end: at a header it could not read, at the end
// of a cut file, or, in a tar file, at an end marker with more than zeros after it (a zero block
// amid the members). The items before that are in the tree; the listing, extraction and
// conversion say that the rest is missing.
bool IndexCutShort(const ArchiveState* state, std::u16string_view path) {
  IInArchive* handler = GetActiveArchive(state);
  const auto numberOf = [handler](PROPID id) -> std::optional<uint64_t> {
    PropertyValue value;
    if (handler->GetArchiveProperty(id, value.put()) != S_OK) return std::nullopt;
    return PropertyToUInt64(value.get());
  };
  if ((ReadArchiveFlags(handler).errors & kIndexCutFlags) != 0) return true;
  if (state->link.inner || GetActiveFormat(state->link) != FindArchiveFormatByName(u"tar")) return false;
  // Zeros pad a tar to its blocking; anything else after its end is members it did not read.
  constexpr size_t kTailLooked = 65536;
  const std::optional<uint64_t> end = numberOf(kpidPhySize);
  platform::FileHandle file = platform::OpenFile(path, platform::OpenMode::kRead);
  if (!end || file == platform::kNoFile) {
    platform::CloseFile(file);
    return false;
  }
  std::vector<uint8_t> tail(kTailLooked);
  const int64_t got = platform::ReadAt(file, tail.data(), tail.size(), *end);
  platform::CloseFile(file);
  return got > 0 && std::any_of(tail.begin(), tail.begin() + got, [](uint8_t b) { return b != 0; });
}

bool IsSevenZipArchive(const ArchiveState* state) {
  return GetActiveArchive(state) != nullptr && GetActiveFormat(state->link) == FindArchiveFormatByName(u"7z");
}

// Whether an item's name went with the damage its handler flags: a header it could not read
// leaves the items it counted without their names (a 7z whose names record runs past its
// header). Named after the archive, as an item that never had a name is, they would pass for
// files the archive holds; they stay out of the tree, and the damage is named.
bool NameLostToDamage(IInArchive* handler, uint32_t index, const ArchiveFlags& flags) {
  if ((flags.errors & kIndexCutFlags) == 0) return false;
  PropertyValue value;
  return handler->GetProperty(index, kpidPath, value.put()) != S_OK || value.type() == VT_EMPTY;
}

// Names on the document what the archive library flags beside an index cut short (a method, a
// field or a flag it does not know, an encrypted header that does not decode); the reason says
// which. Nothing when it flags nothing of the kind.
void NoteFlaggedArchive(ImageDocument* document, const ArchiveFlags& flags) {
  const uint32_t damage = FlaggedDamage(flags, IsSevenZipArchive(document->archiveState));
  if (damage != 0) document->leftOutEntries.Add(std::u16string(), LeftOutReason::kArchiveFlagged, ArchiveFlagsText(damage));
}

// The archive at `path` cannot be read for the damage `flags` name.
void ReportUnreadableArchive(std::u16string_view path, uint32_t flags) {
  AppMessageBox(EscapeControlCharacters(path) + u"\r\n\r\n" +
                    GetLangString(0, u"The archive is damaged: none of its entries can be read.") + u"\r\n" +
                    ArchiveFlagsText(flags),
                MB_OK | MB_ICONERROR);
}

// An archive whose handler flags damage and gives nothing that can be shown (no item, or only
// items whose names went with the damage) is no archive to show as empty: the open fails, with
// the reason, shown here.
bool NothingReadableOfFlaggedArchive(const ArchiveState* state, const ArchiveFlags& flags, size_t itemsShown,
                                     std::u16string_view path) {
  const uint32_t damage = (flags.errors & kIndexCutFlags) | FlaggedDamage(flags, IsSevenZipArchive(state));
  if (damage == 0 || itemsShown > 0) return false;
  ReportUnreadableArchive(path, damage);
  return true;
}

// A zip cut short is read from its local headers, and the last item found may lie across the
// cut: its data end early, which the library reports for an encrypted item as a data error, the
// verdict a wrong password gives too. An item whose local header and data reach past the end of
// the file is damaged whatever the password. A split zip's offsets are its volumes': not judged.
void MarkItemsCutOff(ArchiveState* state, std::u16string_view path) {
  if (state->link.inner || !IsZipArchive(state)) return;
  const std::optional<platform::FileStat> stat = platform::StatPath(path);
  if (!stat) return;
  constexpr uint64_t kLocalHeaderFixedSize = 30;
  IInArchive* handler = GetActiveArchive(state);
  for (uint32_t i = 0; i < static_cast<uint32_t>(state->itemCount); ++i) {
    ArchiveItem& item = state->items[i];
    PropertyValue value;
    if (item.isDirectory || handler->GetProperty(i, kpidOffset, value.put()) != S_OK) continue;
    const std::optional<uint64_t> offset = PropertyToUInt64(value.get());
    if (!offset) continue;
    const uint64_t room = *offset < stat->size ? stat->size - *offset : 0;
    item.dataCutOff = room < kLocalHeaderFixedSize || GetArchiveItemPackSize(handler, i) > room - kLocalHeaderFixedSize;
  }
}

// The size of the single item of a stream compressor, when the open learned it from the
// item's first bytes (it ended within them). Otherwise gzip's own statement is not taken: a
// gzip file keeps only its last member's size, and that modulo 4 GiB; its size is then unknown
// until the data are read. Other compressors state theirs whole (xz) or not at all (bzip2).
std::optional<uint64_t> StreamItemSize(const ArchiveLink& link, uint32_t itemCount) {
  if (link.inner || itemCount != 1) return std::nullopt;
  if (link.outerItemSize) return link.outerItemSize;
  if (link.outerFormat >= 0 && link.outerFormat == FindArchiveFormatByName(u"gzip")) return kArchiveUnknownSize;
  return std::nullopt;
}

bool IsFileEntry(const TreeEntry* entry) { return entry->folder == nullptr && !entry->IsDirectory(); }

// Takes out of the tree each file that a later item of the archive replaces under its path (an
// archive holding one path twice, core/live_entries.h), so that the copy `tar -x` leaves is the
// one listed, extracted, converted and mounted, and no extraction meets a file it wrote itself.
// The older copy is no damage and no loss: it is not named. Its item stays in the table (a hard
// link made between the two copies reads it). `entries` (the entry of each item) forgets it.
void DropReplacedCopies(ImageDocument* document, const std::vector<TreeFolder*>& folders,
                        std::vector<TreeEntry*>& entries) {
  for (TreeFolder* folder : folders) {
    LiveEntryNames names;
    TreeEntry** link = &folder->firstEntry;
    while (*link != nullptr) {
      TreeEntry* entry = *link;
      const TreeEntry* live = entry->IsDotEntry() ? nullptr : names.LiveOneBefore(entry);
      if (live == nullptr || !IsFileEntry(entry) || !IsFileEntry(live)) {
        link = &entry->nextEntry;
        continue;
      }
      *link = entry->nextEntry;
      IndexRemoveEntry(folder, entry);
      if (entry->archiveItem >= 0 && static_cast<size_t>(entry->archiveItem) < entries.size()) {
        entries[static_cast<size_t>(entry->archiveItem)] = nullptr;
      }
      FreeTreeNode(document, entry);
    }
  }
}

// Opens the archive; a volume that the handler reports missing once it is open (a split zip
// asks for each of its volumes by name) is asked for, and the archive opened again with it.
HRESULT OpenWithAllVolumes(const CArchiveCodecs* codecs, std::u16string_view path, ArchiveLink& link,
                           CArchiveOpenCallback& callback) {
  constexpr int kMaxRounds = 100;  // each round needs one more volume named by the user
  for (int round = 0;; ++round) {
    const HRESULT hr = OpenArchiveLink(codecs, {}, path, link, &callback);
    if (hr != S_OK || round == kMaxRounds) return hr;
    const std::vector<std::u16string> missing = VolumesReportedMissing(link.outer.get(), callback);
    if (missing.empty()) return S_OK;
    CloseArchiveLink(link);
    for (const std::u16string& volume : missing) {
      if (!callback.AskForMissingVolume(volume)) return E_ABORT;
    }
    callback.Restart();
  }
}

// The joined volumes of a split file hold an archive that does not open: the volume after the
// last one found is named.
// Every volume of a set but the last has the size the set was cut at: a volume found that is
// smaller ends the set, or was cut short. The first such one is named; the archive's missing end
// was cut from it, not from a volume after it (which would be one that never existed).
void ReportIncompleteVolumeSet(std::u16string_view path, const CArchiveOpenCallback& callback) {
  const std::vector<std::u16string>& absent = callback.absentVolumes();
  const std::vector<uint64_t> sizes = callback.volumeSizes();
  std::u16string text = std::u16string(path) + u"\r\n\r\n";
  const auto cut = std::find_if(sizes.begin(), sizes.end(),
                                [&](uint64_t size) { return size < callback.largestVolumeSize(); });
  if (sizes.size() > 1 && cut != sizes.end()) {
    const size_t index = static_cast<size_t>(cut - sizes.begin());
    std::u16string name(path.substr(path.rfind(u'/') == std::u16string_view::npos ? 0 : path.rfind(u'/') + 1));
    if (index > 0) name = callback.volumeNames()[index - 1];
    text += GetLangString(0, u"The volumes found do not hold the whole archive: a volume is cut short.") + u"\r\n" +
            GetLangString(0, u"Cut volume: ") + name;
  } else {
    text += GetLangString(0, u"The volumes found do not hold the whole archive: a volume is missing.");
    if (!absent.empty()) text += u"\r\n" + GetLangString(0, u"Missing volume: ") + absent.back();
  }
  AppMessageBox(text, MB_OK | MB_ICONERROR);
}

}  // namespace

ArchiveState::ArchiveState() = default;
ArchiveState::~ArchiveState() = default;

IInArchive* GetActiveArchive(const ArchiveState* state) {
  return state != nullptr ? GetActiveArchive(state->link) : nullptr;
}

std::vector<std::u16string> SanitizeArchiveItemPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"/\\", start);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view part = path.substr(start, end - start);
    if (!part.empty() && part != u"." && part != u".." && part.find(u'\0') == std::u16string_view::npos) {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

TreeEntry* AddArchiveItemToTree(ImageDocument* document, IInArchive* handler, std::u16string_view defaultName,
                                uint32_t index, std::u16string_view realPath) {
  ArchiveState* state = document != nullptr ? document->archiveState : nullptr;
  if (state == nullptr || document->rootFolder == nullptr || handler == nullptr) return nullptr;
  std::u16string path(realPath);
  if (path.empty() && index < state->memberPaths.size()) path = state->memberPaths[index];
  if (path.empty()) {
    PropertyValue value;
    if (!ReadItemProperty(handler, index, kpidPath, value)) return nullptr;
    if (value.type() == VT_EMPTY) {
      path = defaultName;
      PropertyValue extension;
      if (ReadItemProperty(handler, index, kpidExtension, extension)) {
        if (extension.type() == VT_BSTR) {
          path += u'.';
          path += BstrToUtf16(extension.get().bstrVal);
        } else if (extension.type() != VT_EMPTY) {
          return nullptr;
        }
      }
    } else if (!PropertyToText(value.get(), path)) {
      return nullptr;
    } else {
      path = DecodeUndecodedZipText(state, std::move(path));
    }
  }
  const bool isDir = GetArchiveItemIsDir(handler, index);
  std::vector<std::u16string> parts = SanitizeArchiveItemPath(path);
  // A folder named "." (tar's "./") is the archive's own root, not a folder of its own.
  if (parts.empty() && isDir) return nullptr;
  // A file whose own name is "." or "..", or a path of separators and dots only: the item still
  // gets a harmless name of its own, in the folder its path names.
  const bool unnamed = !isDir && (parts.empty() || OwnNameIsDots(path));
  if (parts.size() > kMaxArchivePathDepth) {
    // Left out, but named wherever the tree is listed or extracted.
    std::u16string joined;
    for (const std::u16string& part : parts) {
      if (!joined.empty()) joined += u'/';
      joined += part;
    }
    document->leftOutEntries.Add(std::move(joined), LeftOutReason::kTooDeep);
    return nullptr;
  }
  uint64_t size = kArchiveUnknownSize;
  {
    PropertyValue value;
    if (ReadItemProperty(handler, index, kpidSize, value) && value.type() != VT_EMPTY) {
      if (const auto number = PropertyToUInt64(value.get())) size = *number;
    }
  }
  PropertyValue mtime;
  const bool haveTime = ReadItemProperty(handler, index, kpidMTime, mtime);

  ArchiveTreeNames& names = state->treeNames;
  const std::u16string base = UnnamedItemBase(defaultName);
  TreeFolder* parent = document->rootFolder;
  const size_t folderParts = unnamed ? parts.size() : parts.size() - 1;
  for (size_t i = 0; i < folderParts && parent != nullptr; ++i) {
    names.MakeRoomFor(parent, parts[i], base);
    parent = GetOrMakeFolder(names, parent, parts[i]);
  }
  if (parent == nullptr) return nullptr;
  const std::u16string name = unnamed ? names.FreeName(parent, base) : parts.back();
  if (!unnamed) names.MakeRoomFor(parent, name, base);

  if (isDir) {
    if (TreeFolder* existing = names.FindSubfolder(parent, name)) {
      if (haveTime) SetEntryDate(existing->ownEntry, mtime.get());
      return existing->ownEntry;
    }
    TreeEntry* entry = MakeFolder(names, parent, name);
    if (entry != nullptr && haveTime) SetEntryDate(entry, mtime.get());
    return entry;
  }
  TreeEntry* entry = NewTreeNode();
  if (entry == nullptr) return nullptr;
  entry->name = name;
  InitRecord(entry, 0, haveTime ? &mtime.get() : nullptr);
  entry->size = size;
  PutBothEndian32(&entry->isoRecord[ISO_REC_DATA_LENGTH], static_cast<uint32_t>(size));
  entry->lba = 0;
  PushEntry(parent, entry);
  names.NoteEntry(parent, entry);
  if (unnamed) names.NoteInvented(parent, entry);
  return entry;
}

ImageDocument* OpenArchiveDocument(std::u16string_view path, int mode, int registrySlot, int* outCode,
                                   bool deferFolderReads) {
  int unusedCode = 0;
  if (outCode == nullptr) outCode = &unusedCode;
  *outCode = 0;
  RegisterRelease();

  ComPtr<CArchiveOpenCallback> callback = MakeArchiveOpenCallback(path);
  ImageDocument* document = AllocImageDocument();
  if (document == nullptr || !callback) {
    FreeImageDocument(document);
    return nullptr;
  }
  document->isoNameLimit = 221;
  document->jolietNameLimit = 110;
  document->jolietLevel = 3;
  document->optimizeDuplicates = 0;
  document->imagePath = path;

  auto* state = new (std::nothrow) ArchiveState();
  if (state == nullptr) {
    FreeImageDocument(document);
    return nullptr;
  }
  document->archiveState = state;
  document->entryReader = ReadArchiveEntry;
  CreateArchiveTempCache(state);
  callback->SetDocument(document);
  callback->SetPasswordQuery([document](std::u16string& password) { return AskOpenPassword(document, password); });

  const CArchiveCodecs* codecs = registrySlot == 0 ? GetArchiveCodecs() : nullptr;
  HRESULT hr = codecs != nullptr ? OpenWithAllVolumes(codecs, path, state->link, *callback) : S_FALSE;
  if (hr == S_OK && state->link.discItem) {
    // A disc image opens as the image it is, as its plain file would; the library's handlers
    // show it only when the image readers do not know it.
    int imageCode = OPEN_UNRECOGNISED;
    if (mode == ARCHIVE_OPEN_TREE) {
      if (ImageDocument* image = OpenArchiveItemImage(path, state->link, deferFolderReads, &imageCode)) {
        callback.reset();
        FreeImageDocument(document);
        return image;
      }
    }
    if (imageCode != OPEN_UNRECOGNISED) {
      *outCode = imageCode;
      callback.reset();
      FreeImageDocument(document);
      return nullptr;
    }
    hr = OpenInnerArchive(codecs, state->link, callback.get());
  }
  if (hr != S_OK || GetActiveArchive(state) == nullptr) {
    const bool asked = state->passwordAsked || callback->passwordAsked();
    const bool given = state->passwordGiven || callback->passwordGiven();
    *outCode = asked ? (given ? 18 : OPEN_PASSWORD_REQUIRED) : OPEN_UNRECOGNISED;
    if (callback->volumeRefused()) {
      *outCode = OPEN_CANCELLED;  // the missing volume was named when nobody gave it
    } else if (hr == kUnpackedCopyNotKept || hr == kStreamDamaged) {
      *outCode = OPEN_CANCELLED;  // the unpacking said where it stopped, or what was damaged
    } else if (hr == kIncompleteVolumeSet) {
      ReportIncompleteVolumeSet(path, *callback);
      *outCode = OPEN_CANCELLED;
    } else if (*outCode == OPEN_UNRECOGNISED && callback->refusedDamage() != 0) {
      // A handler knew the file for its format and refused it for damage: that is the reason.
      ReportUnreadableArchive(path, callback->refusedDamage());
      *outCode = OPEN_CANCELLED;
    }
    callback.reset();
    FreeImageDocument(document);
    return nullptr;
  }

  bool failed = false;
  if (mode == ARCHIVE_OPEN_TREE) {
    document->ownsTree = 1;
    if (CreateRootFolder(document) != 0) failed = true;
  }
  IInArchive* handler = GetActiveArchive(state);
  const ArchiveFlags flags = ReadArchiveFlags(handler);
  size_t itemsShown = 0;
  uint32_t count = 0;
  if (!failed && handler->GetNumberOfItems(&count) != S_OK) count = 0;
  if (!failed && count > 0) {
    if (count > static_cast<uint32_t>(INT32_MAX)) count = INT32_MAX;
    try {
      state->items.resize(count);
    } catch (const std::bad_alloc&) {
      count = 0;
      failed = true;
    }
    state->itemCount = static_cast<int32_t>(count);
    bool solid = false;
    GetArchiveBool(handler, kpidSolid, solid);
    state->solid = solid ? 1 : 0;
    if (mode == ARCHIVE_OPEN_TREE) state->totalPackedSize = 0;
    const std::u16string& defaultName =
        state->link.inner ? state->link.innerDefaultName : state->link.outerDefaultName;
    const std::optional<uint64_t> streamItemSize = StreamItemSize(state->link, count);
    std::vector<TreeEntry*> entries(mode == ARCHIVE_OPEN_TREE ? count : 0);
    for (uint32_t i = 0; i < count; ++i) state->items[i].isDirectory = GetArchiveItemIsDir(handler, i) ? 1 : 0;
    const bool isTar = GetActiveFormat(state->link) == FindArchiveFormatByName(u"tar");
    if (isTar) state->memberPaths = CorrectedTarMemberPaths(state->link, path, count);
    const std::vector<TarItemPlan> plans = ResolveTarItems(handler, state, isTar);
    for (uint32_t i = 0; i < count; ++i) {
      ArchiveItem& item = state->items[i];
      PropertyValue size;
      if (handler->GetProperty(i, kpidSize, size.put()) == S_OK) {
        if (const auto number = PropertyToUInt64(size.get())) item.size = *number;
      }
      if (streamItemSize) item.size = *streamItemSize;
      if (plans[i].realSize) item.size = *plans[i].realSize;
      if (item.isDirectory) item.size = 0;
      const bool nameLost = NameLostToDamage(handler, i, flags);
      if (!nameLost) ++itemsShown;
      if (nameLost) {
        // Named by the note on the damage below.
      } else if (mode == ARCHIVE_OPEN_TREE && plans[i].leftOut) {
        // Named wherever the tree is listed, extracted or converted.
        document->leftOutEntries.Add(LeftOutItemPath(state, handler, i), *plans[i].leftOut);
      } else if (mode == ARCHIVE_OPEN_TREE) {
        if (TreeEntry* entry = AddArchiveItemToTree(document, handler, defaultName, i, plans[i].realPath)) {
          // A folder listed twice keeps its first item.
          if (!(item.isDirectory && entry->archiveItem >= 0)) {
            entry->archiveItem = static_cast<int32_t>(i);
            entry->unixMode = ReadArchiveItemMode(handler, i);
            entries[i] = entry;
            if (!item.isDirectory) SetEntrySize(entry, item.size);
          }
          item.packedSize = GetArchiveItemPackSize(handler, i);
          state->totalPackedSize += item.packedSize;
        }
      }
      if (GetArchiveItemIsEncrypted(handler, i)) {
        item.encrypted = 1;
        state->hasEncryptedItems = 1;
        document->openPassword.isSet = 1;
        document->savePassword.isSet = 1;
      }
    }
    const std::vector<TreeFolder*> foldersToSift = state->treeNames.FoldersHoldingANameTwice();
    state->treeNames = {};
    DropReplacedCopies(document, foldersToSift, entries);
    SizeHardLinks(state, entries);
    if (IndexCutShort(state, path)) {
      if (mode == ARCHIVE_OPEN_TREE) document->leftOutEntries.Add(std::u16string(), LeftOutReason::kIndexCut);
      if (callback->volumeNames().empty()) MarkItemsCutOff(state, path);
    }
  }
  if (!failed && NothingReadableOfFlaggedArchive(state, flags, itemsShown, path)) {
    *outCode = OPEN_CANCELLED;
    failed = true;
  }
  if (!failed && mode == ARCHIVE_OPEN_TREE) {
    NoteFlaggedArchive(document, flags);
    NoteBytesAfterStream(document, state->link, path);
  }
  // A password the open asked for decoded the archive's encrypted names: it is the right one.
  if (!failed && state->passwordGiven) state->passwordProven = 1;
  if (!failed && document->savePassword.isSet && state->passwordGiven) {
    StorePasswordText(document->openPassword, state->password);
    StorePasswordText(document->savePassword, state->password);
  }
  if (!failed && mode == ARCHIVE_OPEN_PASSWORD && state->hasEncryptedItems) {
    state->passwordAsked = 1;
    if (!QueryArchivePassword(document, nullptr)) {
      *outCode = OPEN_PASSWORD_REQUIRED;
      failed = true;
    }
  }
  if (!failed) {
    document->kind = DOC_KIND_ARCHIVE;
    // An archive read from volumes is saved in volumes of the same size unless the user
    // changes that: its properties show it split, as they show its password.
    if (!callback->volumeNames().empty()) {
      document->saveOptions.splitIntoVolumes = 1;
      document->saveOptions.volumeSize = callback->largestVolumeSize();
      state->volumesReadElsewhere = callback->volumesReadElsewhere();
    }
    if (auto comment = ReadRarComment(path, state->passwordGiven ? std::u16string_view(state->password)
                                                                 : std::u16string_view())) {
      document->archiveComment = std::move(*comment);
      document->archiveCommentCodePage = platform::kCodePageAnsi;
    } else if (std::optional<ZipComment> zip = IsZipArchive(state) ? ReadZipFileComment(path) : std::nullopt) {
      document->archiveComment = std::move(zip->bytes);
      document->archiveCommentCodePage = zip->codePage;
    } else {
      // A split zip's end record lies in another volume: the library's reading of it.
      document->archiveComment = ReadZipComment(state);
      document->archiveCommentCodePage = platform::kCodePageAnsi;
    }
    // Items of unknown size (a bzip2 stream states none) stay so until their data are asked
    // for: opening reads no more of a stream than its first bytes.
  }
  callback.reset();
  if (failed) {
    FreeImageDocument(document);
    return nullptr;
  }
  return document;
}

void SetEntrySize(TreeEntry* entry, uint64_t size) {
  entry->size = size;
  PutBothEndian32(&entry->isoRecord[ISO_REC_DATA_LENGTH], static_cast<uint32_t>(size));
}

std::u16string ArchiveItemName(ImageDocument* document, int index) {
  const ArchiveState* state = document ? document->archiveState : nullptr;
  if (state == nullptr || index < 0 || index >= state->itemCount) return {};
  const std::u16string path = TreePathKey(ItemStoredPath(state, GetActiveArchive(state), static_cast<uint32_t>(index)));
  if (path.empty()) return state->link.inner ? state->link.innerDefaultName : state->link.outerDefaultName;
  return path.substr(path.find_last_of(u'/') + 1);
}

namespace {
ArchiveItem* ItemOfEntry(ImageDocument* document, const TreeEntry* entry) {
  ArchiveState* state = document ? document->archiveState : nullptr;
  if (state == nullptr || entry == nullptr || entry->archiveItem < 0 || entry->archiveItem >= state->itemCount) {
    return nullptr;
  }
  return &state->items[static_cast<size_t>(entry->archiveItem)];
}
}  // namespace

std::u16string ArchiveFormatName(const ImageDocument* document) {
  if (document == nullptr) return {};
  const ArchiveState* state = document->archiveState;
  const CArchiveCodecs* codecs = g_archiveCodecs;
  // A new archive has no handler yet: it is what it will be written as.
  if (state == nullptr || codecs == nullptr) {
    return document->archiveSubKind == 2 ? u"7z" : document->archiveSubKind == 1 ? u"zip" : u"";
  }
  const int32_t format = GetActiveFormat(state->link);
  if (format < 0 || static_cast<size_t>(format) >= codecs->formats.size()) return {};
  return codecs->formats[static_cast<size_t>(format)].name;
}

void RegisterArchiveFormatNames() { g_archiveFormatName = &ArchiveFormatName; }

int IsArchiveItemEncrypted(ImageDocument* document, const TreeEntry* entry) {
  const ArchiveItem* item = ItemOfEntry(document, entry);
  return item != nullptr ? item->encrypted : 0;
}

void SetArchivePassword(ImageDocument* document, std::u16string_view password) {
  ArchiveState* state = document ? document->archiveState : nullptr;
  if (state == nullptr) return;
  if (state->password != password) state->passwordProven = 0;
  state->password = password;
  state->passwordGiven = 1;
  StorePasswordText(document->openPassword, password);
}

void FreeArchiveState(ImageDocument* document) {
  if (document == nullptr || document->archiveState == nullptr) return;
  ArchiveState* state = document->archiveState;
  {
    // A requester in another thread finishes its exchange before the worker goes.
    std::lock_guard guard(document->criticalSection);
    StopArchiveExtractThread(document);
  }
  state->items.clear();
  state->itemCount = 0;
  state->tempCache.reset();
  CloseArchiveLink(state->link);
  delete state;
  document->archiveState = nullptr;
}
