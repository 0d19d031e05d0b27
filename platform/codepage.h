// Conversions between UTF-16 and the 8-bit code pages that files and passwords made on Windows
// use. "ANSI" is Windows-1252 and "OEM" is CP437 wherever the program names them. Single-byte
// code pages run through 256-entry tables built once from iconv; UTF-8 and UTF-16 are exact;
// any other Windows code page number is tried through iconv as "CP<number>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kCodePageAnsi = 0;        // CP_ACP: Windows-1252 here
inline constexpr int kCodePageOem = 1;         // CP_OEMCP: CP437 here
inline constexpr int kCodePageOem437 = 437;
inline constexpr int kCodePageWindows1252 = 1252;
inline constexpr int kCodePageMacRoman = 10000;
inline constexpr int kCodePageUtf16Le = 1200;
inline constexpr int kCodePageUtf16Be = 1201;
inline constexpr int kCodePageLatin1 = 28591;
inline constexpr int kCodePageUtf8 = 65001;

// Bytes to UTF-16. Bytes a code page leaves undefined decode as Windows does: the five holes of
// Windows-1252 (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+0081 ... U+009D; malformed UTF-8 and an
// odd last byte of UTF-16 become U+FFFD. nullopt only for an unknown code page.
std::optional<std::u16string> MultiByteToUtf16(std::string_view bytes, int codePage);

// UTF-16 to bytes. A character the code page cannot hold becomes '?', as Windows does without
// flags; an unpaired surrogate becomes U+FFFD in UTF-8. nullopt only for an unknown code page.
std::optional<std::string> Utf16ToMultiByte(std::u16string_view text, int codePage);

// True when the code page is one these conversions know.
bool IsCodePageSupported(int codePage);

}  // namespace platform
