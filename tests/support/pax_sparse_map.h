// Changing a number of a pax sparse map (layout 1.0) in a tar's bytes, as damage to test readers
// with. The map is text at the start of the member's data, padded with zeros to 512 bytes: a
// longer number takes up padding, so that nothing after the map moves.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// Replaces the first map line `number` that follows the line `before` (an offset of the map)
// with `replacement`. False when no such lines are found or the map's block has no room left.
bool ReplaceSparseMapNumber(std::string& tar, std::string_view before, std::string_view number,
                            std::string_view replacement);

}  // namespace testsupport
