// Video CD and Super Video CD discs: recognising them when a raw multi-track image is opened,
// the placement values that tie the MPEG track files of the ISO 9660 tree to the disc's
// tracks, keeping the structure files (INFO, ENTRIES, LOT, PSD, TRACKS.SVD, SEARCH.DAT) at
// their fixed sectors when the image is written, and writing the whole disc (data track, MPEG
// tracks, CUE sheet).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ImageDocument;
struct TreeEntry;

inline constexpr uint32_t kVcdMarker = 0xFFFFFF00u;  // no data in the data area
inline constexpr uint32_t kVcdInfoLba = 150;
inline constexpr uint32_t kVcdEntriesLba = 151;
inline constexpr uint32_t kVcdLotLba = 152;
inline constexpr uint32_t kVcdPsdLba = 184;
inline constexpr uint32_t kSvcdTracksLba = 185;
inline constexpr uint32_t kSvcdSearchLba = 186;
// The structure files lie between INFO (150) and this sector.
inline constexpr uint32_t kVcdStructureAreaEnd = 225;
// The least number of empty sectors in front of every MPEG track (its pregap).
inline constexpr int32_t kVcdTrackPregap = 150;

enum VideoCdKind : uint8_t { kNoVideoCd = 0, kVideoCd = 1, kSuperVideoCd = 2 };

// Sets the kind to 1 when the opened raw image qualifies (Super Video CDs too; the next step
// settles the kind).
void DetectVideoCdDisc(ImageDocument* doc);
// After the tree is loaded: settles the kind (0 when the structure is missing), names the
// tracks and gives the structure and track files their placement values.
void BuildVideoCdTrackEntries(ImageDocument* doc);

// Minute, second, frame of `address` as three BCD bytes (no 150 added).
void LbaToBcdMsf(uint32_t address, uint8_t* out);
// The address three BCD bytes give, or -1 when a byte is not BCD.
int64_t BcdMsfToLba(const uint8_t* bytes);

// One entry point of ENTRIES: disc track number (2..) and the LBA it starts at.
struct VcdEntryPoint {
  int track = 0;
  int64_t lba = 0;
};
// The entry points of an ENTRIES file; false when it is not one.
bool ParseVcdEntries(const uint8_t* bytes, size_t size, std::vector<VcdEntryPoint>* entries);

// Where the MPEG tracks go in the image being written: each keeps its sector on the source disc
// when the data track (and the tracks before it) leave room for a pregap in front of it, else it
// moves to just behind that pregap. Points the track files' records at the tracks and rebuilds
// INFO and ENTRIES from the opened disc's files for the tracks that remain. Called when the
// layout has been planned; false (reported, g_lastErrorCode set) when tracks would move on a
// disc whose other structure files hold track addresses that cannot be rebuilt.
bool FinishVideoCdPlan(ImageDocument* doc);
// Gives the structure files at fixed sectors their planned runs; called by the planner before
// file data is placed. False (reported, g_lastErrorCode set) when they cannot be placed.
bool PlaceVideoCdStructureFiles(ImageDocument* doc);
// The start (index 01) of MPEG track slot t (1..) in the image last planned, and the first
// sector of its pregap (index 00); -1 when unknown.
int64_t PlannedVideoCdTrackStart(int track);
int64_t PlannedVideoCdPregapStart(int track);

// Brings folders and structure files up to date after MPEG tracks were removed. Returns 1, or
// 0 when a structure file cannot be rebuilt for the remaining tracks (the opened disc's files
// are kept and the user is told).
int BuildVcdFileSystem(ImageDocument* doc);
// 1 when the document's tracks may be removed with the structure files kept consistent; else 0
// with the reason shown. The delete command asks before it removes a track.
int CanRemoveVideoCdTracks(ImageDocument* doc);

// Writes the whole disc as a raw BIN file with its CUE sheet beside it (same name, ".cue"):
// the data track from the image writer, then every MPEG track behind its pregap. 1 or 0.
int WriteVideoCdImage(ImageDocument* doc, std::u16string_view binPath);

// Registers the open hook and the track-removal hooks of the editors. Idempotent.
void RegisterVideoCdHooks();
