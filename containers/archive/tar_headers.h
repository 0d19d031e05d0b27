// The member headers of a tar archive, read in order as GNU tar reads them: the headers of GNU
// long names ('L', 'K') and of pax records ('x', 'X', 'g') are not members but describe the
// member after them, and an old GNU sparse member ('S') may carry extension blocks of its map
// after its header.
//
// Only what the bridge needs to check the archive library's reading of a header is kept: the
// type flag, whether the header is in the old GNU layout, whether a long name came before it, the
// two name fields as raw bytes and the pax "path" record. The archive is outside data: every size is checked against
// overflow before it is used, a header whose checksum fails ends the walk, and nothing of a
// record is held in memory beyond a bounded pax header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct TarMemberHeader {
  char typeFlag = 0;
  // The magic is "ustar  \0": the old GNU layout, in which bytes 345 to 499 hold the access and
  // change times (written by `tar -g` and `tar -G`), the sparse map and the real size, and no
  // name prefix as they do in the ustar and pax layouts.
  bool gnuMagic = false;
  bool longName = false;     // a GNU long name record ('L') came before the header
  std::string nameField;     // bytes 0 to 99, up to the first NUL
  std::string prefixField;   // bytes 345 to 499, up to the first NUL: what a ustar reader joins to the name
  // The "path" record of the pax header before it, as stored (UTF-8 by the standard); none
  // without one.
  std::optional<std::string> paxPath;
};

// Reads `size` bytes at `offset` into the buffer; the count read, fewer only at the end of the
// archive.
using TarReadAt = std::function<size_t(uint64_t offset, std::span<uint8_t> buffer)>;

// The member headers of the archive, in order, at most `maxMembers` of them: up to the end
// marker (a zero block), the end of the data, or the first header that cannot be followed (its
// checksum fails, a size cannot be read or reaches past 2^63, a pax header is larger than the
// bound, the data end inside it). The members before such a header are given.
std::vector<TarMemberHeader> ReadTarMemberHeaders(const TarReadAt& readAt, size_t maxMembers);
