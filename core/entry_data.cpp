// Entry data reads (see entry_data.h): the parts every document shares (source files, memory
// data, bounds) and the sector-run reader of the disc file systems.
#include "core/entry_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/sector_io.h"

namespace {

// Serves the bytes of a tree entry from whichever place holds them. ReadEntryData tries in turn
// the caller's open source file, the copy in memory, a source file opened for this one read, and
// the reader stored on the document. ReadSectorRunEntry is such a reader: it maps entry offsets to
// image sectors and hands Video CD tracks to a path of their own. LocatePlainEntryData answers
// only for entries that reader would serve from plain sectors, and gives their place instead of
// their bytes.
constexpr uint64_t kSector = 2048;
constexpr uint64_t kRawSector = 2352;
// A Video CD track entry has no sector in its lba but this base plus the track number: 0xFFFFFF03
// is track 3.
constexpr uint32_t kVideoCdTrackBase = 0xFFFFFF00u;
constexpr uint32_t kVideoCdLastTrack = 99;
constexpr uint64_t kCdxaHeaderBytes = 44;

// The RIFF/CDXA header in front of a Video CD track's raw sectors (sectors = size / 2048).
void BuildCdxaHeader(const TreeEntry* entry, std::array<uint8_t, kCdxaHeaderBytes>& header) {
  // Dividing first drops a partial sector: size 4096 is 2 sectors, so 4704 raw bytes.
  const auto dataBytes = static_cast<uint32_t>(entry->size / kSector * kRawSector);
  auto put32 = [&](size_t at, uint32_t v) {
    // Lowest byte first, as RIFF wants it, whatever the byte order of the machine.
    for (size_t i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::fill(header.begin(), header.end(), uint8_t{0});
  std::memcpy(header.data(), "RIFF", 4);
  // A RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes, plus the data.
  put32(4, dataBytes + 36);
  std::memcpy(header.data() + 8, "CDXA", 4);
  std::memcpy(header.data() + 12, "fmt ", 4);
  // The 16 bytes of this chunk fill offsets 20 to 35, so "data" must start at 36. Those not set
  // below stay zero from the fill.
  put32(16, 16);
  header[24] = 0x15;  // attributes
  header[25] = 0x55;
  header[26] = 'X';
  header[27] = 'A';
  header[28] = static_cast<uint8_t>(entry->lba & 0xFF);  // the disc track number
  std::memcpy(header.data() + 36, "data", 4);
  put32(40, dataBytes);
}

EntryRead ReadSourceFile(TreeEntry* entry, FileHandle source, std::span<uint8_t> out, uint64_t offset) {
  if (ReadAt(source, out.data(), offset, out.size())) return EntryRead::kOk;
  ShowFileError(entry->sourcePath);
  g_lastErrorCode = ERR_SOURCE_READ_FAILED;
  return EntryRead::kReadFailed;
}

// The file a Video CD track reads as: a RIFF/CDXA header, then its raw sectors as they lie in
// the image. Extraction, archives, KVF volumes and the virtual drives all take these bytes, so
// one track gives one file whatever receives it.
EntryRead ReadVideoCdTrack(ImageDocument* doc, const TreeEntry* entry, uint64_t offset, std::span<uint8_t> out) {
  const DiscLayout* layout = doc->discLayout;
  // ReadsAsVideoCdTrack has already held the number to 1..99, but the layout may have fewer
  // tracks. Tracks count from 1, trackStart from 0.
  const uint32_t track = entry->lba - kVideoCdTrackBase;
  if (layout == nullptr || track < 1 || static_cast<int>(track) > layout->trackCount) return EntryRead::kDamaged;
  size_t done = 0;
  // A read may start in the header and run on into the sectors. With offset 40 and 100 bytes
  // wanted, 4 come from the header, then 96 from raw offset 40 + 4 - 44 = 0.
  if (offset < kCdxaHeaderBytes) {
    std::array<uint8_t, kCdxaHeaderBytes> header;
    BuildCdxaHeader(entry, header);
    done = static_cast<size_t>(std::min<uint64_t>(kCdxaHeaderBytes - offset, out.size()));
    std::memcpy(out.data(), header.data() + offset, done);
  }
  if (done == out.size()) return EntryRead::kOk;
  // A negative start is raised to 0 before the cast, which would turn it into a huge offset.
  const uint64_t trackStart = static_cast<uint64_t>(std::max(0, layout->trackStart[track - 1])) * kRawSector;
  const uint64_t rawOffset = offset + done - kCdxaHeaderBytes;
  const size_t wanted = out.size() - done;
  return ReadImageFileBytes(doc, out.data() + done, trackStart + rawOffset, wanted) == static_cast<int64_t>(wanted)
             ? EntryRead::kOk
             : EntryRead::kReadFailed;
}

}  // namespace

// The base itself is no track, hence the strict comparison. The document's kind is tested too,
// since the lba alone does not tell a track from a sector number.
bool ReadsAsVideoCdTrack(const ImageDocument* doc, const TreeEntry* entry) {
  return doc->videoCdKind != 0 && entry->lba > kVideoCdTrackBase && entry->lba <= kVideoCdTrackBase + kVideoCdLastTrack;
}

int (*g_learnUnknownEntrySizes)(ImageDocument* doc, ProgressCallbacks* callbacks) = nullptr;

// With no learner registered the answer is 1, and the caller goes on.
int LearnUnknownEntrySizes(ImageDocument* doc, ProgressCallbacks* callbacks) {
  return g_learnUnknownEntrySizes != nullptr ? g_learnUnknownEntrySizes(doc, callbacks) : 1;
}

// Must agree with what ReadVideoCdTrack delivers, as ReadEntryData checks ranges against it: 20480
// bytes are 10 sectors, so 23520 + 44 = 23564. Data in memory is read as it is and keeps its plain
// size.
uint64_t EntryDataLength(const ImageDocument* doc, const TreeEntry* entry) {
  if (entry->memoryData == nullptr && ReadsAsVideoCdTrack(doc, entry)) {
    return entry->size / kSector * kRawSector + kCdxaHeaderBytes;
  }
  return entry->size;
}

EntryRead ReadEntryData(ImageDocument* doc, TreeEntry* entry, FileHandle source, std::span<uint8_t> out,
                        uint64_t offset) {
  if (out.empty()) return EntryRead::kOk;
  if (out.size() > kMaxEntryReadBytes) return EntryRead::kOutOfRange;
  // Taken before the range check, so the entry's recorded size does not limit a read from an open
  // source file.
  if (source != kNoFile) return ReadSourceFile(entry, source, out, offset);
  const uint64_t length = EntryDataLength(doc, entry);
  // Compared by subtraction because offset plus size could wrap around. With length 100 and offset
  // 90, a read of 20 exceeds the remaining 10 and is refused.
  if (offset > length || out.size() > length - offset) return EntryRead::kOutOfRange;
  if (entry->memoryData != nullptr) {
    std::memcpy(out.data(), entry->memoryData.get() + offset, out.size());
    return EntryRead::kOk;
  }
  // Opens and closes the file on each call; a caller that reads in a loop saves this by passing
  // its own handle as source.
  if (EntryHasData(doc, entry) != 0) {
    const FileHandle file = OpenFileRead(entry->sourcePath);
    if (file == kNoFile) {
      ShowFileError(entry->sourcePath);
      g_lastErrorCode = ERR_SOURCE_OPEN_FAILED;
      return EntryRead::kReadFailed;
    }
    const EntryRead result = ReadSourceFile(entry, file, out, offset);
    CloseHandleSafe(file);
    return result;
  }
  const EntryRead result = doc->entryReader != nullptr ? doc->entryReader(doc, entry, offset, out) : EntryRead::kNoReader;
  // The error text names what failed here, not an error code left over from an earlier call.
  if (result != EntryRead::kOk && !HasCustomErrorText()) SetLastErrorText(DescribeEntryRead(result));
  return result;
}

EntryRead ReadSectorRunEntry(ImageDocument* doc, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out) {
  if (ReadsAsVideoCdTrack(doc, entry)) return ReadVideoCdTrack(doc, entry, offset, out);
  // Sector 0 marks an entry without a run of its own here, so it is not read as data.
  if (entry->lba == 0) return EntryRead::kNoReader;
  // The helper counts sectors from the start of the entry, and the lambda adds the lba: with lba
  // 100, offset 5000 lies in data sector 2, image sector 102.
  return ReadThroughDataSectors(
      [&](uint64_t first, std::size_t count, uint8_t* buffer) {
        // The sector reader takes an int, so a larger count is refused before the cast could
        // change it.
        if (count > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
        const int n = static_cast<int>(count);
        return ReadImageSectors(doc, static_cast<int64_t>(entry->lba) + static_cast<int64_t>(first), buffer, n) == n;
      },
      offset, out);
}

std::optional<PlainEntryRange> LocatePlainEntryData(const ImageDocument* doc, const TreeEntry* entry, uint64_t offset,
                                                    uint64_t length) {
  if (doc == nullptr || entry == nullptr || length == 0 || entry->memoryData != nullptr) return std::nullopt;
  // Only this reader is known here to keep data as one run from the lba. Video CD tracks go
  // through it too, but their header is built in memory and lies nowhere in the image.
  if (doc->entryReader != &ReadSectorRunEntry || entry->lba == 0 || ReadsAsVideoCdTrack(doc, entry)) {
    return std::nullopt;
  }
  if (EntryHasData(doc, entry) != 0) return std::nullopt;
  const uint64_t size = EntryDataLength(doc, entry);
  if (offset > size || length > size - offset) return std::nullopt;
  const uint64_t firstSector = offset / kSector;
  // Rounded up so that a partly used last sector is included: offset 3000 and length 5000 give
  // sectors 1 to 3, and the data starts 952 bytes into the first.
  const uint64_t endSector = (offset + length + kSector - 1) / kSector;
  const std::optional<uint64_t> start = PlainSectorsFileOffset(
      doc, static_cast<int64_t>(entry->lba + firstSector), static_cast<int64_t>(endSector - firstSector));
  if (!start) return std::nullopt;
  // The handle is the document's own, not a new one opened for the caller.
  return PlainEntryRange{doc->imageFile, *start + offset % kSector};
}

// Failures without a code of their own leave the switch and share ERR_IMAGE_READ_FAILED.
int EntryReadErrorCode(EntryRead result) {
  switch (result) {
    case EntryRead::kOk:
      return ERR_NONE;
    case EntryRead::kNoMemory:
      return ERR_OUT_OF_MEMORY;
    case EntryRead::kWrongPassword:
      // The work stops for the question whether to try another password, which its caller asks.
      return ERR_CANCELLED;
    case EntryRead::kReadFailed:
    case EntryRead::kOutOfRange:
    case EntryRead::kDamaged:
    case EntryRead::kNoReader:
      break;
  }
  return ERR_IMAGE_READ_FAILED;
}

// ReadEntryData stores this sentence only when no custom error text is set yet, so a reader's more
// exact one is kept.
std::u16string DescribeEntryRead(EntryRead result) {
  switch (result) {
    case EntryRead::kOk:
      return {};
    case EntryRead::kOutOfRange:
      return GetLangString(0, u"The read goes past the end of the file's data.");
    case EntryRead::kReadFailed:
      return GetLangString(0, u"The file's data could not be read from the image.");
    case EntryRead::kDamaged:
      return GetLangString(0, u"The image is damaged: the file's data cannot be located or does not check.");
    case EntryRead::kNoReader:
      return GetLangString(0, u"The file's data cannot be read from this kind of document.");
    case EntryRead::kNoMemory:
      return GetLangString(0, u"Not enough memory.");
    case EntryRead::kWrongPassword:
      return GetLangString(1356, u"Wrong password!");
  }
  return {};
}
