// Numbered volume names of archive sets ("r.7z.003", "z.z02", "x.part3.rar"): the library asks
// for volume after volume until one is not there, which ends a whole set and also a set with a
// volume missing from its middle. A volume with a higher number beside the absent one tells the
// two apart.
#pragma once

#include <string_view>

// True when the folder `folderPrefix` ("" or ending in "/") holds a file whose name is
// `volumeName` with its last run of digits replaced by a larger number (the prefix and the
// suffix around the digits alike). False for a name without digits.
bool HasLaterNumberedSibling(std::u16string_view folderPrefix, std::u16string_view volumeName);
