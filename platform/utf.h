// UTF-8 <-> UTF-16 conversion. The operating system speaks UTF-8 (file names, argv,
// environment, console); the program's own text is UTF-16. Conversions are exact for every
// code point: non-BMP characters travel as surrogate pairs. Malformed input never fails a
// conversion: an ill-formed UTF-8 sequence or an unpaired surrogate becomes U+FFFD, so that
// a name read from a hostile file stays a name.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Utf16ToUtf8 appended to `out`, for text built up in one buffer.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view utf16);

// Convenience for literals and paths: u8 text in, UTF-16 out.
inline std::u16string U16(std::string_view utf8) { return Utf8ToUtf16(utf8); }
inline std::string U8(std::u16string_view utf16) { return Utf16ToUtf8(utf16); }

}  // namespace platform
