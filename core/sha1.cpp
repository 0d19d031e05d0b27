// SHA-1 as FIPS 180-1 defines it: 64-byte blocks, 80 rounds over five big-endian state words;
// the message is padded with 0x80, zeros to 56 mod 64 and its bit length as a big-endian u64.
#include "core/sha1.h"

#include "core/sha1_blocks.h"

#include <algorithm>
#include <cstring>

namespace {

// Needs n from 1 to 31, since n = 0 would shift by 32, which is undefined; the calls here pass 1,
// 5 and 30.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void ProcessBlock(uint32_t* state, const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t{block[i * 4]} << 24) | (uint32_t{block[i * 4 + 1]} << 16) | (uint32_t{block[i * 4 + 2]} << 8) |
           uint32_t{block[i * 4 + 3]};
  }
  // Each word needs words up to 16 places back, so the schedule has to be filled in ascending
  // order.
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    // Taken before the shift below because it needs the old a and e; the moves then run from e
    // back to a so that no value is overwritten before it is copied.
    const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  // Adding to the incoming state, rather than replacing it, chains each block to the ones before
  // it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void ProcessBlocks(uint32_t* state, const uint8_t* blocks, std::size_t count) {
  if (Sha1BlocksAcceleratedAvailable()) {
    Sha1BlocksAccelerated(state, blocks, count);
  } else {
    Sha1BlocksPortable(state, blocks, count);
  }
}

}  // namespace

void Sha1BlocksPortable(uint32_t* state, const uint8_t* blocks, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) ProcessBlock(state, blocks + 64 * i);
}

void Sha1Init(Sha1Context* context) {
  *context = Sha1Context{};
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
  context->state[4] = 0xC3D2E1F0;
}

void Sha1Update(Sha1Context* context, std::span<const uint8_t> data) {
  context->totalBytes += data.size();
  if (context->blockUsed != 0) {
    // Tops up the waiting block without overrunning it: with 60 bytes held and 10 arriving, take
    // is 4 and the other 6 go on to the code below.
    const std::size_t take = std::min(data.size(), sizeof context->block - context->blockUsed);
    std::memcpy(context->block + context->blockUsed, data.data(), take);
    context->blockUsed += take;
    data = data.subspan(take);
    if (context->blockUsed < sizeof context->block) return;
    ProcessBlocks(context->state, context->block, 1);
    context->blockUsed = 0;
  }
  // Whole blocks straight from the caller's bytes; the rest waits in the context.
  const std::size_t whole = data.size() / sizeof context->block;
  if (whole != 0) ProcessBlocks(context->state, data.data(), whole);
  data = data.subspan(whole * sizeof context->block);
  if (!data.empty()) std::memcpy(context->block, data.data(), data.size());
  // Fewer than 64 bytes are left here, so between calls blockUsed stays below a full block, which
  // Sha1Final's padding sum relies on.
  context->blockUsed = data.size();
}

void Sha1Final(Sha1Context* context, uint8_t* digest) {
  // Must be read before the padding goes through Sha1Update, which adds to totalBytes as well.
  const uint64_t bitLength = context->totalBytes * 8;
  uint8_t pad[72] = {0x80};
  // Makes the message end on a block boundary once the 8 length bytes follow. With 3 bytes held it
  // is 53 (3 + 53 + 8 = 64); with 60 held the length no longer fits, so it is 60 and the total is
  // 128. The largest value, 64 at blockUsed 56, exactly fills pad with the length.
  const std::size_t padLength = (context->blockUsed < 56 ? 56 : 120) - context->blockUsed;
  for (int i = 0; i < 8; ++i) pad[padLength + i] = static_cast<uint8_t>(bitLength >> (56 - 8 * i));
  Sha1Update(context, std::span<const uint8_t>(pad, padLength + 8));
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<uint8_t>(context->state[i] >> (24 - 8 * j));
  }
  Sha1Init(context);
}

Sha1Digest Sha1Of(std::span<const uint8_t> data) {
  Sha1Context context;
  Sha1Init(&context);
  Sha1Update(&context, data);
  Sha1Digest digest{};
  Sha1Final(&context, digest.data());
  return digest;
}
