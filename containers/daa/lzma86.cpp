// Lzma86 streams through liblzma: the header is written and checked here, the payload is a raw
// LZMA1 stream (LZMA_FILTER_LZMA1EXT, so that no end marker is written and the decoder stops
// at the stated size) behind liblzma's x86 filter, which converts exactly as the reference
// encoder's x86 filter started at position 0.
//
// The header states a 16 MB dictionary. A chunk is never longer than that, so the encoder
// works with a dictionary of the chunk's size (the stream is the same one a 16 MB dictionary
// allows, at a fraction of the memory) and the decoder with one of the output's size.
#include "containers/daa/lzma86.h"

#include <algorithm>

#include "containers/compression_libraries.h"
#include "core/byte_order.h"

namespace {

constexpr uint32_t kMinDictionary = 4096;

uint32_t WorkingDictionary(uint64_t bytes) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(bytes, kMinDictionary, kLzma86Dictionary));
}

// Runs a prepared raw coder over the whole input in one go.
bool RunCoder(lzma_stream* stream, const uint8_t* input, size_t length, uint8_t* output, size_t capacity,
              size_t* produced) {
  stream->next_in = input;
  stream->avail_in = length;
  stream->next_out = output;
  stream->avail_out = capacity;
  const lzma_ret ret = compression::LzmaCode(stream, LZMA_FINISH);
  *produced = capacity - stream->avail_out;
  return ret == LZMA_STREAM_END;
}

}  // namespace

int64_t Lzma86Encode(const uint8_t* input, size_t length, uint8_t* output, size_t capacity) {
  if (capacity < kLzma86HeaderSize) return -1;
  lzma_options_lzma options{};
  if (compression::LzmaPreset(&options, kLzma86Level)) return -1;
  // The reference encoder's level 5: normal mode, 32-byte nice length, binary-tree match finder.
  options.dict_size = WorkingDictionary(length);
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.mode = LZMA_MODE_NORMAL;
  options.nice_len = 32;
  options.mf = LZMA_MF_BT4;
  options.ext_flags = 0;  // no end marker: the header carries the size
  lzma_filter filters[] = {{LZMA_FILTER_X86, nullptr},
                           {LZMA_FILTER_LZMA1EXT, &options},
                           {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (compression::LzmaRawEncoder(&stream, filters) != LZMA_OK) return -1;
  size_t produced = 0;
  const bool ok = RunCoder(&stream, input, length, output + kLzma86HeaderSize, capacity - kLzma86HeaderSize, &produced);
  compression::LzmaEnd(&stream);
  if (!ok) return -1;
  output[0] = 1;  // x86 filter on
  output[1] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
  PutLe32(output + 2, kLzma86Dictionary);
  PutLe64(output + 6, length);
  return static_cast<int64_t>(produced + kLzma86HeaderSize);
}

bool Lzma86GetUnpackSize(const uint8_t* input, size_t length, uint64_t* size) {
  if (length < kLzma86HeaderSize) return false;
  *size = GetLe64(input + 6);
  return true;
}

int64_t Lzma86Decode(const uint8_t* input, size_t length, uint8_t* output, size_t capacity) {
  uint64_t size = 0;
  if (!Lzma86GetUnpackSize(input, length, &size) || size > capacity) return -1;
  const uint8_t filter = input[0];
  unsigned properties = input[1];
  if (filter > 1 || properties >= 9 * 5 * 5) return -1;
  lzma_options_lzma options{};
  options.lc = properties % 9;
  properties /= 9;
  options.lp = properties % 5;
  options.pb = properties / 5;
  if (options.lc + options.lp > LZMA_LCLP_MAX) return -1;
  // Every match lies inside the output, so a dictionary of the output's size decodes the same.
  options.dict_size = WorkingDictionary(std::min<uint64_t>(size, std::max<uint32_t>(GetLe32(input + 2), 1)));
  options.ext_flags = 0;
  lzma_set_ext_size(options, size);
  lzma_filter filters[3];
  int n = 0;
  if (filter == 1) filters[n++] = {LZMA_FILTER_X86, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA1EXT, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (compression::LzmaRawDecoder(&stream, filters) != LZMA_OK) return -1;
  size_t produced = 0;
  const bool ok = RunCoder(&stream, input + kLzma86HeaderSize, length - kLzma86HeaderSize, output,
                           static_cast<size_t>(size), &produced);
  compression::LzmaEnd(&stream);
  if (!ok || produced != size) return -1;
  return static_cast<int64_t>(size);
}
