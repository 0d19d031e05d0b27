#include "support/pax_sparse_map.h"

namespace testsupport {

bool ReplaceSparseMapNumber(std::string& tar, std::string_view before, std::string_view number,
                            std::string_view replacement) {
  constexpr size_t kBlock = 512;
  const std::string lines = std::string(before) + "\n" + std::string(number) + "\n";
  size_t found = tar.find(lines);
  // A whole line: the map's first starts a block, the others follow a line's end.
  while (found != std::string::npos && found % kBlock != 0 && tar[found - 1] != '\n') {
    found = tar.find(lines, found + 1);
  }
  if (found == std::string::npos) return false;
  const size_t at = found + before.size() + 1;
  const size_t block = at / kBlock * kBlock;
  if (block + kBlock > tar.size()) return false;
  std::string map = tar.substr(block, kBlock);
  map.replace(at - block, number.size(), replacement);
  if (map.find('\0') > kBlock) return false;  // no padding left to take up a longer number
  map.resize(kBlock);
  tar.replace(block, kBlock, map);
  return true;
}

}  // namespace testsupport
