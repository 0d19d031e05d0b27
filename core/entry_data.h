// The one way to read the bytes of a tree entry, whatever holds them: a file on disk the entry
// was added from, data kept in memory, or the document's own volume or container. Each file
// system and container fills `readEntry` in the table it registers with (FileSystemLoader,
// PartitionFileSystem, or the document it opens itself for WIM images and archives); the
// opener stores it on the document, and ReadEntryData calls it without asking what kind of
// document it is.
//
// A read takes `length` bytes at `offset` into a caller's buffer of exactly that size. The range
// must lie inside the entry's data (EntryDataLength); a range past the end fails with
// EntryRead::kOutOfRange and leaves nothing half-done. Readers never grow their work buffers
// with the request beyond kMaxEntryReadBytes, so the caller bounds the memory of every read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/file_io.h"

struct ImageDocument;
struct TreeEntry;

// The same answers from every reader.
enum class EntryRead : int {
  kOk = 0,
  kOutOfRange,   // offset/length past the entry's data, or a buffer above kMaxEntryReadBytes
  kReadFailed,   // the image, part file or source file could not be read
  kDamaged,      // the structures that map the data are inconsistent, or a check sum differs
  kNoReader,     // the document has no reader for this entry
  kNoMemory,
  kWrongPassword,  // the data are encrypted and the password given does not decode them
};

// The largest single read; callers loop for more.
inline constexpr std::size_t kMaxEntryReadBytes = std::size_t{64} << 20;

// The size of an entry whose document does not know it yet: an item of a compressed stream
// that states none (bzip2) or none to trust (gzip keeps only its last member's size, modulo
// 4 GiB). It is learned by reading the data, which is done only when the data are asked for.
inline constexpr uint64_t kUnknownEntrySize = ~uint64_t{0};

struct ProgressCallbacks;
// Learns the sizes of the document's entries of unknown size by reading their data, before a
// writer plans an image or archive from them. The archive bridge registers the learner; with
// progress and cancel through `callbacks` (null on the console). 1 when every size is known, 0
// when one could not be learned (the reason was reported, g_lastErrorCode set).
extern int (*g_learnUnknownEntrySizes)(ImageDocument* doc, ProgressCallbacks* callbacks);
[[nodiscard]] int LearnUnknownEntrySizes(ImageDocument* doc, ProgressCallbacks* callbacks);

// A reader of one file system or container. Called only for ranges inside the entry's data and
// buffers of at most kMaxEntryReadBytes; fills all of `out` or fails.
using EntryDataReader = EntryRead (*)(ImageDocument* doc, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out);

// The number of bytes an entry's data reads as: its size, or for a Video CD MPEG track a
// RIFF/CDXA header followed by the raw 2352-byte sectors the track is made of.
[[nodiscard]] uint64_t EntryDataLength(const ImageDocument* doc, const TreeEntry* entry);
// True for a Video CD MPEG track of the document (its data is read as raw sectors).
[[nodiscard]] bool ReadsAsVideoCdTrack(const ImageDocument* doc, const TreeEntry* entry);

// Reads out.size() bytes of the entry's data at `offset`. `source` is the entry's source file
// when the caller holds it open (no open per call); else a source file is opened for the read.
// A failed source-file read is shown to the user and sets ERR_SOURCE_READ_FAILED; a failed read
// of the document sets the error text (unless the reader set a more precise one) and leaves
// g_lastErrorCode to the caller (EntryReadErrorCode).
[[nodiscard]] EntryRead ReadEntryData(ImageDocument* doc, TreeEntry* entry, FileHandle source, std::span<uint8_t> out,
                                      uint64_t offset);

// Where `length` bytes of the entry's data from `offset` lie unencoded and in one piece inside
// an open file (a plain image's sector run): that file and the byte offset there. Nullopt when
// the data must be read through ReadEntryData (encoded, scattered, in memory, a source file, or
// a range outside the data). Lets a copier move the bytes inside the kernel.
struct PlainEntryRange {
  FileHandle file = kNoFile;
  uint64_t fileOffset = 0;
};
[[nodiscard]] std::optional<PlainEntryRange> LocatePlainEntryData(const ImageDocument* doc, const TreeEntry* entry,
                                                                  uint64_t offset, uint64_t length);

// The g_lastErrorCode a failed read stands for, and a sentence naming it for error texts.
[[nodiscard]] int EntryReadErrorCode(EntryRead result);
[[nodiscard]] std::u16string DescribeEntryRead(EntryRead result);

// Reads through a run of 2048-byte sectors: `readSectors(first, count, buffer)` returns true
// when all `count` sectors from data sector `first` on were read. Whole sectors go straight into
// `out`; only a partial first or last sector goes through a one-sector bounce buffer.
template <class SectorReader>
[[nodiscard]] EntryRead ReadThroughDataSectors(SectorReader readSectors, uint64_t offset, std::span<uint8_t> out);

// The reader of entries whose data is a run of 2048-byte sectors of the image from entry->lba
// (ISO 9660, multi-extent files laid back to back, XBOX, VLRFSVOL), and of Video CD tracks.
[[nodiscard]] EntryRead ReadSectorRunEntry(ImageDocument* doc, TreeEntry* entry, uint64_t offset,
                                           std::span<uint8_t> out);

// ---- template definition ----

#include <algorithm>
#include <cstring>

template <class SectorReader>
EntryRead ReadThroughDataSectors(SectorReader readSectors, uint64_t offset, std::span<uint8_t> out) {
  constexpr std::size_t kSector = 2048;
  std::size_t done = 0;
  uint8_t bounce[kSector];
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const uint64_t sector = at / kSector;
    const std::size_t inSector = static_cast<std::size_t>(at % kSector);
    const std::size_t left = out.size() - done;
    if (inSector == 0 && left >= kSector) {
      const std::size_t whole = left / kSector;
      if (!readSectors(sector, whole, out.data() + done)) return EntryRead::kReadFailed;
      done += whole * kSector;
      continue;
    }
    if (!readSectors(sector, std::size_t{1}, bounce)) return EntryRead::kReadFailed;
    const std::size_t take = std::min(kSector - inSector, left);
    std::memcpy(out.data() + done, bounce + inSector, take);
    done += take;
  }
  return EntryRead::kOk;
}
