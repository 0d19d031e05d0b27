// Saving a disk image over its own file in its own format. A FAT volume is edited in the
// volume's sector cache and its image file is never written while the document is open, so
// saving writes the disk anew: every sector as the volume reads it now, into a new file beside
// the image, which replaces the image only once it is complete. Only a plain disk file is
// written this way; a disk inside a VHD, VMDK or VDI container has no writer here.
#pragma once

#include <string_view>

struct ImageDocument;

// True when the document is a FAT volume on a plain disk image file.
bool CanRewriteDiskImage(const ImageDocument* doc);

// Writes the document's disk over `path`, its own file. 0 on success, -1 on failure or cancel
// (the cause in g_lastErrorCode; the old file is left as it was).
int RewriteDiskImage(ImageDocument* doc, std::u16string_view path);
