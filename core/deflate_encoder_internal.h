// The encoder entry shared by the public compressors.
#pragma once

#include <cstdint>

namespace deflate_internal {

// Compresses with the block-type codes of `variant`; sliding mode reads the input through a
// private 64 KB window, direct mode (at most 65,536 bytes) uses the input as the window.
// Returns the bytes written, or -1.
int Compress(const uint8_t* input, uint8_t* output, int length, int outputCapacity, int variant,
             bool sliding);

}  // namespace deflate_internal
