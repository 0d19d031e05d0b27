/*
 * Converts lists of file names to and from one flat block, and fetches such a block from a data
 * object. After the header come 16-bit units, low byte first; a zero unit ends each name and one
 * more ends the list.
 */
#include "shellext/drop_files.h"

#include <cstring>

namespace shellext {

// The path "/a" adds 4 bytes of text, 2 for its end and 2 for the list's end. An empty path would
// read back as the end of the list.
std::vector<uint8_t> BuildDropFilesBlock(std::span<const std::u16string> paths) {
  std::vector<uint8_t> block(sizeof(DropFilesBlock));
  for (const std::u16string& path : paths) {
    for (char16_t unit : path) {
      block.push_back(static_cast<uint8_t>(unit & 0xFF));
      block.push_back(static_cast<uint8_t>(unit >> 8));
    }
    block.insert(block.end(), {0, 0});
  }
  block.insert(block.end(), {0, 0});
  // Written last, when the total size is known.
  const DropFilesBlock header{static_cast<uint32_t>(block.size()), sizeof(DropFilesBlock)};
  std::memcpy(block.data(), &header, sizeof header);
  return block;
}

std::optional<std::vector<std::u16string>> ReadDropFilesBlock(const void* block) {
  if (block == nullptr) return std::nullopt;
  DropFilesBlock header{};
  std::memcpy(&header, block, sizeof header);
  // The offset is compared with the size before the subtraction, which could otherwise wrap.
  if (header.byteSize > kMaxDropBlockBytes || header.namesOffset < sizeof header || header.namesOffset > header.byteSize ||
      (header.byteSize - header.namesOffset) % 2 != 0) {
    return std::nullopt;
  }
  const auto* bytes = static_cast<const uint8_t*>(block);
  const std::size_t unitCount = (header.byteSize - header.namesOffset) / 2;
  // Builds units from bytes, so the names may start at an odd address.
  auto unitAt = [&](std::size_t i) {
    const uint8_t* p = bytes + header.namesOffset + 2 * i;
    return static_cast<char16_t>(p[0] | (p[1] << 8));
  };
  std::vector<std::u16string> names;
  std::size_t i = 0;
  while (true) {
    if (i >= unitCount) return std::nullopt;  // the list must end inside the block
    if (unitAt(i) == 0) return names;
    if (names.size() >= kMaxDropNames) return std::nullopt;
    std::u16string name;
    for (; i < unitCount && unitAt(i) != 0; ++i) name.push_back(unitAt(i));
    if (i >= unitCount) return std::nullopt;
    ++i;
    names.push_back(std::move(name));
  }
}

std::optional<std::vector<std::u16string>> QueryDropFileNames(IDataObject* dataObject) {
  if (dataObject == nullptr) return std::nullopt;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (!Succeeded(dataObject->GetData(&format, &medium))) return std::nullopt;
  std::optional<std::vector<std::u16string>> names;
  if (medium.tymed == TYMED_HGLOBAL) names = ReadDropFilesBlock(medium.hGlobal);
  // Released whether or not the block was readable; the names are already copies.
  ReleaseStgMedium(&medium);
  return names;
}

// Clearing the medium makes a second call harmless.
void ReleaseStgMedium(STGMEDIUM* medium) {
  if (medium->pUnkForRelease != nullptr) medium->pUnkForRelease->Release();
  *medium = STGMEDIUM{};
}

}  // namespace shellext
