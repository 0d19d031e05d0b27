// Code-page conversions with the program's fixed conventions, the shared 256 KB scratch buffer
// and the small text helpers around them. Code pages are Windows numbers (platform/codepage.h):
// 0 is the ANSI code page (Windows-1252), 1 the OEM code page (CP437), 65001 UTF-8.
#pragma once

#include <cstddef>

// 262,144 bytes of text plus a two-byte terminator.
inline constexpr size_t kConversionBufferBytes = 0x40002;
inline constexpr int kConversionTextBytes = 0x40000;

// The process-wide scratch buffer; other subsystems borrow it as a 256 KB text buffer.
extern char* g_conversionBuffer;

// Points g_conversionBuffer at its zeroed storage unless it is set: 1 (the storage is static,
// so this start-up step cannot fail).
int AllocConversionBuffer();

// UTF-16 to the code page. sourceLength -1 converts the whole text with its terminator.
// destinationBytes bounds the result: a result that does not fit fails. Source and destination
// may be the same buffer (then at most 262,144 bytes, and the result is terminated). Returns the
// bytes produced (with the terminator when sourceLength was -1); on failure 0 and, when the
// destination has room, an empty string in it. destinationBytes 0 only measures.
int WideToMultiByte(const char16_t* source, int sourceLength, char* destination, int codePage,
                    int destinationBytes);

// The reverse; destinationBytes is in bytes (half of it in characters). In place at most
// 131,072 characters. Returns the characters produced; on failure 0 and an empty string.
int MultiByteToWide(const char* source, int sourceLength, char16_t* destination, int codePage,
                    int destinationBytes);

// Copies `length` bytes swapping each pair (big-endian UCS-2 to little-endian and back); an odd
// last byte is copied as it is. Source and destination may be the same buffer.
void SwapBytes16Copy(void* destination, const void* source, size_t length);

// Remove trailing blanks (0x20 only) in place.
void TrimTrailingSpacesA(char* text);
void TrimTrailingSpacesW(char16_t* text);
