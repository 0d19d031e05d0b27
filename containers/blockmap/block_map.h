// The run table shared by the DMG, UIF and ISZ readers. Each of those formats stores a disc
// image as a sequence of runs, every run a stretch of image bytes stored raw, not stored at all
// (zeros), or as one zlib or bzip2 stream; the format readers parse their own tables and describe
// every run to one BlockMap, which then serves sector reads for all three.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/aes.h"
#include "platform/file_io.h"

struct ImageDocument;
struct CChunkCache;

// Run kinds, with the values DMG run tables use; the UIF and ISZ readers translate their own
// codes to these.
enum BlockRunKind : uint32_t {
  BLOCK_RUN_RAW = 1,
  BLOCK_RUN_ZERO = 2,
  BLOCK_RUN_ADC = 0x80000004,    // Apple Data Compression: not decoded
  BLOCK_RUN_ZLIB = 0x80000005,
  BLOCK_RUN_BZIP2 = 0x80000006,
  BLOCK_RUN_LZFSE = 0x80000007,  // not decoded
  BLOCK_RUN_LZMA = 0x80000008,   // not decoded
};

// The name of a compression the reader cannot decode ("ADC", "LZFSE", "LZMA", else the code in
// hexadecimal); used in the read error.
std::u16string BlockRunCompressionName(uint32_t kind);
// True for the kinds the reader produces bytes for.
bool IsDecodableBlockRunKind(uint32_t kind);

// Bounds that keep a hostile table from asking for unbounded memory or work.
inline constexpr size_t kMaxBlockMapRuns = size_t{1} << 23;
// Stored or decoded bytes of one run that passes through the work buffer or the chunk cache.
inline constexpr uint64_t kMaxBlockRunBytes = uint64_t{64} << 20;
inline constexpr int kMaxIszVolumes = 100;
inline constexpr uint64_t kNoEmbeddedRange = ~uint64_t{0};

struct BlockRun {
  uint64_t storedOffset;  // first stored byte, in the stored address space
  uint64_t storedLength;
  uint64_t outputStart;   // image position: the sum of the output lengths of all earlier runs
  uint64_t outputLength;  // image bytes the run yields
  uint32_t kind;          // BlockRunKind, or an undecodable compression code
  // A compressed run may also decode to this many bytes, of which the first outputLength count
  // (an image's last chunk compressed at the full chunk size); 0: exactly outputLength.
  uint64_t paddedLength = 0;
};

// One segment file of an ISZ set. The four chunk fields are recorded from the segment table and
// not used by reads.
struct IszVolume {
  std::u16string fileName;
  int32_t firstChunk = 0;
  int32_t lastChunk = 0;
  int32_t chunkCount = 0;
  int32_t firstChunkOffset = 0;
  int32_t carriedBytes = 0;  // bytes of its last chunk that continue in the next file
  uint64_t fileSize = 0;
  uint64_t dataLength = 0;   // stored bytes the volume contributes (volumes after the first)
};

// The stored address space: for one file (no volumes) a stored offset is a byte offset in the
// file, plus the embedded offset when one is set. For a volume set the stored bytes of all
// volumes form one sequence: volume 0 covers offsets 0 up to its file size and is read at the
// same offsets; a later volume covers its data length and stored offset p within it is read at
// p + (file size - data length) of that file.
struct BlockMap {
  int32_t sectorTotal = 0;        // ceil(outputTotal / sectorSize)
  std::vector<BlockRun> runs;
  uint64_t outputTotal = 0;
  CChunkCache* cache = nullptr;   // 4 slots of decoded runs, keyed by run index
  FileHandle file = kNoFile;      // the document's image file (not owned)

  std::unique_ptr<uint8_t[]> work;  // stored bytes of one run
  size_t workCapacity = 0;
  std::unique_ptr<uint8_t[]> userSectors;  // whole stored sectors of a user-data read

  int32_t sectorSize = 2048;      // 2048, or 2352 for raw-sector UIF images
  int32_t userDataOffset = 0;     // 0, 16 or 24

  // AES key of an encrypted ISZ image: every stored run is encrypted when `encrypted` is set.
  bool encrypted = false;
  AesContext aes{};
  std::array<char, 33> keyText{};
  int32_t keyLength = 0;

  std::vector<IszVolume> volumes;  // empty: everything is in the one image file
  int32_t partNaming = 0;

  uint64_t embeddedOffset = kNoEmbeddedRange;  // the image inside a larger file (DMG in xar)
  uint64_t embeddedLength = 0;

  // Stored bytes that exist: runs reaching past it are refused when added.
  uint64_t storedLimit = ~uint64_t{0};
};

// A new map with its cache (the work buffer is made by the first read that needs it); null when
// memory is short.
BlockMap* NewBlockMap();
// Frees the map with its cache and buffers; null is accepted.
void FreeBlockMap(BlockMap* map);
// Frees the document's map and clears its slot.
void FreeDocumentBlockMap(ImageDocument* doc);
// The start of every container's map: frees the map the document had and makes an empty one
// that reads doc->imageFile. Null when the document has a disc layout (a container never sits
// below one) or memory runs out.
BlockMap* NewDocumentBlockMap(ImageDocument* doc);
// The document's geometry once a block-map container is open: 2048-byte sectors from offset 0.
// An earlier attempt with a row of the format table may have left a raw geometry behind, which
// raw-sector readers of the document would otherwise apply to the container file.
void SetContainerGeometry(ImageDocument* doc);

// Appends one run after the others. 0, or -1 when the run is refused: too many runs, a size
// beyond the bounds above, stored bytes past storedLimit, a raw run that stores less than it
// yields, or an image whose sector total would not fit 31 bits.
int AddBlockMapRun(BlockMap* map, uint32_t kind, uint64_t storedOffset, uint64_t storedLength,
                   uint64_t outputLength);

// Sets the sector size and user-data offset; false for a layout that cannot hold 2048 user bytes.
bool SetBlockMapGeometry(BlockMap* map, int32_t sectorSize, int32_t userDataOffset);

// Stores the password of an encrypted map as its key text (at most 32 bytes) and expands the AES
// key with the map's key length. The password service calls it for ISZ images.
bool SetBlockMapKeyText(BlockMap* map, std::string_view password);

// count sectors of the map's sector size from `lba`; count, or 0 on failure. A request that
// starts past the last run gives 0; one that ends past it is completed with zeros.
int ReadBlockMapSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);
// count 2048-byte user-data sectors: the same as ReadBlockMapSectors for 2048-byte maps, else the
// 2048 bytes at the user-data offset of each stored sector.
int ReadBlockMapUserSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);

// Reads `length` stored bytes at `offset` of the stored address space; false when any byte could
// not be read (a volume file that fails leaves its name as the status text).
bool ReadBlockMapStored(BlockMap* map, uint8_t* buffer, uint64_t offset, uint64_t length);

// AES-decrypts every whole 16-byte block of the buffer in place, each block on its own; a
// trailing partial block stays as stored.
void DecryptIszChunk(const BlockMap* map, uint8_t* buffer, size_t length);
