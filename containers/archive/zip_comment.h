// The archive comment of a zip file, read from its end-of-central-directory record, with the
// code page its bytes are in. See zip_comment.cpp for the format and the strategy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ZipComment {
  std::string bytes;  // as stored, at most 65,535
  int codePage = 0;   // UTF-8 or CP437 (core/archive_comment.h, ZipCommentCodePage)
};

// Nothing for a file that cannot be read or has no end record; an empty comment otherwise.
[[nodiscard]] std::optional<ZipComment> ReadZipFileComment(std::u16string_view path);
