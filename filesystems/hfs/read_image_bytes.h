// Byte ranges of an image for the readers whose structures are not sector aligned (HFS and
// HFS+ count in 512-byte blocks and allocation blocks of any multiple of 512).
#pragma once

#include <cstddef>
#include <cstdint>

struct ImageDocument;

// Reads `length` bytes from byte `offset` of the image's 2048-byte sector space through
// ReadImageSectors; returns length, or 0 when a sector cannot be read (or the range is empty or
// overflows).
size_t ReadImageBytes(ImageDocument* doc, uint64_t offset, uint8_t* buffer, size_t length);

// Reads count 512-byte sectors from 512-byte sector `sector` (24 bits of count used); returns
// the sectors read (count or 0).
int ReadImage512Sectors(ImageDocument* doc, uint64_t sector, uint8_t* buffer, uint32_t count);
