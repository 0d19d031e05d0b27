// The next writable address comes from READ TRACK INFORMATION of the disc's last track, which
// on an open disc is the invisible track the next session begins with (MMC-6 6.27); its number
// is what the session's track will be called. Media written in place have one track that is the
// whole disc: there the next session follows the volume on it, rounded up to the medium's
// recording unit, as the drive layer cuts such a source (TrimOverwritableSource).
#include "devices/disc_append.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/byte_order.h"
#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "devices/disc_reader.h"
#include "devices/drive_handles.h"
#include "devices/dvd_writer.h"
#include "devices/media_control.h"
#include "devices/mmc_commands.h"
#include "devices/source_layout.h"
#include "filesystems/iso9660/iso_reader.h"
#include "filesystems/iso9660/rock_ridge_question.h"

namespace devices {
namespace {

// What the new session's descriptors replace at the start of a disc written in place.
constexpr int32_t kDescriptorAreaSectors = 320;

void Tell(bool quiet, std::u16string_view text) {
  if (!quiet) (void)AppMessageBox(text, MB_OK | MB_ICONINFORMATION);
}

int Refuse(bool quiet, int id, std::u16string_view english) {
  Tell(quiet, GetLangString(id, english));
  return 0;
}

struct HandleHolder {
  DriveHandle handle = nullptr;
  ~HandleHolder() {
    if (handle != nullptr) ReleaseDriveHandle(handle);
  }
};

int FindSequentialPoint(DriveHandle h, uint32_t code, const std::array<uint8_t, 42>& info, AppendPoint* point,
                        bool quiet) {
  switch (info[2] & 0x03) {
    case 0: return Refuse(quiet, 32790, u"The disc is empty.");
    case 1: break;
    default:
      return Refuse(quiet, 0, u"The disc in the drive has been finalized: no session can be added to it.");
  }
  const uint32_t lastTrack = (uint32_t{info[11]} << 8) | info[6];
  std::array<uint8_t, 48> track{};
  if (!MmcReadTrackInfo(h, false, 1, lastTrack, track.data(), track.size()) || (track[7] & 0x01) == 0) {
    return Refuse(quiet, 32170, u"Error reading track information.");
  }
  const uint32_t start = GetBe32(&track[8]);
  uint32_t nwa = GetBe32(&track[12]);
  if (IsCdMedia(code) && nwa + 150 == start) nwa = start;
  point->nextWritableAddress = static_cast<int32_t>(nwa);
  point->trackNumber = static_cast<int32_t>(lastTrack);
  point->sessionsOnDisc = std::max(1, (int{info[9]} << 8) | info[4]);
  point->rewrittenInPlace = false;
  return 1;
}

int FindInPlacePoint(DriveHandle h, uint32_t code, AppendPoint* point, bool quiet) {
  DiscLayoutPtr layout(NewDiscLayout());
  SourceDiscInfo info;
  if (!layout || !ReadSourceDiscLayout(h, layout.get(), &info)) return Refuse(quiet, 32160, u"Error reading media information.");
  if (layout->trackCount < 1 || layout->trackLength[0] <= 0) return Refuse(quiet, 32790, u"The disc is empty.");
  const auto chunk = static_cast<int32_t>(DvdChunkSectors(code));
  // The new session's first sectors are copied over the disc's start: a session that began
  // among them (after a short first session another program wrote) would overwrite its own.
  const int32_t end = std::max<int32_t>(layout->trackLength[0], kDescriptorAreaSectors);
  point->nextWritableAddress = (end + chunk - 1) / chunk * chunk;
  point->trackNumber = 1;
  point->sessionsOnDisc = 1;
  point->rewrittenInPlace = true;
  return 1;
}

// Values of TreeEntry::fromPreviousSession in a compilation that continues a disc.
constexpr int32_t kReadFromDisc = 1;  // an entry of the disc's last session
constexpr int32_t kKeptOnDisc = 2;    // the user's own file, whose data the disc already holds

// Every entry below `folder` came from the disc.
void MarkFromDisc(TreeFolder* folder) {
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    entry->fromPreviousSession = kReadFromDisc;
    if (entry->folder != nullptr) MarkFromDisc(entry->folder);
  }
}

// The name the disc reads for an entry the writer just named: its Joliet name when the disc
// has that tree, else its ISO 9660 name.
std::u16string WrittenName(const TreeEntry& entry) {
  if (!entry.jolietName.empty()) return entry.jolietName.str();
  const std::string& iso = entry.isoName.str();
  return std::u16string(iso.begin(), iso.end());
}

void RecordFolder(const TreeFolder* folder, const std::u16string& path, BurntCompilation* burnt) {
  for (const TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    const std::u16string name = path + entry->name.str();
    if (const std::u16string written = WrittenName(*entry); !written.empty() && written != entry->name.str()) {
      burnt->discNames[name] = written;
    }
    if (entry->folder != nullptr) {
      RecordFolder(entry->folder, name + u"/", burnt);
    } else if (entry->size > 0 && entry->dataLba != 0 && entry->placement == 0) {
      burnt->files[name] = BurntFile{entry->sourcePath.str(), entry->size, entry->dataLba};
    }
  }
}

// The user's file `mine` at `path` is the disc's file `onDisc`: the compilation burnt this very
// file there, and neither has changed since (same source, size and place).
bool BurntThere(const BurntCompilation* lastBurn, const std::u16string& path, const TreeEntry& mine,
                const TreeEntry& onDisc) {
  if (lastBurn == nullptr || mine.memoryData != nullptr || onDisc.lba == 0 || mine.size != onDisc.size) return false;
  const auto found = lastBurn->files.find(path);
  if (found == lastBurn->files.end()) return false;
  const BurntFile& burnt = found->second;
  return burnt.lba == onDisc.lba && burnt.size == mine.size && burnt.sourcePath == mine.sourcePath.str();
}

std::vector<TreeEntry*> ChildEntries(TreeFolder* folder) {
  std::vector<TreeEntry*> entries;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (!entry->IsDotEntry()) entries.push_back(entry);
  }
  return entries;
}

// The entries of one compilation folder, found by the names MergeInto looks them up by, so that
// a disc folder of n entries merged into one of m costs about n + m lookups, not n times m
// comparisons. Meanwhile only MergeInto changes the folder: it renames the user's entries
// (Rename), moves the disc's in (Add) and marks the user's as kept on the disc; it removes none,
// as an entry of the disc moves in only where no entry has its very name. A lookup takes the
// first entry filed under its key that still answers the comparison, so an entry renamed or
// marked since it was filed is passed over where it no longer fits.
class FolderNames {
 public:
  FolderNames(TreeFolder* folder, const std::u16string& path, const BurntCompilation* lastBurn)
      : folder_(folder), path_(path), lastBurn_(lastBurn) {
    for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (!entry->IsDotEntry()) Add(entry);
    }
  }

  // The entry of exactly this name.
  TreeEntry* Named(std::u16string_view name) const {
    return First(exact_, std::u16string(name), [&](const TreeEntry* entry) { return entry->name == name; });
  }

  // On a disc read by its ISO 9660 names (shown in capitals): the user's entry whose name
  // differs only in case. Names of a Joliet tree are the names: two that differ only in case
  // are two files, and this is not asked.
  TreeEntry* UsersNamedIgnoringCase(std::u16string_view name) const {
    return First(folded_, NameFoldedForComparison(name), [&](const TreeEntry* entry) {
      return entry->fromPreviousSession == 0 && NamesEqualIgnoringCase(entry->name, name);
    });
  }

  // The user's entry that the last burn wrote under the disc's name `name`.
  TreeEntry* RenamedByDisc(std::u16string_view name) const {
    return First(renamed_, std::u16string(name), [&](const TreeEntry* entry) {
      const std::u16string* written = DiscName(entry);
      return entry->fromPreviousSession == 0 && written != nullptr && *written == name;
    });
  }

  void Rename(TreeEntry* entry, std::u16string name) {
    RenameIndexedEntry(folder_, entry, std::move(name));
    Add(entry);
  }

  void Add(TreeEntry* entry) {
    exact_[entry->name.str()].push_back(entry);
    if (entry->fromPreviousSession != 0) return;  // the user's entries alone are looked up so
    folded_[NameFoldedForComparison(entry->name.view())].push_back(entry);
    if (const std::u16string* written = DiscName(entry)) renamed_[*written].push_back(entry);
  }

 private:
  using Index = std::unordered_map<std::u16string, std::vector<TreeEntry*>>;

  // The name the last burn gave the entry on the disc, where it differs from the entry's.
  const std::u16string* DiscName(const TreeEntry* entry) const {
    if (lastBurn_ == nullptr) return nullptr;
    const auto found = lastBurn_->discNames.find(path_ + entry->name.str());
    return found == lastBurn_->discNames.end() ? nullptr : &found->second;
  }

  template <typename Fits>
  static TreeEntry* First(const Index& index, const std::u16string& key, Fits fits) {
    const auto found = index.find(key);
    if (found == index.end()) return nullptr;
    for (TreeEntry* entry : found->second) {
      if (fits(entry)) return entry;
    }
    return nullptr;
  }

  TreeFolder* folder_;
  const std::u16string& path_;
  const BurntCompilation* lastBurn_;
  Index exact_;
  Index folded_;
  Index renamed_;
};

// Moves the disc's `entry` into `into` (where no entry has its very name); the entry as it
// landed there, or null.
TreeEntry* MoveFromDisc(ImageDocument* compilation, TreeFolder* into, TreeEntry* entry) {
  if (entry->folder != nullptr) {
    TreeFolder* moved = CopyOrMoveFolder(compilation, entry->folder, into, 1, 0);
    return moved != nullptr ? moved->ownEntry : nullptr;
  }
  return CopyOrMoveEntry(compilation, into, entry, 1);
}

// Moves what `from` holds into `into` of the compilation (at `path`, the compilation's path as
// it was burnt); where the user already has an entry of that name, the user's stays (two
// folders meet inside), and a file of the user that the disc already holds there is read from
// the disc's copy. The user's entry that the disc holds under a changed name counts as of
// that name, and takes it once it is the disc's.
void MergeInto(ImageDocument* compilation, TreeFolder* into, TreeFolder* from, const std::u16string& path,
               const BurntCompilation* lastBurn, bool foldCase) {
  FolderNames names(into, path, lastBurn);
  for (TreeEntry* entry : ChildEntries(from)) {
    const std::u16string_view name = entry->name.view();
    TreeEntry* existing = names.Named(name);
    const bool renamed = existing == nullptr && (existing = names.RenamedByDisc(name)) != nullptr;
    if (existing == nullptr && foldCase) existing = names.UsersNamedIgnoringCase(name);
    if (renamed && existing->folder != nullptr && entry->folder != nullptr) {
      MergeInto(compilation, existing->folder, entry->folder, path + existing->name.str() + u"/", lastBurn, foldCase);
      names.Rename(existing, entry->name.str());
    } else if (renamed && existing->folder == nullptr && entry->folder == nullptr &&
               BurntThere(lastBurn, path + existing->name.str(), *existing, *entry)) {
      existing->fromPreviousSession = kKeptOnDisc;
      existing->lba = entry->lba;
      names.Rename(existing, entry->name.str());
    } else if (renamed || existing == nullptr) {
      // New to the compilation, or the user's entry changed since: the disc's stays beside it.
      if (TreeEntry* moved = MoveFromDisc(compilation, into, entry)) names.Add(moved);
    } else if (existing->folder != nullptr && entry->folder != nullptr) {
      MergeInto(compilation, existing->folder, entry->folder, path + existing->name.str() + u"/", lastBurn, foldCase);
    } else if (existing->folder == nullptr && entry->folder == nullptr &&
               BurntThere(lastBurn, path + existing->name.str(), *existing, *entry)) {
      existing->fromPreviousSession = kKeptOnDisc;
      existing->lba = entry->lba;
    }
  }
}

// Removes what came from the disc below `folder`; a folder of the disc that holds entries of
// the user stays as a folder of the new disc. True when `folder` holds nothing any more.
bool RemoveFromDisc(ImageDocument* doc, TreeFolder* folder) {
  bool empty = true;
  for (TreeEntry* entry : ChildEntries(folder)) {
    if (entry->folder != nullptr) {
      const bool emptied = RemoveFromDisc(doc, entry->folder);
      if (entry->fromPreviousSession && emptied) {
        UpdateViewsForEntry(doc, folder, entry, 0);
        DeleteFolder(doc, entry->folder);
        continue;
      }
      entry->fromPreviousSession = 0;
      entry->lba = 0;
      empty = false;
    } else if (entry->fromPreviousSession == kKeptOnDisc) {
      // The user's file again, written with the next disc.
      entry->fromPreviousSession = 0;
      entry->lba = 0;
      empty = false;
    } else if (entry->fromPreviousSession) {
      UpdateViewsForEntry(doc, folder, entry, 0);
      DeleteEntry(doc, entry);
    } else {
      empty = false;
    }
  }
  return empty;
}

}  // namespace

int FindAppendPoint(char16_t letter, AppendPoint* point, bool quiet) {
  HandleHolder holder;
  holder.handle = letter != 0 ? AcquireDriveHandle(letter) : nullptr;
  if (holder.handle == nullptr) {
    std::u16string text = GetLangString(32040, u"Error opening device[%C:].");
    if (const size_t at = text.find(u"%C"); at != std::u16string::npos) text.replace(at, 2, 1, letter);
    Tell(quiet, text);
    return 0;
  }
  const uint32_t code = DetectMediaType(holder.handle);
  if (code < 1 || code > 254) return Refuse(quiet, 32070, u"Media detect failed, or no media in the drive.");
  // A further session on a DVD-RW is written in place, which takes the restricted-overwrite mode.
  if (code == MEDIA_DVD_RW_SEQ) {
    return Refuse(quiet, 0, u"The DVD-RW in the drive is in sequential recording mode: no session can be added to it.");
  }
  if (IsRewrittenInPlace(code)) return FindInPlacePoint(holder.handle, code, point, quiet);
  std::array<uint8_t, 42> info{};
  if (!MmcReadDiscInfo(holder.handle, 0, info.data(), info.size())) {
    return Refuse(quiet, 32160, u"Error reading media information.");
  }
  return FindSequentialPoint(holder.handle, code, info, point, quiet);
}

BurntCompilation RecordBurntCompilation(const ImageDocument* compilation, char16_t letter) {
  BurntCompilation burnt;
  burnt.letter = letter;
  if (compilation != nullptr && compilation->rootFolder != nullptr) RecordFolder(compilation->rootFolder, {}, &burnt);
  return burnt;
}

int AppendDiscSessionTo(ImageDocument* compilation, char16_t letter, const BurntCompilation* lastBurn, bool quiet,
                        bool askNames) {
  if (compilation == nullptr || compilation->rootFolder == nullptr) return 0;
  AppendPoint point;
  if (!FindAppendPoint(letter, &point, quiet)) return 0;
  if (lastBurn != nullptr && lastBurn->letter != letter) lastBurn = nullptr;
  DiscLayoutPtr layout(NewDiscLayout());
  SourceDiscInfo info;
  if (!layout || !ReadSourceLayoutFromLetter(letter, layout.get(), &info) || layout->trackCount < 1) {
    return Refuse(quiet, 32160, u"Error reading media information.");
  }
  const int lastSession = point.rewrittenInPlace ? 0 : std::max(0, layout->sessionCount - 1);

  // The disc's last session, read as a document of its own.
  const std::unique_ptr<ImageDocument, decltype(&FreeImageDocument)> disc(AllocImageDocument(), &FreeImageDocument);
  if (!disc) return 0;
  disc->kind = DOC_KIND_ISO;
  disc->discDocument = 1;
  disc->sectorSize = 2048;
  disc->sectorCount = point.nextWritableAddress;
  disc->discSession.driveLetter = letter;
  disc->discLayout = layout.release();
  g_selectedSession = lastSession;
  const int opened = LoadDiscDocumentTree(disc.get());
  g_selectedSession = -1;
  if (opened != OPEN_OK || disc->rootFolder == nullptr) {
    return Refuse(quiet, 0, u"The disc in the drive holds no files that a further session could keep.");
  }
  if (!iso9660::AcceptRockRidgeLoss(disc.get(), !askNames, GetLangString(0, u"Do you want to add the session anyway?"))) {
    return kNamesNotAccepted;
  }
  MarkFromDisc(disc->rootFolder);

  SuspendBothViews();
  MergeInto(compilation, compilation->rootFolder, disc->rootFolder, {}, lastBurn, !TreeReadThroughJoliet(disc.get()));
  RedrawBothViews();
  SetVolumeText(compilation, VOLUME_TEXT_LABEL, GetVolumeText(disc.get(), VOLUME_TEXT_LABEL));

  // The compilation reads what stays on the disc through the drive (2048-byte sectors: the
  // disc's own layout, raw on a CD, stays with the disc), and its image starts where the disc
  // takes more.
  compilation->discDocument = 1;
  compilation->sectorCount = point.nextWritableAddress;
  DiscSessionInfo& session = compilation->discSession;
  session.appendToDisc = 1;
  session.sessionsOnDisc = point.sessionsOnDisc;
  session.nextWritableAddress = point.nextWritableAddress;
  session.driveLetter = letter;
  session.previousSessionCopy.reset();
  session.previousSessionSectors = 0;
  if (point.rewrittenInPlace) {
    // The descriptors there now, which the new session's replace: the writer refuses a disc
    // whose files lie among them (a first session not written with room for this).
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size_t{kDescriptorAreaSectors} * 2048]);
    const DriveHandle device = copy ? OpenDiscDevice(letter) : nullptr;
    if (device != nullptr) {
      if (ReadDiscDataSectors(device, copy.get(), 0, kDescriptorAreaSectors)) {
        session.previousSessionCopy = std::move(copy);
        session.previousSessionSectors = kDescriptorAreaSectors;
      }
      CloseDiscDevice(device);
    }
  }
  return 1;
}

void DetachDiscSession(ImageDocument* compilation) {
  if (compilation == nullptr || !compilation->discDocument) return;
  SuspendBothViews();
  if (compilation->rootFolder != nullptr) (void)RemoveFromDisc(compilation, compilation->rootFolder);
  RedrawBothViews();
  compilation->discDocument = 0;
  compilation->sectorCount = 0;
  compilation->discSession = DiscSessionInfo{};
}

}  // namespace devices
