// LZX chunks of WIM resources.
#pragma once

#include <cstdint>
#include <span>

struct ProgressCallbacks;
struct WimOutputSink;

// Largest output of one WIM chunk; LZX in WIM uses a window of the same size.
inline constexpr uint32_t kWimChunkSize = 32768;

// Decodes one chunk (`input`, its stored bytes) that yields `outputLength` (1 to 32,768) bytes,
// undoes the E8 translation and hands the bytes to the sink; the bytes are reported to the
// callbacks. 1 on success; 0 for a corrupt chunk or a sink that did not take every byte (then
// nothing of this chunk reached the sink when it was corrupt).
[[nodiscard]] int DecodeLzxChunk(ProgressCallbacks* callbacks, std::span<const uint8_t> input, WimOutputSink* sink,
                                 uint32_t outputLength);
// Decodes one chunk (`input`, its stored bytes) into `out`, whose size (1 to 32,768) is the
// chunk's output length, and undoes the E8 translation. False for a corrupt chunk (then `out`
// holds no meaningful bytes).
[[nodiscard]] bool DecodeLzxChunkTo(std::span<const uint8_t> input, std::span<uint8_t> out);
