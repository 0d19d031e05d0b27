// What tells the disc in a drive from another disc of the same figures (the same capacity,
// free room and next writable address): two discs burnt alike hold different volume
// descriptors (their creation times, labels) or different root directories.
#pragma once

#include <array>
#include <cstdint>

namespace devices {

// The first volume descriptor of the disc's last session and the first sector of the root
// directory its primary descriptor names.
struct DiscIdentity {
  std::array<uint8_t, 2 * 2048> sectors{};
  bool operator==(const DiscIdentity&) const = default;
};

// False when the drive has no disc, or its last session holds no primary volume descriptor or
// root directory that can be read.
[[nodiscard]] bool ReadDiscIdentity(char16_t letter, DiscIdentity* identity);

}  // namespace devices
