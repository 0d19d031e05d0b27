// Small text helpers shared by dialogs, views and jobs: size and number texts, file-name
// extensions and output names, open/save dialog filter lists, file-name validation.
// Results are returned by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- numbers and sizes ----

// Decimal with "," every three digits from the right ("1,000"; 0 gives "0").
std::u16string FormatThousands(uint64_t value);
// FormatThousands appended to 8-bit text.
void AppendThousands(std::string& out, uint64_t value);
// FormatThousands written at the end of `room` (20 digits and 6 separators fit); the text.
inline constexpr size_t kThousandsRoom = 27;
std::string_view FormatThousandsInto(uint64_t value, char (&room)[kThousandsRoom]);
// "%.1f KB" of bytes / 1024 with ".0" dropped ("12 KB", "1.5 KB"); a nonzero size never
// shows as "0.0 KB" but as "0.1 KB".
std::u16string FormatSizeKB(uint64_t bytes);
// "%.1f MB" of bytes / 2^20 and "%.1f GB" of bytes / 2^30, ".0" dropped.
std::u16string FormatSizeMB(uint64_t bytes);
std::u16string FormatSizeGB(uint64_t bytes);
// KB text up to 0xFFFFF bytes, else MB text.
std::u16string FormatSize(uint64_t bytes);
// KB text below 1 MB, MB text up to 0x3FFFFFFF bytes, else GB text.
std::u16string FormatSizeUpToGB(uint64_t bytes);

// ---- names and paths ----

// `source` up to its last '.' plus "." plus `extension`, when that '.' lies after the last
// '\\', '/' and ':'; otherwise source + "." + extension when `append` is 1, else empty. An
// empty source gives an empty result.
std::u16string ReplaceFileExtension(std::u16string_view source, std::u16string_view extension, int append);
// ReplaceFileExtension(source, ext, 1) with the extension of an output kind: 0 "iso", 1 and
// 100 "bin", 2 "daa", 7 "kvf", 8 "xdi", 151 (archive) "zip" when zipFlag is 1 else "7z";
// empty for any other kind.
std::u16string MakeImageFileName(std::u16string_view source, int kind, int zipFlag);
// folder + name with exactly one "/" between them; an empty folder gives the name alone.
std::u16string CombinePath(std::u16string_view folder, std::u16string_view name);
// A terminated heap copy (free it with MemFree); null when memory is short.
char16_t* CStringToWide(std::u16string_view text);
// The last '.' of a terminated text, or null (also for a null text).
// The extension of the last name of a path without its dot, lower-cased (A-Z only); empty
// when the name has none.
std::u16string LowerCaseExtension(std::u16string_view path);
const char16_t* FindExtension(const char16_t* text);
char16_t* FindExtension(char16_t* text);
// A name or path as the console shows it: control characters (U+0000-U+001F, U+007F-U+009F),
// which would move the cursor, colour the terminal or forge a line, become "\xHH".
std::u16string EscapeControlCharacters(std::u16string_view name);
// Replaces every `from` by `to` in place.
void ReplaceChar(char16_t* text, char16_t from, char16_t to);
void ReplaceChar(std::u16string& text, char16_t from, char16_t to);
// Equal after folding 'A'..'Z' to lower case; other characters compare exactly.
bool CharEqualNoCase(char16_t a, char16_t b);
// Remove trailing spaces (U+0020 only) in place; return the index of the last character
// kept, -1 when nothing is left (or for a null text).
int TrimTrailingBlanksA(char* text);
int TrimTrailingBlanksW(char16_t* text);

// ---- open/save dialog filter lists ----
//
// A list is a sequence of texts {description, pattern, description, pattern, ...}, each ended
// by a separator, the whole list ended by an empty text (so by two separators in a row).
// Patterns look like "*.iso", or several joined by ';' ("*.mp3;*.wav"). The readers below take
// the separator-zero form (the lists they get always are). Where a pattern gives a name its
// extension, the first pattern of such a list counts.

// Writes "description (pattern)", separator, pattern, separator, separator at `position`
// of `buffer` (dropping what followed) and returns the position of the last separator, where
// the next filter starts. A description longer than 255 units adds nothing and returns
// `position`.
size_t AppendFilter(std::u16string& buffer, char16_t separator, size_t position, std::u16string_view description,
                    std::u16string_view pattern);
// Gives `name` the extension of the n-th filter (1-based): its extension from the last '.'
// is replaced, or appended when it has none. Nothing for an empty name, n = 0, a missing
// filter or a wildcard extension ("*.*").
void SetExtensionFromFilter(std::u16string& name, std::u16string_view filters, int n);
// A name that has an extension (a '.' followed by at least one character) is kept. Otherwise
// a trailing '.' goes and the n-th filter's extension is appended, unless the pattern ends in
// '*' or holds another wildcard. Nothing for an empty name or n = 0.
void AddFilterExtension(std::u16string& name, std::u16string_view filters, int n);
// 1-based index of the first filter whose pattern, or one of its ';' patterns, equals
// `pattern` ignoring case; 1 when none does or either is empty.
int FindFilterIndex(std::u16string_view filters, std::u16string_view pattern);

// ---- file names typed by the user ----

// The name with leading and trailing spaces removed (at most 1024 units kept). Empty when
// nothing is left, or when the name holds one of \ / : * ? " < > | ; in that case the user is
// told which characters a file name cannot hold.
std::u16string ValidateFileName(std::u16string_view name);
// Why a disk name cannot become an entry name as it is, or empty when it can. In an archive
// item's path a backslash separates folders, so the name would come back as a folder and a file
// in it; a byte of a disk name that is not UTF-8 (kept as a lone surrogate) has no Unicode form
// the item could store, and any stand-in for it would name another file.
std::u16string ArchiveItemNameProblem(std::u16string_view name);
// A FAT long name takes no control character and none of \ / : * ? " < > |.
std::u16string FatNameProblem(std::u16string_view name);
