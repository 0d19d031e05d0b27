// Which entries of a document a virtual drive's folder shows. A folder on Linux holds each name
// once and no name that is empty, "." or "..", or holds '/' or NUL; an archive may hold two items
// that end as one path ("a.txt" and "../a.txt"), or a file and a folder of one name, and readers
// keep such names where the format allows them. The drive shows the first entry of a folder's
// list under each name (a reader puts each entry it meets at the head of the list: the one met
// last, an archive's later item or the folder its later items made) and leaves the others out,
// with all that a folder left out holds; the program names each of them, and the entry shown in
// its place, before it mounts, so none drops out of sight.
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
