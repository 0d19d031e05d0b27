// The layout of a disc in a drive, for making an image of it: sessions, tracks, gaps, modes and
// the sector size, from the full TOC (CDs), the plain TOC and the track information, with the
// single track of media written in place cut down to the file system it holds.
#pragma once

#include <cstdint>

#include "devices/scsi_transport.h"

struct DiscLayout;

namespace devices {

// What the layout of a source disc carries beyond the track table.
struct SourceDiscInfo {
  uint8_t discStatus = 2;        // disc information byte 2 bits 0-1 (2 when unknown)
  uint8_t lastSessionState = 3;  // bits 2-3 (3 when unknown)
  bool dataOnly = false;         // the source is not read as a CD
  bool multiTrack = false;       // more than one session or track, or an audio first track
  int32_t untrimmedLength = 0;   // the track's length before it was cut to its file system
};

// 1 when a layout was read. The layout is cleared first.
[[nodiscard]] int ReadSourceDiscLayout(DriveHandle handle, DiscLayout* layout, SourceDiscInfo* info);
[[nodiscard]] int ReadSourceLayoutFromLetter(char16_t letter, DiscLayout* layout, SourceDiscInfo* info);
// CD media codes, or an unrecognised disc whose sector 0 reads raw.
[[nodiscard]] bool IsCdSource(DriveHandle handle, uint32_t mediaCode);
// Cuts the single track of an overwritable medium to its ISO 9660 volume (whole chunks).
void TrimOverwritableSource(DriveHandle handle, DiscLayout* layout, SourceDiscInfo* info, uint32_t chunk);

}  // namespace devices
