// SHA-1 (FIPS 180-1): the digest WIM images name their resources by. Incremental: Init, any
// number of Updates, Final; Final leaves the state initialised again for the next message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t kSha1DigestSize = 20;
using Sha1Digest = std::array<uint8_t, kSha1DigestSize>;

struct Sha1Context {
  uint32_t state[5] = {};
  uint64_t totalBytes = 0;
  uint8_t block[64] = {};
  std::size_t blockUsed = 0;
};

void Sha1Init(Sha1Context* context);
void Sha1Update(Sha1Context* context, std::span<const uint8_t> data);
// Writes the 20-byte big-endian digest and initialises the state again.
void Sha1Final(Sha1Context* context, uint8_t* digest);

// The digest of one whole message.
Sha1Digest Sha1Of(std::span<const uint8_t> data);
