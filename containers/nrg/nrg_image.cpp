// Reads NRG disc images. The format was never published by its maker; this reader follows the
// layout the free implementations agree on. Big-endian throughout:
//   footer (last 12 bytes): "NERO" + u32 offset of the first chunk at bytes 4..11, or
//           "NER5" + u64 offset (images over 4 GiB);
//   chunks: 4-byte identifier, u32 body size, body; "END!" ends the chain;
//   "ETNF"/"ETN2" (track-at-once): per track {file offset, size in bytes, mode code, LBA, -},
//           offsets and sizes u32 in ETNF, u64 in ETN2;
//   "CUES"/"CUEX" (disc-at-once): 8-byte entries {control, track, index, 0, LBA};
//   "DAOI"/"DAOX": a 22-byte header (disc type at 18) and per track {ISRC[12], sector size
//           (u16), mode code, 3 bytes, index 00, index 01 and end offsets (u32 in DAOI, u64 in
//           DAOX)};
//   "SINF", "MTYP": session and media information, not needed here.
//
// Strategy: the chunk area (at most 4 KiB) is copied once and walked; each recognised chunk
// adds or types tracks. Every track keeps the file offset of its first sector and its stored
// sector size as the chunks give them, so reads go exactly where the file says the data is
// (the sector number of a track-at-once entry and its file offset differ by the stored 150-sector
// pause in real images). Offsets are 64-bit; a list of more than 100 tracks refuses the image.
#include "containers/nrg/nrg_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/byte_order.h"
#include "core/disc_layout.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/sector_io.h"

namespace {

constexpr int32_t kPause = 150;
constexpr size_t kFooterSize = 12;
constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kEtnfEntry = 20;
constexpr size_t kEtn2Entry = 32;
constexpr size_t kCueEntry = 8;
constexpr size_t kDaoHeader = 22;
constexpr size_t kDaoiTrack = 30;
constexpr size_t kDaoxTrack = 42;
constexpr uint64_t kMaxOffset = uint64_t{1} << 60;

struct TrackModeRow {
  int32_t type;
  int32_t sectorSize;
};

// Mode codes of ETNF/ETN2 entries.
bool TaoMode(uint32_t code, TrackModeRow* row) {
  switch (code) {
    case 0: *row = {NRG_TRACK_MODE1, 2048}; return true;
    case 2: *row = {NRG_TRACK_MODE2, 2048}; return true;
    case 3: *row = {NRG_TRACK_MODE2, 2336}; return true;
    case 7: *row = {NRG_TRACK_AUDIO, 2352}; return true;
    default: return false;
  }
}

// Type of the first DAOI/DAOX track entry's mode code; -1 for an unknown code.
int32_t DaoType(uint8_t code) {
  switch (code) {
    case 0: return NRG_TRACK_MODE1;
    case 2: case 3: case 6: case 32: return NRG_TRACK_MODE2;
    case 7: return NRG_TRACK_AUDIO;
    default: return -1;
  }
}

bool AddNrgTrack(NrgState& state, int64_t start, int64_t length, int32_t sectorSize, int32_t type, uint64_t fileOffset) {
  if (state.trackCount >= kMaxNrgTracks) {
    state.tooManyTracks = true;
    return false;
  }
  if (start < -kPause || start > INT32_MAX / 2 || length < 0 || length > INT32_MAX / 2 || fileOffset > kMaxOffset) {
    return false;
  }
  NrgTrack& track = state.tracks[static_cast<size_t>(state.trackCount)];
  track = {type, sectorSize, static_cast<int32_t>(length), static_cast<int32_t>(start), fileOffset};
  state.endSector = std::max<int32_t>(state.endSector, static_cast<int32_t>(start + length));
  ++state.trackCount;
  return true;
}

// ETNF and ETN2: one entry per track-at-once track.
bool ParseTao(NrgState& state, const uint8_t* body, size_t size, bool wide) {
  const size_t entry = wide ? kEtn2Entry : kEtnfEntry;
  if (state.trackCount != 0 || size % entry != 0) return false;
  for (size_t i = 0; i < size / entry; ++i) {
    const uint8_t* e = body + i * entry;
    const uint64_t offset = wide ? GetBe64(e) : GetBe32(e);
    const uint64_t bytes = wide ? GetBe64(e + 8) : GetBe32(e + 4);
    const uint32_t code = GetBe32(e + (wide ? 16 : 8));
    const uint32_t lba = GetBe32(e + (wide ? 20 : 12));
    TrackModeRow row{};
    if (!TaoMode(code, &row)) return false;
    if (bytes % static_cast<uint64_t>(row.sectorSize) != 0) {
      // The mode's size does not divide the track: take the stored size that does.
      for (int32_t candidate : {2048, 2336, 2352}) {
        if (bytes % static_cast<uint64_t>(candidate) == 0) {
          row.sectorSize = candidate;
          break;
        }
      }
      if (!wide && bytes % static_cast<uint64_t>(row.sectorSize) != 0) return false;
    }
    // The entry's offset is where the data lies: at lba x size, or behind the stored 150-sector
    // pause of the first track at (lba + 150) x size. Anything else is not an NRG track list.
    const uint64_t size64 = static_cast<uint64_t>(row.sectorSize);
    if (!wide && offset != lba * size64 && offset != (uint64_t{lba} + kPause) * size64) return false;
    const int64_t start = int64_t{lba} + int64_t{kPause} * static_cast<int64_t>(i);
    if (!AddNrgTrack(state, start, static_cast<int64_t>(bytes / size64), row.sectorSize, row.type, offset)) return false;
  }
  return true;
}

int32_t Be32Signed(const uint8_t* p) { return static_cast<int32_t>(GetBe32(p)); }

bool ParseCues(NrgState& state, const uint8_t* body, size_t size) {
  if (size % kCueEntry != 0) return false;
  const size_t count = size / kCueEntry;
  for (size_t i = 1; i + 1 < count; i += 2) {
    const uint8_t* a = body + i * kCueEntry;
    const uint8_t* b = a + kCueEntry;
    if (a[1] != b[1] || a[2] > 15) return false;
    const int64_t start = Be32Signed(a + 4);
    if (!AddNrgTrack(state, start, 2 * int64_t{Be32Signed(b + 4)}, 2336, NRG_TRACK_MODE2,
                     static_cast<uint64_t>(std::max<int64_t>(start + kPause, 0)) * 2352)) {
      return false;
    }
  }
  return true;
}

bool ParseCuex(NrgState& state, const uint8_t* body, size_t size) {
  if (size % kCueEntry != 0 || size < kCueEntry) return false;
  const size_t count = size / kCueEntry;
  if (Be32Signed(body + 4) != -kPause) return false;
  for (size_t i = 2; i + 1 < count; i += 2) {
    const uint8_t* a = body + i * kCueEntry;
    const uint8_t* b = a + kCueEntry;
    if (a[2] > 0x1F || a[1] == b[1]) return false;
    const int64_t start = Be32Signed(a + 4);
    if (!AddNrgTrack(state, start, int64_t{Be32Signed(b + 4)} - start, 2336, NRG_TRACK_MODE2,
                     static_cast<uint64_t>(std::max<int64_t>(start + kPause, 0)) * 2352)) {
      return false;
    }
  }
  return true;
}

// DAOI and DAOX: the disc type and the mode of the tracks, and per track its own mode, its stored
// sector size and the file offset of its index 01.
bool ApplyDaoInfo(NrgState& state, const uint8_t* body, size_t size, bool wide) {
  const size_t entry = wide ? kDaoxTrack : kDaoiTrack;
  if (size < kDaoHeader + entry) return false;
  const int32_t type = DaoType(body[36]);
  if (type < 0) return false;
  const uint8_t discType = body[18];
  if (body[36] == 2 || discType == 0 || discType == 2 || discType == 0x20) {
    for (int t = 0; t < state.trackCount; ++t) {
      state.tracks[static_cast<size_t>(t)].type = type;
      if (type == NRG_TRACK_AUDIO) state.tracks[static_cast<size_t>(t)].sectorSize = 2352;
    }
  } else {
    return false;
  }
  const size_t listed = (size - kDaoHeader) / entry;
  for (size_t i = 0; i < listed && i < static_cast<size_t>(state.trackCount); ++i) {
    const uint8_t* e = body + kDaoHeader + i * entry;
    const uint16_t sectorSize = GetBe16(e + 12);
    const uint64_t index0 = wide ? GetBe64(e + 18) : GetBe32(e + 18);
    const uint64_t index1 = wide ? GetBe64(e + 26) : GetBe32(e + 22);
    if (sectorSize != 2048 && sectorSize != 2336 && sectorSize != 2352 && sectorSize != 2448) continue;
    if (index1 > kMaxOffset) continue;
    NrgTrack& track = state.tracks[i];
    track.sectorSize = sectorSize;
    track.fileOffset = index1;
    track.pregapOffset = index0 <= index1 ? index0 : 0;
    // Each entry carries its own track's mode: a mixed disc is not typed by its first track.
    if (const int32_t own = DaoType(e[14]); own >= 0) track.type = own;
  }
  return true;
}

void WalkChunks(NrgState& state) {
  const uint8_t* area = state.chunks.data();
  const size_t end = state.chunks.size();
  size_t pos = 0;
  while (end - pos >= kChunkHeaderSize) {
    const std::string_view id(reinterpret_cast<const char*>(area + pos), 4);
    const uint64_t bodySize = GetBe32(area + pos + 4);
    const size_t bodyAt = pos + kChunkHeaderSize;
    if (id == "END!") break;
    if (bodySize > end - bodyAt) break;  // a body running past the area
    const uint8_t* body = area + bodyAt;
    const size_t size = static_cast<size_t>(bodySize);
    if (id == "ETNF") {
      ParseTao(state, body, size, false);
    } else if (id == "ETN2") {
      ParseTao(state, body, size, true);
    } else if (id == "CUES") {
      ParseCues(state, body, size);
    } else if (id == "CUEX") {
      ParseCuex(state, body, size);
    } else if (id == "DAOI") {
      ApplyDaoInfo(state, body, size, false);
    } else if (id == "DAOX") {
      ApplyDaoInfo(state, body, size, true);
    }
    if (state.tooManyTracks) return;
    const size_t next = bodyAt + size;
    if (next >= end) break;
    pos = next;
  }
}

int32_t UserDataOffset(int32_t sectorSize, const uint8_t* stored) {
  switch (sectorSize) {
    case 2048: return 0;
    case 2336: return 8;  // Mode 2 Form 1: subheader, then the user data
    case 2352:
    case 2448:
      if (stored[15] == 1) return 16;
      if (stored[15] == 2) return 24;
      return -1;
    default: return -1;
  }
}

const NrgTrack* TrackOf(const NrgState& state, int64_t sector) {
  for (int t = 0; t < state.trackCount; ++t) {
    const NrgTrack& track = state.tracks[static_cast<size_t>(t)];
    if (sector >= track.start && sector < int64_t{track.start} + track.length) return &track;
  }
  return nullptr;
}

void ReleaseNrgState(ImageDocument* doc) { FreeNrgState(doc); }

}  // namespace

std::unique_ptr<NrgState> LoadNrgState(FileHandle file, uint64_t fileSize) {
  if (file == kNoFile || fileSize < kFooterSize) return nullptr;
  uint8_t footer[kFooterSize];
  if (!ReadAt(file, footer, fileSize - kFooterSize, kFooterSize)) return nullptr;
  uint64_t first = 0;
  if (std::memcmp(footer + 4, "NERO", 4) == 0) {
    first = GetBe32(footer + 8);
  } else if (std::memcmp(footer, "NER5", 4) == 0) {
    first = GetBe64(footer + 4);
  } else {
    return nullptr;
  }
  if (first >= fileSize || fileSize - first > kMaxNrgChunkArea) return nullptr;
  auto state = std::make_unique<NrgState>();
  state->chunks.resize(static_cast<size_t>(fileSize - first));
  if (!ReadAt(file, state->chunks.data(), first, state->chunks.size())) return nullptr;
  WalkChunks(*state);
  if (state->tooManyTracks || state->trackCount == 0) return nullptr;
  return state;
}

DiscLayout* BuildNrgDiscLayout(const NrgState& state, std::u16string_view imagePath, int* kind, int* mixed) {
  if (state.trackCount < 1 || state.trackCount > kMaxDiscTracks) return nullptr;
  int audio = 0;
  for (int t = 0; t < state.trackCount; ++t) audio += state.tracks[static_cast<size_t>(t)].type == NRG_TRACK_AUDIO;
  if (audio == 0) return nullptr;
  DiscLayoutPtr layout(NewDiscLayout());
  if (!layout) return nullptr;
  for (int t = 0; t < state.trackCount; ++t) {
    const NrgTrack& track = state.tracks[static_cast<size_t>(t)];
    layout->trackMode[t] = track.type == NRG_TRACK_AUDIO ? TRACK_MODE_AUDIO : TRACK_MODE_NRG_DATA;
    layout->trackStart[t] = track.start;
    layout->trackLength[t] = track.length;
    layout->trackSectorSize[t] = track.sectorSize;
    layout->trackFileOffset[t] = track.fileOffset;
    layout->trackFileEnd[t] = track.fileOffset + static_cast<uint64_t>(track.length) * static_cast<uint64_t>(track.sectorSize);
    if (t == 0) continue;
    const NrgTrack& previous = state.tracks[static_cast<size_t>(t) - 1];
    layout->trackPregap[t] = std::max(0, track.start - (previous.start + previous.length));
    // A disc-at-once image holds the index 00 stretch in front of index 01: read, not built.
    const uint64_t size = static_cast<uint64_t>(track.sectorSize);
    if (size != 0 && track.pregapOffset != 0 && track.pregapOffset < track.fileOffset &&
        (track.fileOffset - track.pregapOffset) % size == 0) {
      const uint64_t held = (track.fileOffset - track.pregapOffset) / size;
      layout->trackSourcePregap[t] = static_cast<int32_t>(std::min<uint64_t>(held, static_cast<uint64_t>(layout->trackPregap[t])));
    }
  }
  layout->trackCount = state.trackCount;
  if (!ValidateDiscLayout(layout.get())) return nullptr;  // tracks out of order
  layout->sessionCount = 1;
  layout->firstTrackNumber = 1;
  layout->layoutSectorSize = 2352;
  layout->imagePath = imagePath.substr(0, kLayoutPathChars - 1);
  layout->sheetPath = layout->imagePath;
  const bool hasData = audio < state.trackCount;
  *kind = hasData ? DOC_KIND_NRG : DOC_KIND_AUDIO;
  *mixed = hasData ? 1 : 0;
  return layout.release();
}

int OpenNrg(ImageDocument* doc) {
  doc->kind = DOC_KIND_UNKNOWN;
  std::unique_ptr<NrgState> state = LoadNrgState(doc->imageFile, doc->fileSize);
  if (!state) return -1;
  int kind = DOC_KIND_UNKNOWN;
  int mixed = 0;
  DiscLayoutPtr layout(BuildNrgDiscLayout(*state, doc->imagePath, &kind, &mixed));
  // One data track is read straight from the file, Mode 1 or Mode 2 (2336-byte XA sectors).
  if (!layout && !(state->trackCount == 1 && state->tracks[0].type != NRG_TRACK_AUDIO)) return -1;
  if (!layout) kind = DOC_KIND_NRG;

  FreeNrgState(doc);
  doc->nrgState = state.release();
  // The document's earlier layout (from a sheet) is kept until this attempt succeeds.
  DiscLayout* previous = doc->discLayout;
  if (layout) {
    doc->discLayout = layout.release();
    doc->isMixedMode = mixed;
  }
  auto finish = [&](bool ok) {
    if (doc->discLayout != previous) {
      FreeDiscLayout(ok ? previous : doc->discLayout);
      if (!ok) {
        doc->discLayout = previous;
        doc->isMixedMode = 0;
      }
    }
    if (ok) return 0;
    FreeNrgState(doc);
    doc->kind = DOC_KIND_UNKNOWN;
    return -1;
  };
  if (kind == DOC_KIND_AUDIO) {
    doc->kind = DOC_KIND_AUDIO;
    doc->sectorSize = 2352;
    doc->dataOffset = 0;
    return finish(true);
  }
  doc->sectorSize = 2048;
  doc->userDataOffset = 0;
  doc->dataOffset = 0;
  if (ProbeFileSystem(doc, DOC_KIND_NRG) != 0) return finish(false);
  doc->sectorCount = doc->volumeSpaceSize;
  doc->kind = DOC_KIND_NRG;
  return finish(true);
}

int ReadNrgSector(ImageDocument* doc, int64_t sector, uint8_t* buffer, int capacity) {
  if (doc == nullptr || doc->nrgState == nullptr || buffer == nullptr) return -1;
  const NrgState& state = *doc->nrgState;
  if (sector >= state.endSector) return -1;
  const NrgTrack* track = TrackOf(state, sector);
  if (track == nullptr || track->sectorSize > capacity || track->sectorSize <= 0) return -1;
  const uint64_t offset =
      track->fileOffset + static_cast<uint64_t>(sector - track->start) * static_cast<uint64_t>(track->sectorSize);
  if (!ReadAt(doc->imageFile, buffer, offset, static_cast<size_t>(track->sectorSize))) return -1;
  return track->sectorSize;
}

int ReadNrgSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  if (doc == nullptr || doc->nrgState == nullptr) return 0;
  NrgState& state = *doc->nrgState;
  for (int i = 0; i < count; ++i) {
    const int got = ReadNrgSector(doc, lba + i, state.readBuffer.data(), static_cast<int>(state.readBuffer.size()));
    if (got < 0) return i;
    const NrgTrack* track = TrackOf(state, lba + i);
    if (track == nullptr || track->type == NRG_TRACK_AUDIO) return i;
    const int32_t at = UserDataOffset(got, state.readBuffer.data());
    if (at < 0) return i;
    std::memcpy(buffer + static_cast<size_t>(i) * 2048, state.readBuffer.data() + at, 2048);
  }
  return count;
}

void FreeNrgState(ImageDocument* doc) {
  if (doc == nullptr) return;
  delete doc->nrgState;
  doc->nrgState = nullptr;
}

void RegisterNrgContainer() {
  RegisterContainerOpener({"nrg", DOC_KIND_NRG, nullptr, &OpenNrg, nullptr});
  RegisterImageFormat(DOC_KIND_NRG, &ReadNrgSectors, nullptr);
  RegisterDocumentStateRelease(DocumentStateSlot::NrgState, &ReleaseNrgState);
  RegisterDiscLayoutHooks();
}
