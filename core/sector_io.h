// Sector input and output of a document: every read of 2048-byte logical sectors goes through
// ReadImageSectors and every write of an image being built through WriteImageSectors. Both
// dispatch through g_imageFormats, the 23-row table that maps a document kind to the functions
// that know how its file stores sectors: plain 2048-byte files, raw CD sector files with headers
// around the user data, and containers. The container rows (2-8) start empty; each container
// module fills its row with RegisterImageFormat, so the core never links against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file_io.h"

struct ImageDocument;

// Reads count 2048-byte sectors from lba into buffer; returns the number delivered.
using ImageReadFn = int (*)(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);
// The nine arguments WriteImageSectors passes unchanged to a row's write function (the
// container writers read their start-up parameters from them when they write sector 0).
struct WritePassThrough {
  intptr_t args[9] = {};
};
// Writes count 2048-byte sectors at lba; returns the number written.
using ImageWriteFn = int (*)(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count,
                             const WritePassThrough& pass);

struct ImageFormat {
  char16_t extension[8];  // lower case, without the dot
  int32_t sectorSize;     // stored bytes per sector; 0 for containers
  int32_t userDataOffset; // offset of the 2048 user bytes inside a stored sector
  int32_t dataOffset;     // signed file offset of stored sector 0
  ImageReadFn read;
  ImageWriteFn write;     // null: the row cannot be written
};

inline constexpr int g_imageFormatCount = 23;
extern ImageFormat g_imageFormats[g_imageFormatCount];

// Fills the read and write functions of a container row (2..8, or any row). False for a row
// outside the table.
bool RegisterImageFormat(int kind, ImageReadFn read, ImageWriteFn write);

// g_ignoreReadErrors and g_readErrorReported (core/services.h) are set by the burn thread:
// while it runs, read errors become zero sectors and the first one is logged.
// The address WriteRawSectors gave the last raw sector it wrote, plus one.
extern int32_t g_rawSectorLba;

// Values of ImageDocument::truncationAccepted. The answer to "Unexpected end of file found."
// holds for the running operation; the jobs reset it to TRUNCATION_NOT_ASKED when they start.
enum TruncationAnswer : int {
  TRUNCATION_NOT_ASKED = 0,
  TRUNCATION_ACCEPTED = 1,   // read past the end: missing sectors are zeros
  TRUNCATION_REFUSED = -1,   // Cancel: later short reads fail with code 11 without asking
};

// Hooks of subsystems outside the core; each is optional.
struct SectorIoHooks {
  // The virtual image of a compilation burned on the fly.
  int (*readVirtualImage)(ImageDocument*, int64_t lba, uint8_t* buffer, int count) = nullptr;
  int (*appendVirtualImage)(ImageDocument*, const uint8_t* data, std::size_t bytes) = nullptr;
  // Raw sectors rebuilt from the document's disc layout; returns the sectors delivered.
  int (*readLayoutRawSectors)(ImageDocument*, int64_t lba, uint8_t* buffer, int count) = nullptr;
  // Path of the image being written, for the write-error message (empty: the output path).
  std::u16string_view (*outputImagePath)() = nullptr;
};
extern SectorIoHooks g_sectorIoHooks;

// Reads count 2048-byte sectors; reports failures as the document allows (see the .cpp).
// Holds back the sector reader's questions and messages while it lives (a look that is only a
// hint, or a reader that names its own failures) and gives the document its flag back after.
class QuietReadsScope {
 public:
  explicit QuietReadsScope(ImageDocument* doc);
  ~QuietReadsScope();
  QuietReadsScope(const QuietReadsScope&) = delete;
  QuietReadsScope& operator=(const QuietReadsScope&) = delete;

 private:
  ImageDocument* doc_;
  int32_t saved_;
};

int ReadImageSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);
// Writes through row outputFormat; a short write reports and sets g_lastErrorCode 3.
int WriteImageSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count,
                      const WritePassThrough& pass = {});
// count raw 2352-byte sectors: from the file without a layout (sectorSize 2352 only), else
// rebuilt from the layout.
int ReadRawSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);

// Where `count` sectors from `lba` lie as they are, one after the other, in doc->imageFile: the
// byte offset of the first, or nullopt when a read must go through ReadImageSectors (another
// format, a virtual image, a disc, a previous session's copy, sectors past the image's end).
[[nodiscard]] std::optional<uint64_t> PlainSectorsFileOffset(const ImageDocument* doc, int64_t lba, int64_t count);

// Copies `bytes` of the file `source` from `sourceOffset` into the output image from sector `lba`
// on, inside the kernel, when the output is a plain image file; the last sector is padded with
// zeros. The bytes now in place: all of them, or when the source ended early the whole sectors
// copied (the caller writes the rest itself). -1 on an error; platform::kCopyUnsupported when
// the output is not a plain file or the files cannot be copied this way.
[[nodiscard]] int64_t CopyIntoPlainSectors(ImageDocument* doc, int64_t lba, FileHandle source, uint64_t sourceOffset,
                                           uint64_t bytes);

// Reads up to `bytes` bytes of the document's image at `offset`, from its file or from its byte
// source: the count delivered (short at the image's end or on an error), or -1 on an error
// before any byte. A source's failure has been told to the user already; ReadImageSectors then
// adds no message of its own.
int64_t ReadImageFileBytes(ImageDocument* doc, void* out, uint64_t offset, std::size_t bytes);

// The number of stored sectors the image holds from its data offset on, by its size.
int32_t StoredSectorCount(const ImageDocument* doc);
// Gives a document read from a byte source whose size was only the volume's claim its exact
// size, unpacking the rest when nothing states it (with progress and cancel): before every
// sector of the image is copied (converting, mounting). False when that failed or was
// cancelled (said to the user).
bool LearnImageFileSize(ImageDocument* doc);

// The functions of the plain and raw rows.
int ReadPlainSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);
int ReadRawUserData(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);
int WritePlainSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const WritePassThrough& pass);
int WriteRawSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const WritePassThrough& pass);

// Clears the status text like ClearStatusText, but keeps a pending error code (a cancel or a
// write error must survive a read that merely tidies the status).
void ClearStatusTextKeepingError();
