// The System Use Sharing Protocol entries of an ISO 9660 volume's primary hierarchy, where
// Rock Ridge and zisofs keep what ISO 9660 has no field for, and the walk over a directory's
// records that the readers of those entries share.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "filesystems/iso9660/iso_records.h"

struct ImageDocument;

namespace iso9660 {

// Whether the volume's primary hierarchy uses the System Use Sharing Protocol (an "SP" entry in
// the "." record of its root), and how many bytes of each system use area to skip.
struct SystemUseProtocol {
  bool used = false;
  uint8_t skip = 0;
};
SystemUseProtocol PrimarySystemUseProtocol(ImageDocument* doc);

// Each entry (its 4-byte header included) of the record's system use area and of the
// continuation areas it points to, in order, until `visit` returns false or the entries end.
// A damaged entry or continuation ends the walk quietly.
using SystemUseVisitor = std::function<bool(std::span<const uint8_t> entry)>;
void ForEachSystemUseEntry(ImageDocument* doc, const ParsedRecord& record, const SystemUseProtocol& protocol,
                           const SystemUseVisitor& visit);

// Each record of the directory at `extent` (`length` bytes), "." and ".." included; the record
// lives only during the call. False when the directory is too large or a sector cannot be
// read; a malformed record ends its sector, as the tree reader treats it.
using DirectoryRecordVisitor = std::function<void(const ParsedRecord& record)>;
bool ForEachDirectoryRecord(ImageDocument* doc, uint32_t extent, uint32_t length, const DirectoryRecordVisitor& visit);

}  // namespace iso9660
