// Finding the files of an ISO 9660 volume whose data is zisofs-compressed (the Rock Ridge "ZF"
// entry). Rock Ridge is not read: such a file's extent holds the compressed stream, not the
// file, so the reader names it as a file it does not read rather than hand out the stream.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "filesystems/iso9660/iso_records.h"
#include "filesystems/iso9660/iso_system_use.h"

struct ImageDocument;

namespace iso9660 {

// Whether the record's system use area, or a continuation area it points to, holds a "ZF" entry.
bool RecordIsZisofs(ImageDocument* doc, const ParsedRecord& record, const SystemUseProtocol& protocol);

// The extents of the zisofs files of the primary hierarchy, for a volume read through its Joliet
// hierarchy (whose records carry no system use entries but share the files' extents). The walk
// has the reader's bounds (directory size, depth, each directory once) and stops quietly at
// damage: the Joliet reader finds that damage itself where it matters.
std::unordered_set<uint32_t> CollectZisofsExtents(ImageDocument* doc, const SystemUseProtocol& protocol);

}  // namespace iso9660
