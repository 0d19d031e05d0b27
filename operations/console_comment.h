// The archive-comment switches of command-line mode: "-comment" and "-comment-from-file" fill the
// comment of the save settings; "show-comment" and "extract-comment-to-file" open an image and
// print or write its comment at once.
#pragma once

#include <string>
#include <string_view>

#include "operations/archive_save_settings.h"

// Longest "-comment" text taken, in UTF-16 units; the rest is cut.
inline constexpr std::size_t kMaxCommentArgumentChars = 131072;

// The text in the archive code page, at most 65,536 bytes, with its length.
void SetCommentFromText(std::u16string_view text, ArchiveSaveSettings* settings);
// The first 65,536 bytes of the file up to their first zero byte. False when the file cannot be
// read ("open file %s failed.\r\n" printed when it cannot be opened).
bool SetCommentFromFile(const char* path, ArchiveSaveSettings* settings);

// Open the image (it becomes the current document) and print its comment, or write it to the
// file `target`. False when the image did not open or the file could not be written.
bool ShowImageComment(std::u16string_view imagePath);
bool ExtractImageCommentToFile(std::u16string_view imagePath, const char* target);
