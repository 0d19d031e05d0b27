// Writing CD media session-at-once: one Mode 1 data track of 2048-byte sectors (images and
// compilations, also as a further session), or a whole disc of raw 2352-byte sectors from a
// disc layout (audio projects, mixed-mode and XA projects, raw images) with CD-TEXT, catalog
// number and ISRC codes in the cue sheet and the CD-TEXT packs written into the lead-in.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/scsi_transport.h"

struct DiscLayout;

namespace devices {

// The cue sheet of a layout (1 to 99 tracks); false for a layout that cannot be burnt.
[[nodiscard]] bool BuildCueSheet(const DiscLayout* layout, bool withCdText, std::vector<uint8_t>* sheet);
// The four entries of a data track starting at `start`: lead-in, pre-gap, track, lead-out.
[[nodiscard]] std::vector<uint8_t> BuildDataCueSheet(int32_t start, int32_t sectors, int trackNumber);
// Page 5 from the drive's current values with the write type, multisession field, data block
// type and session format; sent again without BUFE when refused. 1 when accepted.
[[nodiscard]] int SetWriteParameters(DriveHandle handle, uint8_t writeType, uint8_t multisession, uint8_t dataBlockType,
                                     uint8_t sessionFormat);

}  // namespace devices
