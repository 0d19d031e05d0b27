// WIM images (also split sets of .swm parts) opened as read-only documents of kind
// DOC_KIND_WIM: the state the document keeps, the opener, and the reading of resources.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "containers/wim/wim_output.h"
#include "core/entry_data.h"
#include "core/sha1.h"
#include "platform/file_io.h"

struct ImageDocument;
struct ProgressCallbacks;

// Resource flags.
inline constexpr uint8_t kWimResourceMetadata = 0x02;
inline constexpr uint8_t kWimResourceCompressed = 0x04;

// Header flags.
inline constexpr uint32_t kWimFlagCompressed = 0x02;
inline constexpr uint32_t kWimFlagXpress = 0x20000;
inline constexpr uint32_t kWimFlagLzx = 0x40000;
inline constexpr uint32_t kWimFlagLzms = 0x80000;

struct WimResourceHeader {
  uint64_t storedSize = 0;        // 56 bits on disk
  uint8_t flags = 0;
  uint64_t offset = 0;            // in its part file
  uint64_t uncompressedSize = 0;
};

struct WimLookupEntry {
  WimResourceHeader resource;
  uint16_t partNumber = 0;
  uint32_t referenceCount = 0;
  Sha1Digest hash{};
  int32_t partIndex = 0;          // index into WimState::partFiles
};

struct WimHeader {
  uint32_t headerSize = 0;
  uint32_t version = 0;
  uint32_t flags = 0;
  uint32_t chunkSize = 0;
  uint8_t guid[16] = {};
  uint16_t partNumber = 0;
  uint16_t totalParts = 0;
  uint32_t imageCount = 0;
  WimResourceHeader lookupTable;
  WimResourceHeader xmlData;
  WimResourceHeader bootMetadata;
};

enum class WimCompression { Xpress, Lzx };

// The last chunk decoded, so that reads in steps smaller than a chunk decode it once.
struct WimDecodedChunk {
  int32_t item = -1;
  uint64_t chunk = 0;
  std::vector<uint8_t> bytes;
};

// Reads of one item that go on from where the last one ended are hashed on the way; when they
// reach the end the digest is compared with the resource's SHA-1, so an extraction in steps is
// checked as a whole read is.
struct WimSequentialCheck {
  int32_t item = -1;
  uint64_t next = 0;
  Sha1Context sha1;
};

// Threads that decode the whole chunks of one read side by side (made on the first such read).
struct WimChunkDecoders;

struct WimState {
  std::vector<WimLookupEntry> entries;   // sorted by part number, then offset
  std::vector<int32_t> hashIndex;        // entries ordered by SHA-1
  std::vector<WimHeader> headers;        // one per part file, in partFiles order
  std::vector<platform::FileHandle> partFiles;  // [0] is the document's own file (not owned)
  int32_t chosenImage = 0;
  // The name of each image from the file's XML data (empty where it gives none), for the user
  // who chooses one.
  std::vector<std::u16string> imageNames;
  WimCompression compression = WimCompression::Lzx;
  // Entry reads may come from several threads; they hold this lock for the two members below.
  std::mutex readLock;
  WimDecodedChunk lastChunk;
  WimSequentialCheck sequential;
  std::vector<bool> foundWhole;  // per entry: its whole data matched its SHA-1 (CheckWimEntryData)
  std::shared_ptr<WimChunkDecoders> decoders;
};

// The file a resource is read from.
struct WimInputReader {
  platform::FileHandle file = platform::kNoFile;
};

// Opens the WIM at `path` whose first part is the open `file`. The new document, or null; on
// failure the document is gone but `file` stays open (the caller closes it). `*code` becomes
// OPEN_CANCELLED (1) when the user declined to choose an image or the image was refused with a
// message (LZMS compression), else stays as given.
ImageDocument* OpenWim(std::u16string_view path, platform::FileHandle file, int* code);

// Writes one resource to the sink. 1 when read (also after a cancel, which leaves
// g_lastErrorCode 1); 0 on failure. A resource that carries a SHA-1 is checked against it
// once complete: a mismatch is a failure (with an error text set).
[[nodiscard]] int ReadWimResource(ProgressCallbacks* callbacks, WimInputReader reader, const WimLookupEntry& entry,
                                  WimCompression compression, WimOutputSink* sink);
// The resource into `buffer` (resized to its uncompressed size, bounded); with `digest`, also
// the SHA-1 of the data. 1 or 0.
[[nodiscard]] int ReadWimResourceToMemory(WimInputReader reader, const WimLookupEntry& entry,
                                          WimCompression compression, WimMemoryBuffer* buffer, uint8_t* digest);

// The entry reader of WIM documents (core/entry_data.h): a range of the resource of the entry's
// item, decoded from the chunk that holds `offset`. A read of the whole resource, or reads that
// walk it from the start to the end, are checked against its SHA-1 (kDamaged with an error text
// when it differs).
EntryRead ReadWimEntry(ImageDocument* document, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out);

// Whether the whole data of the entry's resource match its SHA-1: decoded once for the check,
// the match remembered. For a reader that hands bytes on before it has read them all (a drive).
// kOk, else why they cannot be trusted: kDamaged when they could not all be read or differ (the
// error text then says which), kReadFailed when their part file is missing.
EntryRead CheckWimEntryData(ImageDocument* document, TreeEntry* entry);

// Frees the document's WIM state (closing the part files after the first).
void FreeWimState(ImageDocument* document);

// Registers FreeWimState as the document's release routine for its WIM slot.
void RegisterWimReader();
