// KVF archives: the program's own archive container. A sector image (normally the VLRFSVOL file
// system) is cut into fixed-size chunks, each compressed with deflate or Lzma86 (or stored),
// optionally enciphered, and followed by the CRC-32 of its payload. A bit-packed chunk table
// gives every chunk's stored length and method. An archive may be split into numbered volume
// files and may sit behind a self-extractor stub.
//
// The cipher is the format's own and is kept for compatibility only: the key is the password's
// bytes zero-padded to the AES key length (no key derivation, no salt), each 16-byte block is
// enciphered on its own (ECB) and every chunk carries the CRC of its clear payload. It keeps
// casual readers out; it is not strong encryption and must never be presented as such.
// Deciphered data stays in memory (the chunk cache); nothing is written to temporary files.
//
// One KvfContext serves a reader (ImageDocument::kvfReader) or a writer (kvfWriter).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/aes.h"
#include "core/deflate_codec.h"
#include "core/zeroed_bytes.h"
#include "platform/file_io.h"

struct ImageDocument;
struct CChunkCache;
struct KvfWriterState;

inline constexpr int kKvfMainHeaderSize = 77;
inline constexpr int kKvfVolumeHeaderSize = 40;
inline constexpr int kKvfLaterVolumeDataStart = 100;
inline constexpr int kKvfVolumeRecordLength = 60;
inline constexpr int kKvfSfxTrailerLength = 28;
inline constexpr int kKvfSfxResourceHead = 20;
inline constexpr int kKvfMaxVolumes = 999;
inline constexpr int kKvfSfxSlots = 1024;
inline constexpr uint32_t kKvfVersion = 256;
inline constexpr int kKvfPasswordChars = 256;
inline constexpr uint32_t kKvfMaxComment = 65536;
inline constexpr uint32_t kKvfChunkUnit = 16384;
inline constexpr int kKvfFrontRoom = 14;   // room for a rebuilt Lzma86 header
inline constexpr uint32_t kKvfReadSlack = 66560;
// The largest header area a reader accepts: a comment, a table of 999 volumes and a trailer
// copy fit many times over.
inline constexpr uint32_t kKvfMaxHeaderSize = 1u << 20;
// The largest chunk table a reader accepts, in bytes (a 1 TiB image in 64 KiB chunks needs 34 MiB).
inline constexpr uint64_t kKvfMaxTableBytes = 64u << 20;
// The least a stored chunk takes: its CRC and one byte of data.
inline constexpr uint64_t kKvfMinStoredChunk = 5;

enum KvfRecordType : uint32_t {
  KVF_RECORD_VOLUME = 1,
  KVF_RECORD_VOLUME_TABLE = 2,
  KVF_RECORD_COMMENT = 4,
  KVF_RECORD_SFX_TRAILER = 5,
  KVF_RECORD_SFX_RESOURCES = 7,
};

// Offsets in the 77-byte main header.
enum KvfHeaderOffset : int {
  KVF_HDR_MAGIC = 0,
  KVF_HDR_HEADER_SIZE = 16,
  KVF_HDR_VERSION = 20,
  KVF_HDR_FIRST_CHUNK = 24,  // bits 0-23 offset of chunk 0; bit 31 table at the end
  KVF_HDR_CIPHER = 28,
  KVF_HDR_ONE = 29,
  KVF_HDR_FLAGS = 37,
  KVF_HDR_IMAGE_SIZE = 41,
  KVF_HDR_ARCHIVE_SIZE = 49,
  KVF_HDR_LEVEL = 57,
  KVF_HDR_TABLE_LENGTH = 58,
  KVF_HDR_FIELD_BITS = 62,
  KVF_HDR_LZMA_HEADER = 63,
  KVF_HDR_CRC = 73,
};
inline constexpr uint32_t kKvfFlagTableCompressed = 1u << 14;
inline constexpr uint32_t kKvfFlagSharedLzmaHeader = 1u << 20;
inline constexpr uint32_t kKvfFirstChunkTableAtEnd = 1u << 31;

// Chunk errors (KvfContext::lastChunkError).
enum KvfChunkError : int { KVF_CHUNK_OK = 0, KVF_CHUNK_READ = 1, KVF_CHUNK_SHORT = 2, KVF_CHUNK_CRC = 3 };

struct KvfVolumes {
  int32_t split = 0;
  int32_t count = 1;
  int32_t scheme = 0;
  std::vector<uint64_t> sizes;    // byte count of each volume file
  std::vector<std::u16string> names;
  std::vector<FileHandle> files;  // reader: open volume files k >= 1 (volume 0 is the document's)
};

struct KvfContext {
  KvfContext() = default;
  ~KvfContext();
  KvfContext(const KvfContext&) = delete;
  KvfContext& operator=(const KvfContext&) = delete;

  ImageDocument* document = nullptr;
  uint32_t headerSize = 0;
  uint64_t archiveOffset = 0;
  uint32_t version = 0;
  int32_t level = 0;
  uint32_t chunkSize = 0;
  uint32_t sectorsPerChunk = 0;
  uint32_t chunkCount = 0;
  uint32_t lastChunkSize = 0;
  uint64_t totalSectors = 0;
  uint64_t archiveSize = 0;
  std::vector<uint8_t> table;
  std::vector<uint64_t> chunkOffsets;  // chunkCount + 1 entries (the last is the data's end)
  int32_t lengthBits = 0;
  int32_t methodBits = 0;
  std::array<uint8_t, 6> lzmaHeader{};
  int32_t hasLzmaHeader = 0;
  int32_t variant = 0;
  int32_t tableAtEnd = 0;
  int32_t tableCompressed = 0;
  uint32_t packedTableLength = 0;
  std::array<char, kKvfPasswordChars + 1> password{};
  int32_t hasPassword = 0;
  int32_t cipherMode = 0;
  AesContext aes{};
  ZeroedBytes readBuffer;              // kKvfFrontRoom + one stored chunk (ChunkBufferBytes)
  ZeroedBytes cipherBuffer;            // kKvfFrontRoom + one deciphered chunk (ChunkBufferBytes)
  CChunkCache* cache = nullptr;
  InflateContext inflate{};
  KvfVolumes volumes;
  int32_t selfExtracting = 0;
  std::vector<uint8_t> sfxResources;  // record 7 of a self-extractor, whole
  int32_t passwordNotGiven = 0;
  int32_t unsupportedVersion = 0;
  int32_t lastChunkError = 0;
  std::unique_ptr<KvfWriterState> writer;
};

// ---- reader (kvf_reader.cpp) ----
// Opens the archive on the document's open file (self-extracting first, then plain) and stores
// the context in doc->kvfReader; null when it is no readable KVF archive. A refused password or
// an unknown version still gives the context, with its field set.
KvfContext* OpenKvfReader(ImageDocument* doc, std::u16string_view path, FileHandle file);
int ReadKvfHeaders(KvfContext* ctx, uint64_t archiveOffset);
// 1 (key set for cipher modes 1-3), 0 without memory.
int SetKvfPassword(KvfContext* ctx, const char* password);
// The unpacked chunk (valid until its cache slot is reused), or null with lastChunkError set.
const uint8_t* GetKvfChunk(KvfContext* ctx, uint32_t index);
int ReadKvfSector(KvfContext* ctx, uint64_t sector, uint8_t* destination);
int ReadKvfSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);
// The password check of the password question: 1 right (kept by the reader), 0 wrong (chunk 0
// fails its CRC), -1 any other failure.
int CheckKvfPassword(ImageDocument* doc, const char* ansiPassword, void* check);
// Opens every later volume of a reader's split archive that is not open yet; the paths that do
// not open (a reason other than a missing file is shown).
std::vector<std::u16string> MissingKvfVolumes(KvfContext* ctx);
bool OpenAllKvfVolumes(KvfContext* ctx);
// While volumes are missing, shows them and lets the user put them in place: 1 go on, 2 cancelled.
int OpenAllKvfVolumesOrAsk(KvfContext* ctx, bool allowSkip);
void FreeKvfContext(KvfContext* ctx);

// ---- volume names (kvf_names.cpp) ----
std::u16string MakeKvfMultiVolumeName(std::u16string_view name, int scheme);
bool NeedsThreeDigitKvfVolumes(uint64_t sectors, uint64_t volumeSize);
int GetMaxKvfVolumes(int scheme);
std::u16string BuildKvfVolumeName(std::u16string_view firstName, int k, int scheme);
std::u16string GetKvfFirstVolumeName(std::u16string_view name);
bool IsKvfVolumeMagic(const uint8_t* buffer);
// Builds and caches the name of volume k from the document's source path; 1, or 0.
int EnsureKvfVolumeName(KvfContext* ctx, int k, std::u16string_view firstName);

// ---- writer (kvf_writer.cpp) ----
// The format-table write function of DOC_KIND_KVF: count, or 0 on failure. A saver sets
// doc->outputFormat = DOC_KIND_KVF, opens doc->outputFile at doc->outputPath (volume names are
// built from it: name.part01.kvf when split), sets doc->sectorCount to the image's sectors,
// compressionLevel, saveOptions, savePassword and archiveComment, then writes sectors 0, 1, ...
// in order; the write of the last sector finishes the archive.
int WriteKvfSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const struct WritePassThrough& pass);
void FreeKvfWriter(ImageDocument* doc);

// ---- registration (kvf_registry.cpp) ----
void RegisterKvfContainer();
