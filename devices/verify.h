// Reading back what was burnt and comparing it with the source. 2048-byte burns compare every
// sector of the new session (and, for a further session on media written in place, the
// rewritten start of the disc). 2352-byte burns compare data tracks by their user bytes; audio
// tracks cannot be compared bit for bit (drives do not read audio exactly), so they are skipped
// and the log says so rather than claiming they matched.
#pragma once

#include <cstdint>
#include <span>

#include "devices/scsi_transport.h"

struct ImageDocument;

namespace devices {

class MultisessionRewrite;

// 1 when every range compared (or the user ignored a difference), 0 on failure.
[[nodiscard]] int VerifyDisc(DriveHandle handle, ImageDocument* document, uint32_t sectorSize, int32_t sessionStart,
                             const MultisessionRewrite* rewrite);

// True when the chunks differ in a way that counts: 2048-byte sectors (or no track mode) on any
// byte; raw sectors by the track's mode (audio never; Mode 1 user bytes 16..2063; Mode 2 from 24,
// and in a track after the first only when more than 5% of the chunk's bytes differ).
[[nodiscard]] bool SectorsDiffer(int trackMode, int trackIndex, uint32_t sectorSize, std::span<const uint8_t> source,
                                 std::span<const uint8_t> disc);

}  // namespace devices
