// The paths of a tar's members where the archive library reads a header otherwise than GNU tar
// and bsdtar do.
//
// An old GNU header (GNU tar's default format, `--format=gnu` or `oldgnu`) written by an
// incremental dump (`tar -g`, `tar -G`) holds the member's access and change times at bytes 345
// on, where the ustar layout keeps the folder part of a name. The library takes the access time's
// octal digits for that folder, so "./d/t1.txt" reads "14544506440/./d/t1.txt": every member
// under a folder named by its own access time. GNU tar and bsdtar read the name alone.
//
// In the pax format an incremental dump keeps each folder's list of names in a pax record
// ("GNU.dumpdir") whose value holds NULs; the library then reads none of that header's records,
// and a folder whose name needed the pax "path" record gets the name cut to the ustar fields.
//
// The library marks each item whose header it read so among its characteristics: "GNU" and
// "PREFIX" (the times joined), or "PAX_error". For an archive holding one, the member headers are
// read again here (tar_headers.h) and paired with the library's items in order; only when every
// pair agrees (the same type flag, the old GNU layout or not, a long name or not) are paths
// corrected, so that nothing is taken from a header the library did not read as that item. A path is the library's
// with the folder it joined taken off (that it begins with it is checked); a time field that is
// not plain text (a base-256 time before 1970) gives the header's name field instead, and a pax
// header the library could not read its "path" record; either only when it is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ArchiveLink;

// The corrected path text of each item of the link's active handler (a tar), indexed by item;
// an empty text where the library's path stands. Empty when no path is corrected. `archivePath`
// is the archive file, read when the tar is not inside another archive or stream.
std::vector<std::u16string> CorrectedTarMemberPaths(const ArchiveLink& link, std::u16string_view archivePath,
                                                    uint32_t itemCount);
