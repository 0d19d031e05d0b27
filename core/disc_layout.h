// The disc layout: a CD or DVD as a sequence of at most 99 tracks in one or more sessions. For
// each track its mode, where it starts on the disc, its gaps, which file and byte offset hold
// its sectors, its indexes and its CD-TEXT. CUE and MDS sheets, NRG images, Video CD images,
// audio projects and source discs build one; the sector layer, probing, the CUE writers and the
// burner read it.
//
// Positions are LBAs counted from the first sector after the disc's 150-sector lead-in pause;
// lengths and gaps are sectors. Track slots count from 0 (the track users call 1 is slot 0).
// For t >= 1:  trackStart[t] = trackStart[t-1] + trackLength[t-1] + trackPostgap[t-1] + trackPregap[t]
// and trackStart[0] = trackPregap[0]. The byte of LBA s of track t lies in the track's file at
// trackFileOffset[t] + trackSectorSize[t] * (s - trackStart[t]); the source-held parts of the
// gaps (trackSourcePregap, trackSourcePostgap) are read from the file the same way, the rest of
// the gaps is built as empty sectors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_io.h"

struct ImageDocument;

inline constexpr int kMaxDiscTracks = 99;
inline constexpr int kDiscTrackSlots = 100;
inline constexpr int kCdTextSlots = 18;
inline constexpr int kCdTextIsrcSlot = 14;  // UPC/EAN in the disc block, ISRC in a track block
inline constexpr int kTrackSourceBytes = 2312;
inline constexpr int kLayoutPathChars = 1024;

enum TrackMode : uint8_t {
  TRACK_MODE_NONE = 0,
  TRACK_MODE_AUDIO = 1,        // 2352-byte audio sectors
  TRACK_MODE_MODE1 = 2,        // Mode 1 stored as 2048-byte user data
  TRACK_MODE_MODE1_RAW = 3,    // Mode 1 stored as raw 2352-byte sectors
  TRACK_MODE_MODE2 = 4,        // Mode 2, 2336 bytes a sector
  TRACK_MODE_MODE2_FORM1 = 5,
  TRACK_MODE_MODE2_FORM2 = 6,
  TRACK_MODE_MODE2_RAW = 8,    // Mode 2 stored as raw 2352-byte sectors
  TRACK_MODE_NRG_DATA = 0x99,  // a data track of an NRG image
};

// Sub-channel flags of a track (CdTextBlock::flags).
enum TrackFlags : uint32_t {
  TRACK_FLAG_DCP = 1u << 0,   // digital copy permitted
  TRACK_FLAG_4CH = 1u << 1,   // four channels
  TRACK_FLAG_PRE = 1u << 2,   // pre-emphasis
  TRACK_FLAG_SCMS = 1u << 3,
};

// The CUE-level attributes and CD-TEXT strings of the disc or of one track.
struct CdTextBlock {
  uint32_t flags = 0;
  int32_t highestIndex = 0;  // 1 after index 01, n after index n
  // [0]: while a sheet is read, the file position of index 00; after index 01, index 00 minus
  // index 01 (zero or negative). [n >= 2]: sectors from index 01 to index n.
  std::array<int32_t, kDiscTrackSlots> index{};
  // Slot k holds pack type 0x80 + k (0 TITLE, 1 PERFORMER, 2 SONGWRITER, 3 COMPOSER,
  // 4 ARRANGER, 5 MESSAGE, 6 DISC_ID, 7 GENRE, 14 UPC/EAN or ISRC). Empty = absent.
  std::array<std::u16string, kCdTextSlots> text;
  // The same strings as CD-TEXT bytes (ISO 8859-1), rebuilt by MakeCdTextMultiByte.
  std::array<std::string, kCdTextSlots> textMultiByte;
};

using TrackSourceRecord = std::array<uint8_t, kTrackSourceBytes>;

struct DiscLayout {
  DiscLayout();
  ~DiscLayout();  // closes the track files it opened
  DiscLayout(const DiscLayout&) = delete;
  DiscLayout& operator=(const DiscLayout&) = delete;

  uint8_t mediaType = 0;           // of a physical source disc; 0 from sheets
  int32_t trackCount = 0;
  int32_t firstTrackNumber = 0;    // 1 from a CUE sheet, 0 from an MDS file
  uint64_t pregapBytesSoFar = 0;   // MDS reader work field

  std::array<uint8_t, kDiscTrackSlots> trackMode{};
  std::array<int32_t, kDiscTrackSlots> trackStart{};   // LBA of index 01; MDS: lead-out after the last
  std::array<int32_t, kDiscTrackSlots> trackPregap{};
  std::array<int32_t, kDiscTrackSlots> trackSourcePregap{};  // part of the pregap the source holds
  std::array<int32_t, kDiscTrackSlots> trackPostgap{};
  std::array<int32_t, kDiscTrackSlots> trackSourcePostgap{};
  std::array<int32_t, kDiscTrackSlots> trackLength{};  // index 01 to the end of the track's data
  std::array<uint64_t, kDiscTrackSlots> trackFileEnd{};     // reads beyond it give zeros
  std::array<uint64_t, kDiscTrackSlots> trackFileOffset{};  // byte of index 01 in the track's file
  std::array<int32_t, kDiscTrackSlots> trackSectorSize{};
  std::array<int32_t, kDiscTrackSlots> trackDecoder{};  // nonzero: decoded from a music file

  std::u16string imagePath;        // the image file the sheet names
  std::u16string sheetPath;
  std::array<std::u16string, kDiscTrackSlots> trackFilePath;
  // Open read handle of the track's file when it is not imagePath; else kNoFile and the
  // document's image file serves.
  std::array<FileHandle, kDiscTrackSlots> trackFileHandle;
  std::array<uint64_t, kDiscTrackSlots> trackFileHeader{};  // start of sector data in the file
  int32_t playingTrack = -1;
  std::array<uint32_t, kDiscTrackSlots> trackFlags{};      // bit 0: from a music file
  int32_t sessionCount = 0;        // 0 in a CUE layout without session lines
  std::array<int32_t, kDiscTrackSlots> trackSession{};
  int32_t layoutSectorSize = 0;    // 2048 when every CUE track has 2048-byte sectors, else 2352
  std::unique_ptr<uint8_t[]> cdTextFileData;  // CD-TEXT file in header form
  int32_t cdTextFileSize = 0;
  std::array<int32_t, kDiscTrackSlots> trackIndexFilePos{};  // sectors of the file to index 01
  std::array<std::unique_ptr<CdTextBlock>, kDiscTrackSlots> cdText;  // 0 disc, k track slot k-1
  std::unique_ptr<uint8_t[]> rawCdText;  // 6-bit R-W form built for burning
  int32_t rawCdTextSize = 0;
  // Room the audio project keeps per track; moved with its track. Made when first used: every
  // opened image has a layout, and zeroing 231 KB of room no reader uses was most of an open.
  std::array<std::unique_ptr<TrackSourceRecord>, kDiscTrackSlots> trackSource;
};

// A new zeroed layout (playingTrack -1), or null when memory is short.
DiscLayout* NewDiscLayout();
// Frees the layout, its CD-TEXT blocks and buffers, and closes its track files; null accepted.
void FreeDiscLayout(DiscLayout* layout);

struct DiscLayoutDeleter {
  void operator()(DiscLayout* layout) const { FreeDiscLayout(layout); }
};
using DiscLayoutPtr = std::unique_ptr<DiscLayout, DiscLayoutDeleter>;

// The block of cdText slot 0..99 (0 the disc, k track slot k-1), allocated on first use; null
// for a slot outside 0..99 or when memory is short.
CdTextBlock* GetTrackCdText(int slot, DiscLayout* layout);

// 1 <= trackCount <= 99 and trackStart strictly increasing.
bool ValidateDiscLayout(const DiscLayout* layout);
// The first LBA after the disc's data: start + length + postgap of the last track; 0 for null or
// empty layouts.
int32_t DiscLayoutSectorCount(const DiscLayout* layout);
// Counts the consecutive audio tracks from slot n; false when none. With n 0 and some found the
// layout is cut to them (trackCount becomes their number).
bool StartsWithAudioTracks(DiscLayout* layout, int n);
// True when the tracks from slot n to the last hold both audio and data tracks.
bool IsMixedModeFrom(const DiscLayout* layout, int n);
// trackStart[n] for a session of the layout and a track slot below trackCount, else -1. A layout
// without session lines (sessionCount 0) is one session.
int32_t GetTrackStartLba(const DiscLayout* layout, int session, int n);
int FindFirstTrackOfSession(const DiscLayout* layout, int session);
int FindFirstDataTrackOfSession(const DiscLayout* layout, int session);
// Sum of trackLength over the session's tracks (gaps not included).
int32_t SessionSectorCount(const DiscLayout* layout, int session);
// SessionSectorCount x 2352 for a session starting with audio unless layoutSectorSize is 2048,
// else x 2048; 0 for a session without tracks.
int64_t SessionSizeBytes(const DiscLayout* layout, int session);

// The number of sessions a layout answers for: sessionCount, or 1 for a layout with tracks but
// without session lines.
int EffectiveSessionCount(const DiscLayout* layout);

// Reads `count` raw 2352-byte sectors from `lba` through the document's layout: file-held
// stretches from the track files, gaps the source does not hold built as empty sectors of the
// track's mode. Returns the sectors delivered (a short count ends at the first failure).
int ReadLayoutRawSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);
// Reads `count` 2048-byte user-data sectors from `lba` through the document's layout (data
// tracks only); the sectors delivered.
int ReadLayoutUserSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count);

// Connects the layout queries, the sheet loader, the raw-sector reader and the release of the
// document's layout to the core's open and sector-I/O hooks. Idempotent.
void RegisterDiscLayoutHooks();
