// A disc image that is the single item of a compressed stream or of a one-item archive (an
// .iso.xz, .iso.gz or .iso.bz2, a .tar or split set holding one image) opens as the plain image
// file does: the program's own image readers read it (ISO 9660 with Joliet, UDF, El Torito boot
// records, the same names and tree), its sectors convert, burn and mount as the image's. The
// archive library only unpacks: the readers read the item through the stream OpenArchiveNested
// left in the link (CLazyUnpackStream, which unpacks gzip, bzip2 and xz of one block only as
// far as the reads reach, or the outer handler's own sub-stream). A disk image (a partition
// table, a virtual disk, a bare FAT, NTFS or ext2 volume) opens the same way through the disk
// readers, with the same partition question; a WIM image through its own reader, from the item
// unpacked whole into a file. While the readers read the image's structures, the unpacking goes
// no further than a bounded multiple of the packed size (CLazyUnpackStream::LimitReads).
#pragma once

#include <string_view>

#include "containers/archive/archive_open.h"
#include "platform/file_io.h"

struct ImageDocument;

// Opens the link's disc item as an image document named `path`, with its subfolders left for
// ReadDeferredFolder when `deferFolderReads` asks for it. On success the document owns
// the outer handler and the item's stream (the link keeps neither and is left closed); on
// failure the link is untouched, and *code says why: OPEN_UNRECOGNISED when the image readers
// do not know the item (the library's handlers may), else a failure to report (OPEN_CANCELLED
// when it was said already).
// The opener of an image its reader reads only as a file of its own (a WIM image): the
// document owns `file` when it opened; *code as OpenArchiveItemImage's. Set at start-up.
extern ImageDocument* (*g_openWholeItemFile)(std::u16string_view path, platform::FileHandle file, int* code);

ImageDocument* OpenArchiveItemImage(std::u16string_view path, ArchiveLink& link, bool deferFolderReads, int* code);
