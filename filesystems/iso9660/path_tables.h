// The four ISO 9660 path tables (ECMA-119 9.4): ISO type L (little-endian numbers) and type M
// (big-endian), Joliet type L and M. Folders are listed parent before child, siblings by name,
// and numbered by that position (the root is 1); a table holds at most 65,535 folders.
// Building also completes every directory record's extent and length from the plan.
#pragma once

#include <cstdint>
#include <vector>

struct ImageDocument;
struct TreeFolder;

inline constexpr int32_t kMaxPathTableFolders = 65535;

// Built tables, each g_*PathTableSectors * 2048 bytes; freed once written (FreePathTableBuffers).
extern std::vector<uint8_t> g_isoPathTableL;
extern std::vector<uint8_t> g_isoPathTableM;
extern std::vector<uint8_t> g_jolietPathTableL;
extern std::vector<uint8_t> g_jolietPathTableM;

// CompleteDirectoryRecords, the root record templates, then the ISO and Joliet path tables as
// the document writes them. 1; 0 when a table could not be built: more than 65,535 folders
// (reported to the user, g_lastErrorCode 1), or a table whose length differs from the size
// planned for it (reported, g_lastErrorCode 2). Nothing may be written after a 0.
int BuildPathTables(ImageDocument* doc);

// Sets the extents and data lengths of every directory record from the plan.
void CompleteDirectoryRecords(ImageDocument* doc, TreeFolder* folder);

// 0, or -1 for a table of the wrong length or too many folders (reported as above).
int BuildIsoPathTables(ImageDocument* doc);
int BuildJolietPathTables(ImageDocument* doc);

void FreePathTableBuffers();
