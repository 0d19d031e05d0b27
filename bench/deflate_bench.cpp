// Compares our deflate codec with zlib at the same tuning (level 6, raw deflate) on the same
// generated inputs: text, structured binary and incompressible data. Prints, per input, the
// compressed sizes and the time ratios ours / zlib for compression and decompression.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/deflate_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The fixed seed gives the same bytes on every run, so results can be compared between runs. The
// size test inside the inner loop cuts the last word short, which makes the output exactly `size`
// bytes.
Bytes MakeText(size_t size) {
  static const char* const words[] = {"the ",   "archive ", "image ", "sector ", "volume ", "of ",
                                      "disc ",  "file ",    "folder ", "and ",   "boot ",   "table\n",
                                      "header ", "chunk ",  "data, ",  "READ ",  "2048 ",   "ISO "};
  std::mt19937 random(1);
  Bytes out;
  while (out.size() < size) {
    for (const char* p = words[random() % std::size(words)]; *p && out.size() < size; ++p)
      out.push_back(static_cast<uint8_t>(*p));
  }
  return out;
}

// Records of little-endian counters and small fields, like a sector map or a directory table.
Bytes MakeBinary(size_t size) {
  std::mt19937 random(2);
  Bytes out;
  uint32_t counter = 0;
  while (out.size() < size) {
    // The step is 1 to 4, so the counter strictly rises and neighbouring 16-byte records differ in
    // only a few bytes.
    counter += 1 + random() % 4;
    const uint32_t fields[4] = {counter, counter * 2048, static_cast<uint32_t>(random() % 16), 0};
    // Shifting puts the low byte first whatever the host's byte order: a counter of 3 gives the
    // second field 6144 (0x1800), stored as 00 18 00 00.
    for (uint32_t f : fields)
      for (int i = 0; i < 4 && out.size() < size; ++i) out.push_back(static_cast<uint8_t>(f >> (8 * i)));
  }
  return out;
}

Bytes MakeRandom(size_t size) {
  std::mt19937 random(3);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Mean seconds per call. `repeat` must not be 0, and whatever `f` stores outside itself is left
// from the last call.
template <typename F>
double Seconds(int repeat, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < repeat; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count() / repeat;
}

size_t ZlibCompress(const Bytes& in, Bytes& out) {
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or checksum; ZlibInflate has to
  // pass the same -15 to read the stream.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH in a single call needs room for the whole stream, so the caller sizes `out` for the
  // worst case beforehand.
  deflate(&z, Z_FINISH);
  const size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

size_t ZlibInflate(const uint8_t* in, size_t length, Bytes& out) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  const size_t n = z.total_out;
  inflateEnd(&z);
  return n;
}

void Compare(const char* name, const Bytes& input) {
  const int size = static_cast<int>(input.size());
  Bytes ours(static_cast<size_t>(DeflateOutputBound(size)));
  Bytes theirs(ours.size());
  // Both decoders write here in turn, the second over the first's output.
  Bytes back(input.size());
  const int repeat = 5;

  int oursLength = 0;
  const double oursCompress = Seconds(repeat, [&] {
    oursLength = DeflateWithVariant(input.data(), ours.data(), size, DEFLATE_VARIANT_STANDARD,
                                    static_cast<int>(ours.size()));
  });
  size_t zlibLength = 0;
  const double zlibCompress = Seconds(repeat, [&] { zlibLength = ZlibCompress(input, theirs); });

  int oursBack = 0;
  const double oursInflate = Seconds(repeat, [&] {
    // A zeroed context for each run keeps state from carrying over. Its setup is timed, as
    // inflateInit2 is on the zlib side.
    InflateContext context{};
    oursBack = InflateChunkTo(&context, ours.data(), back.data(), oursLength, size);
  });
  size_t zlibBack = 0;
  // Each decoder reads its own compressor's stream, so the inflate ratio also reflects how the two
  // streams differ.
  const double zlibInflate = Seconds(repeat, [&] { zlibBack = ZlibInflate(theirs.data(), zlibLength, back); });

  // Round trips are judged by the lengths they return, and a mismatch prints those lengths instead
  // of ratios.
  if (oursLength <= 0 || oursBack != size || zlibBack != input.size()) {
    std::printf("%-14s FAILED (ours %d -> %d, zlib %zu -> %zu)\n", name, oursLength, oursBack,
                zlibLength, zlibBack);
    return;
  }
  std::printf("%-14s %9d bytes | ours %9d zlib %9zu (size ratio %.3f) | compress time ratio %.2f"
              " | inflate time ratio %.2f\n",
              name, size, oursLength, zlibLength, static_cast<double>(oursLength) / zlibLength,
              oursCompress / zlibCompress, oursInflate / zlibInflate);
}

}  // namespace

int main() {
  // 8 MiB is 8388608 bytes, well within the `int` lengths Compare passes to our codec.
  const size_t size = 8 * 1024 * 1024;
  std::printf("deflate, ours vs zlib level 6 (ratios are ours / zlib; below 1 means ours is smaller or faster)\n");
  Compare("text", MakeText(size));
  Compare("binary", MakeBinary(size));
  Compare("incompressible", MakeRandom(size));
  return 0;
}
