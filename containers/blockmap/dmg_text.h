// Text routines of the DMG reader: byte searches in the property list, base64 as the list's
// <data> elements carry it, and element lookups in the XML table of contents of a xar archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// First occurrence of `needle` in `haystack`, or -1.
int64_t FindBytes(std::span<const uint8_t> haystack, std::string_view needle);
// Last occurrence of `needle` in `haystack`, or -1.
int64_t FindBytesReverse(std::span<const uint8_t> haystack, std::string_view needle);

bool IsBase64Char(uint8_t c);
// The text with everything but base64 characters (A-Z a-z 0-9 + / =) removed.
std::string KeepBase64Chars(std::span<const uint8_t> text);
// The 6-bit value of a base64 character; '=' is 0, any other character outside the alphabet 63.
uint8_t Base64Value(uint8_t c);
// Decodes base64 text of only base64 characters: 4 characters give 3 bytes and every trailing
// '=' shortens the result by one.
std::vector<uint8_t> DecodeBase64(std::string_view text);

// The content of the first element whose opening tag text `open` ("<name") starts at or after
// *cursor: a tag text that does not end in ">" must be followed by a tab, a blank or ">", and
// the tag is skipped up to its ">"; leading tabs and blanks of the content are skipped; the
// content runs to the first `close` ("</name"). On success *cursor points at the closing tag.
bool ExtractXmlElement(std::u16string_view text, size_t* cursor, std::u16string_view open, std::u16string_view close,
                       std::u16string* content);
// Position of the last occurrence of the tag text before `before`, under the same rule for the
// character that follows it; npos when none.
size_t FindLastXmlTag(std::u16string_view text, size_t before, std::u16string_view tag);
