// What the archive library flags about an archive it opened, or refused after it knew it for its
// format: the error and warning bits a handler states once Open has returned, as the user reads
// them. A handler that met a header it could not read, a method or field it does not know, may
// still open and list what it read before; the bridge names the damage rather than showing the
// rest as a whole archive.
#pragma once

#include <cstdint>
#include <string>

#include "containers/archive/sevenzip_abi.h"

struct ArchiveFlags {
  uint32_t errors = 0;    // kpidErrorFlags
  uint32_t warnings = 0;  // kpidWarningFlags
};

// The handler's flags (zero where it states none).
ArchiveFlags ReadArchiveFlags(sevenzip::IInArchive* handler);

// The error bits that mean the handler's reading of the archive stops early: its index ends at a
// header it could not read, or at the file's end.
inline constexpr uint32_t kIndexCutFlags = sevenzip::kpvErrorFlagHeadersError | sevenzip::kpvErrorFlagUnexpectedEnd;

// The bits beside kIndexCutFlags that make what the handler says of the archive untrue or
// incomplete: errors it states (a method or a field it does not know, an encrypted header that
// does not decode, damaged data), and for 7z also the warnings 7z itself gives for a header (a
// start header that had to be searched for, a file property it does not know), since 7z names
// them for its own format. Bytes after the archive's end and a start guessed past a stub are
// not damage of the archive: a self-extracting file and an archive padded by a download carry
// them.
uint32_t FlaggedDamage(const ArchiveFlags& flags, bool is7z);

// The bits of a refused open (Open gave S_FALSE) that say the handler knew the data for its
// format and met damage in it; zero when it did not take the data for its own.
uint32_t RefusedDamage(const ArchiveFlags& flags);

// The bits as the user reads them, each as the extraction names an item's result ("Headers
// error!", "Unsupported feature!"), separated by a space.
std::u16string ArchiveFlagsText(uint32_t flags);
