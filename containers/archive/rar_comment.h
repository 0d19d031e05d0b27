// The archive comment of a RAR archive (version 4 or 5). See rar_comment.cpp for the formats
// read and the strategy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The comment's 8-bit text, cut at its first 0x1A byte; nullopt for a file that is not a RAR
// archive, has no comment, or cannot be read. `password` may be empty (archives whose headers
// are encrypted then give nothing).
std::optional<std::string> ReadRarComment(std::u16string_view path, std::u16string_view password = {});
