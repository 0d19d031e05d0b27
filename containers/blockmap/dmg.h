// DMG (UDIF) disc images: the partitions are described by the "blkx" array of the XML property
// list the image carries near its end, each <data> element one base64-encoded run table. Also
// read when the DMG lies inside a xar archive.
#pragma once

#include <cstdint>

struct ImageDocument;

// Where a DMG lies inside a xar archive: the last entry whose name ends in ".dmg". Returns 1 when
// found, 0 when the file is not a readable xar archive or holds no such entry, -1 when the
// decompressor cannot be set up.
int FindDmgInXar(const ImageDocument* doc, uint64_t* offset, uint64_t* length);

// Builds the document's BlockMap from the property list; the embedded range is the DMG's place
// inside a larger file (both all bits set: the whole file). 0, or -1 with the map freed.
int BuildDmgBlockMap(ImageDocument* doc, uint64_t embeddedOffset, uint64_t embeddedLength);
// The opener of kind 4: 0 when the image is a DMG whose file system was found, else -1 with kind
// -1.
int OpenDmg(ImageDocument* doc);
