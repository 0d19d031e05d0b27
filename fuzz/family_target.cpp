// One file-system or container family opened directly from an input held in memory, its whole
// tree listed and every entry read. VB_FUZZ_FAMILY names the family (families.h); each family is
// its own fuzz program, so a campaign spends its time in that family's reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/families.h"
#include "fuzz/fuzz_support.h"

#ifndef VB_FUZZ_FAMILY
#error "VB_FUZZ_FAMILY names the family this target opens"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::Family& family = []() -> const fuzz::Family& {
    fuzz::PrepareEngines();
    const fuzz::Family& found = fuzz::FindFamily(VB_FUZZ_FAMILY);
    fuzz::KeepOnlyFamily(found);
    return found;
  }();
  fuzz::OpenFamily(family, std::span<const uint8_t>(data, size));
  return 0;
}
