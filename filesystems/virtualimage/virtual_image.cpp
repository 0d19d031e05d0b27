// Reads the virtual image back for the burn. Unlike a reader that keeps one open file and
// reads on from wherever the previous request stopped, every file-data entry here knows its
// byte offset: a file record holds the piece's starting offset and the map index of its
// first sector, so the offset of any sector is computed and read with pread. Retries,
// verification passes and any request order give the same bytes.
#include "filesystems/virtualimage/virtual_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/raw_sectors.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "core/entry_data.h"
#include "filesystems/iso9660/layout_plan.h"

namespace {

constexpr int kUser = 2048;
constexpr int kRaw = 2352;
// A Mode 2 Form 1 sector starts with 12 sync bytes, a 4-byte header and an 8-byte subheader, so
// its 2048 bytes of user data begin at byte 24.
constexpr int kForm1DataOffset = 24;

// A file record in the store. The path (UTF-16 units, NUL-terminated) follows the header.
struct FileRecordHeader {
  uint32_t entryRef;      // 0: a file on disk; else the index in VirtualImage::entries + 1
  uint32_t firstIndex;    // map index of the piece's first sector
  uint64_t baseOffset;    // byte offset of that sector in the file's data
  uint32_t pathUnits;     // without the NUL
  uint32_t reserved;
};
// The fields add up to 4 + 4 + 8 + 4 + 4 = 24 bytes without padding. StoreFileRecord and
// ReadRecord both place the path sizeof(FileRecordHeader) bytes behind the record's start, so they
// must agree on this size.
static_assert(sizeof(FileRecordHeader) == 24);

// Makes room for `request` more bytes without changing storeUsed. Growth is by at least 1 MB, so
// many small appends cost few reallocations. The block may move, which is why map entries hold
// store offsets and not pointers.
bool GrowByteStore(VirtualImage* image, size_t request) {
  if (request <= image->storeCapacity - image->storeUsed) return true;
  const size_t step = std::max(request, kVirtualStoreStep);
  if (image->storeCapacity > SIZE_MAX - step) return false;
  auto* grown = static_cast<uint8_t*>(std::realloc(image->store, image->storeCapacity + step));
  // A failed realloc leaves the old block valid, and image->store still points to it, so what was
  // stored before stays readable and is freed by the destructor.
  if (grown == nullptr) return false;
  image->store = grown;
  image->storeCapacity += step;
  return true;
}

bool GrowSectorMap(VirtualImage* image, size_t request) {
  if (request <= image->mapCapacity - image->mapUsed) return true;
  // Rounds the shortfall up to whole steps. With 65536 entries allocated and used, a request for
  // 70000 gives (70000 + 65535) / 65536 = 2 steps, for a capacity of 196608.
  const size_t steps = (request - (image->mapCapacity - image->mapUsed) + kVirtualMapStep - 1) / kVirtualMapStep;
  const size_t capacity = image->mapCapacity + steps * kVirtualMapStep;
  if (capacity > SIZE_MAX / sizeof(VirtualSectorEntry)) return false;
  auto* grown = static_cast<VirtualSectorEntry*>(std::realloc(image->map, capacity * sizeof(VirtualSectorEntry)));
  if (grown == nullptr) return false;
  image->map = grown;
  image->mapCapacity = capacity;
  return true;
}

// The store offset of a new record, or UINT32_MAX when memory is short.
uint32_t StoreFileRecord(VirtualImage* image, std::u16string_view path, uint32_t entryRef, uint64_t offset) {
  const size_t bytes = sizeof(FileRecordHeader) + (path.size() + 1) * sizeof(char16_t);
  // Records start 8-byte aligned; word 1 of an entry is 32 bits, so the store stays below 4 GB.
  const size_t padding = (8 - image->storeUsed % 8) % 8;
  // The padding is counted in the request, because a record may need up to 7 bytes in front of it:
  // with storeUsed at 36 the padding is 4 and the record starts at 40. The limit also keeps a real
  // offset below UINT32_MAX, which is the failure value.
  if (!GrowByteStore(image, bytes + padding) || image->storeUsed + padding + bytes > UINT32_MAX) return UINT32_MAX;
  image->storeUsed += padding;
  const uint32_t at = static_cast<uint32_t>(image->storeUsed);
  // mapUsed is taken as the index of the piece's first sector, so the record has to be stored
  // before the piece's map entries are appended. ReadFile computes byte offsets from this index.
  FileRecordHeader header{entryRef, static_cast<uint32_t>(image->mapUsed), offset,
                          static_cast<uint32_t>(path.size()), 0};
  std::memcpy(image->store + at, &header, sizeof(header));
  std::memcpy(image->store + at + sizeof(header), path.data(), path.size() * sizeof(char16_t));
  std::memset(image->store + at + sizeof(header) + path.size() * sizeof(char16_t), 0, sizeof(char16_t));
  image->storeUsed += bytes;
  return at;
}

bool ReadRecord(const VirtualImage* image, uint32_t at, FileRecordHeader* header, std::u16string* path) {
  // Testing `at` first keeps the unsigned subtraction from wrapping. The path length is then
  // checked against the bytes left in use before anything is copied.
  if (at > image->storeUsed || image->storeUsed - at < sizeof(FileRecordHeader)) return false;
  std::memcpy(header, image->store + at, sizeof(*header));
  const size_t room = (image->storeUsed - at - sizeof(FileRecordHeader)) / sizeof(char16_t);
  if (header->pathUnits > room) return false;
  path->resize(header->pathUnits);
  std::memcpy(path->data(), image->store + at + sizeof(FileRecordHeader), header->pathUnits * sizeof(char16_t));
  return true;
}

// Clearing the pointer makes a second release harmless and lets later reads of this document
// return 0 instead of reaching freed memory.
void ReleaseDocumentImage(ImageDocument* doc) {
  FreeVirtualImage(doc->virtualImage);
  doc->virtualImage = nullptr;
}

// Asks for 2048-byte sectors whatever the document's stored size is; for a Video CD, CopyStored
// takes the user data out of the stored raw sectors.
int ReadHook(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  return ReadVirtualSectorsAs(doc, lba, buffer, count, kUser);
}

int AppendHook(ImageDocument* doc, const uint8_t* data, size_t bytes) {
  if (doc->virtualImage == nullptr) return 0;
  return AppendToVirtualImage(doc->virtualImage, data, bytes);
}

// Reads of the source image go around the virtual image for the call.
int ReadSourceSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  // The previous value is put back, not a fixed one, so the call works the same whether or not the
  // document was reading from its virtual image.
  const int32_t saved = doc->readFromVirtualImage;
  doc->readFromVirtualImage = 0;
  const int got = ReadImageSectors(doc, lba, buffer, count);
  doc->readFromVirtualImage = saved;
  return got;
}

// An entry of the source image reads the source's own sectors, around the virtual image too: a
// UDF file's blocks, looked up in the image being built from it, would read themselves again.
EntryRead ReadSourceEntry(ImageDocument* doc, TreeEntry* entry, std::span<uint8_t> out, uint64_t offset) {
  const int32_t saved = doc->readFromVirtualImage;
  doc->readFromVirtualImage = 0;
  const EntryRead read = ReadEntryData(doc, entry, kNoFile, out, offset);
  doc->readFromVirtualImage = saved;
  return read;
}

// Turns `count` 2048-byte sectors at data, those of map entries from `index` on, into the
// output form at out (in place is not allowed). In raw form the last sector of a file carries
// the end-of-file submode flag.
void EmitSectors(const VirtualImage* image, size_t index, int64_t lba, const uint8_t* data, int count, uint8_t* out,
                 int sectorSize) {
  // A 2048-byte sector has no subheader, so there is no place for the end-of-file flag and the
  // data is copied as it is.
  if (sectorSize == kUser) {
    std::memcpy(out, data, static_cast<size_t>(count) * kUser);
    return;
  }
  constexpr uint8_t kSubmodeEndOfFile = 0x80;
  for (int i = 0; i < count; ++i) {
    const int32_t sectorLba = static_cast<int32_t>(lba + i);
    const bool lastOfFile = index + static_cast<size_t>(i) < image->mapUsed &&
                            (image->map[index + static_cast<size_t>(i)].word0 & kVirtualLastSector) != 0;
    // The override is registered under the sector's own address before encoding and cleared
    // straight after, so it applies to this one sector and not to later encodings.
    if (lastOfFile) AddSubmodeOverride(sectorLba, kSubmodeEndOfFile);
    EncodeMode2Form1Sector(sectorLba, data + static_cast<size_t>(i) * kUser, out + static_cast<size_t>(i) * kRaw);
    if (lastOfFile) ClearSubmodeOverrides();
  }
}

// Serves one ReadVirtualSectorsAs call. The open disk file is kept in the VirtualImage and not
// here, so the next call can go on using it. The caller zeroes the output first, and several paths
// below depend on that.
class Reader {
 public:
  Reader(ImageDocument* doc, VirtualImage* image, int sectorSize)
      : doc_(doc), image_(image), sectorSize_(sectorSize) {}

  // Sectors produced from map index `index` on, at most `count`; 0 stops the read.
  int ReadRun(size_t index, int64_t lba, uint8_t* out, int count) {
    const VirtualSectorEntry& first = image_->map[index];
    switch (first.word0 & kVirtualKindMask) {
      // Stored sectors are produced one at a time; the other kinds are joined into runs so that
      // neighbouring sectors need a single read.
      case kVirtualStored: return CopyStored(first, lba, out) ? 1 : 0;
      case kVirtualSourceSector: return ReadSource(index, lba, out, count);
      case kVirtualFileFirst:
      case kVirtualFileNext: return ReadFile(index, lba, out, count);
      default: return 0;
    }
  }

 private:
  // Handles the pairs of stored and requested size: equal sizes are copied, a raw sector asked for
  // as 2048 bytes gives up its user data, and a 2048-byte sector asked for raw is encoded with the
  // address `lba`.
  bool CopyStored(const VirtualSectorEntry& entry, int64_t lba, uint8_t* out) {
    const size_t stored = static_cast<size_t>(image_->storedSectorSize);
    if (entry.word1 > image_->storeUsed || image_->storeUsed - entry.word1 < stored) return false;
    const uint8_t* bytes = image_->store + entry.word1;
    if (static_cast<int>(stored) == sectorSize_) {
      std::memcpy(out, bytes, stored);
    } else if (stored == static_cast<size_t>(kRaw)) {
      std::memcpy(out, bytes + kForm1DataOffset, kUser);  // the user data of a raw sector
    } else {
      EncodeMode2Form1Sector(static_cast<int32_t>(lba), bytes, out);
    }
    return true;
  }

  // Compares each entry with the one before it, so word1 must keep rising by word1Step. Source
  // sectors 500, 501, 502, 700 with step 1 give a run of 3. The last-sector flag lies outside the
  // kind mask and does not end a run, so one run can span two files.
  int RunLength(size_t index, int count, uint32_t kind, uint32_t word1Step) const {
    int run = 1;
    while (run < count && index + run < image_->mapUsed) {
      const VirtualSectorEntry& previous = image_->map[index + run - 1];
      const VirtualSectorEntry& next = image_->map[index + run];
      if ((next.word0 & kVirtualKindMask) != kind) break;
      if (next.word1 != previous.word1 + word1Step) break;
      ++run;
    }
    return run;
  }

  int ReadSource(size_t index, int64_t lba, uint8_t* out, int count) {
    const int run = RunLength(index, count, kVirtualSourceSector, 1);
    const uint32_t sourceLba = image_->map[index].word1;
    if (sectorSize_ == kUser) {
      if (ReadSourceSectors(doc_, sourceLba, out, run) == run) return run;
      return SourceFailed(out, run);
    }
    // EmitSectors cannot work in place, so raw output needs the 2048-byte sectors in a buffer of
    // their own.
    std::vector<uint8_t> data(static_cast<size_t>(run) * kUser);
    if (ReadSourceSectors(doc_, sourceLba, data.data(), run) != run) return SourceFailed(out, run);
    EmitSectors(image_, index, lba, data.data(), run, out, sectorSize_);
    return run;
  }

  // Returning 0 ends the whole read with a short count. When read errors are ignored, the run
  // counts as produced and the burn goes on; g_readErrorReported keeps the burn message from being
  // repeated for each failing run.
  int SourceFailed(uint8_t*, int run) {
    ShowFileError(doc_->imagePath);
    if (g_ignoreReadErrors.load() == 0) return 0;
    if (g_readErrorReported.load() == 0) {
      ReportBurnMessageText(1, GetLangString(32750, u"Error reading image data."));
      g_readErrorReported = 1;
    }
    return run;  // the zeroed sectors stand
  }

  // Joins neighbouring entries that share one file record and reads them with one request. Another
  // piece of the same file has its own record, so a run never crosses from one piece into the
  // next.
  int ReadFile(size_t index, int64_t lba, uint8_t* out, int count) {
    const uint32_t recordAt = image_->map[index].word1;
    int run = 1;
    while (run < count && index + run < image_->mapUsed) {
      const VirtualSectorEntry& next = image_->map[index + run];
      const uint32_t kind = next.word0 & kVirtualKindMask;
      if ((kind != kVirtualFileFirst && kind != kVirtualFileNext) || next.word1 != recordAt) break;
      ++run;
    }
    FileRecordHeader header{};
    std::u16string path;
    // A record that cannot be read, or that starts behind the requested index, means the map and
    // store do not match. This stops the read even when read errors are ignored.
    if (!ReadRecord(image_, recordAt, &header, &path) || index < header.firstIndex) return Fail(ERR_SOURCE_READ_FAILED);
    // With baseOffset 4096 and firstIndex 10, map index 12 reads from 4096 + 2 * 2048 = 8192. No
    // position is carried over from an earlier request.
    const uint64_t offset = header.baseOffset + uint64_t{index - header.firstIndex} * kUser;
    size_t bytes = 0;
    // Adds up the real bytes, not whole sectors, so the read does not ask for data past the end of
    // the piece. Entries of 2048, 2048 and 904 bytes give one read of 5000.
    for (int i = 0; i < run; ++i) bytes += std::min<uint32_t>(image_->map[index + i].word0 & kVirtualByteMask, kUser);
    // The bytes of the run are contiguous in the file; a partial last sector stays zero-filled.
    std::vector<uint8_t> staging;
    // In 2048-byte form the file is read straight into the output, which is already zeroed, so the
    // rest of a partial last sector needs no further work.
    uint8_t* data = out;
    if (sectorSize_ != kUser) {
      staging.assign(static_cast<size_t>(run) * kUser, 0);
      data = staging.data();
    }
    if (!ReadPiece(header, path, data, offset, bytes)) {
      if (g_ignoreReadErrors.load() == 0) return 0;
      // A short read may have filled part of the run: the burn gets zeros, not a torn sector.
      std::memset(out, 0, static_cast<size_t>(run) * static_cast<size_t>(sectorSize_));
      return run;
    }
    if (sectorSize_ != kUser) EmitSectors(image_, index, lba, data, run, out, sectorSize_);
    return run;
  }

  bool ReadPiece(const FileRecordHeader& header, const std::u16string& path, uint8_t* data, uint64_t offset,
                 size_t bytes) {
    // Returns before any file is opened, so a run without data bytes cannot fail.
    if (bytes == 0) return true;
    if (header.entryRef != 0) {
      // entryRef is the entry's index plus one, so 1 means entries[0] and the last valid value
      // equals entries.size().
      if (header.entryRef <= image_->entries.size() &&
          ReadSourceEntry(doc_, image_->entries[header.entryRef - 1], std::span<uint8_t>(data, bytes), offset) ==
              EntryRead::kOk)
        return true;
      ShowFileError(path);
      // The error code is set only when the failure will stop the read; an ignored error must not
      // leave the burn marked as failed.
      if (g_ignoreReadErrors.load() == 0) g_lastErrorCode = ERR_SOURCE_READ_FAILED;
      return false;
    }
    // The last file stays open across runs and calls, so reading a large file in many requests
    // opens it once. A different path closes it and takes its place.
    if (image_->openFile == kNoFile || image_->openPath != path) {
      CloseHandleSafe(image_->openFile);
      image_->openFile = OpenFileRead(path);
      image_->openPath = path;
      if (image_->openFile == kNoFile) {
        image_->openPath.clear();
        ShowFileError(path);
        if (g_ignoreReadErrors.load() == 0) g_lastErrorCode = ERR_SOURCE_OPEN_FAILED;
        return false;
      }
    }
    if (::ReadAt(image_->openFile, data, offset, bytes)) return true;
    ShowFileError(path);
    if (g_ignoreReadErrors.load() == 0) g_lastErrorCode = ERR_SOURCE_READ_FAILED;
    return false;
  }

  int Fail(int code) {
    g_lastErrorCode = code;
    return 0;
  }

  ImageDocument* doc_;
  VirtualImage* image_;
  int sectorSize_;
};

}  // namespace

// The three blocks come from malloc, realloc or calloc and so go back through free. The tree
// entries in `entries` and ownerMap belong to the document and are not deleted.
VirtualImage::~VirtualImage() {
  std::free(store);
  std::free(map);
  std::free(ownerMap);
  CloseHandleSafe(openFile);
}

VirtualImage* NewVirtualImage(ImageDocument* document) {
  auto* image = new (std::nothrow) VirtualImage;
  if (image == nullptr) return nullptr;
  image->document = document;
  // A Video CD document stores finished raw sectors of 2352 bytes. A null document is accepted and
  // gets 2048.
  image->storedSectorSize = document != nullptr && document->videoCdKind != 0 ? kRaw : kUser;
  image->store = static_cast<uint8_t*>(std::malloc(kVirtualStoreStep));
  image->map = static_cast<VirtualSectorEntry*>(std::malloc(kVirtualMapStep * sizeof(VirtualSectorEntry)));
  if (image->store == nullptr || image->map == nullptr) {
    // The destructor frees whichever of the two blocks was allocated; free ignores the null one.
    delete image;
    return nullptr;
  }
  image->storeCapacity = kVirtualStoreStep;
  image->mapCapacity = kVirtualMapStep;
  return image;
}

void FreeVirtualImage(VirtualImage* image) { delete image; }

// Splits the bytes into sectors of the stored size and adds one map entry for each. In 2048-byte
// form, 5000 bytes become 3 sectors, the last with 904 bytes of data and 1144 zeros. A length of 0
// adds nothing and succeeds.
int AppendToVirtualImage(VirtualImage* image, const uint8_t* bytes, size_t length) {
  if (image == nullptr) return 0;
  const size_t size = static_cast<size_t>(image->storedSectorSize);
  const size_t sectors = (length + size - 1) / size;
  // Both areas are grown before anything is written, so a failure leaves mapUsed and storeUsed as
  // they were and no half-appended data in the map.
  if (!GrowSectorMap(image, sectors) || !GrowByteStore(image, sectors * size) ||
      image->storeUsed + sectors * size > UINT32_MAX)
    return 0;
  for (size_t i = 0; i < sectors; ++i) {
    const size_t piece = std::min(size, length - i * size);
    uint8_t* at = image->store + image->storeUsed;
    std::memcpy(at, bytes + i * size, piece);
    std::memset(at + piece, 0, size - piece);
    image->map[image->mapUsed++] = {kVirtualStored, static_cast<uint32_t>(image->storeUsed)};
    image->storeUsed += size;
  }
  return 1;
}

int AppendImageSectorRefs(VirtualImage* image, uint32_t firstLba, uint32_t count, int last) {
  if (image == nullptr || !GrowSectorMap(image, count)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Only the final entry of the call can carry the flag. A caller that adds one file in several
    // calls passes a nonzero `last` with the final one.
    const uint32_t flag = last != 0 && i + 1 == count ? kVirtualLastSector : 0;
    image->map[image->mapUsed++] = {kVirtualSourceSector | flag, firstLba + i};
  }
  return 1;
}

int AppendEntryDataRefs(VirtualImage* image, TreeEntry* entry, uint64_t byteCount) {
  if (image == nullptr || image->entries.size() >= UINT32_MAX - 1) return 0;
  // Pushing first makes entries.size() equal to the new index plus one, which is exactly the
  // entryRef the record needs. The pointer is not owned, so the tree entry must stay alive until
  // the burn has read it.
  image->entries.push_back(entry);
  return AppendFileDataRefs(image, entry->name, static_cast<uint32_t>(image->entries.size()), 0, byteCount, 1);
}

int AppendFileDataRefs(VirtualImage* image, std::u16string_view path, uint32_t entryRef, uint64_t offset,
                       uint64_t byteCount, int last) {
  if (image == nullptr) return 0;
  const uint64_t sectors = (byteCount + kUser - 1) / kUser;
  if (sectors > SIZE_MAX / 2 || !GrowSectorMap(image, static_cast<size_t>(sectors))) return 0;
  // Must stand between growing the map and filling it: the record takes the current mapUsed as its
  // first index, and with the room already there the loop below cannot fail.
  const uint32_t record = StoreFileRecord(image, path, entryRef, offset);
  if (record == UINT32_MAX) return 0;
  for (uint64_t i = 0; i < sectors; ++i) {
    const uint64_t remaining = byteCount - i * kUser;
    const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(kUser, remaining));
    // The low bits hold the data bytes of this sector: a piece of 5000 bytes gives 2048, 2048 and
    // 904. Just the sector at byte 0 of the file is marked as first, so a later piece begins with
    // kVirtualFileNext.
    uint32_t word0 = (offset == 0 && i == 0 ? kVirtualFileFirst : kVirtualFileNext) | bytes;
    if (last != 0 && i + 1 == sectors) word0 |= kVirtualLastSector;
    image->map[image->mapUsed++] = {word0, record};
  }
  return 1;
}

int ReadVirtualSectorsAs(ImageDocument* document, int64_t lba, uint8_t* destination, int count, int sectorSize) {
  if (document == nullptr || document->virtualImage == nullptr || destination == nullptr || count <= 0) return 0;
  if (sectorSize != kUser && sectorSize != kRaw) return 0;
  VirtualImage* image = document->virtualImage;
  // Zeroing everything up front is what fills the tail of a partial last sector and the raw output
  // of source sectors whose read error is ignored.
  std::memset(destination, 0, static_cast<size_t>(count) * static_cast<size_t>(sectorSize));
  Reader reader(document, image, sectorSize);
  int done = 0;
  while (done < count) {
    // Map index 0 is the session's first sector: with a session start of 1000, LBA 1005 is entry
    // 5.
    const int64_t relative = lba + done - g_sessionStartLba;
    // Past the end of the map (or before it) is an error: the caller sees the short count.
    if (relative < 0 || static_cast<uint64_t>(relative) >= image->mapUsed) break;
    // Each call yields one run of a single kind, so a request that spans stored sectors and
    // several files is put together over several passes.
    const int got = reader.ReadRun(static_cast<size_t>(relative), lba + done,
                                   destination + static_cast<size_t>(done) * static_cast<size_t>(sectorSize),
                                   count - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

int ReadVirtualSectors(ImageDocument* document, int64_t lba, uint8_t* destination, int count) {
  if (document == nullptr) return 0;
  return ReadVirtualSectorsAs(document, lba, destination, count, document->videoCdKind != 0 ? kRaw : kUser);
}

// Needs a planned layout, since the size comes from g_nextLayoutLba. A rebuild drops the old
// owners; 300 sectors give (300 + 127) / 128 = 3 blocks. When memory is short the map is left out,
// and GetFileAtSector returns an empty name.
void BuildSectorFileMap(ImageDocument* document) {
  if (document == nullptr || document->virtualImage == nullptr) return;
  VirtualImage* image = document->virtualImage;
  std::free(image->ownerMap);
  image->ownerMap = nullptr;
  image->blockCount = 0;
  image->firstDataSector = -1;
  const int64_t sectors = g_nextLayoutLba - g_sessionStartLba;
  if (sectors <= 0) return;
  const size_t blocks = static_cast<size_t>((sectors + kOwnerBlockSectors - 1) / kOwnerBlockSectors);
  image->ownerMap = static_cast<TreeEntry**>(std::calloc(blocks, sizeof(TreeEntry*)));
  if (image->ownerMap != nullptr) image->blockCount = blocks;
}

void RecordSectorOwner(ImageDocument* document, int64_t lba, int64_t count, TreeEntry* entry) {
  if (document == nullptr || document->virtualImage == nullptr || count <= 0) return;
  VirtualImage* image = document->virtualImage;
  if (image->ownerMap == nullptr) return;
  const int64_t relative = lba - g_sessionStartLba;
  if (relative < 0) return;
  // The first call with a valid position fixes where file data begins; GetFileAtSector uses it to
  // tell the directory area from the files.
  if (image->firstDataSector < 0) image->firstDataSector = relative;
  const auto first = static_cast<uint64_t>(relative / kOwnerBlockSectors);
  // A block is given to a file that covers the block's first sector. A file at sector 256 with 200
  // sectors ends at 455, so it gets block 2, where it starts, and block 3, which it runs into. A
  // small file lying inside one block past its first sector leaves no entry.
  if (relative % kOwnerBlockSectors == 0 && first < image->blockCount) image->ownerMap[first] = entry;
  const auto last = static_cast<uint64_t>((relative + count - 1) / kOwnerBlockSectors);
  if (last > first && last < image->blockCount) image->ownerMap[last] = entry;
}

std::u16string GetFileAtSector(ImageDocument* document, int64_t lba) {
  if (document == nullptr || document->virtualImage == nullptr) return {};
  const VirtualImage* image = document->virtualImage;
  const int64_t relative = lba - g_sessionStartLba;
  if (relative < 0 || image->ownerMap == nullptr) return {};
  const auto block = static_cast<uint64_t>(relative / kOwnerBlockSectors);
  if (block >= image->blockCount) return {};
  if (const TreeEntry* owner = image->ownerMap[block]) return owner->name.str();
  // A first file that starts inside a block does not own that block, so the directory text reaches
  // 127 sectors past its start: with the first file at 300, unowned sectors up to 426 get it. A
  // value of -1 means no file was recorded, and then any unowned sector gets it.
  if (relative < image->firstDataSector + kOwnerBlockSectors - 1 || image->firstDataSector < 0) {
    return GetLangString(32450, u"Directory information");
  }
  return {};
}

// The sector I/O code reaches the virtual image through these pointers, and the release routine
// ties its lifetime to the document's.
void RegisterVirtualImageHooks() {
  g_sectorIoHooks.readVirtualImage = &ReadHook;
  g_sectorIoHooks.appendVirtualImage = &AppendHook;
  RegisterDocumentStateRelease(DocumentStateSlot::VirtualImage, &ReleaseDocumentImage);
}
