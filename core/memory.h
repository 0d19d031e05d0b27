// Heap blocks for the records and buffers that the program allocates and frees by hand, and the
// stop of the program when memory runs out where it cannot go on.
#pragma once

#include <cstddef>

// A block from the C heap, not cleared; null on failure.
void* MemAlloc(size_t size);
// The same, filled with zeros.
void* MemAllocZero(size_t size);
// A new block of newSize bytes holding the first `length` bytes of `old` (never more than
// newSize), after which `old` is freed. On failure null is returned and `old` is kept.
void* MemReallocCopy(void* old, size_t length, size_t newSize);
// Frees p when not null; always null, so that callers write p = MemFree(p).
void* MemFree(void* p);
// A zero-filled block; null for size 0; stops the program when memory is short.
void* AllocZeroedOrAbort(size_t size);

// Tells the user "Out of memory. Program abort." and ends the process with exit code 1.
[[noreturn]] void FatalOutOfMemory();
// Ends the process with the code at once (standard streams are flushed first).
[[noreturn]] void ExitProgram(int code);

// A MemAlloc copy of a terminated UTF-16 text; null for null or when memory is short.
char16_t* StrDup(const char16_t* text);
// Lower-cases a terminated UTF-16 text in place (simple Unicode case mapping, BMP only).
void StrLower(char16_t* text);
