// The program-wide error code. Loops and jobs stop when it becomes nonzero; openers,
// readers and writers leave the cause of a failure in it. Jobs reset it before they start.
#pragma once

#include <atomic>

extern std::atomic<int> g_lastErrorCode;

enum LastErrorCode : int {
  ERR_NONE = 0,
  ERR_CANCELLED = 1,          // cancelled by the user, or a failure already reported
  ERR_OPEN_FAILED = 2,        // a file could not be opened, a save or conversion refused
  ERR_WRITE_FAILED = 3,
  ERR_SOURCE_READ_FAILED = 4, // a source read failed or a source file changed its size
  ERR_CREATE_FOLDER = 5,
  ERR_OUT_OF_MEMORY = 6,
  ERR_IMAGE_TOO_LARGE = 7,
  ERR_SOURCE_OPEN_FAILED = 10,
  ERR_IMAGE_READ_FAILED = 11, // also: the user refused to read past a truncated image's end
  ERR_FAT_ADD_FAILED = 16,
  ERR_ENTRIES_NOT_WRITTEN = 17, // an extraction passed entries over, each named already
};

// Leaves `code` as the cause unless one is there already: the first failure of a run is the one
// it reports, whichever thread meets the next.
void SetErrorIfNone(int code);
