// Linked into every fuzz program in place of the programs' own answer (core/checksum_gates.cpp).
#include "fuzz/checksum_gates_open.h"

#include "core/crc32.h"

bool g_fuzzChecksumsPass = true;

bool ChecksumGatesOpen() { return g_fuzzChecksumsPass; }
