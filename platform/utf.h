// UTF-8 <-> UTF-16 conversion. The operating system speaks UTF-8 (file names, argv,
// environment, console); the program's own text is UTF-16. Conversions are exact for every
// code point: non-BMP characters travel as surrogate pairs. Malformed input never fails a
// conversion, and bytes survive the round trip: each byte of UTF-8 input that is not part of a
// well-formed sequence becomes the lone surrogate U+DC80 + (byte - 0x80), and such a lone surrogate
// becomes that byte again (when the bytes of its run hold no well-formed sequence: only then can
// it have come from one; else U+FFFD), so a disk name that is not valid UTF-8 still names the file the user
// chose (decoding it to U+FFFD would name another file, or none). Any other unpaired surrogate
// becomes U+FFFD in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Whether `utf8` is well-formed UTF-8 (the conversion above carries stray bytes through, so its
// round trip no longer tells).
bool IsWellFormedUtf8(std::string_view utf8);
// Whether `utf16` holds the escape of a stray byte (U+DC80 + byte): a low surrogate that no high
// surrogate comes before, as the second half of a real pair may fall in the same range.
bool HasStrayByteEscape(std::u16string_view utf16);
// The index of the first such escape at or after `from`, or npos.
size_t FindStrayByteEscape(std::u16string_view utf16, size_t from = 0);
// The text with every surrogate that has no partner (a stray byte's escape among them) made
// `stand-in`: such a unit is no character, so a name that other systems must read as text
// (UDF, FAT long names) cannot hold it.
std::u16string ReplaceUnpairedSurrogates(std::u16string_view utf16, char16_t standIn = u'_');
// Utf16ToUtf8 appended to `out`, for text built up in one buffer.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view utf16);

// Convenience for literals and paths: u8 text in, UTF-16 out.
inline std::u16string U16(std::string_view utf8) { return Utf8ToUtf16(utf8); }
inline std::string U8(std::u16string_view utf16) { return Utf16ToUtf8(utf16); }

}  // namespace platform
