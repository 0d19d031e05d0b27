// Sector I/O through the format table: the plain and raw rows, the dispatch of reads and
// writes, and the one place where failed reads and writes are reported.
//
// Raw rows store each 2048-byte user sector inside a larger stored sector (2049 to 2448 bytes,
// user data at 0, 1, 16 or 24): 2352-byte sectors are the ECMA-130 raw sectors (Mode 1 data at
// 16, Mode 2 Form 1 at 24), 2448 adds 96 bytes of subchannel, the others are the private
// layouts of the table's image formats. Reads move up to 64 stored sectors per file call through
// the document's staging buffer and copy out the user bytes; nothing outside the file's bytes is
// trusted, so a short file gives a short count, never a read past the buffer. A negative data offset puts the first bytes of the image before
// the file's start; those bytes read as zeros, byte-exactly (an "fcd" file starts 63 x 512
// bytes into sector 0).
//
// A raw image opened with a CUE or MDS sheet is the exception: its tracks lie where the sheet
// says (a track in a file of its own, a pregap the file does not hold or one it does), so the
// raw rows hand its user sectors to the disc layout instead of computing file offsets.
#include "core/sector_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/raw_sectors.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "core/services.h"
#include "platform/writeback.h"

ImageFormat g_imageFormats[g_imageFormatCount] = {
    {u"iso", 2048, 0, 0, ReadPlainSectors, WritePlainSectors},
    {u"bin", 2352, 16, 0, ReadRawUserData, WriteRawSectors},
    {u"daa", 0, 0, 0, nullptr, nullptr},
    {u"nrg", 0, 0, 0, nullptr, nullptr},
    {u"dmg", 0, 0, 0, nullptr, nullptr},
    {u"uif", 0, 0, 0, nullptr, nullptr},
    {u"isz", 0, 0, 0, nullptr, nullptr},
    {u"kvf", 0, 0, 0, nullptr, nullptr},
    {u"xdi", 0, 0, 0, nullptr, nullptr},
    {u"bin", 2352, 24, 0, ReadRawUserData, nullptr},
    {u"cdi", 2048, 0, 307200, ReadPlainSectors, nullptr},
    {u"mdf", 2448, 16, 0, ReadRawUserData, nullptr},
    {u"bwi", 2352, 16, 352800, ReadRawUserData, nullptr},
    {u"bwi", 2352, 24, 352800, ReadRawUserData, nullptr},
    {u"bwi", 2448, 16, 367200, ReadRawUserData, nullptr},
    {u"bwi", 2448, 24, 367200, ReadRawUserData, nullptr},
    {u"b5i", 2352, 16, 352800, ReadRawUserData, nullptr},
    {u"lcd", 2352, 24, 4096, ReadRawUserData, nullptr},
    {u"lcd", 2049, 1, 4096, ReadRawUserData, nullptr},
    {u"fcd", 2048, 0, -32256, ReadPlainSectors, nullptr},
    {u"cif", 2056, 0, 436, ReadRawUserData, nullptr},
    {u"gi", 2048, 0, 152, ReadPlainSectors, nullptr},
    {u"gi", 2336, 0, 160, ReadRawUserData, nullptr},
};

int32_t g_rawSectorLba = 0;
SectorIoHooks g_sectorIoHooks;

namespace {

constexpr int kUserSector = 2048;
// No image holds more sectors than this; larger addresses are refused before any arithmetic.
constexpr int64_t kMaxLba = int64_t{1} << 40;
constexpr int kRawPieceSectors = 128;
// Small enough that the disk is busy from the first megabytes on, so that little is left for
// the closing flush; larger windows left more of the image to wait for at the end.
constexpr uint64_t kWritebackWindow = uint64_t{8} << 20;

bool ValidRequest(int64_t lba, int count) { return count > 0 && lba >= 0 && lba < kMaxLba; }

// Disc documents read through their drive, whatever layout their table of contents gave.
bool ReadsThroughLayout(const ImageDocument* doc) { return doc->discLayout != nullptr && !doc->discDocument; }

bool ValidRawGeometry(const ImageDocument* doc) {
  return doc->sectorSize >= kUserSector && doc->sectorSize <= kMaxStoredSectorSize && doc->userDataOffset >= 0 &&
         doc->userDataOffset <= doc->sectorSize - kUserSector;
}

// The last read of this thread met a byte source's failure, already told to the user (or a
// cancel): the short read it caused is reported no further.
thread_local bool t_sourceFailed = false;

// Reads `bytes` bytes of the image that start at the signed file position `position`: bytes
// before the file's start are zeros. Returns the bytes delivered from position on (zeros
// included), short at the end of the file or on an error.
int64_t ReadSignedRange(ImageDocument* doc, uint8_t* out, int64_t position, int64_t bytes) {
  int64_t done = 0;
  if (position < 0) {
    const int64_t zeros = std::min(bytes, -position);
    std::memset(out, 0, static_cast<size_t>(zeros));
    done = zeros;
    position = 0;
  }
  if (done == bytes) return done;
  const int64_t got =
      ReadImageFileBytes(doc, out + done, static_cast<uint64_t>(position), static_cast<size_t>(bytes - done));
  return got < 0 ? done : done + got;
}

void ReportShortWrite(ImageDocument* doc) {
  // Stopped by the user (a question answered Cancel): the save says what became of its output.
  if (g_lastErrorCode.load() == ERR_CANCELLED) return;
  std::u16string path;
  if (g_sectorIoHooks.outputImagePath != nullptr) path = g_sectorIoHooks.outputImagePath();
  if (path.empty()) path = doc->outputPath;
  ReportFileOpenError(path);
  g_lastErrorCode = ERR_WRITE_FAILED;
}

int WriteAudioSectors(ImageDocument* doc, const uint8_t* buffer, int count) {
  const size_t bytes = static_cast<size_t>(count) * kRawSectorSize;
  const int64_t written = WriteAt(doc->outputFile, buffer, kCurrentFilePosition, bytes);
  return written == static_cast<int64_t>(bytes) ? count : 0;
}

// Hands a short read to the user as the document allows; returns what ReadImageSectors returns.
int HandleShortRead(ImageDocument* doc, int got, int count, bool passedLimit) {
  if (doc->quietReads) return got;
  // Only a read through this document's byte source sets the flag; a read of another kind (a
  // container's own file) must not inherit one left from an earlier document.
  if (doc->byteSource != nullptr && t_sourceFailed) {
    t_sourceFailed = false;
    g_lastErrorCode = ERR_CANCELLED;  // the byte source has said why, or the job was cancelled
    return got;
  }
  // A read the disk refused (a bad sector under the image) is no end of the file: it is said as
  // the error it is, not asked about as a cut image.
  if (passedLimit && platform::GetLastSystemError() != EIO) {
    if (doc->truncationAccepted == TRUNCATION_ACCEPTED) {
      ClearStatusTextKeepingError();
      return count;
    }
    if (doc->truncationAccepted == TRUNCATION_REFUSED) {
      g_lastErrorCode = ERR_IMAGE_READ_FAILED;
      return got;
    }
    const std::u16string text = GetLangString(30590, u"Unexpected end of file found.");
    const int answer = AppMessageBox(text, MB_OKCANCEL | MB_ICONQUESTION);
    if (answer != IDOK) {
      // Only an explicit OK accepts zeros in place of the missing data: a console whose input
      // has ended must not turn a truncated image into files of zeros. A refusal stays a
      // refusal for the rest of the operation, and the failure it causes names it.
      doc->truncationAccepted = TRUNCATION_REFUSED;
      SetLastErrorText(text);
      g_lastErrorCode = ERR_IMAGE_READ_FAILED;
      return got;
    }
    ClearStatusTextKeepingError();
    doc->truncationAccepted = TRUNCATION_ACCEPTED;
    return count;
  }
  if (doc->discDocument && doc->imageFile == kNoFile) {
    g_lastErrorCode = ERR_CANCELLED;  // the disc reader has already asked the user
    return got;
  }
  // A reader that has already said why, as a volume question the user cancelled, keeps its code:
  // the work stops there rather than going on past the file as if only its data were bad.
  if (g_lastErrorCode.load() == ERR_CANCELLED) return got;
  ReportFileOpenError(g_statusText.empty() ? std::u16string_view(doc->imagePath) : std::u16string_view(g_statusText));
  g_lastErrorCode = ERR_IMAGE_READ_FAILED;
  return got;
}

// Each finished window goes to the disk while the next is built, rather than all of the image at
// the save's closing flush.
void NotePlainSectorsWritten(ImageDocument* doc, uint64_t offset, uint64_t bytes) {
  const uint64_t window = (offset + bytes) / kWritebackWindow;
  if (window != offset / kWritebackWindow) {
    platform::StartWriteback(doc->outputFile, (window - 1) * kWritebackWindow, kWritebackWindow);
  }
}

}  // namespace

int64_t ReadImageFileBytes(ImageDocument* doc, void* out, uint64_t offset, size_t bytes) {
  t_sourceFailed = false;
  if (doc->byteSource == nullptr) {
    // Positional: readers of one image never depend on where another left its file position.
    return platform::ReadAt(doc->imageFile, out, bytes, offset);
  }
  const int64_t got = doc->byteSource->ReadAt(out, bytes, offset);
  t_sourceFailed = got < 0;
  return got < 0 ? -1 : got;
}

int32_t StoredSectorCount(const ImageDocument* doc) {
  if (doc->sectorSize <= 0) return 0;
  const int64_t stored = static_cast<int64_t>(std::min(doc->fileSize, kMaxImageFileSize)) - doc->dataOffset;
  int64_t sectors = stored > 0 ? stored / doc->sectorSize : 0;
  // The last stored sector of a guessed layout needs only its user bytes.
  if (IsGuessedLayoutKind(doc->kind) && stored > 0 && stored % doc->sectorSize >= kUserSector) ++sectors;
  return static_cast<int32_t>(std::min<int64_t>(sectors, INT32_MAX));
}

bool LearnImageFileSize(ImageDocument* doc) {
  if (doc == nullptr || doc->byteSource == nullptr || doc->byteSource->SizeIsExact()) return true;
  const std::optional<uint64_t> size = doc->byteSource->ExactSize();
  if (!size) {
    g_lastErrorCode = ERR_CANCELLED;  // said by the source, or cancelled
    return false;
  }
  doc->fileSize = *size;
  if (doc->discLayout == nullptr && doc->kind != DOC_KIND_AUDIO) doc->sectorCount = StoredSectorCount(doc);
  return true;
}

bool RegisterImageFormat(int kind, ImageReadFn read, ImageWriteFn write) {
  if (kind < 0 || kind >= g_imageFormatCount) return false;
  g_imageFormats[kind].read = read;
  g_imageFormats[kind].write = write;
  return true;
}

void ClearStatusTextKeepingError() {
  const int pending = g_lastErrorCode.load();
  ClearStatusText();
  if (pending != ERR_NONE) g_lastErrorCode = pending;
}

QuietReadsScope::QuietReadsScope(ImageDocument* doc) : doc_(doc), saved_(doc->quietReads) { doc->quietReads = 1; }

QuietReadsScope::~QuietReadsScope() { doc_->quietReads = saved_; }

int ReadImageSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  if (doc == nullptr || count <= 0) return 0;
  const int64_t limit = doc->layoutSectorCount != 0 ? doc->layoutSectorCount : doc->sectorCount;
  // While an image is written from the document, layoutSectorCount is the size planned for the
  // output and sectorCount still the source's: a read past the source's end is a cut image too.
  const bool passedSource = doc->readFromVirtualImage != 1 && doc->sectorCount > 0 && lba + count > doc->sectorCount;
  const bool passedLimit = (limit > 0 && lba + count > limit) || passedSource;
  if (passedLimit) std::memset(buffer, 0, static_cast<size_t>(count) * kUserSector);

  int got = 0;
  bool rowRead = false;
  platform::SetLastSystemError(0);
  if (doc->readFromVirtualImage == 1) {
    if (g_sectorIoHooks.readVirtualImage != nullptr) got = g_sectorIoHooks.readVirtualImage(doc, lba, buffer, count);
  } else if (doc->kind >= 0 && doc->kind < g_imageFormatCount) {
    rowRead = true;
    if (ImageReadFn read = g_imageFormats[doc->kind].read) got = read(doc, lba, buffer, count);
  } else if (IsGuessedLayoutKind(doc->kind)) {
    got = ReadRawUserData(doc, lba, buffer, count);
  }
  got = std::clamp(got, 0, count);

  if (g_ignoreReadErrors.load() == 1) {
    if (got < count) {
      std::memset(buffer, 0, static_cast<size_t>(count) * kUserSector);
      if (rowRead && g_readErrorReported.load() == 0) {
        ReportBurnMessageText(1, GetLangString(32750, u"Error reading image data."));
        g_readErrorReported = 1;
      }
    }
    ClearStatusTextKeepingError();
    return count;
  }
  if (got < count) return HandleShortRead(doc, got, count, passedLimit);
  return got;
}

int WriteImageSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const WritePassThrough& pass) {
  if (doc == nullptr || count <= 0) return 0;
  int written = 0;
  ImageWriteFn write = nullptr;
  if (doc->outputFormat >= 0 && doc->outputFormat < g_imageFormatCount) write = g_imageFormats[doc->outputFormat].write;
  if (write != nullptr) {
    written = write(doc, lba, buffer, count, pass);
  } else if (doc->kind == DOC_KIND_AUDIO) {
    written = WriteAudioSectors(doc, buffer, count);
  }
  if (written != count) ReportShortWrite(doc);
  return written;
}

std::optional<uint64_t> PlainSectorsFileOffset(const ImageDocument* doc, int64_t lba, int64_t count) {
  if (doc == nullptr || count <= 0 || lba < 0 || lba >= kMaxLba || count > kMaxLba - lba) return std::nullopt;
  if (doc->readFromVirtualImage == 1 || doc->imageFile == kNoFile || doc->discDocument) return std::nullopt;
  if (doc->kind < 0 || doc->kind >= g_imageFormatCount || g_imageFormats[doc->kind].read != &ReadPlainSectors) {
    return std::nullopt;
  }
  const int64_t limit = doc->layoutSectorCount != 0 ? doc->layoutSectorCount : doc->sectorCount;
  if (limit > 0 && lba + count > limit) return std::nullopt;
  const DiscSessionInfo& session = doc->discSession;
  if (session.previousSessionCopy && lba < session.previousSessionSectors) return std::nullopt;
  const int64_t position = lba * kUserSector + doc->dataOffset;
  if (position < 0) return std::nullopt;
  return static_cast<uint64_t>(position);
}

int ReadPlainSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  if (!ValidRequest(lba, count)) return 0;
  int done = 0;
  const DiscSessionInfo& session = doc->discSession;
  if (session.previousSessionCopy && lba < session.previousSessionSectors) {
    const int fromCopy = static_cast<int>(std::min<int64_t>(count, session.previousSessionSectors - lba));
    std::memcpy(buffer, session.previousSessionCopy.get() + lba * kUserSector, static_cast<size_t>(fromCopy) * kUserSector);
    done = fromCopy;
    if (done == count) return count;
  }
  const int64_t first = lba + done;
  const int remaining = count - done;
  uint8_t* out = buffer + static_cast<size_t>(done) * kUserSector;
  if (doc->discDocument && doc->imageFile == kNoFile) {
    return ReadDiscSectors(doc, doc->discLayout, 0, kNoFile, out, static_cast<uint32_t>(first),
                           static_cast<uint32_t>(remaining), 0, 0, doc->imagePath) == 1
               ? count
               : done;
  }
  const int64_t bytes = int64_t{remaining} * kUserSector;
  const int64_t got = ReadSignedRange(doc, out, first * kUserSector + doc->dataOffset, bytes);
  if (got == bytes) return count;
  return done + static_cast<int>(got / kUserSector);
}

int ReadRawUserData(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  if (!ValidRequest(lba, count)) return 0;
  if (ReadsThroughLayout(doc)) return ReadLayoutUserSectors(doc, lba, buffer, count);
  if (!ValidRawGeometry(doc)) return 0;
  const int64_t stored = doc->sectorSize;
  uint8_t* staging = DocumentSectorBuffer(doc);
  if (staging == nullptr) return 0;
  int done = 0;
  while (done < count) {
    const int piece = std::min(kStagingSectors, count - done);
    const int64_t position = (lba + done) * stored + doc->dataOffset;
    const int64_t bytes = piece * stored;
    int64_t got = ReadSignedRange(doc, staging, position, bytes);
    int usable = static_cast<int>(got / stored);
    if (got < bytes && IsGuessedLayoutKind(doc->kind)) {
      // The last stored sector of a guessed layout needs only its user bytes.
      const int64_t needed = bytes - (stored - kUserSector - doc->userDataOffset);
      if (got >= needed) {
        std::memset(staging + got, 0, static_cast<size_t>(bytes - got));
        usable = piece;
      }
    }
    if (usable < piece) {
      // Deliver the whole sectors that came; the caller sees the short count.
      if (doc->checkRawReads) CheckRawReads(doc, staging, static_cast<int32_t>(lba + done), usable);
      for (int i = 0; i < usable; ++i) {
        std::memcpy(buffer + static_cast<size_t>(done + i) * kUserSector, staging + i * stored + doc->userDataOffset,
                    kUserSector);
      }
      return done + usable;
    }
    if (doc->checkRawReads) CheckRawReads(doc, staging, static_cast<int32_t>(lba + done), piece);
    for (int i = 0; i < piece; ++i) {
      std::memcpy(buffer + static_cast<size_t>(done + i) * kUserSector, staging + i * stored + doc->userDataOffset,
                  kUserSector);
    }
    done += piece;
  }
  return count;
}

int WritePlainSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const WritePassThrough&) {
  if (!ValidRequest(lba, count)) return 0;
  const size_t bytes = static_cast<size_t>(count) * kUserSector;
  if (doc->writeToVirtualImage == 1) {
    if (g_sectorIoHooks.appendVirtualImage == nullptr) return 0;
    return g_sectorIoHooks.appendVirtualImage(doc, buffer, bytes) ? count : 0;
  }
  if (lba == 0) doc->outputBytes = 0;
  doc->outputBytes += bytes;
  const uint64_t offset = static_cast<uint64_t>(lba) * kUserSector;
  const int64_t written = WriteAt(doc->outputFile, buffer, offset, bytes);
  if (written != static_cast<int64_t>(bytes)) return 0;
  NotePlainSectorsWritten(doc, offset, bytes);
  return count;
}

int64_t CopyIntoPlainSectors(ImageDocument* doc, int64_t lba, FileHandle source, uint64_t sourceOffset,
                             uint64_t bytes) {
  const int64_t sectors = static_cast<int64_t>((bytes + kUserSector - 1) / kUserSector);
  if (doc == nullptr || bytes == 0 || bytes > static_cast<uint64_t>(INT32_MAX) || !ValidRequest(lba, 1) ||
      lba + sectors >= kMaxLba) {
    return platform::kCopyUnsupported;
  }
  if (doc->writeToVirtualImage == 1 || doc->outputFile == kNoFile || doc->outputFormat < 0 ||
      doc->outputFormat >= g_imageFormatCount || g_imageFormats[doc->outputFormat].write != &WritePlainSectors) {
    return platform::kCopyUnsupported;
  }
  const uint64_t offset = static_cast<uint64_t>(lba) * kUserSector;
  const int64_t copied =
      platform::CopyFileRange(source, sourceOffset, doc->outputFile, offset, static_cast<size_t>(bytes));
  if (copied < 0) return copied;
  const uint64_t whole = static_cast<uint64_t>(copied) / kUserSector * kUserSector;
  uint64_t finished = whole;
  if (static_cast<uint64_t>(copied) == bytes && whole < bytes) {
    // The last sector of a file that does not fill it is padded with zeros.
    static const uint8_t kZeros[kUserSector] = {};
    const size_t padding = static_cast<size_t>(kUserSector - (bytes - whole));
    // At its offset, like the copy before it: neither moves the file position.
    if (platform::WriteAt(doc->outputFile, kZeros, padding, offset + bytes) != static_cast<int64_t>(padding)) {
      return -1;
    }
    finished = whole + kUserSector;
  }
  if (finished == 0) return 0;
  if (lba == 0) doc->outputBytes = 0;
  doc->outputBytes += finished;
  NotePlainSectorsWritten(doc, offset, finished);
  return static_cast<int64_t>(std::min<uint64_t>(finished, bytes));
}

int WriteRawSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const WritePassThrough&) {
  uint8_t* staging = DocumentSectorBuffer(doc);
  if (!ValidRequest(lba, count) || staging == nullptr) return 0;
  if (lba == 0) {
    doc->outputBytes = 0;
    g_rawSectorLba = 0;
  }
  int done = 0;
  while (done < count) {
    const int piece = std::min(kStagingSectors, count - done);
    for (int i = 0; i < piece; ++i) {
      // Each header carries its own address, so a sector rewritten out of order (a descriptor
      // patched in place) is still a valid sector of that address.
      const int32_t address = static_cast<int32_t>(lba + done + i);
      const uint8_t* data = buffer + static_cast<size_t>(done + i) * kUserSector;
      uint8_t* out = staging + static_cast<size_t>(i) * kRawSectorSize;
      if (doc->videoCdKind != 0) {
        EncodeMode2Form1Sector(address, data, out);
      } else {
        EncodeMode1Sector(address, data, out);
      }
      g_rawSectorLba = address + 1;
    }
    const size_t bytes = static_cast<size_t>(piece) * kRawSectorSize;
    doc->outputBytes += bytes;
    if (doc->writeToVirtualImage == 1) {
      if (g_sectorIoHooks.appendVirtualImage == nullptr || !g_sectorIoHooks.appendVirtualImage(doc, staging, bytes)) {
        return 0;
      }
    } else {
      const uint64_t offset = static_cast<uint64_t>(lba + done) * kRawSectorSize;
      if (WriteAt(doc->outputFile, staging, offset, bytes) != static_cast<int64_t>(bytes)) return 0;
    }
    done += piece;
  }
  return count;
}

int ReadRawSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  if (doc == nullptr || !ValidRequest(lba, count)) return 0;
  if (doc->discLayout == nullptr) {
    if (doc->sectorSize != kRawSectorSize) return 0;
    const int64_t position = lba * kRawSectorSize + doc->dataOffset;
    if (position < 0) return 0;
    const auto bytes = static_cast<size_t>(count) * kRawSectorSize;
    return ReadImageFileBytes(doc, buffer, static_cast<uint64_t>(position), bytes) == static_cast<int64_t>(bytes) ? count
                                                                                                                 : 0;
  }
  if (g_sectorIoHooks.readLayoutRawSectors == nullptr) return 0;
  int done = 0;
  while (done < count) {
    const int piece = std::min(kRawPieceSectors, count - done);
    const int got = g_sectorIoHooks.readLayoutRawSectors(doc, lba + done,
                                                         buffer + static_cast<size_t>(done) * kRawSectorSize, piece);
    if (got < piece) break;
    done += piece;
  }
  return done;
}
