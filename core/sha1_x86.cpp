// SHA-1 blocks with the x86 SHA extensions (sha1rnds4 does four rounds, sha1msg1/sha1msg2 and
// an xor extend the message schedule four words at a time). The twenty groups of four rounds
// are unrolled at compile time because the round function is an immediate operand.
#include "core/sha1_blocks.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

namespace {

struct ShaNiState {
  __m128i abcd;
  __m128i e[2];   // even groups add into e[0], odd ones into e[1]
  __m128i msg[4];
};

// Group `G` (rounds 4G to 4G+3). The schedule word of group G+4 is built across groups G+1
// (sha1msg1), G+2 (xor) and G+3 (sha1msg2).
template <int G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void ShaNiGroup(ShaNiState& s, const uint8_t* block,
                                                                             __m128i byteSwap) {
  __m128i* m = s.msg;
  if constexpr (G < 4) {
    m[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)), byteSwap);
  }
  __m128i& e = s.e[G % 2];
  if constexpr (G == 0) {
    e = _mm_add_epi32(e, m[0]);
  } else {
    e = _mm_sha1nexte_epu32(e, m[G % 4]);
  }
  s.e[(G + 1) % 2] = s.abcd;
  if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, e, G / 5);
  if constexpr (G >= 1 && G <= 16) m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[G % 4]);
  if constexpr (G >= 2 && G <= 17) m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[G % 4]);
}

template <int... G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void ShaNiBlock(ShaNiState& s, const uint8_t* block,
                                                                             __m128i byteSwap,
                                                                             std::integer_sequence<int, G...>) {
  (ShaNiGroup<G>(s, block, byteSwap), ...);
}

}  // namespace

__attribute__((target("sha,sse4.1"))) void Sha1BlocksAccelerated(uint32_t* state, const uint8_t* blocks,
                                                                  std::size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  ShaNiState s{};
  s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  s.e[0] = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const __m128i abcdBefore = s.abcd;
    const __m128i eBefore = s.e[0];
    ShaNiBlock(s, blocks + 64 * i, byteSwap, std::make_integer_sequence<int, 20>{});
    s.e[0] = _mm_sha1nexte_epu32(s.e[0], eBefore);
    s.abcd = _mm_add_epi32(s.abcd, abcdBefore);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(s.abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(s.e[0], 3));
}

bool Sha1BlocksAcceleratedAvailable() {
  static const bool available = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_SHA) != 0;
  }();
  return available;
}

#else

void Sha1BlocksAccelerated(uint32_t* state, const uint8_t* blocks, std::size_t count) {
  Sha1BlocksPortable(state, blocks, count);
}

bool Sha1BlocksAcceleratedAvailable() { return false; }

#endif
