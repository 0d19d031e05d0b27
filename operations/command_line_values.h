// Readers of the values that command-line switches take: paths, passwords, sizes and dates
// (the last two are declared in command_line.h with the rest of the command-line interface).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "operations/archive_save_settings.h"

// Longest path "extract" accepts after it was made absolute, in UTF-16 units.
inline constexpr std::size_t kMaxCommandLinePath = 1024;

// `path` made absolute against the current folder, with "." and ".." resolved by name (the
// file need not exist). False when the result is longer than kMaxCommandLinePath or the current
// folder is unknown.
bool MakeFullCommandLinePath(std::u16string_view path, std::u16string* full);

// The password of "-setpassword" in the archive code page (Windows-1252), 1 to 256 bytes. A
// password with a character that code page cannot hold is refused: stored as '?' it would
// silently be another password than the one typed.
bool ConvertCommandLinePassword(std::u16string_view password, std::array<char, kArchivePasswordBytes>* out);
