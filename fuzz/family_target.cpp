// One file-system or container family opened directly from an input held in memory, its whole
// tree listed and every entry read, from its start and at the ranged reads the input ends with
// (fuzz_support.h). VB_FUZZ_FAMILY names the family (families.h); each family is
// its own fuzz program, so a campaign spends its time in that family's reader. With
// VB_FUZZ_GATED the checksum gates check as the release's do, and the campaign fuzzes what
// the reader does with a damaged chunk or header instead of what lies behind the gate.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/checksum_gates_open.h"
#include "fuzz/families.h"
#include "fuzz/fuzz_support.h"

#ifndef VB_FUZZ_FAMILY
#error "VB_FUZZ_FAMILY names the family this target opens"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::Family& family = []() -> const fuzz::Family& {
    fuzz::PrepareEngines();
#ifdef VB_FUZZ_GATED
    g_fuzzChecksumsPass = false;
#endif
    const fuzz::Family& found = fuzz::FindFamily(VB_FUZZ_FAMILY);
    fuzz::KeepOnlyFamily(found);
    return found;
  }();
  const fuzz::FuzzInput input = fuzz::SplitRangedReads(std::span<const uint8_t>(data, size));
  fuzz::OpenFamily(family, input.image, input.reads);
  return 0;
}
