// XDI images: the program's own compressed container for 2048-byte-sector images. The image is
// cut into fixed-size chunks (64 KB, 512 KB or 4 MB as written), each stored raw, deflated or as
// an Lzma86 stream, followed by its CRC-32, optionally enciphered with AES in ECB mode. A
// bit-packed chunk table (stored length - 5 or - 6, then the method bit) follows the header; the
// image may be split into numbered volume files ("name.part01.xdi", ...).
//
// The "encryption" is the format's own: the password bytes zero-padded are the AES key, blocks
// are enciphered without chaining and every chunk keeps its CRC in clear. It is kept so that
// images made elsewhere stay readable; it is not strong protection and is never presented so.
//
// Layout (little-endian): main header of 65 bytes + the comment stream: 0 "XDI\0", 4 header size,
// 8 CRC-32 of the header with this field zero, 12 version 1, 16 0 single / 1 first of a set,
// 20 bits 0-23 offset of chunk 0, 24 cipher mode (0 none, 1/2/3 AES-128/192/256), 25 bits 0-11
// chunk size / 16 KB, 29 comment offset (65) or 0, 33 comment stream length, 37 u64 image size,
// 45 u64 bytes written in all files, 53 level, 54 field widths (bits 0-2 method, 3-7 length - 10
// or 0), 55 u16 volume count (0 single), 57 u64 bytes of volume 0. Later volume files start with
// a 40-byte header: "XDI\0", 40, CRC, 1, 3, 40, u64 bytes of earlier files, u64 bytes of this file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/aes.h"
#include "core/deflate_codec.h"
#include "core/ordered_chunk_pool.h"
#include "core/sector_io.h"
#include "core/zeroed_bytes.h"
#include "platform/file_io.h"

struct ImageDocument;
struct CChunkCache;

inline constexpr int kXdiHeaderSize = 65;
inline constexpr int kXdiVolumeHeaderSize = 40;
inline constexpr uint32_t kXdiMaxHeaderSize = 8388608;
inline constexpr uint32_t kXdiMaxComment = 65536;
inline constexpr int kXdiMaxVolumes = 99;
inline constexpr int kXdiPasswordChars = 64;
inline constexpr uint32_t kXdiChunkUnit = 16384;
inline constexpr uint32_t kXdiReadSlack = 66560;

// Chunk errors kept in XdiContext::lastChunkError.
enum XdiChunkError : int { XDI_OK = 0, XDI_READ_FAILED = 1, XDI_SHORT_READ = 2, XDI_CRC_MISMATCH = 3 };

// One chunk of the writer on its way through compression (buffers kept for the writer's life).
struct XdiChunkJob {
  uint32_t index = 0;
  uint32_t length = 0;                 // uncompressed bytes staged in `input`
  std::unique_ptr<uint8_t[]> input;    // chunk size
  std::unique_ptr<uint8_t[]> output;   // the stored chunk
  std::unique_ptr<uint8_t[]> scratch;  // the other coder's output
  int storedLength = -1;               // result, -1 when compression failed
  int method = 1;
};

struct XdiContext {
  XdiContext() = default;
  ~XdiContext();
  XdiContext(const XdiContext&) = delete;
  XdiContext& operator=(const XdiContext&) = delete;

  ImageDocument* document = nullptr;
  int32_t writing = 0;
  ZeroedBytes readBuffer;    // one stored chunk: chunk size + 66,560
  ZeroedBytes cipherBuffer;  // deciphered stored chunk
  CChunkCache* cache = nullptr;
  InflateContext inflate{};

  uint32_t headerSize = 0;
  uint32_t version = 0;
  int32_t level = 0;
  uint32_t chunkSize = 0;
  uint32_t sectorsPerChunk = 0;
  uint32_t chunkCount = 0;
  uint32_t lastChunkSize = 0;
  uint64_t totalSectors = 0;
  uint64_t imageSize = 0;
  std::unique_ptr<uint8_t[]> table;
  uint32_t tableBytes = 0;
  std::unique_ptr<uint64_t[]> chunkOffsets;  // chunkCount + 1 entries, in the data stream
  int32_t lengthBits = 0;
  int32_t methodBits = 0;

  std::array<char, kXdiPasswordChars + 1> password{};
  int32_t cipherMode = 0;
  int32_t keySet = 0;
  AesContext aes{};

  // Volumes. Volume 0 is the document's file (not owned); later ones are owned here.
  int32_t multiVolume = 0;
  int32_t volumeCount = 1;
  uint64_t volumeLimit = ~uint64_t{0};  // all ones: each volume runs until its disk is full
  std::array<uint64_t, kXdiMaxVolumes> volumeStarts{};  // bytes of all earlier files
  std::array<uint64_t, kXdiMaxVolumes> volumeSizes{};   // bytes of each file
  std::array<std::u16string, kXdiMaxVolumes> names;
  std::array<FileHandle, kXdiMaxVolumes> files;
  int32_t currentVolume = 0;
  uint64_t streamSize = 0;  // reader: bytes of the data stream over all volumes

  // Writer.
  uint64_t totalWritten = 0;  // bytes in all files
  int32_t dataPhase = 0;
  uint64_t nextSector = 0;
  int32_t finished = 0;
  std::vector<uint8_t> commentStream;
  std::vector<XdiChunkJob> jobs;       // one per slot of the pool
  size_t stagingSlot = 0;              // jobs[stagingSlot] is being filled with sectors

  // Results read by callers.
  int32_t passwordNotGiven = 0;
  int32_t unsupportedVersion = 0;
  int32_t lastChunkError = 0;

  // Last, so that its workers stop before the jobs they work on go.
  std::unique_ptr<OrderedChunkPool> pool;
};

// ---- reader (xdi_reader.cpp) ----
XdiContext* OpenXdiReader(ImageDocument* doc, std::u16string_view path, FileHandle file);
int ReadXdiHeaders(XdiContext* ctx, uint64_t offset);
// Sets the key from the context's password text; 1, or 0 without memory.
int SetXdiPassword(XdiContext* ctx, const char* password);
// The unpacked chunk (valid until the cache slot is reused), or null with lastChunkError set.
const uint8_t* GetXdiChunk(XdiContext* ctx, uint32_t index);
int ReadXdiSector(XdiContext* ctx, uint64_t sector, uint8_t* destination);
int ReadXdiSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);
// Reads a range of the data stream (over volumes); 1 or 0 (lastChunkError set).
int ReadXdiStream(XdiContext* ctx, uint8_t* buffer, uint64_t position, size_t length);
void FreeXdiContext(XdiContext* ctx);
// The password check registered for DOC_KIND_XDI: 1 right, 0 wrong (CRC mismatch), -1 other.
int CheckXdiPassword(ImageDocument* doc, const char* ansiPassword, void* check);
// Opens every later volume of the reader's set that is not open yet (those in place were opened
// while the headers were read); the paths that do not open, or whose header does not fit the set.
std::vector<std::u16string> MissingXdiVolumes(XdiContext* ctx);
bool OpenAllXdiVolumes(XdiContext* ctx);
// While volumes are missing, shows them and lets the user put them in place: 1 go on, 2 cancelled.
int OpenAllXdiVolumesOrAsk(XdiContext* ctx, bool allowSkip);

// ---- writer (xdi_writer.cpp) ----
int WriteXdiSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const WritePassThrough& pass);
XdiContext* CreateXdiWriter(ImageDocument* doc);
int WriteXdiHeader(XdiContext* ctx);
// Compresses the job's chunk into its output (storedLength and method); safe on a pool thread.
void CompressXdiChunk(const XdiContext* ctx, XdiChunkJob& job);
void SetXdiChunkLength(XdiContext* ctx, uint32_t chunk, uint32_t storedLength);
void SetXdiChunkMethod(XdiContext* ctx, uint32_t chunk, uint32_t method);
int WriteXdiOutput(XdiContext* ctx, const uint8_t* bytes, size_t length);
int FinishXdiImage(XdiContext* ctx);

// ---- names (xdi_names.cpp) ----
std::u16string MakeXdiMultiVolumeName(std::u16string_view name);
// Volume k (0-based) of a first name ending in ".partNN.xdi"; empty otherwise.
std::u16string BuildXdiVolumeName(std::u16string_view firstName, int k);
// Builds and caches name k from the document's source (reading) or output path (writing).
int EnsureXdiVolumeName(XdiContext* ctx, int k);
std::u16string GetXdiFirstVolumeName(std::u16string_view name);
std::u16string GetCurrentXdiVolumeName(const XdiContext* ctx);
bool IsXdiMagic(const uint8_t* bytes);
// The multi-volume probe's test: a first or later volume file of an XDI set.
bool IsXdiVolumeHeader(const uint8_t* first40);

// ---- registration (xdi_registry.cpp) ----
void RegisterXdiContainer();
