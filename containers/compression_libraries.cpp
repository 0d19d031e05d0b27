/*
 * Forwards calls to three compression libraries through function pointers filled in at run time.
 * Each wrapper asks for its library's binding, whose constructor loads the library on the first
 * request, then tests the module pointer before it calls through. The three bindings are
 * independent, so a missing liblzma leaves zlib and bzip2 working.
 */
#include "containers/compression_libraries.h"

#include <array>

#include "platform/shared_library.h"

namespace compression {

namespace {

// Each binding is made once per process, on first use, by whichever thread gets there first
// (the DAA, KVF and XDI coders run on several); it is never unloaded, since another thread may
// be inside the library until the process ends.
struct ZlibBinding {
  // Taking the types from the headers keeps each pointer's signature in step with the declared
  // function.
  decltype(&::inflateInit_) init = nullptr;
  decltype(&::inflate) run = nullptr;
  decltype(&::inflateEnd) end = nullptr;
  // The wrappers test this pointer alone, so it must stay null unless the function pointers can be
  // called.
  void* module = nullptr;

  ZlibBinding() {
    // The exported symbol is "inflateInit_", since inflateInit is only a macro in zlib.h.
    const std::array symbols = {platform::Bind("inflateInit_", init), platform::Bind("inflate", run),
                                platform::Bind("inflateEnd", end)};
    module = platform::LoadSharedLibrary("libz.so.1", symbols);
  }
};

struct Bzip2Binding {
  decltype(&BZ2_bzBuffToBuffDecompress) buffToBuffDecompress = nullptr;
  void* module = nullptr;

  Bzip2Binding() {
    const std::array symbols = {platform::Bind("BZ2_bzBuffToBuffDecompress", buffToBuffDecompress)};
    module = platform::LoadSharedLibrary("libbz2.so.1.0", symbols);
  }
};

struct LzmaBinding {
  decltype(&lzma_lzma_preset) preset = nullptr;
  decltype(&lzma_raw_encoder) rawEncoder = nullptr;
  decltype(&lzma_raw_decoder) rawDecoder = nullptr;
  decltype(&lzma_code) code = nullptr;
  decltype(&lzma_end) end = nullptr;
  void* module = nullptr;

  LzmaBinding() {
    const std::array symbols = {platform::Bind("lzma_lzma_preset", preset),
                                platform::Bind("lzma_raw_encoder", rawEncoder),
                                platform::Bind("lzma_raw_decoder", rawDecoder), platform::Bind("lzma_code", code),
                                platform::Bind("lzma_end", end)};
    module = platform::LoadSharedLibrary("liblzma.so.5", symbols);
  }
};

const ZlibBinding& Zlib() {
  // C++ runs this initialisation once and makes concurrent callers wait for it. A failed load is
  // kept too, and is not tried again in this process.
  static const ZlibBinding binding;
  return binding;
}

const Bzip2Binding& Bzip2() {
  static const Bzip2Binding binding;
  return binding;
}

const LzmaBinding& Lzma() {
  static const LzmaBinding binding;
  return binding;
}

}  // namespace

int InflateInit(z_stream* stream) {
  const ZlibBinding& zlib = Zlib();
  // zlib's own answer to a library it cannot work with.
  if (zlib.module == nullptr) return Z_VERSION_ERROR;
  // zlib compares the version and structure size with its own and refuses a mismatch.
  return zlib.init(stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

int Inflate(z_stream* stream, int flush) {
  const ZlibBinding& zlib = Zlib();
  return zlib.module == nullptr ? Z_STREAM_ERROR : zlib.run(stream, flush);
}

int InflateEnd(z_stream* stream) {
  const ZlibBinding& zlib = Zlib();
  return zlib.module == nullptr ? Z_STREAM_ERROR : zlib.end(stream);
}

int Bzip2DecompressBuffer(char* dest, unsigned int* destLength, char* source, unsigned int sourceLength, int small,
                          int verbosity) {
  const Bzip2Binding& bzip2 = Bzip2();
  // Returns before the library could update destLength, which still holds the caller's buffer
  // capacity and not an output size.
  if (bzip2.module == nullptr) return BZ_CONFIG_ERROR;
  return bzip2.buffToBuffDecompress(dest, destLength, source, sourceLength, small, verbosity);
}

bool LzmaPreset(lzma_options_lzma* options, uint32_t preset) {
  const LzmaBinding& lzma = Lzma();
  // True means failure here, so a missing library answers true without touching the options.
  return lzma.module == nullptr || lzma.preset(options, preset);
}

lzma_ret LzmaRawEncoder(lzma_stream* stream, const lzma_filter* filters) {
  const LzmaBinding& lzma = Lzma();
  return lzma.module == nullptr ? LZMA_PROG_ERROR : lzma.rawEncoder(stream, filters);
}

lzma_ret LzmaRawDecoder(lzma_stream* stream, const lzma_filter* filters) {
  const LzmaBinding& lzma = Lzma();
  return lzma.module == nullptr ? LZMA_PROG_ERROR : lzma.rawDecoder(stream, filters);
}

lzma_ret LzmaCode(lzma_stream* stream, lzma_action action) {
  const LzmaBinding& lzma = Lzma();
  return lzma.module == nullptr ? LZMA_PROG_ERROR : lzma.code(stream, action);
}

void LzmaEnd(lzma_stream* stream) {
  const LzmaBinding& lzma = Lzma();
  // Without the library no coder can have been set up in the stream, so there is nothing to
  // release.
  if (lzma.module != nullptr) lzma.end(stream);
}

}  // namespace compression
