#include "devices/dialogs/burn_capacity.h"

#include <iterator>

namespace {

// User-data sectors of 2,048 bytes of the common media.
constexpr uint64_t kMediumSectors[] = {359'847, 2'295'104, 4'173'824, 12'219'392, 24'438'784};

}  // namespace

uint64_t DataDiscCapacityFor(uint64_t bytes) {
  for (uint64_t sectors : kMediumSectors) {
    if (bytes <= sectors * 2048) return sectors * 2048;
  }
  return kMediumSectors[std::size(kMediumSectors) - 1] * 2048;
}
