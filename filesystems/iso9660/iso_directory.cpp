// Reads the ISO 9660 directory hierarchy (ECMA-119 6.8 and 9.1) of the volume descriptor in
// use (primary or Joliet) into the document's tree.
//
// Strategy: each directory extent is read whole (at most kMaxIsoDirectoryBytes) and its records
// are parsed with every length checked against the record, its sector and the buffer, in that
// order (iso_records.cpp). Subfolders are read from an explicit work list, not by recursion,
// so a deep tree cannot exhaust the stack. Every directory extent is read once: meeting an
// extent again means the hierarchy is not a tree ("Directory structure contains loop") and the
// load fails, as do a malformed record and a depth beyond kMaxIsoDirectoryDepth; so a crafted
// image costs at most one pass over its own bytes. A directory that merely cannot be read
// (inconsistent fields, too large, short read) stays empty below the root. Such a folder, and a
// record whose name reads "." or ".." (rather than the single bytes 0 and 1 of a folder's own
// references), which is kept out of the tree, are noted as left out (core/left_out_entries.h),
// so that the listing, the extraction and the conversion name them.
//
// When the opener asks for it (ImageDocument::deferFolderReads), only the root directory is read
// at open; every other folder is read when ReadDeferredFolder asks for it, by the same loader
// kept with the document, so the checks above hold for the folders read later just the same.
//
// A file written in several extents (ECMA-119 9.1.6 multi-extent bit, used for files of 4 GiB
// and more) is one entry: its records share one identifier and all but the last carry the bit;
// the entry's size is the sum of their lengths. Such extents are laid out back to back by the
// tools that write them, and the entry's data is read as one run from its first extent; a
// chain whose extents are not back to back is refused as a damaged directory rather than read
// with the wrong bytes.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/left_out_entries.h"
#include "core/sector_io.h"
#include "filesystems/iso9660/iso_reader.h"
#include "filesystems/iso9660/iso_records.h"
#include "filesystems/iso9660/iso_zisofs.h"

namespace {

using iso9660::kSectorSize;
using iso9660::ParsedRecord;
using iso9660::RecordParse;

thread_local IsoTreeFault t_lastFault = IsoTreeFault::kNone;

// kDamaged: some sectors of the directory failed their checks (no "." record first, a sector
// of zeros amid the directory, a record whose lengths run past it); the records of the sectors
// that passed are kept. kMalformed is the same damage met in a record rather than a sector.
enum class DirectoryStatus { kRead, kUnreadable, kDamaged, kMalformed };

// Entries read from one directory and not yet linked into the tree.
class EntryArray {
 public:
  explicit EntryArray(ImageDocument* doc) : doc_(doc) {}
  EntryArray(const EntryArray&) = delete;
  EntryArray& operator=(const EntryArray&) = delete;
  ~EntryArray() {
    for (TreeEntry* entry : entries_) {
      if (entry) FreeTreeNode(doc_, entry);
    }
  }
  void Add(TreeEntry* entry) { entries_.push_back(entry); }
  std::vector<TreeEntry*>& entries() { return entries_; }
  // A record named "." or ".." by its identifier's text rather than by the single bytes 0 and 1
  // that mark a folder's own references: no entry, but noted once the folder is known.
  void AddLeftOut(std::u16string name, LeftOutReason reason) { leftOut_.push_back({std::move(name), reason}); }
  const std::vector<std::pair<std::u16string, LeftOutReason>>& leftOut() const { return leftOut_; }

 private:
  ImageDocument* doc_;
  std::vector<TreeEntry*> entries_;
  std::vector<std::pair<std::u16string, LeftOutReason>> leftOut_;
};

// What tells the zisofs-compressed files of the hierarchy being read: their own records' system
// use entries (the primary hierarchy), or the extents the primary hierarchy marks (Joliet).
struct ZisofsFiles {
  iso9660::SystemUseProtocol protocol;
  bool joliet = false;
  std::unordered_set<uint32_t> extents;

  bool Holds(ImageDocument* doc, const ParsedRecord& record) const {
    if (!protocol.used || record.dataLength == 0) return false;
    return joliet ? extents.contains(record.extent) : iso9660::RecordIsZisofs(doc, record, protocol);
  }
};

// The first 34 bytes of a record as the tree keeps them; a 33-byte record has no identifier
// byte of its own to copy.
void CopyRecord(const ParsedRecord& record, TreeEntry* entry) {
  entry->isoRecord.fill(0);
  const size_t bytes = std::min<size_t>(record.length, ISO_REC_COPY_SIZE);
  std::memcpy(entry->isoRecord.data(), record.raw, bytes);
}

void ClearRecordExtent(TreeEntry* entry) { std::memset(entry->isoRecord.data() + ISO_REC_EXTENT, 0, 8); }

// One file's records while their multi-extent chain is being followed.
struct ExtentChain {
  bool open = false;
  std::vector<uint8_t> identifier;
  uint32_t nextExtent = 0;   // where the next extent must start to continue the run
  uint64_t totalSize = 0;
  TreeEntry* entry = nullptr;  // the chain's entry (in the array already)
};

bool SectorsOf(uint64_t bytes, uint32_t* sectors) {
  const uint64_t count = (bytes + kSectorSize - 1) / kSectorSize;
  if (count > UINT32_MAX) return false;
  *sectors = static_cast<uint32_t>(count);
  return true;
}

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The records of a directory extent. Records never cross a sector, so a sector whose records
// fail their checks is given up alone: the parse notes the damage and goes on with the next
// sector, and what the sound sectors hold is still read.
class DirectoryParser {
 public:
  DirectoryParser(ImageDocument* doc, EntryArray* out, const ZisofsFiles* zisofs)
      : doc_(doc), out_(out), zisofs_(zisofs) {}

  DirectoryStatus Parse(std::span<const uint8_t> buffer, size_t dataLength) {
    const size_t end = std::min(dataLength, buffer.size());
    size_t pos = 0;
    while (pos < end) {
      const size_t sectorEnd = (pos / kSectorSize + 1) * kSectorSize;
      ParsedRecord record;
      switch (iso9660::ParseDirectoryRecord(buffer.subspan(pos, sectorEnd - pos), &record)) {
        case RecordParse::kPadding:
          if (pos % kSectorSize == 0) {
            // Every directory starts with its "." record, and no maker leaves a sector of
            // zeros, or a sector without records before others that hold some, inside a
            // directory's length: such a sector was lost. A sector that starts with padding
            // but holds other bytes, with nothing after it, ends the directory.
            if (pos != 0 && !AllZero(buffer.subspan(pos, sectorEnd - pos)) && !RecordsFollow(buffer, sectorEnd, end)) {
              return Finish();
            }
            LoseSector();
          }
          pos = sectorEnd;
          continue;
        case RecordParse::kMalformed:
          malformed_ = true;
          LoseSector();
          pos = sectorEnd;
          continue;
        case RecordParse::kRecord:
          break;
      }
      if (pos == 0 && !IsDotRecord(record)) {
        LoseSector();
        pos = sectorEnd;
        continue;
      }
      if (!Take(record)) {
        malformed_ = true;
        LoseSector();
        pos = sectorEnd;
        continue;
      }
      pos += record.length;
    }
    return Finish();
  }

 private:
  DirectoryStatus Finish() {
    if (chain_.open) {
      malformed_ = true;
      DropChain();
    }
    if (malformed_) return DirectoryStatus::kMalformed;
    return damaged_ ? DirectoryStatus::kDamaged : DirectoryStatus::kRead;
  }

  static bool IsDotRecord(const ParsedRecord& record) {
    return (record.flags & iso9660::kFlagDirectory) && record.identifier.size() == 1 && record.identifier[0] == 0;
  }

  // Whether a sector from `from` on, inside the directory's length, begins with a record.
  static bool RecordsFollow(std::span<const uint8_t> buffer, size_t from, size_t end) {
    for (size_t at = from; at < end; at += kSectorSize) {
      if (buffer[at] != 0) return true;
    }
    return false;
  }

  // The rest of the sector is given up; a file whose extents were being gathered loses the
  // ones it would have had there, so it is given up too rather than read short.
  void LoseSector() {
    damaged_ = true;
    if (chain_.open) DropChain();
  }

  void DropChain() {
    auto& entries = out_->entries();
    const auto at = std::find(entries.begin(), entries.end(), chain_.entry);
    if (at != entries.end()) {
      FreeTreeNode(doc_, *at);
      entries.erase(at);
    }
    chain_ = ExtentChain{};
  }

  bool Take(const ParsedRecord& record) {
    if (record.identifier.empty()) return !chain_.open;  // no name: nothing to list
    uint8_t flags = record.flags;
    if ((flags & iso9660::kFlagDirectory) && (flags & iso9660::kFlagAssociated)) {
      const int check = CheckDirectoryExtent(doc_, reinterpret_cast<const uint8_t*>(record.raw));
      if (check == -1) return true;  // skipped
      if (check == 0) flags &= static_cast<uint8_t>(~iso9660::kFlagDirectory);
    }
    const bool directory = (flags & iso9660::kFlagDirectory) != 0;
    if (chain_.open) return ContinueChain(record, flags);
    if (!iso9660::IsSelfOrParentRecord(record)) {
      DecodeIsoName(doc_, record.identifier, name_);
      if (name_ == u"." || name_ == u"..") {
        out_->AddLeftOut(name_, LeftOutReason::kNameNotAllowed);
        return true;
      }
      if (!directory && !(flags & iso9660::kFlagMultiExtent) && zisofs_ != nullptr && zisofs_->Holds(doc_, record)) {
        out_->AddLeftOut(name_, LeftOutReason::kZisofs);
        return true;
      }
    }
    TreeEntry* entry = NewEntry(record, flags);
    if (!entry) return false;
    if (!directory && (flags & iso9660::kFlagMultiExtent)) StartChain(record, entry);
    return true;
  }

  TreeEntry* NewEntry(const ParsedRecord& record, uint8_t flags) {
    TreeEntry* entry = NewTreeNode();
    if (!entry) return nullptr;
    out_->Add(entry);
    CopyRecord(record, entry);
    entry->isoRecord[ISO_REC_FLAGS] = static_cast<uint8_t>(flags & ~iso9660::kFlagMultiExtent);
    entry->lba = record.extent;
    entry->size = record.dataLength;
    if (iso9660::IsSelfOrParentRecord(record)) {
      entry->name = record.identifier[0] == 0 ? u"." : u"..";
    } else {
      entry->name = name_;  // decoded by Take
    }
    return entry;
  }

  void StartChain(const ParsedRecord& record, TreeEntry* entry) {
    uint32_t sectors = 0;
    SectorsOf(record.dataLength, &sectors);
    chain_.open = true;
    chain_.identifier.assign(record.identifier.begin(), record.identifier.end());
    chain_.nextExtent = record.extent + sectors;
    chain_.totalSize = record.dataLength;
    chain_.entry = entry;
  }

  bool ContinueChain(const ParsedRecord& record, uint8_t flags) {
    if (!std::equal(record.identifier.begin(), record.identifier.end(), chain_.identifier.begin(),
                    chain_.identifier.end())) {
      return false;  // the chain's last record is missing
    }
    if (flags & iso9660::kFlagDirectory) return false;
    // Only the last extent may end inside a sector; the next one must follow it directly.
    if (chain_.totalSize % kSectorSize != 0 || record.extent != chain_.nextExtent) return false;
    uint32_t sectors = 0;
    SectorsOf(record.dataLength, &sectors);
    chain_.nextExtent = record.extent + sectors;
    chain_.totalSize += record.dataLength;
    chain_.entry->size = chain_.totalSize;
    if (!(flags & iso9660::kFlagMultiExtent)) chain_.open = false;
    return true;
  }

  ImageDocument* doc_;
  EntryArray* out_;
  const ZisofsFiles* zisofs_;
  ExtentChain chain_;
  std::u16string name_;
  bool damaged_ = false;
  bool malformed_ = false;
};

// Reads the directory extent that `record` (a 34-byte record copy) describes, through `buffer`
// (kept by the caller from one directory to the next, so that its room is not made and zeroed
// anew for each).
DirectoryStatus ReadDirectory(ImageDocument* doc, const uint8_t* record, EntryArray* out, std::vector<uint8_t>& buffer,
                              const ZisofsFiles* zisofs) {
  uint32_t extent = 0;
  uint32_t length = 0;
  if (!iso9660::ReadBothEndian32(record + ISO_REC_EXTENT, &extent) ||
      !iso9660::ReadBothEndian32(record + ISO_REC_DATA_LENGTH, &length)) {
    return DirectoryStatus::kUnreadable;
  }
  uint32_t sectors = 0;
  SectorsOf(length, &sectors);
  if (length == 0 || uint64_t{sectors} * kSectorSize > kMaxIsoDirectoryBytes || extent > INT32_MAX) {
    return DirectoryStatus::kUnreadable;
  }
  // Read piece by piece, so that a damaged record claiming a huge directory costs only the
  // sectors the image really has, not a buffer of the claimed size.
  constexpr uint32_t kPieceSectors = 64;
  for (uint32_t done = 0; done < sectors;) {
    const uint32_t piece = std::min(kPieceSectors, sectors - done);
    buffer.resize(size_t{done + piece} * kSectorSize);
    if (ReadImageSectors(doc, int64_t{extent} + done, buffer.data() + size_t{done} * kSectorSize,
                         static_cast<int>(piece)) != static_cast<int>(piece)) {
      return DirectoryStatus::kUnreadable;
    }
    done += piece;
  }
  const DirectoryStatus status =
      DirectoryParser(doc, out, zisofs).Parse(std::span<const uint8_t>(buffer.data(), size_t{sectors} * kSectorSize), length);
  // The room of an unusually large directory is not kept for the rest of the tree.
  constexpr size_t kKeptBufferBytes = size_t{1} << 20;
  if (buffer.capacity() > kKeptBufferBytes) std::vector<uint8_t>().swap(buffer);
  return status;
}

const char* FaultText(IsoTreeFault fault) {
  switch (fault) {
    case IsoTreeFault::kUnreadableRoot: return "Can not read the root directory";
    case IsoTreeFault::kMalformedRecord: return "Directory record exceeds its directory";
    case IsoTreeFault::kLoop: return "Directory structure contains loop";
    case IsoTreeFault::kTooDeep: return "Directory structure is too deep";
    case IsoTreeFault::kNone: break;
  }
  return "";
}

// A directory whose extent ends past the end of a plain image file was cut off with the file;
// any other unreadable directory is damage inside the image.
uint32_t UnreadableDirectoryWarning(const ImageDocument* doc, uint32_t extent, uint32_t length) {
  if (doc->kind == DOC_KIND_ISO && doc->sectorSize > 0 && doc->fileSize > 0) {
    const uint64_t sectors = (uint64_t{length} + kSectorSize - 1) / kSectorSize;
    const int64_t end = static_cast<int64_t>((uint64_t{extent} + sectors) * static_cast<uint64_t>(doc->sectorSize)) +
                        doc->dataOffset;
    if (end > static_cast<int64_t>(doc->fileSize)) return READ_WARNING_END_OF_FILE;
  }
  return READ_WARNING_DIRECTORY;
}

// Whether the directory's extent ends past the last sector the image holds, when the image's
// size is known (a stream still being unpacked learns it only as it goes).
bool DirectoryPastEnd(const ImageDocument* doc, uint32_t extent, uint32_t length) {
  if (doc->byteSource != nullptr && !doc->byteSource->SizeIsExact()) return false;
  const int64_t limit = doc->layoutSectorCount != 0 ? doc->layoutSectorCount : doc->sectorCount;
  const uint64_t sectors = (uint64_t{length} + kSectorSize - 1) / kSectorSize;
  return limit > 0 && uint64_t{extent} + sectors > static_cast<uint64_t>(limit);
}

struct PendingFolder {
  TreeFolder* folder;
  int depth;
};

class TreeLoader {
 public:
  TreeLoader(ImageDocument* doc, bool deferred) : doc_(doc), deferred_(deferred) {}

  int Load() {
    const uint8_t* rootRecord = doc_->rootDirectoryRecord.data();
    visited_.insert(iso9660::Le32(rootRecord + ISO_REC_EXTENT));
    EntryArray entries(doc_);
    // A root that is damaged anywhere fails the open: a tree shown from part of it (or, from a
    // Joliet root of zeros, an empty one) would pass for the whole volume. The primary tree is
    // not taken instead: its names are not the ones the volume gives its files.
    zisofs_.protocol = iso9660::PrimarySystemUseProtocol(doc_);
    zisofs_.joliet = TreeReadThroughJoliet(doc_);
    if (zisofs_.joliet) zisofs_.extents = iso9660::CollectZisofsExtents(doc_, zisofs_.protocol);
    switch (ReadDirectory(doc_, rootRecord, &entries, buffer_, &zisofs_)) {
      case DirectoryStatus::kRead: break;
      case DirectoryStatus::kUnreadable:
      case DirectoryStatus::kDamaged: return Fail(IsoTreeFault::kUnreadableRoot);
      case DirectoryStatus::kMalformed: return Fail(IsoTreeFault::kMalformedRecord);
    }
    if (!AttachEntries(doc_->rootFolder, entries, 0, /*subfolder=*/false)) return -1;
    while (!pending_.empty()) {
      const PendingFolder next = pending_.back();
      pending_.pop_back();
      if (!ReadSubfolder(next)) return -1;
    }
    return 0;
  }

  // Reads a folder the open left unread; 0, or -1 when the image is damaged there.
  int ReadDeferred(TreeFolder* folder) { return ReadSubfolder({folder, folder->depth}) ? 0 : -1; }

 private:
  int Fail(IsoTreeFault fault) {
    t_lastFault = fault;
    LogPrintf(true, true, "ISO 9660: %s\n", FaultText(fault));
    return -1;
  }

  static void Link(TreeFolder* folder, TreeEntry*& slot) {
    slot->parentFolder = folder;
    PushEntry(folder, slot);
    slot = nullptr;
  }

  // Makes the TreeFolder of a directory entry, links it at `*tail` (the end of the parent's
  // subfolders, kept by the caller: walking the list for each of thousands costs their square)
  // and queues its contents.
  bool AddSubfolder(TreeFolder* parent, TreeEntry* entry, int depth, TreeFolder**& tail) {
    if (depth > kMaxIsoDirectoryDepth) {
      Fail(IsoTreeFault::kTooDeep);
      return false;
    }
    auto* folder = new (std::nothrow) TreeFolder();
    if (!folder) return false;
    folder->ownEntry = entry;
    folder->parentFolder = parent;
    folder->depth = depth;
    *tail = folder;
    tail = &folder->nextSibling;
    entry->folder = folder;
    if (deferred_) {
      folder->contentsDeferred = 1;
    } else {
      pending_.push_back({folder, depth});
    }
    return true;
  }

  // Links the entries into the folder; in a subfolder the files and the leading "." and ".."
  // go first, then the subfolders, as the order of the folder's list expects.
  bool AttachEntries(TreeFolder* folder, EntryArray& array, int depth, bool subfolder) {
    for (const auto& [name, reason] : array.leftOut()) NoteLeftOutEntry(doc_, folder, name, reason);
    auto& entries = array.entries();
    for (size_t i = 0; subfolder && i < entries.size(); ++i) {
      TreeEntry* entry = entries[i];
      const bool dot = entry->IsDirectory() && (entry->name == u"." || entry->name == u"..");
      if (entry->IsDirectory() && !(dot && i < 2)) continue;
      if (dot) {
        folder->dotFlags |= entry->name == u"." ? kFolderHasDot : kFolderHasDotDot;
        ClearRecordExtent(entry);
      }
      Link(folder, entries[i]);
    }
    TreeFolder** tail = &folder->firstSubfolder;
    while (*tail != nullptr) tail = &(*tail)->nextSibling;
    for (size_t i = 0; i < entries.size(); ++i) {
      TreeEntry* entry = entries[i];
      if (!entry) continue;
      if (entry->IsDirectory()) {
        if (entry->name == u".") {
          folder->dotFlags |= kFolderHasDot;
        } else if (entry->name == u"..") {
          folder->dotFlags |= kFolderHasDotDot;
        } else if (!AddSubfolder(folder, entry, depth + 1, tail)) {
          return false;
        }
      }
      Link(folder, entries[i]);
    }
    return true;
  }

  bool ReadSubfolder(const PendingFolder& pending) {
    TreeEntry* own = pending.folder->ownEntry;
    uint32_t extent = 0;
    uint32_t length = 0;
    const bool consistent = iso9660::ReadBothEndian32(own->isoRecord.data() + ISO_REC_EXTENT, &extent) &&
                            iso9660::ReadBothEndian32(own->isoRecord.data() + ISO_REC_DATA_LENGTH, &length);
    EntryArray entries(doc_);
    if (consistent && length != 0) {
      if (!visited_.insert(extent).second) {
        Fail(IsoTreeFault::kLoop);
        return false;
      }
      // A directory past the end of the file is not read at all: the sector reader would ask
      // whether zeros may stand in for it, and zeros would make the folder look empty. The
      // folder is named instead, as one that cannot be read.
      const DirectoryStatus status = DirectoryPastEnd(doc_, extent, length)
                                         ? DirectoryStatus::kUnreadable
                                         : ReadDirectory(doc_, own->isoRecord.data(), &entries, buffer_, &zisofs_);
      // The folder shows what could be read; the user is told once the image is open, and
      // whatever lists, extracts or converts it names the folder.
      if (status == DirectoryStatus::kUnreadable) {
        doc_->readWarnings |= UnreadableDirectoryWarning(doc_, extent, length);
        NoteLeftOutFolder(doc_, pending.folder, LeftOutReason::kUnreadable);
      } else if (status != DirectoryStatus::kRead) {
        // Read in part: what passed its checks is shown, the folder is named as missing the rest.
        doc_->readWarnings |= READ_WARNING_DIRECTORY;
        NoteLeftOutFolder(doc_, pending.folder, LeftOutReason::kEntriesUnreadable);
      }
    } else if (!consistent) {
      doc_->readWarnings |= READ_WARNING_DIRECTORY;  // a record whose two copies disagree is not followed
      NoteLeftOutFolder(doc_, pending.folder, LeftOutReason::kUnreadable);
    }
    // The writer gives directories new extents.
    ClearRecordExtent(own);
    return AttachEntries(pending.folder, entries, pending.depth, /*subfolder=*/true);
  }

  ImageDocument* doc_;
  bool deferred_;
  std::vector<uint8_t> buffer_;
  std::unordered_set<uint32_t> visited_;
  std::vector<PendingFolder> pending_;
  ZisofsFiles zisofs_;
};

}  // namespace

struct IsoDeferredTree {
  explicit IsoDeferredTree(ImageDocument* doc) : loader(doc, true) {}
  TreeLoader loader;
};

namespace {

void ReleaseDeferredTree(ImageDocument* doc) {
  delete doc->isoDeferredTree;
  doc->isoDeferredTree = nullptr;
}

int ReadDeferredIsoFolder(ImageDocument* doc, TreeFolder* folder) {
  t_lastFault = IsoTreeFault::kNone;
  return doc->isoDeferredTree != nullptr ? doc->isoDeferredTree->loader.ReadDeferred(folder) : -1;
}

// The subfolders stay unread until ReadDeferredFolder asks for them. A Video CD's track
// entries are tied to files anywhere in the tree once it is read, so its tree is read whole.
int LoadRootOnly(ImageDocument* doc) {
  static const bool registered = [] {
    RegisterDocumentStateRelease(DocumentStateSlot::IsoDeferredTree, ReleaseDeferredTree);
    return true;
  }();
  (void)registered;
  ReleaseDeferredTree(doc);
  auto* tree = new (std::nothrow) IsoDeferredTree(doc);
  if (tree == nullptr) return -1;
  doc->isoDeferredTree = tree;
  if (tree->loader.Load() != 0) {
    ReleaseDeferredTree(doc);
    return -1;
  }
  doc->readDeferredFolder = ReadDeferredIsoFolder;
  return 0;
}

}  // namespace

IsoTreeFault LastIsoTreeFault() { return t_lastFault; }

int CheckDirectoryExtent(ImageDocument* doc, const uint8_t* record) {
  uint32_t extent = 0;
  uint32_t length = 0;
  if (!iso9660::ReadBothEndian32(record + ISO_REC_EXTENT, &extent) ||
      !iso9660::ReadBothEndian32(record + ISO_REC_DATA_LENGTH, &length) || extent > INT32_MAX) {
    return -1;
  }
  uint8_t sector[kSectorSize];
  if (ReadImageSectors(doc, extent, sector, 1) != 1) return -1;
  ParsedRecord first;
  if (iso9660::ParseDirectoryRecord(std::span<const uint8_t>(sector, kSectorSize), &first) != RecordParse::kRecord) {
    return 0;
  }
  return first.bothEndianConsistent ? 2 : 0;
}

int LoadIsoTree(ImageDocument* doc) {
  t_lastFault = IsoTreeFault::kNone;
  if (!doc || !doc->rootFolder) return -1;
  if (doc->deferFolderReads != 0 && doc->videoCdKind == 0) return LoadRootOnly(doc);
  return TreeLoader(doc, false).Load();
}
