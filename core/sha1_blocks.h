// The SHA-1 compression function over whole 64-byte blocks, in two forms: portable C++ and the
// x86 SHA extensions. Sha1Update picks the accelerated one when the processor has it; both
// are visible so that they can be checked against each other.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs `count` blocks starting at `blocks` through the five state words.
void Sha1BlocksPortable(uint32_t* state, const uint8_t* blocks, std::size_t count);
// The same with the SHA extensions; only call when Sha1BlocksAcceleratedAvailable().
void Sha1BlocksAccelerated(uint32_t* state, const uint8_t* blocks, std::size_t count);
[[nodiscard]] bool Sha1BlocksAcceleratedAvailable();
