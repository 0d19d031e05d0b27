// XPRESS (Huffman) chunks of WIM resources.
#pragma once

#include <cstdint>
#include <span>

struct ProgressCallbacks;
struct WimOutputSink;

// Decodes one chunk (`input`, its stored bytes) that yields `outputLength` (1 to 32,768) bytes
// and hands them to the sink; the bytes are reported to the callbacks. 1 on success; 0 for a
// corrupt chunk (nothing of it reaches the sink) or a sink that did not take every byte.
[[nodiscard]] int DecodeXpressChunk(ProgressCallbacks* callbacks, std::span<const uint8_t> input, WimOutputSink* sink,
                                    uint32_t outputLength);
// Decodes one chunk into `out`, whose size (1 to 32,768) is the chunk's output length. False
// for a corrupt chunk.
[[nodiscard]] bool DecodeXpressChunkTo(std::span<const uint8_t> input, std::span<uint8_t> out);
