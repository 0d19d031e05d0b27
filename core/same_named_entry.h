// Which entry of a folder a new entry of a given name would be taken for. Images keep names as
// their readers here show them: names that differ only in case are two files (ISO 9660, Joliet
// and UDF as Linux reads them), except on a FAT volume, where "readme.txt" and "README.TXT" are
// one file.
#pragma once

#include <string_view>

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

// The entry of `folder` called `name` (on a FAT volume, in any case); null when there is none.
TreeEntry* FindSameNamedEntry(ImageDocument* doc, TreeFolder* folder, std::u16string_view name);
