// Which entries of a document a virtual drive's folder shows. A folder on Linux holds each name
// once and no name that is empty, "." or "..", or holds '/' or NUL; an image or archive may hold
// a file and a folder of one name, and readers keep such names where the format allows them (an
// archive's tree keeps only the live copy of a file its archive holds twice). The drive shows the
// live entry of each name (core/live_entries.h: the one met last, an archive's later item or the
// folder its later items made) and leaves the others out, with all that a folder left out holds;
// the program names each of them, and the entry shown in its place, before it mounts, so none
// drops out of sight.
#pragma once

#include <string>
#include <string_view>

struct ImageDocument;

inline constexpr int kMaxDriveTreeDepth = 256;

// Whether a drive's folder can hold an entry named `utf8Name`.
bool DriveCanShowName(std::string_view utf8Name);

// "Not listed: PATH ...    REASON" lines, one for each entry of the document's tree a drive's
// folder leaves out (a name it cannot hold, one the entry shown holds already, or an entry of a
// folder left out); empty when it shows them all.
std::u16string EntriesADriveLeavesOut(ImageDocument* document);
