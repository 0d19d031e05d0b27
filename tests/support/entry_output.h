// Writes an entry's data to an open file the way the extraction engine does (through the
// shared entry reader), for tests of the readers that compare with an outside tool's output.
#pragma once

#include "platform/file_io.h"

struct ImageDocument;
struct TreeEntry;

namespace testsupport {

// 1 done, -1 failed (g_lastErrorCode and the error text set as an extraction sets them).
int WriteEntryToFile(ImageDocument* doc, const TreeEntry* entry, platform::FileHandle output);

}  // namespace testsupport
