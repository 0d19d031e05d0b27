// The partition tables that put HFS and HFS+ volumes somewhere other than the start of an
// image: the Apple partition map and the older "TS" table.
#pragma once

#include <cstdint>
#include <optional>

struct ImageDocument;

// More entries than this in an Apple partition map are a damaged map.
inline constexpr uint32_t kMaxApplePartitionEntries = 1024;

// Looks at block 1 of a disk that starts at byte `diskStart` and counts in `blockBytes`-byte
// blocks (512, or 2048 on CDs). "PM": the first entry of type "Apple_HFS" in the map (entries
// at blocks 1 to the map's entry count, each again "PM"); "TS": the first of the 42 entries
// with a non-zero start and length and the tag "TFS1". Returns the byte offset of that
// partition from diskStart; nullopt when there is no table or no such partition. A partition
// starting at block 0 would hold the map itself and is not taken.
std::optional<uint64_t> FindApplePartition(ImageDocument* doc, uint64_t diskStart, uint32_t blockBytes);
