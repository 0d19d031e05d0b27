// NRG disc images: raw track data followed by a chain of tagged chunks and a footer pointing to
// the first chunk. Opened as an audio CD, as an NRG document with a disc layout (audio and data
// tracks), or as one data track read sector by sector from the file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

struct ImageDocument;
struct DiscLayout;

inline constexpr int kMaxNrgTracks = 100;
inline constexpr uint64_t kMaxNrgChunkArea = 4096;

enum NrgTrackType : int32_t {
  NRG_TRACK_AUDIO = 0,
  NRG_TRACK_MODE2 = 2,
  NRG_TRACK_MODE1 = 3,
};

struct NrgTrack {
  int32_t type = 0;        // NrgTrackType
  int32_t sectorSize = 0;  // stored bytes a sector: 2048, 2336, 2352 or 2448
  int32_t length = 0;      // sectors
  int32_t start = 0;       // LBA of the track's first sector
  uint64_t fileOffset = 0; // byte of the track's first sector (index 01) in the image file
  uint64_t pregapOffset = 0;  // byte of its index 00 when a DAO chunk gives it, else 0
};

struct NrgState {
  std::vector<uint8_t> chunks;  // copy of the chunk area
  std::array<uint8_t, 2448> readBuffer{};
  int32_t trackCount = 0;
  int32_t endSector = 0;        // largest start + length of any track
  std::array<NrgTrack, kMaxNrgTracks> tracks{};
  bool tooManyTracks = false;   // a chunk listed more tracks than the list holds
};

// Reads the footer and walks the chunks of an open image file; null when it is not an NRG image
// or lists no usable track.
std::unique_ptr<NrgState> LoadNrgState(FileHandle file, uint64_t fileSize);
// The layout of the state's tracks when they hold audio (kind gets DOC_KIND_AUDIO or
// DOC_KIND_NRG); null otherwise (kind untouched).
DiscLayout* BuildNrgDiscLayout(const NrgState& state, std::u16string_view imagePath, int* kind, int* mixed);

// The opener DetectContainer calls for kind 3: 0, or -1 with kind -1.
int OpenNrg(ImageDocument* doc);
// One stored sector of the track holding `sector` into buffer (capacity bytes); the bytes
// delivered (the track's stored sector size) or -1.
int ReadNrgSector(ImageDocument* doc, int64_t sector, uint8_t* buffer, int capacity);
// count 2048-byte user-data sectors from `lba`; the number delivered.
int ReadNrgSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);
void FreeNrgState(ImageDocument* doc);

// Registers the NRG opener, the NRG row's read function and the release of the state.
void RegisterNrgContainer();
