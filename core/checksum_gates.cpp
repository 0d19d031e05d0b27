// The programs' answer to whether the checksum gates let damaged data pass: never. It is alone in
// its file so that a fuzz program, which defines its own answer, never links this one beside it.
#include "core/crc32.h"

bool ChecksumGatesOpen() { return false; }
