// Writes the planned image in ascending sector order: system area, volume descriptors (with
// the El Torito boot record), the UDF recognition sequence, the marker sector, the UDF
// descriptor area, the path tables, the ISO 9660 and Joliet directories (ECMA-119 9.1 records,
// Joliet names in UCS-2 big-endian), the boot catalog and images, the file data and the closing
// UDF anchor.
//
// The plan is the only source of positions. Before each structure the writer checks that its
// position is the planned one, after each file that exactly the planned sectors were written,
// and at the end that the image reached the planned end; any difference stops the write with
// an error instead of producing an image whose records point at the wrong data.
#include "filesystems/iso9660/image_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/entry_data.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/unwritten_entries.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "filesystems/eltorito/boot_catalog.h"
#include "filesystems/iso9660/identical_files.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/iso9660/path_tables.h"
#include "filesystems/iso9660/prepare_tree.h"
#include "filesystems/iso9660/volume_descriptors.h"
#include "filesystems/iso9660/writer_tree_walk.h"
#include "filesystems/udf/udf_writer.h"
#include "filesystems/virtualimage/virtual_image.h"
#include "platform/last_error.h"

int64_t g_writeLba = 0;

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kFileDataChunkBytes = size_t{1} << 20;
constexpr int64_t kZeroRunSectors = 16;
constexpr uint32_t kVideoCdTrackFirst = 0xFFFFFF01u;
constexpr uint32_t kVideoCdTrackLast = 0xFFFFFF63u;

bool Failed() { return g_lastErrorCode.load() != ERR_NONE; }

void Report(ProgressCallbacks* callbacks, uint64_t bytes) {
  if (callbacks != nullptr) {
    CallAddDone(callbacks, bytes);
  } else if (g_consoleMode.load()) {
    ConsoleProgressAdd(bytes);
  }
}

// Takes the LBA a boot or UDF writer returned as the new write position. Those writers report
// progress only to a progress dialog; on the console their sectors are counted here.
bool TakeReturnedLba(int64_t returned, ProgressCallbacks* callbacks) {
  if (returned < 0) {
    if (!Failed()) g_lastErrorCode = ERR_WRITE_FAILED;
    return false;
  }
  if (callbacks == nullptr && g_consoleMode.load() && returned > g_writeLba) {
    ConsoleProgressAdd(static_cast<uint64_t>(returned - g_writeLba) * kSector);
  }
  g_writeLba = returned;
  return true;
}

bool WriteOneSector(ImageDocument* doc, ProgressCallbacks* callbacks, const uint8_t* sector) {
  return WriteSectorsAtWriteLba(doc, callbacks, sector, 1, true) == 0;
}

// ---- directories ----

bool IsVideoCd(const ImageDocument* doc) { return doc->videoCdKind != 0; }

// The 14 bytes of XA system use that Video CD layouts put behind every record.
void PutXaData(uint8_t* out, const TreeEntry* entry, bool directory) {
  std::memset(out, 0, 14);
  uint8_t high = 0x0D;
  uint8_t fileNumber = 0;
  if (directory) {
    high = 0x8D;
  } else if (entry->placement >= kVideoCdTrackFirst && entry->placement <= kVideoCdTrackLast) {
    high = 0x15;
    fileNumber = static_cast<uint8_t>(entry->placement & 0xFF);
  } else if (entry->placement == kPlacementMarkerFirst &&
             (entry->name == u"PSD_X.VCD" || entry->name == u"LOT_X.VCD" || entry->name == u"SCANDATA.DAT")) {
    fileNumber = 1;
  }
  out[4] = high;
  out[5] = 0x55;
  out[6] = 'X';
  out[7] = 'A';
  out[8] = fileNumber;
}

// The record's date: the entry's fixed date, the document's fixed date, else the copy's own.
void PutRecordDate(const ImageDocument* doc, const TreeEntry* entry, uint8_t* date) {
  if (entry->fixedDate != 0) {
    MakeIsoDirDate(date, entry->fixedDate);
  } else if (doc->fixedRootDate != 0) {
    MakeIsoDirDate(date, doc->fixedRootDate);
  } else {
    std::memcpy(date, &entry->isoRecord[ISO_REC_DATE], kIsoDirDateSize);
  }
}

// The fixed part of a record. Fields an opened image may have set that this writer does not
// produce (extended attribute records, interleaving, further extents) are cleared, so that a
// reader never skips into or past the data written here.
void PutRecordHead(const ImageDocument* doc, const TreeEntry* entry, uint8_t length, uint32_t extent,
                   uint32_t dataLength, uint8_t* out) {
  out[ISO_REC_LENGTH] = length;
  out[ISO_REC_EXT_ATTR_LENGTH] = 0;
  PutBothEndian32(out + ISO_REC_EXTENT, extent);
  PutBothEndian32(out + ISO_REC_DATA_LENGTH, dataLength);
  PutRecordDate(doc, entry, out + ISO_REC_DATE);
  const bool directory = entry->IsDirectory() || entry->IsDotEntry();
  uint8_t flags = entry->isoRecord[ISO_REC_FLAGS] & (kIsoFlagHidden | kIsoFlagAssociated);
  if (directory) flags |= kIsoFlagDirectory;
  out[ISO_REC_FLAGS] = flags;
  out[ISO_REC_UNIT_SIZE] = 0;
  out[ISO_REC_GAP] = 0;
  PutBothEndian16(out + ISO_REC_VOLUME_SEQ, 1);
}

// Places a record of `length` bytes in the directory buffer at *offset; a record that would
// reach a sector's end starts at the next sector, as the directory size was summed. Null when
// it would pass the buffer (the planned size was wrong).
uint8_t* PlaceRecord(std::vector<uint8_t>& buffer, size_t* offset, size_t length) {
  if (*offset % kSector + length >= kSector) *offset = (*offset / kSector + 1) * kSector;
  if (length > buffer.size() || *offset > buffer.size() - length) return nullptr;
  uint8_t* at = buffer.data() + *offset;
  *offset += length;
  return at;
}

void ReportLayoutMismatch(std::u16string_view what) {
  std::u16string text = GetLangString(
      0, u"Internal error: the image does not match its layout (%s). The image was not completed.");
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, what);
  AppMessageBox(text, MB_ICONERROR);
  g_lastErrorCode = ERR_OPEN_FAILED;
}

// The identifier as the record stores it: 0x00 for ".", 0x01 for "..", else the 8-bit ISO
// name or the Joliet name in UCS-2 big-endian; Video CD files end in ";1".
std::string RecordName(const TreeEntry* e, WriterOrder order, bool vcd) {
  if (e->name == u".") return std::string(1, '\0');
  if (e->name == u"..") return std::string(1, '\1');
  const bool file = !e->IsDirectory();
  if (order == WriterOrder::kIso) return vcd && file ? e->isoName + ";1" : e->isoName.str();
  std::u16string characters = e->jolietName.str();
  if (vcd && file) characters += u";1";
  std::string name(characters.size() * 2, '\0');
  for (size_t i = 0; i < characters.size(); ++i) PutBe16(reinterpret_cast<uint8_t*>(name.data()) + 2 * i, characters[i]);
  return name;
}

// Builds one folder's ISO 9660 or Joliet directory and writes it. ISO records take their extent
// and length from the completed record copies; Joliet records of folders point at the Joliet
// directories, Joliet records of files share the ISO data.
int WriteDirectory(ImageDocument* doc, ProgressCallbacks* callbacks, TreeFolder* folder, WriterOrder order) {
  const bool iso = order == WriterOrder::kIso;
  const bool vcd = IsVideoCd(doc);
  const TreeFolder* parent = folder->parentFolder != nullptr ? folder->parentFolder : folder;
  std::vector<uint8_t> buffer(
      RoundUpToSector(iso ? folder->writer.isoDirectorySize : folder->writer.jolietDirectorySize), 0);
  size_t offset = 0;
  for (TreeEntry* e = FirstInOrder(folder, order); e != nullptr; e = NextInOrder(e, order)) {
    const std::string name = RecordName(e, order, vcd);
    const size_t nameLength = name.size();
    const size_t length = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0) + (vcd ? 14 : 0);
    // The directory size was summed from the record lengths given when the tree was prepared.
    if (nameLength == 0 || length > 255 || (iso && length != e->isoRecord[ISO_REC_LENGTH])) {
      ReportLayoutMismatch(iso ? u"directory record" : u"Joliet directory record");
      return -1;
    }
    uint8_t* record = PlaceRecord(buffer, &offset, length);
    if (record == nullptr) {
      ReportLayoutMismatch(iso ? u"directory size" : u"Joliet directory size");
      return -1;
    }
    uint32_t extent = GetLe32(&e->isoRecord[ISO_REC_EXTENT]);
    uint32_t dataLength = GetLe32(&e->isoRecord[ISO_REC_DATA_LENGTH]);
    if (!iso) {
      const TreeFolder* target = e->name == u"."    ? folder
                                 : e->name == u".." ? parent
                                 : IsSubfolderEntry(e) ? e->folder
                                                       : nullptr;
      if (target != nullptr) {
        extent = target->writer.jolietDirectorySector;
        dataLength = RoundUpToSector(target->writer.jolietDirectorySize);
      }
    }
    PutRecordHead(doc, e, static_cast<uint8_t>(length), extent, dataLength, record);
    record[ISO_REC_NAME_LENGTH] = static_cast<uint8_t>(nameLength);
    std::memcpy(record + ISO_REC_NAME, name.data(), nameLength);
    if (vcd) PutXaData(record + length - 14, e, e->IsDirectory() || e->IsDotEntry());
  }
  return WriteSectorsAtWriteLba(doc, callbacks, buffer.data(), static_cast<int64_t>(buffer.size() / kSector), true);
}

// Every directory of one tree, each folder before its subfolders, at its planned sector.
int WriteDirectories(ImageDocument* doc, ProgressCallbacks* callbacks, WriterOrder order) {
  const bool ok = ForEachFolder(doc->rootFolder, order, [&](TreeFolder* f, TreeEntry*) {
    const bool iso = order == WriterOrder::kIso;
    return ExpectWriteLba(iso ? f->writer.isoDirectorySector : f->writer.jolietDirectorySector,
                          iso ? u"ISO 9660 directory" : u"Joliet directory") &&
           WriteDirectory(doc, callbacks, f, order) == 0;
  });
  return ok ? 0 : -1;
}

// ---- descriptors and tables ----

int WritePathTablePair(ImageDocument* doc, ProgressCallbacks* callbacks, const std::array<uint32_t, 4>& lba,
                       int32_t sectors, std::vector<uint8_t>& l, std::vector<uint8_t>& m) {
  const size_t bytes = static_cast<size_t>(std::max(sectors, 0)) * kSector;
  if (l.size() != bytes || m.size() != bytes) {
    ReportLayoutMismatch(u"path table");
    return -1;
  }
  if (!ExpectWriteLba(lba[0], u"path table L") || WriteSectorsAtWriteLba(doc, callbacks, l.data(), sectors, true) != 0)
    return -1;
  if (!ExpectWriteLba(lba[2], u"path table M") || WriteSectorsAtWriteLba(doc, callbacks, m.data(), sectors, true) != 0)
    return -1;
  l = {};
  m = {};
  return 0;
}

int WriteVolumeDescriptors(ImageDocument* doc, ProgressCallbacks* callbacks) {
  const PlannedStructures& at = g_plannedStructures;
  if (!ExpectWriteLba(at.primaryDescriptor, u"primary volume descriptor") ||
      !WriteOneSector(doc, callbacks, doc->primaryDescriptor.data()))
    return -1;
  if (at.bootRecord >= 0) {
    if (!ExpectWriteLba(at.bootRecord, u"boot record") ||
        !TakeReturnedLba(WriteBootRecord(doc, static_cast<uint32_t>(g_writeLba), callbacks), callbacks))
      return -1;
  }
  if (at.jolietDescriptor >= 0) {
    BuildJolietVolumeDescriptor(doc, doc->jolietDescriptor.data(), 0);
    if (!ExpectWriteLba(at.jolietDescriptor, u"Joliet volume descriptor") ||
        !WriteOneSector(doc, callbacks, doc->jolietDescriptor.data()))
      return -1;
  }
  std::array<uint8_t, kSector> sector{};
  BuildSetTerminator(sector.data());
  if (!ExpectWriteLba(at.setTerminator, u"set terminator") || !WriteOneSector(doc, callbacks, sector.data())) return -1;
  return 0;
}

// ---- files ----

int WriteFiles(ImageDocument* doc, ProgressCallbacks* callbacks) {
  if (!ExpectWriteLba(g_fileDataStartLba, u"file data")) return -1;
  for (const PlannedFileRun& run : g_plannedFileRuns) {
    TreeEntry* e = run.entry;
    if (e->dataLba != run.lba) {
      ReportLayoutMismatch(e->name);
      return -1;
    }
    // Runs are contiguous except around the fixed sectors of Video CD structure files.
    if (IsVideoCd(doc) && WriteZeroSectorsTo(run.lba, doc, callbacks) != 0) return -1;
    if (!ExpectWriteLba(run.lba, e->name)) return -1;
    if (WriteFileData(doc, callbacks, e, e->memoryData.get(), e->lba, e->sourcePath, e->size) != 0) return -1;
    if (!ExpectWriteLba(run.lba + run.sectors, e->name)) return -1;
  }
  return ExpectWriteLba(g_fileDataEndLba, u"end of the file data") ? 0 : -1;
}

int WriteMemoryData(ImageDocument* doc, ProgressCallbacks* callbacks, const uint8_t* data, uint64_t size) {
  const int64_t whole = static_cast<int64_t>(size / kSector);
  if (whole > 0 && WriteSectorsAtWriteLba(doc, callbacks, data, whole, true) != 0) return -1;
  const size_t rest = static_cast<size_t>(size % kSector);
  if (rest == 0) return 0;
  std::array<uint8_t, kSector> last{};
  std::memcpy(last.data(), data + static_cast<uint64_t>(whole) * kSector, rest);
  return WriteSectorsAtWriteLba(doc, callbacks, last.data(), 1, true);
}

// Adds the file's data to the virtual image as references: 0 done, -1 failed (g_lastErrorCode
// set), 1 when the source cannot be referenced and its bytes must be copied.
int AppendVirtualFileData(ImageDocument* doc, ProgressCallbacks* callbacks, TreeEntry* entry,
                          std::u16string_view sourcePath, uint64_t size) {
  const auto sectors = static_cast<int64_t>((size + kSector - 1) / kSector);
  int appended = 0;
  if (EntryHasData(doc, entry) != 0) {
    const FileHandle probe = OpenFileRead(sourcePath);
    if (probe == kNoFile) {
      ShowFileError(sourcePath);
      g_lastErrorCode = ERR_SOURCE_OPEN_FAILED;
      return -1;
    }
    const std::optional<uint64_t> actual = platform::GetSize(probe);
    CloseHandleSafe(probe);
    if (!actual || *actual != size) {
      const std::u16string changed = GetLangString(1430, u"File size changed.");
      SetStatusText(changed);
      SetLastErrorText(changed);
      ShowFileError(sourcePath);
      g_lastErrorCode = ERR_SOURCE_READ_FAILED;
      return -1;
    }
    appended = AppendFileDataRefs(doc->virtualImage, sourcePath, 0, 0, size, 1);
  } else if (doc->entryReader == &ReadSectorRunEntry && entry->lba != 0 && !ReadsAsVideoCdTrack(doc, entry)) {
    // A run of the source image's own sectors is burned from the image directly.
    appended = AppendImageSectorRefs(doc->virtualImage, entry->lba, static_cast<uint32_t>(sectors), 1);
  } else {
    appended = AppendEntryDataRefs(doc->virtualImage, entry, size);
  }
  if (appended == 0) {
    g_lastErrorCode = ERR_OUT_OF_MEMORY;
    return -1;
  }
  g_writeLba += sectors;
  Report(callbacks, static_cast<uint64_t>(sectors) * kSector);
  return 0;
}

// Closes the source file however WriteFileData leaves.
struct SourceFile {
  FileHandle handle = kNoFile;
  ~SourceFile() { CloseHandleSafe(handle); }
};

}  // namespace

bool ExpectWriteLba(int64_t planned, std::u16string_view what) {
  if (g_writeLba == planned) return true;
  ReportLayoutMismatch(what);
  return false;
}

int WriteSectorsAtWriteLba(ImageDocument* doc, ProgressCallbacks* callbacks, const uint8_t* data, int64_t count,
                           bool report) {
  // WriteImageSectors takes an int count; long runs go in pieces.
  constexpr int64_t kPiece = 1 << 16;
  while (count > 0) {
    const int piece = static_cast<int>(std::min(count, kPiece));
    if (WriteImageSectors(doc, g_writeLba, data, piece) != piece) {
      if (!Failed()) g_lastErrorCode = ERR_WRITE_FAILED;
      return -1;
    }
    g_writeLba += piece;
    if (report) Report(callbacks, static_cast<uint64_t>(piece) * kSector);
    data += static_cast<size_t>(piece) * kSector;
    count -= piece;
  }
  return 0;
}

int WriteZeroSectorsTo(int64_t lba, ImageDocument* doc, ProgressCallbacks* callbacks) {
  static const std::array<uint8_t, kZeroRunSectors * kSector> kZeros{};
  while (g_writeLba < lba) {
    const int64_t count = std::min(lba - g_writeLba, kZeroRunSectors);
    if (WriteSectorsAtWriteLba(doc, callbacks, kZeros.data(), count, true) != 0) return -1;
  }
  return 0;
}

int WriteFileData(ImageDocument* doc, ProgressCallbacks* callbacks, TreeEntry* entry, const uint8_t* memoryData,
                  uint32_t /*sourceLba*/, std::u16string_view sourcePath, uint64_t size) {
  CallSetItem(callbacks, entry->name);
  platform::SetLastSystemError(0);
  const bool virtualImage = doc->writeToVirtualImage == 1 && doc->virtualImage != nullptr;
  if (virtualImage) RecordSectorOwner(doc, g_writeLba, static_cast<int64_t>((size + kSector - 1) / kSector), entry);
  if (memoryData != nullptr) return WriteMemoryData(doc, callbacks, memoryData, size);
  if (virtualImage) {
    // A burn on the fly keeps references to the data instead of copies.
    const int referenced = AppendVirtualFileData(doc, callbacks, entry, sourcePath, size);
    if (referenced != 1) return referenced;
  }

  SourceFile source;
  const bool fromFile = EntryHasData(doc, entry) != 0;
  if (fromFile) {
    source.handle = OpenFileRead(sourcePath);
    if (source.handle == kNoFile) {
      ShowFileError(sourcePath);
      g_lastErrorCode = ERR_SOURCE_OPEN_FAILED;
      return -1;
    }
    const std::optional<uint64_t> actual = platform::GetSize(source.handle);
    if (!actual || *actual != size) {
      const std::u16string changed = GetLangString(1430, u"File size changed.");
      SetStatusText(changed);
      SetLastErrorText(changed);
      ShowFileError(sourcePath);
      g_lastErrorCode = ERR_SOURCE_READ_FAILED;
      return -1;
    }
  }
  // Large reads and writes: the chunk is the unit of the source reads, the progress is reported
  // by the sector writes; one buffer serves every file of the run. It is made on the first read
  // (files copied inside the kernel never need it) and not cleared: each read fills what is
  // written, and the padding is cleared below.
  thread_local std::unique_ptr<uint8_t[]> chunk;
  uint64_t done = 0;
  // A disk file goes into a plain image file inside the kernel; anything else, or what is left
  // after a copy that stopped short, is read and written.
  bool copyInKernel = fromFile;
  while (done < size) {
    if (CheckJobCancelled(callbacks) == 0) break;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(kFileDataChunkBytes, size - done));
    const size_t sectors = (bytes + kSector - 1) / kSector;
    if (copyInKernel) {
      const int64_t copied = CopyIntoPlainSectors(doc, g_writeLba, source.handle, done, bytes);
      if (copied == -1) {
        if (!Failed()) g_lastErrorCode = ERR_WRITE_FAILED;
        break;
      }
      copyInKernel = copied == static_cast<int64_t>(bytes);
      if (copied >= 0) {
        const auto copiedSectors = static_cast<int64_t>((static_cast<uint64_t>(copied) + kSector - 1) / kSector);
        g_writeLba += copiedSectors;
        Report(callbacks, static_cast<uint64_t>(copiedSectors) * kSector);
        done += static_cast<uint64_t>(copied);
        continue;
      }
    }
    if (!chunk) chunk.reset(new (std::nothrow) uint8_t[kFileDataChunkBytes]);
    if (!chunk) {
      g_lastErrorCode = ERR_OUT_OF_MEMORY;
      break;
    }
    const EntryRead read = ReadEntryData(doc, entry, source.handle, std::span<uint8_t>(chunk.get(), bytes), done);
    if (read != EntryRead::kOk) {
      // A disk file that fails was named by the read; a file of the document is named here.
      if (!fromFile) ReportUnreadableEntry(doc, entry, read);
      if (!Failed()) g_lastErrorCode = EntryReadErrorCode(read);
      break;
    }
    // The last sector of a file that does not fill it is padded with zeros.
    std::memset(chunk.get() + bytes, 0, sectors * kSector - bytes);
    if (WriteSectorsAtWriteLba(doc, callbacks, chunk.get(), static_cast<int64_t>(sectors), true) != 0) break;
    done += bytes;
  }
  if (done < size) {
    if (!Failed()) g_lastErrorCode = ERR_OPEN_FAILED;
    return -1;
  }
  return 0;
}

void FreeWriterState(ImageDocument* /*doc*/) {
  FreePathTableBuffers();
  g_isoPathTableSize = 0;
  g_jolietPathTableSize = 0;
}

int WriteImage(ImageDocument* doc, ProgressCallbacks* callbacks) {
  const bool iso = IsoTreeWritten(doc);
  const bool joliet = JolietTreeWritten(doc);
  const bool udf = UdfTreeWritten(doc);
  const PlannedStructures& at = g_plannedStructures;
  const int64_t start = g_layoutStartLba;

  g_writeLba = start;
  platform::SetLastSystemError(0);
  ClearStatusText();

  const auto step = [&]() -> int {
    if (WriteZeroSectorsTo(start + kSystemAreaSectors, doc, callbacks) != 0) return -1;
    BuildPrimaryVolumeDescriptor(doc, doc->primaryDescriptor.data(), 0);
    if (iso && WriteVolumeDescriptors(doc, callbacks) != 0) return -1;
    if (udf) {
      if (!ExpectWriteLba(at.udfRecognition, u"UDF recognition sequence") ||
          !TakeReturnedLba(WriteUdfRecognition(doc, static_cast<uint32_t>(g_writeLba)), callbacks))
        return -1;
    }
    if (iso) {
      std::array<uint8_t, kSector> marker{};
      BuildMarkerSector(marker.data());
      if (!ExpectWriteLba(at.marker, u"marker sector") || !WriteOneSector(doc, callbacks, marker.data())) return -1;
    }
    if (udf) {
      if (!ExpectWriteLba(at.udfArea, u"UDF descriptors") ||
          !TakeReturnedLba(WriteUdfDescriptorArea(doc, static_cast<uint32_t>(g_writeLba), callbacks), callbacks) ||
          !ExpectWriteLba(at.udfAreaEnd, u"end of the UDF descriptors"))
        return -1;
    }
    if (iso) {
      if (g_rewriteMultisession.load() != 0 &&
          WriteZeroSectorsTo(start + kRewriteDescriptorArea, doc, callbacks) != 0)
        return -1;
      if (WritePathTablePair(doc, callbacks, g_isoPathTableLba, g_isoPathTableSectors, g_isoPathTableL,
                             g_isoPathTableM) != 0)
        return -1;
      if (joliet && WritePathTablePair(doc, callbacks, g_jolietPathTableLba, g_jolietPathTableSectors,
                                       g_jolietPathTableL, g_jolietPathTableM) != 0)
        return -1;
      if (WriteDirectories(doc, callbacks, WriterOrder::kIso) != 0) return -1;
      if (joliet && WriteDirectories(doc, callbacks, WriterOrder::kJoliet) != 0) return -1;
      if (at.bootArea >= 0) {
        const BootCatalog* catalog = doc->bootCatalog;
        if (!ExpectWriteLba(at.bootArea, u"boot catalog") || !ExpectWriteLba(catalog->catalogLba, u"boot catalog") ||
            !TakeReturnedLba(WriteBootCatalog(doc, static_cast<uint32_t>(g_writeLba), callbacks), callbacks) ||
            !ExpectWriteLba(catalog->bootImageLba, u"boot image") ||
            !TakeReturnedLba(WriteBootImage(doc, static_cast<uint32_t>(g_writeLba), callbacks), callbacks) ||
            !ExpectWriteLba(at.bootAreaEnd, u"end of the boot images"))
          return -1;
      }
    }
    if (WriteFiles(doc, callbacks) != 0) return -1;
    if (at.tailPadding >= 0 && WriteZeroSectorsTo(at.tailPadding + kTailPaddingSectors, doc, callbacks) != 0) return -1;
    if (udf) {
      if (!ExpectWriteLba(at.closingAnchor, u"closing UDF anchor") ||
          !TakeReturnedLba(WriteUdfAnchor(doc, static_cast<uint32_t>(g_writeLba)), callbacks))
        return -1;
    }
    return ExpectWriteLba(g_nextLayoutLba, u"end of the image") ? 0 : -1;
  };
  const int result = step();
  if (result != 0 && !Failed()) g_lastErrorCode = ERR_WRITE_FAILED;
  return Failed() ? -1 : result;
}
