// Writes the UDF 1.02 file system of a new image (ECMA-167 3rd edition parts 3 and 4 as
// profiled by OSTA UDF 1.02): volume recognition sequence, main and reserve volume descriptor
// sequences, logical volume integrity sequence, anchors, one partition of type 1 holding the
// file set descriptor, one file entry and identifier stream per folder and one file entry per
// file. File data is shared with the ISO 9660 tree: file entries point at the data the ISO
// layout placed, as short allocation descriptors of at most 0x3FFFF800 bytes each.
//
// Strategy: planning and writing walk the prepared tree in the same order (folders from the
// root in Joliet preorder, then the same walk for the files), so the LBAs planned are exactly
// the ones written. Every descriptor is built in a zeroed sector and tagged last.
#include "filesystems/udf/udf_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/sector_io.h"
#include "core/settings.h"
#include "filesystems/iso9660/writer_tree_walk.h"
#include "filesystems/udf/udf_descriptors.h"
#include "platform/codepage.h"

// Shared state between planning and writing. PlanUdfRecognition resets it, PlanUdfDescriptorArea
// and PlanUdfPartitionEnd fill in the positions and counts, and the write functions read them
// back. The whole plan must therefore be complete before WriteUdfDescriptorArea runs, because the
// descriptors written first already hold the partition size, file count and last file entry LBA.
UdfWriteState g_udfWriteState;

namespace {

constexpr uint32_t kSequenceSectors = 16;
constexpr uint8_t kFidDirectory = 2;
constexpr uint8_t kFidParent = 8;
// Fixed part of a file entry; the short allocation descriptors start right behind it. In a
// 2048-byte sector that leaves 1872 bytes, room for 234 descriptors of 8 bytes.
constexpr size_t kFileEntryHeader = 176;
// Revision 1.02 in little-endian byte order, the same value WriteIntegrity stores as 0x0102.
constexpr uint8_t kUdfRevision[] = {0x02, 0x01};
constexpr uint8_t kDomainSuffix[] = {0x02, 0x01, 0x03};
constexpr char kImplementationId[] = "*velmorabinder";

using Sector = std::array<uint8_t, kUdfBlockSize>;

void PutImplementationId(uint8_t* out) { PutUdfEntityId(out, 0, kImplementationId); }
void PutDomainId(uint8_t* out) { PutUdfEntityId(out, 0, "*OSTA UDF Compliant", kDomainSuffix); }

// Selects the entries that get a file entry in the second walk. Planning and WriteFileEntries both
// filter with it, so a change here moves both in step.
bool IsFileEntryOf(const TreeEntry* entry) { return !entry->IsDotEntry() && !IsSubfolderEntry(entry); }

// The entry that carries a folder's file-entry LBA (the root's "." entry for the root).
TreeEntry* FolderOwnEntry(TreeFolder* folder, TreeEntry* reachedBy) {
  return folder->ownEntry != nullptr ? folder->ownEntry : reachedBy;
}

// Returns an absolute LBA, valid once PlanUdfDescriptorArea has run. A folder without an own entry
// yields 0, which WriteDirectories rejects as a mismatch with the plan.
uint32_t FolderFileEntryLba(const TreeFolder* folder) {
  return folder->ownEntry != nullptr ? folder->ownEntry->writer.udfFileEntrySector : 0;
}

// The widening to 64 bits comes before the multiplication, since 234 extents of 0x3FFFF800 bytes
// are about 251 GB and would overflow 32 bits.
uint64_t MaxUdfFileBytes() { return uint64_t{kUdfMaxFileExtents} * kUdfMaxExtentBytes; }

// The identifier stream's byte length of one folder.
uint64_t FolderStreamBytes(const TreeFolder* folder) {
  // Starts with the nameless parent identifier, 40 bytes, then adds one identifier per entry that
  // is not a dot entry. WriteDirectories must emit exactly this set: the sum is both the
  // directory's recorded length and the basis for the sectors planned.
  uint64_t bytes = UdfFidLength({});
  for (const TreeEntry* e = folder->writer.firstJoliet; e != nullptr; e = e->writer.nextJoliet) {
    if (!e->IsDotEntry()) bytes += UdfFidLength(e->jolietName);
  }
  return bytes;
}

// Rounds up to whole sectors, matching FidStream, which pads its last sector: 2048 bytes take one
// sector, 2052 take two.
uint32_t StreamSectors(uint64_t bytes) { return static_cast<uint32_t>((bytes + kUdfBlockSize - 1) / kUdfBlockSize); }

// A creation time of 0 counts as not set and falls back to the current image time.
int64_t RecordingTime(const ImageDocument* doc) {
  return doc->creationTime != 0 ? static_cast<int64_t>(doc->creationTime) : CurrentImageTime();
}

// Takes the label from the 32-byte volume identifier at offset 40 of the ISO 9660 primary
// descriptor, so that descriptor must be filled in before the UDF area is written. Trailing spaces
// and NULs are padding and are cut off; a failed conversion gives an empty label.
std::u16string VolumeLabel(const ImageDocument* doc) {
  std::string label(reinterpret_cast<const char*>(doc->primaryDescriptor.data() + 40), 32);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return platform::MultiByteToUtf16(label, platform::kCodePageAnsi).value_or(std::u16string());
}

// The date an entry's file entry carries: its fixed date, the document's fixed date, or the
// date of its ISO record.
void EntryTimestamp(const ImageDocument* doc, const TreeEntry* entry, uint8_t* out) {
  if (entry != nullptr && entry->fixedDate != 0) {
    TimeToUdfTimestamp(entry->fixedDate, out);
  } else if (doc->fixedRootDate != 0) {
    TimeToUdfTimestamp(doc->fixedRootDate, out);
  } else if (entry != nullptr) {
    IsoDateToUdfTimestamp(entry->isoRecord.data() + ISO_REC_DATE, out);
  } else {
    TimeToUdfTimestamp(RecordingTime(doc), out);
  }
}

// Returns the LBA after the written sectors, or -1. The 64-bit result lets every 32-bit LBA
// coexist with the error value; a count of 0 writes nothing and succeeds.
int64_t WriteSectors(ImageDocument* doc, uint32_t lba, const uint8_t* data, uint32_t count) {
  if (count == 0) return lba;
  if (WriteImageSectors(doc, lba, data, static_cast<int>(count)) != static_cast<int>(count)) {
    // Keeps a more specific error that is already set.
    if (g_lastErrorCode == 0) g_lastErrorCode = ERR_WRITE_FAILED;
    return -1;
  }
  return int64_t{lba} + count;
}

// Fills the gap up to, but not including, the target and reports each sector as progress. When lba
// is already at or past the target it comes back unchanged, so the caller has to detect an overrun
// itself.
int64_t WriteZerosTo(ImageDocument* doc, uint32_t lba, uint32_t target, ProgressCallbacks* callbacks) {
  static const Sector kZero{};
  while (lba < target) {
    if (WriteSectors(doc, lba, kZero.data(), 1) < 0) return -1;
    CallAddDone(callbacks, kUdfBlockSize);
    ++lba;
  }
  return lba;
}

struct FileEntryFields {
  bool directory = false;
  uint64_t length = 0;
  uint32_t firstBlock = 0;   // partition-relative; ignored for length 0
  bool hasData = false;
  uint16_t linkCount = 1;
  uint64_t uniqueId = 0;
  uint8_t timestamp[kUdfTimestampSize] = {};
};

// One file entry (tag 261) in `sector`; false when the data needs too many extents.
bool MakeUdfFileEntry(uint8_t* sector, uint32_t tagLocation, const FileEntryFields& f) {
  // Clears the sector first, because only the non-zero fields are set below. On a false return the
  // sector is incomplete and must not be written.
  std::memset(sector, 0, kUdfBlockSize);
  int extents = 0;
  if (f.hasData && f.length > 0) {
    extents = MakeUdfShortAds(sector + kFileEntryHeader, f.length, f.firstBlock);
    if (extents < 0) return false;
  }
  PutLe16(sector + 20, 4);                   // strategy type 4
  PutLe16(sector + 24, 1);                   // maximum entries
  sector[27] = f.directory ? 4 : 5;          // file type
  PutLe16(sector + 34, 0x0230);              // short ADs, non-relocatable, archive, contiguous
  PutLe32(sector + 36, 0xFFFFFFFF);          // uid
  PutLe32(sector + 40, 0xFFFFFFFF);          // gid
  // Read permission for owner, group and others; directories also get the execute bit for all
  // three.
  PutLe32(sector + 44, f.directory ? 0x14A5 : 0x1084);
  PutLe16(sector + 48, f.linkCount);
  PutLe64(sector + 56, f.length);
  // Blocks recorded, rounded up: a 2049-byte file counts as 2.
  PutLe64(sector + 64, (f.length + kUdfBlockSize - 1) / kUdfBlockSize);
  // Access, modification and attribute times all get the same date.
  std::memcpy(sector + 72, f.timestamp, kUdfTimestampSize);
  std::memcpy(sector + 84, f.timestamp, kUdfTimestampSize);
  std::memcpy(sector + 96, f.timestamp, kUdfTimestampSize);
  PutLe32(sector + 108, 1);                  // checkpoint
  PutImplementationId(sector + 128);
  PutLe64(sector + 160, f.uniqueId);
  const uint32_t adLength = static_cast<uint32_t>(extents) * 8;
  PutLe32(sector + 172, adLength);
  // The tag covers only the bytes in use: 176 without data, 184 with one extent. It has to come
  // after every other field, since its CRC is computed over them.
  BuildUdfTag(sector, UDF_TAG_FILE_ENTRY, tagLocation, static_cast<uint32_t>(kFileEntryHeader) + adLength);
  return true;
}

void RefuseLargeFile(const TreeEntry* entry) {
  const std::u16string text = u"The file " + entry->name +
                             u" is too large for the UDF file system of this image (more than 234 extents).";
  AppMessageBox(text, MB_OK | MB_ICONERROR);
  g_lastErrorCode = ERR_CANCELLED;  // reported to the user
}

// ---- descriptor sequences ----

void ChooseVolumeSetTime() {
  // Picks the two numbers that identify the volume set. Without TimeFixed the second comes from
  // the steady clock, so images made in the same second still tend to differ; with TimeFixed both
  // halves are the image time.
  const int64_t now = CurrentImageTime();
  g_udfWriteState.volumeSetTime[0] = static_cast<uint32_t>(now);
  if (RegGetDword(u"TimeFixed", 0) != 0) {
    g_udfWriteState.volumeSetTime[1] = static_cast<uint32_t>(now);
  } else {
    g_udfWriteState.volumeSetTime[1] =
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

std::u16string VolumeSetText() {
  // Two 8-digit hex numbers plus the terminating NUL; only the 16 digits are returned.
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", g_udfWriteState.volumeSetTime[0], g_udfWriteState.volumeSetTime[1]);
  return std::u16string(text, text + 16);
}

// Builds one 16-sector sequence in memory. The start LBA goes only into the tags, so the main and
// reserve copies describe the same volume from different places. Sectors 0 to 4 carry the
// descriptors, numbered in that order at offset 16, sector 5 ends the sequence and the rest stay
// zero.
void BuildSequence(const ImageDocument* doc, uint32_t first, std::vector<Sector>& out) {
  const UdfWriteState& st = g_udfWriteState;
  const std::u16string label = VolumeLabel(doc);
  out.assign(kSequenceSectors, Sector{});
  uint8_t* d = out[0].data();  // primary volume descriptor
  PutLe32(d + 16, 0);
  PutLe32(d + 20, 0);
  MakeUdfDstring(d + 24, 32, label);
  PutLe16(d + 56, 1);
  PutLe16(d + 58, 1);
  PutLe16(d + 60, 2);
  PutLe16(d + 62, 2);
  PutLe32(d + 64, 1);
  PutLe32(d + 68, 1);
  MakeUdfDstring(d + 72, 128, VolumeSetText());
  PutUdfCharspec(d + 200);
  PutUdfCharspec(d + 264);
  TimeToUdfTimestamp(RecordingTime(doc), d + 376);
  PutImplementationId(d + 388);
  BuildUdfTag(d, UDF_TAG_PRIMARY_VOLUME, first, 512);

  d = out[1].data();  // implementation use volume descriptor
  PutLe32(d + 16, 1);
  PutUdfEntityId(d + 20, 0, "*UDF LV Info", kUdfRevision);
  PutUdfCharspec(d + 52);
  MakeUdfDstring(d + 116, 128, label);
  PutImplementationId(d + 352);
  BuildUdfTag(d, UDF_TAG_IMPLEMENTATION_USE, first + 1, 512);

  d = out[2].data();  // partition descriptor
  PutLe32(d + 16, 2);
  PutLe16(d + 20, 1);
  PutLe16(d + 22, 0);
  PutUdfEntityId(d + 24, 2, "+NSR02");
  PutLe32(d + 184, 1);
  // Start and length of the partition in sectors. Block numbers elsewhere count from this start,
  // and the length depends on PlanUdfPartitionEnd having run.
  PutLe32(d + 188, st.partitionStart);
  PutLe32(d + 192, st.partitionEnd - st.partitionStart);
  PutImplementationId(d + 196);
  BuildUdfTag(d, UDF_TAG_PARTITION, first + 2, 512);

  d = out[3].data();  // logical volume descriptor
  PutLe32(d + 16, 3);
  PutUdfCharspec(d + 20);
  MakeUdfDstring(d + 84, 128, label);
  PutLe32(d + 212, kUdfBlockSize);
  PutDomainId(d + 216);
  // Points at the file set descriptor and its terminator, two blocks, by partition-relative block.
  // The integrity extent further down uses an absolute LBA instead, as it lies outside the
  // partition numbering.
  PutUdfLongAd(d + 248, 2 * kUdfBlockSize, st.fileSetBlock, 0);
  PutLe32(d + 264, 6);
  PutLe32(d + 268, 1);
  PutImplementationId(d + 272);
  PutUdfExtent(d + 432, 2 * kUdfBlockSize, st.integrityLba);
  // The single partition map: type 1, 6 bytes long, volume 1, partition 0. It must agree with the
  // map length 6 and count 1 above, and with the tag length 446, which is 440 plus these 6 bytes.
  d[440] = 1;
  d[441] = 6;
  PutLe16(d + 442, 1);
  PutLe16(d + 444, 0);
  BuildUdfTag(d, UDF_TAG_LOGICAL_VOLUME, first + 3, 446);

  d = out[4].data();  // unallocated space descriptor
  PutLe32(d + 16, 4);
  // 24 bytes are the bare header, with no free extents listed.
  BuildUdfTag(d, UDF_TAG_UNALLOCATED_SPACE, first + 4, 24);

  BuildUdfTag(out[5].data(), UDF_TAG_TERMINATING, first + 5, 512);
}

// Remembers where each descriptor went so that RetagUdfDescriptors can recognise it later.
// WriteSequence calls this once per copy, after all 16 sectors are written.
void RecordSequence(uint32_t first) {
  UdfWriteState& st = g_udfWriteState;
  st.primary.Record(first);
  st.implementationUse.Record(first + 1);
  st.partition.Record(first + 2);
  st.logicalVolume.Record(first + 3);
  st.unallocatedSpace.Record(first + 4);
  st.terminating.Record(first + 5);
}

int64_t WriteSequence(ImageDocument* doc, uint32_t lba) {
  std::vector<Sector> sectors;
  BuildSequence(doc, lba, sectors);
  for (uint32_t i = 0; i < kSequenceSectors; ++i) {
    if (WriteSectors(doc, lba + i, sectors[i].data(), 1) < 0) return -1;
  }
  RecordSequence(lba);
  return int64_t{lba} + kSequenceSectors;
}

int64_t WriteIntegrity(ImageDocument* doc, uint32_t lba) {
  const UdfWriteState& st = g_udfWriteState;
  std::array<Sector, 2> sectors{};
  uint8_t* d = sectors[0].data();
  TimeToUdfTimestamp(RecordingTime(doc), d + 16);
  PutLe32(d + 28, 1);
  // The next free unique ID. File entries use their LBA as ID, so one past the highest LBA is
  // above them all.
  PutLe64(d + 40, uint64_t{st.lastFileEntryLba} + 1);
  PutLe32(d + 72, 1);
  // Length of the implementation use area starting at offset 88: a 32-byte identifier, two 4-byte
  // counts and three 2-byte revisions make 46. It ends at 134, the length given to the tag; adding
  // a field means changing both.
  PutLe32(d + 76, 46);
  PutLe32(d + 80, 0);
  PutLe32(d + 84, st.partitionEnd - st.partitionStart);
  PutImplementationId(d + 88);
  PutLe32(d + 120, st.fileCount);
  PutLe32(d + 124, st.directoryCount);
  PutLe16(d + 128, 0x0102);
  PutLe16(d + 130, 0x0102);
  PutLe16(d + 132, 0x0102);
  BuildUdfTag(d, UDF_TAG_INTEGRITY, lba, 134);
  BuildUdfTag(sectors[1].data(), UDF_TAG_TERMINATING, lba + 1, 512);
  for (uint32_t i = 0; i < 2; ++i) {
    if (WriteSectors(doc, lba + i, sectors[i].data(), 1) < 0) return -1;
  }
  g_udfWriteState.writtenIntegrityLba = lba;
  return int64_t{lba} + 2;
}

int64_t WriteFileSet(ImageDocument* doc, uint32_t lba) {
  const UdfWriteState& st = g_udfWriteState;
  const std::u16string label = VolumeLabel(doc);
  // Inside the partition, tags and pointers use partition-relative blocks, unlike the volume
  // descriptors, whose tags hold the LBA they are written at.
  const uint32_t block = lba - st.partitionStart;
  std::array<Sector, 2> sectors{};
  uint8_t* d = sectors[0].data();
  TimeToUdfTimestamp(RecordingTime(doc), d + 16);
  PutLe16(d + 28, 3);
  PutLe16(d + 30, 3);
  PutLe32(d + 32, 1);
  PutLe32(d + 36, 1);
  PutUdfCharspec(d + 48);
  MakeUdfDstring(d + 112, 128, label);
  PutUdfCharspec(d + 240);
  MakeUdfDstring(d + 304, 32, label);
  // The entry point to the tree: the root folder's file entry, whose LBA the plan has already set.
  PutUdfLongAd(d + 400, kUdfBlockSize, FolderFileEntryLba(doc->rootFolder) - st.partitionStart, 0);
  PutDomainId(d + 416);
  BuildUdfTag(d, UDF_TAG_FILE_SET, block, 512);
  BuildUdfTag(sectors[1].data(), UDF_TAG_TERMINATING, block + 1, 512);
  for (uint32_t i = 0; i < 2; ++i) {
    if (WriteSectors(doc, lba + i, sectors[i].data(), 1) < 0) return -1;
  }
  return int64_t{lba} + 2;
}

// Identifier stream of one folder, flushed sector by sector so identifiers may cross sectors.
class FidStream {
 public:
  FidStream(ImageDocument* doc, uint32_t firstLba, uint32_t partitionStart)
      : doc_(doc), lba_(firstLba), partitionStart_(partitionStart) {}

  bool Add(uint8_t characteristics, std::u16string_view name, uint32_t fileEntryLba, uint32_t uniqueId) {
    // Room for the fixed 38 bytes, the longest name and up to 3 bytes of padding. It has to start
    // zeroed, because MakeUdfFid does not write the padding.
    uint8_t fid[38 + 255 + 3] = {};
    // The tag records the block where the identifier begins, so it is built before the copy loop
    // can advance lba_. With 2040 bytes in the buffer, a 40-byte identifier puts 8 bytes in this
    // sector and 32 in the next, but its tag names this one.
    const size_t length = MakeUdfFid(fid, lba_ - partitionStart_, characteristics, name,
                                     fileEntryLba - partitionStart_, uniqueId);
    for (size_t i = 0; i < length; ++i) {
      buffer_[fill_++] = fid[i];
      // Flushes as soon as the sector is full, so an identifier that starts on a sector boundary
      // already sees the new lba_.
      if (fill_ == kUdfBlockSize && !Flush()) return false;
    }
    return true;
  }
  // Completes the last sector with zeros.
  bool Finish() { return fill_ == 0 || Flush(); }
  // The first LBA after the stream, once Finish has succeeded.
  uint32_t NextLba() const { return lba_; }

 private:
  bool Flush() {
    if (WriteSectors(doc_, lba_, buffer_.data(), 1) < 0) return false;
    // Clearing here is what leaves zeros behind the last identifier when Finish writes a partly
    // filled sector.
    buffer_.fill(0);
    fill_ = 0;
    ++lba_;
    return true;
  }
  ImageDocument* doc_;
  uint32_t lba_;
  uint32_t partitionStart_;
  Sector buffer_{};
  size_t fill_ = 0;
};

uint16_t SubfolderCount(const TreeFolder* folder) {
  uint32_t count = 0;
  for (const TreeEntry* e = folder->writer.firstJoliet; e != nullptr; e = e->writer.nextJoliet) {
    if (IsSubfolderEntry(e)) ++count;
  }
  // One link more than there are subfolders, so a folder with three has 4. The cap protects the
  // 16-bit field: 65535 subfolders would otherwise wrap to 0.
  return static_cast<uint16_t>(std::min<uint32_t>(count + 1, 0xFFFF));
}

// Writes each folder's file entry followed directly by its identifier stream, and returns the LBA
// after the last one. Failures inside the walk are carried out through ok.
int64_t WriteDirectories(ImageDocument* doc, uint32_t lba) {
  const uint32_t p = g_udfWriteState.partitionStart;
  bool ok = true;
  ForEachFolder(doc->rootFolder, WriterOrder::kJoliet, [&](TreeFolder* folder, TreeEntry* reachedBy) {
    const TreeEntry* own = FolderOwnEntry(folder, reachedBy);
    const uint32_t feLba = FolderFileEntryLba(folder);
    if (feLba != lba) {  // the plan and the walk disagree: never write a shifted volume
      g_lastErrorCode = ERR_OPEN_FAILED;
      ok = false;
      return false;
    }
    const bool isRoot = folder == doc->rootFolder;
    FileEntryFields f;
    f.directory = true;
    f.length = FolderStreamBytes(folder);
    // The stream starts in the sector right after the file entry, which is how the plan reserved
    // it.
    f.firstBlock = feLba + 1 - p;
    f.hasData = true;
    f.linkCount = SubfolderCount(folder);
    f.uniqueId = isRoot ? 0 : feLba;
    EntryTimestamp(doc, own, f.timestamp);
    Sector sector{};
    if (!MakeUdfFileEntry(sector.data(), feLba - p, f) || WriteSectors(doc, feLba, sector.data(), 1) < 0) {
      ok = false;
      return false;
    }
    FidStream stream(doc, feLba + 1, p);
    // The root is its own parent.
    const TreeFolder* parent = isRoot ? folder : folder->parentFolder;
    const uint32_t parentLba = FolderFileEntryLba(parent);
    // The parent identifier comes first in every stream. Its unique ID must equal the one in the
    // parent's file entry, hence 0 for the root and the LBA for other folders.
    if (!stream.Add(kFidDirectory | kFidParent, {}, parentLba, parent == doc->rootFolder ? 0 : parentLba)) {
      ok = false;
      return false;
    }
    for (const TreeEntry* e = folder->writer.firstJoliet; e != nullptr; e = e->writer.nextJoliet) {
      if (e->IsDotEntry()) continue;
      const bool sub = IsSubfolderEntry(e);
      const uint32_t target = sub ? FolderFileEntryLba(e->folder) : e->writer.udfFileEntrySector;
      // The target serves twice: Add turns it into a partition-relative block for the pointer,
      // while the unique ID keeps the absolute LBA stored in the target's file entry.
      if (!stream.Add(sub ? kFidDirectory : 0, e->jolietName, target, target)) {
        ok = false;
        return false;
      }
    }
    if (!stream.Finish()) {
      ok = false;
      return false;
    }
    // Moves on past the stream; the next folder's planned LBA is checked against this value.
    lba = stream.NextLba();
    return true;
  });
  return ok ? int64_t{lba} : -1;
}

// Writes one sector per file, after all folders, in the same walk and with the same filter that
// numbered them in PlanUdfDescriptorArea. Only metadata is written here; the extents refer to data
// placed by the ISO layout.
int64_t WriteFileEntries(ImageDocument* doc, uint32_t lba) {
  const uint32_t p = g_udfWriteState.partitionStart;
  bool ok = true;
  ForEachFolder(doc->rootFolder, WriterOrder::kJoliet, [&](TreeFolder* folder, TreeEntry*) {
    for (const TreeEntry* e = folder->writer.firstJoliet; e != nullptr; e = e->writer.nextJoliet) {
      if (!IsFileEntryOf(e)) continue;
      if (e->writer.udfFileEntrySector != lba) {
        g_lastErrorCode = ERR_OPEN_FAILED;
        ok = false;
        return false;
      }
      FileEntryFields f;
      f.length = e->size;
      f.hasData = e->size > 0 && e->dataLba >= p;
      f.firstBlock = f.hasData ? e->dataLba - p : 0;
      f.uniqueId = lba;
      EntryTimestamp(doc, e, f.timestamp);
      Sector sector{};
      if (!MakeUdfFileEntry(sector.data(), lba - p, f)) {
        RefuseLargeFile(e);
        ok = false;
        return false;
      }
      if (WriteSectors(doc, lba, sector.data(), 1) < 0) {
        ok = false;
        return false;
      }
      ++lba;
    }
    return true;
  });
  return ok ? int64_t{lba} : -1;
}

}  // namespace

// ---- builders ----

int MakeUdfShortAds(uint8_t* out, uint64_t size, uint32_t firstBlock) {
  // An empty file gets no descriptors. Otherwise the size is split into maximum-size extents over
  // consecutive blocks, 8 bytes each in out. For example, 0x40000000 bytes become 0x3FFFF800 at
  // firstBlock and 2048 at firstBlock + 524287. The maximum is a whole number of blocks, so each
  // later extent starts on a block boundary.
  if (size == 0) return 0;
  const uint64_t count = (size + kUdfMaxExtentBytes - 1) / kUdfMaxExtentBytes;
  if (count > kUdfMaxFileExtents) return -1;
  uint64_t left = size;
  uint32_t block = firstBlock;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(left, kUdfMaxExtentBytes));
    PutUdfShortAd(out + 8 * i, length, block);
    block += kUdfMaxExtentBytes / kUdfBlockSize;
    left -= length;
  }
  return static_cast<int>(count);
}

// Encodes the name into a scratch buffer only to count its bytes. The formula must stay the same
// as in MakeUdfFid, or the planned stream size no longer fits the written one.
size_t UdfFidLength(std::u16string_view name) {
  size_t nameBytes = 0;
  if (!name.empty()) {
    uint8_t scratch[256];
    nameBytes = EncodeCs0(scratch, 255, name);
  }
  // Rounds up to a multiple of 4: no name gives 40, a 5-byte encoded name gives 44.
  return (38 + nameBytes + 3) & ~size_t{3};
}

size_t MakeUdfFid(uint8_t* out, uint32_t tagBlock, uint8_t characteristics, std::u16string_view name,
                  uint32_t fileEntryBlock, uint32_t uniqueId) {
  // The name follows the fixed part directly, since the implementation use length at offset 36 is
  // 0. The 255-byte limit keeps its length within the single byte at offset 19.
  const size_t nameBytes = name.empty() ? 0 : EncodeCs0(out + 38, 255, name);
  const size_t length = (38 + nameBytes + 3) & ~size_t{3};
  PutLe16(out + 16, 1);
  out[18] = characteristics;
  out[19] = static_cast<uint8_t>(nameBytes);
  PutUdfLongAd(out + 20, kUdfBlockSize, fileEntryBlock, 0, uniqueId);
  PutLe16(out + 36, 0);
  BuildUdfTag(out, UDF_TAG_FILE_IDENTIFIER, tagBlock, static_cast<uint32_t>(length));
  return length;
}

// ---- layout ----

uint32_t PlanUdfRecognition(ImageDocument*, uint32_t layoutStart, uint32_t next) {
  // Drops everything left from an earlier image, so this has to be the first planning call;
  // running it later would erase the plan. Three sectors are reserved for the recognition
  // sequence.
  g_udfWriteState = UdfWriteState{};
  g_udfWriteState.layoutStart = layoutStart;
  g_udfWriteState.recognitionLba = next;
  return next + 3;
}

// Assigns all LBAs from the descriptor sequences to the last file entry and returns the next free
// one. With layoutStart 0 and next 30, the main sequence is at 32, the reserve at 48, integrity at
// 64, the anchor at 256 and the file set at 257.
uint32_t PlanUdfDescriptorArea(ImageDocument* doc, uint32_t layoutStart, uint32_t next) {
  UdfWriteState& st = g_udfWriteState;
  st.layoutStart = layoutStart;
  next = std::max(next, layoutStart + 32);
  st.mainSequenceLba = next;
  next += kSequenceSectors;
  st.reserveSequenceLba = next;
  next += kSequenceSectors;
  st.integrityLba = next;
  next += 2;
  // The anchor goes no earlier than sector 256 of the layout, where UDF readers look for it.
  // WriteUdfDescriptorArea fills the gap with zeros.
  next = std::max(next, layoutStart + 256);
  st.anchorLba = next++;
  // For a layout starting at 0 the partition begins right after the anchor and the file set is
  // block 0. Otherwise it begins at LBA 16, so earlier sectors can be addressed too: with
  // layoutStart 1000 and the anchor at 1256, the file set at 1257 is block 1241.
  st.partitionStart = layoutStart != 0 ? 16 : next;
  st.fileSetLba = next;
  st.fileSetBlock = next - st.partitionStart;
  next += 2;
  st.directoryCount = 0;
  st.fileCount = 0;
  if (doc->rootFolder == nullptr) return next;
  ForEachFolder(doc->rootFolder, WriterOrder::kJoliet, [&](TreeFolder* folder, TreeEntry* reachedBy) {
    if (TreeEntry* own = FolderOwnEntry(folder, reachedBy); own != nullptr) own->writer.udfFileEntrySector = next;
    // The entry the walk came through also gets the LBA, as it may differ from the folder's own
    // entry.
    if (reachedBy != nullptr) reachedBy->writer.udfFileEntrySector = next;
    // Unique IDs are file-entry LBAs; the integrity descriptor's next unique ID must pass them
    // all, also in an image without files.
    st.lastFileEntryLba = next;
    // One sector for the file entry plus the identifier stream, which WriteDirectories fills in
    // the same order.
    next += 1 + StreamSectors(FolderStreamBytes(folder));
    ++st.directoryCount;
    return true;
  });
  // A second walk places the files behind all folders, matching the order of WriteDirectories and
  // WriteFileEntries.
  const bool placed = ForEachFolder(doc->rootFolder, WriterOrder::kJoliet, [&](TreeFolder* folder, TreeEntry*) {
    for (TreeEntry* e = folder->writer.firstJoliet; e != nullptr; e = e->writer.nextJoliet) {
      if (!IsFileEntryOf(e)) continue;
      // Stops an oversized file during planning, before any UDF sector is written. The function
      // still returns an LBA in that case, so the refusal shows only in g_lastErrorCode.
      if (e->size > MaxUdfFileBytes()) {
        RefuseLargeFile(e);
        return false;
      }
      st.lastFileEntryLba = next;
      e->writer.udfFileEntrySector = next++;
      ++st.fileCount;
    }
    return true;
  });
  (void)placed;
  return next;
}

// The end is exclusive: the sector at next is reserved by the return value but lies outside the
// partition.
uint32_t PlanUdfPartitionEnd(ImageDocument*, uint32_t next) {
  g_udfWriteState.partitionEnd = next;
  return next + 1;
}

// ---- writing ----

int64_t WriteUdfRecognition(ImageDocument* doc, uint32_t lba) {
  // The three structures in their required order, one sector each, with type 0 and version 1.
  static constexpr const char* kIds[] = {"BEA01", "NSR02", "TEA01"};
  for (uint32_t i = 0; i < 3; ++i) {
    Sector sector{};
    sector[0] = 0;
    std::memcpy(sector.data() + 1, kIds[i], 5);
    sector[6] = 1;
    if (WriteSectors(doc, lba + i, sector.data(), 1) < 0) return -1;
  }
  g_udfWriteState.recognition.Record(lba);
  return int64_t{lba} + 3;
}

// Writes everything PlanUdfDescriptorArea laid out, from lba up to the last file entry, and
// returns the next LBA or -1. The value in at carries position and failure together: once
// negative, all remaining steps are skipped.
int64_t WriteUdfDescriptorArea(ImageDocument* doc, uint32_t lba, ProgressCallbacks* callbacks) {
  const UdfWriteState& st = g_udfWriteState;
  // Chosen once, ahead of both sequences, so the main and reserve copies carry the same volume set
  // identifier.
  ChooseVolumeSetTime();
  int64_t at = lba;
  // Each structure must start exactly where the plan put it; a shifted volume is never written.
  auto step = [&](uint32_t planned, auto write) {
    if (at < 0) return;
    if (at != planned) {
      g_lastErrorCode = ERR_OPEN_FAILED;
      at = -1;
      return;
    }
    at = write(planned);
  };
  // Zero filling cannot go backwards, so a start beyond the planned main sequence is a failure.
  if (lba > st.mainSequenceLba) at = -1;
  if (at >= 0) at = WriteZerosTo(doc, lba, st.mainSequenceLba, callbacks);
  step(st.mainSequenceLba, [&](uint32_t l) { return WriteSequence(doc, l); });
  step(st.reserveSequenceLba, [&](uint32_t l) { return WriteSequence(doc, l); });
  step(st.integrityLba, [&](uint32_t l) { return WriteIntegrity(doc, l); });
  if (at >= 0) at = WriteZerosTo(doc, static_cast<uint32_t>(at), st.anchorLba, callbacks);
  step(st.anchorLba, [&](uint32_t l) { return WriteUdfAnchor(doc, l); });
  step(st.fileSetLba, [&](uint32_t l) { return WriteFileSet(doc, l); });
  if (at >= 0) at = WriteDirectories(doc, static_cast<uint32_t>(at));
  if (at >= 0) at = WriteFileEntries(doc, static_cast<uint32_t>(at));
  // Ensures a failed run leaves an error code, including for the overrun check above, which sets
  // none.
  if (at < 0 && g_lastErrorCode == 0) g_lastErrorCode = ERR_WRITE_FAILED;
  return at;
}

int64_t WriteUdfAnchor(ImageDocument* doc, uint32_t lba) {
  const UdfWriteState& st = g_udfWriteState;
  Sector sector{};
  // Both extents cover the full 16 sectors, 32768 bytes, including the empty ones after the
  // terminator. They come from the plan, so an anchor may be written at any LBA once planning is
  // done.
  PutUdfExtent(sector.data() + 16, kSequenceSectors * kUdfBlockSize, st.mainSequenceLba);
  PutUdfExtent(sector.data() + 24, kSequenceSectors * kUdfBlockSize, st.reserveSequenceLba);
  BuildUdfTag(sector.data(), UDF_TAG_ANCHOR, lba, 512);
  if (WriteSectors(doc, lba, sector.data(), 1) < 0) return -1;
  g_udfWriteState.anchor.Record(lba);
  return int64_t{lba} + 1;
}

void RetagUdfDescriptors(ImageDocument*, uint32_t relativeLba, uint8_t* sector) {
  const UdfWriteState& st = g_udfWriteState;
  // The recorded positions are absolute, so the lookup adds the session start, while the new tag
  // is given the session-relative LBA.
  const uint32_t absolute = relativeLba + static_cast<uint32_t>(g_sessionStartLba);
  struct Kind {
    bool written;
    uint16_t id;
    uint32_t length;
  };
  const Kind kinds[] = {
      {st.primary.Contains(absolute), UDF_TAG_PRIMARY_VOLUME, 512},
      {st.implementationUse.Contains(absolute), UDF_TAG_IMPLEMENTATION_USE, 512},
      {st.partition.Contains(absolute), UDF_TAG_PARTITION, 512},
      {st.logicalVolume.Contains(absolute), UDF_TAG_LOGICAL_VOLUME, 446},
      {st.unallocatedSpace.Contains(absolute), UDF_TAG_UNALLOCATED_SPACE, 24},
      {st.terminating.Contains(absolute), UDF_TAG_TERMINATING, 512},
      {st.anchor.Contains(absolute), UDF_TAG_ANCHOR, 512},
  };
  for (const Kind& kind : kinds) {
    // Both tests are needed. The recorded position keeps file data that merely resembles a
    // descriptor from being changed, and the identifier makes sure the sector really holds that
    // kind. The lengths in the table must equal those used when the descriptors were first built,
    // for example 446 and 24.
    if (kind.written && UdfTagIdentifier(sector) == kind.id) {
      BuildUdfTag(sector, kind.id, relativeLba, kind.length);
      return;
    }
  }
}
