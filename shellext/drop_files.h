// The file list of a CF_HDROP medium: a block of `byteSize` bytes, a small header, then the
// full paths in UTF-16, each ended by a zero unit, the list ended by one more zero unit. The
// block comes from another party (the file manager), so reading bounds every offset and length
// by the block's own size and refuses a list that does not end inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shellext/com_interfaces.h"

namespace shellext {

struct DropFilesBlock {
  uint32_t byteSize;     // the whole block, header included
  uint32_t namesOffset;  // where the first name starts, from the start of the block
};

// At most this many names are taken from one list and the block may not be larger than this.
inline constexpr std::size_t kMaxDropNames = 65536;
inline constexpr std::size_t kMaxDropBlockBytes = 64u << 20;

// The block for `paths`, as a data object hands it out.
std::vector<uint8_t> BuildDropFilesBlock(std::span<const std::u16string> paths);
// The names of a block; nothing when the block is malformed or over the bounds above.
std::optional<std::vector<std::u16string>> ReadDropFilesBlock(const void* block);

// The file names the data object offers as CF_HDROP; nothing when it offers none.
std::optional<std::vector<std::u16string>> QueryDropFileNames(IDataObject* dataObject);
// Frees what a medium holds.
void ReleaseStgMedium(STGMEDIUM* medium);

}  // namespace shellext
