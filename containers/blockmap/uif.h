// UIF compressed disc images: a 64-byte "bbis" trailer points to a "blhr" block table, stored as
// one zlib stream, whose 24-byte entries describe the runs of the image (raw, zeros or zlib).
#pragma once

#include <cstdint>

struct ImageDocument;

// Builds the document's BlockMap for one sector layout (2048/0, 2352/16 or 2352/24); 0, or -1
// with the map freed.
int BuildUifBlockMap(ImageDocument* doc, int32_t sectorSize, int32_t userDataOffset);
// The opener of kind 5: tries the three layouts until the file system is found; 0, or -1 with
// kind -1.
int OpenUif(ImageDocument* doc);
