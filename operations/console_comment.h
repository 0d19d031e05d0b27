// The archive-comment switches of command-line mode that fill the comment of the save settings:
// "-comment" and "-comment-from-file".
#pragma once

#include <string>
#include <string_view>

#include "operations/archive_save_settings.h"

// Longest "-comment" text taken, in UTF-16 units; the rest is cut.
inline constexpr std::size_t kMaxCommentArgumentChars = 131072;

// The text in the record's comment code page (core/archive_comment.h), at most 65,536 bytes,
// with its length.
void SetCommentFromText(std::u16string_view text, ArchiveSaveSettings* settings);
// The first 65,536 bytes of the file up to their first zero byte. False when the file cannot be
// read ("open file %s failed.\r\n" printed when it cannot be opened).
bool SetCommentFromFile(const char* path, ArchiveSaveSettings* settings);

