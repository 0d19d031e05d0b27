// The Unix mode an archive stored for one of its items, as the archive library reports it.
#pragma once

#include <cstdint>

#include "containers/archive/sevenzip_abi.h"

// The item's st_mode (type and permission bits), 0 when the archive stored none: zip and 7z
// items made on Unix (kpidAttrib with the Unix-extension bit, st_mode in its high 16 bits),
// tar, cpio and the other Unix formats (kpidPosixAttrib). Items made on Windows have none.
uint32_t ReadArchiveItemMode(sevenzip::IInArchive* handler, uint32_t index);
