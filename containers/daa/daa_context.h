// DAA and KSI images: the program's own compressed disc-image container. The 2048-byte sectors
// of an ISO-style image are cut into fixed-size chunks, each compressed on its own (deflate with
// a block-type variant, Lzma86, or stored) and followed by its CRC-32; a chunk table in the
// header area gives every chunk's stored length and method. Images may be split into volume
// files, carry a comment, be protected by a password (a nibble permutation of every stored
// chunk, which only keeps casual readers out and is no cipher), sit behind a self-extractor
// stub, or sit at the end of a host file.
//
// One DaaContext serves a reader (ImageDocument::daaReader) or a writer (daaWriter). The
// on-disk records are described in daa_format.h; reading is daa_reader.cpp, writing
// daa_writer.cpp, volume files daa_volumes.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/deflate_codec.h"
#include "core/zeroed_bytes.h"
#include "platform/file_io.h"

struct ImageDocument;
struct CChunkCache;
struct DaaWriterState;

inline constexpr int kDaaMaxVolumes = 512;
inline constexpr int kDaaPasswordChars = 64;
inline constexpr int kDaaScrambleBlock = 128;

// Arrays allocated without exceptions: null when memory is short.
template <typename T>
std::unique_ptr<T[]> NewArray(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// Volume bookkeeping shared by the reader and the writer.
struct DaaVolumes {
  std::array<std::u16string, kDaaMaxVolumes> names;  // built on demand; empty = not yet
  int32_t split = 0;
  int32_t count = 1;
  int32_t laterHeaderSize = 100;   // header area of volume files 2, 3, ...
  std::array<uint64_t, kDaaMaxVolumes> starts{};  // sum of the earlier files' sizes
  std::array<uint64_t, kDaaMaxVolumes> sizes{};   // file sizes
  int32_t maxCount = 0;            // largest count of the scheme
  uint64_t sizeLimit = ~uint64_t{0};  // all ones: fill each disk
  int32_t scheme = 0;
  int32_t current = 0;             // open volume (reader) or volume being written (writer)
  FileHandle file = kNoFile;       // open volume k >= 1 (volume 0 is the document's file)
  uint64_t written = 0;            // bytes written to the current volume, headers included
  int32_t writingPhase = 0;
  int32_t newVolume = 0;           // set when the writer moved on to a new volume file
  int32_t tooMany = 0;
  int32_t pauseEachVolume = 0;
  int32_t sfxTrailerWritten = 0;   // the first file of a self-extractor got its trailer
};

struct DaaContext {
  DaaContext();
  ~DaaContext();
  DaaContext(const DaaContext&) = delete;
  DaaContext& operator=(const DaaContext&) = delete;

  // Room for a rebuilt Lzma86 header in front of a stored chunk.
  static constexpr int kFrontRoom = 14;

  ZeroedBytes work;                      // one stored chunk: kFrontRoom + chunk size + 66,560
  uint64_t streamSize = 0;               // reader: bytes of the stream; writer: stream position
  int32_t headerAreaSize = 0;            // H
  ImageDocument* document = nullptr;
  FileHandle firstFile = kNoFile;        // the first (or only) file; not owned
  CChunkCache* cache = nullptr;
  InflateContext inflate{};
  DaaVolumes volumes;

  uint32_t tableFormat = 0;              // 0x100 or 0x110
  int32_t selfExtracting = 0;
  uint64_t headerOffset = 0;             // position of the main header in the first file
  int32_t hosted = 0;
  uint64_t sectorCount = 0;
  uint32_t headerBits = 0;               // the word at 36
  uint32_t chunkWord = 0;                // the word at 24
  uint32_t chunkCount = 0;
  uint32_t lastChunkSize = 0;
  uint32_t chunkSize = 0;
  uint32_t sectorsPerChunk = 0;
  std::unique_ptr<uint8_t[]> table;
  uint32_t tableSize = 0;
  std::unique_ptr<uint64_t[]> chunkOffsets;  // chunkCount + 1 entries (the last is the end)

  std::array<char, kDaaPasswordChars + 1> password{};
  int32_t hasPassword = 0;
  // Permutation of the 2n nibbles of a block of n bytes, for n = 1..128.
  std::unique_ptr<uint8_t[]> nibbleTables;   // 128 x 256 entries
  ZeroedBytes unscrambled;                      // kFrontRoom + one stored chunk
  int32_t passwordRefused = 0;
  int32_t unsupportedFormat = 0;

  int32_t lengthBits = 0;
  int32_t methodBits = 0;
  int32_t allDeflate = 0;
  uint32_t packedTableLength = 0;
  int32_t mixedEntries = 0;
  int32_t rollingMix = 0;
  std::array<uint8_t, 6> sharedLzmaHeader{};
  int32_t hasSharedLzmaHeader = 0;
  int32_t variant = 0;
  uint32_t chunkKey = 0;
  uint32_t crcChunk0 = 0;
  uint32_t crcChunk1 = 0;
  int32_t product = 0;                   // "KSI"
  int32_t level = 0;                     // byte 56

  std::vector<uint8_t> sfxResources;     // descriptor 7 of a self-extractor, whole
  std::unique_ptr<DaaWriterState> writer;
};

// ---- reader (daa_reader.cpp) ----

// Opens the image on the document's path and open file (hosted, self-extracting or plain) and
// stores the context in doc->daaReader; null when it is no readable DAA image. A refused
// password or an unknown table format still gives the context, with its flag set.
DaaContext* OpenDaaReader(ImageDocument* doc, std::u16string_view path, FileHandle file);
// 0 or -1. Bit 31 of the offset marks a hosted image.
int ReadDaaHeaders(DaaContext* ctx, uint64_t headerOffset);
// One 2048-byte sector; 0 or -1.
int ReadDaaSector(DaaContext* ctx, uint64_t sector, uint8_t* output);
// The format-table read function of DOC_KIND_DAA.
int ReadDaaSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);
// The decompressed chunk (valid until the next chunk is fetched), or null.
const uint8_t* GetDaaChunk(DaaContext* ctx, uint32_t index, uint32_t* size = nullptr);
void FreeDaaContext(DaaContext* ctx);
// The 20-byte host trailer (descriptor 6) the file ends with, if any.
std::optional<std::array<uint8_t, 20>> ReadDaaTrailer(ImageDocument* doc, FileHandle file);
// True when the file ends with a host trailer (descriptor 6) or a self-extractor trailer
// (descriptor 5) of a DAA image: such a file is a DAA image whatever its name says.
bool HasDaaTrailer(FileHandle file);

// ---- password scramble (daa_scramble.cpp) ----

// Derives the 128 nibble permutations from the password (at most 64 bytes) and allocates the
// unscrambling buffer; 1, or 0 without memory.
int SetDaaPassword(DaaContext* ctx, const char* password);
// Permutes one block of n (1..128) bytes; input and output must not overlap.
void DecryptDaaBlock(const DaaContext* ctx, const uint8_t* input, uint8_t* output, int n);
void EncipherDaaBlock(const DaaContext* ctx, const uint8_t* input, uint8_t* output, int n);
// Both over a whole run, in blocks of 128 (the last shorter).
void DecryptDaaRun(const DaaContext* ctx, const uint8_t* input, uint8_t* output, size_t length);
void EncipherDaaRun(const DaaContext* ctx, const uint8_t* input, uint8_t* output, size_t length);
// The password check of an image's descriptor 3 (the `check` handed to the password question):
// 1 when the password unscrambles the check bytes to their CRC (it is then kept by the reader),
// 0 when it does not, -1 when the document has no DAA reader or memory is short. This is the
// check the password question registers for DOC_KIND_DAA.
int CheckDaaPassword(ImageDocument* doc, const char* ansiPassword, void* check);

// ---- registration (daa_registry.cpp) ----

// The DAA opener, the DAA row's read and write functions and the release of the contexts.
void RegisterDaaContainer();
