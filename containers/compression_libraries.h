// zlib, bzip2 and liblzma, bound at run time on their first use rather than linked, so that a
// program start maps none of them unless a run decodes such a stream, while a security fix to
// these decompressors (which face hostile input) still reaches us through the system's package.
//
// Each function has the shape of the library call it stands for. When the library cannot be
// loaded the call fails with one of that library's error codes, so every caller takes the path
// of a damaged stream; nothing ever reports success without the library. The headers stay for
// types and constants only.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

namespace compression {

// inflateInit (the header's version and stream size are passed as the macro does), inflate and
// inflateEnd of "libz.so.1".
[[nodiscard]] int InflateInit(z_stream* stream);
[[nodiscard]] int Inflate(z_stream* stream, int flush);
int InflateEnd(z_stream* stream);

// BZ2_bzBuffToBuffDecompress of "libbz2.so.1.0".
[[nodiscard]] int Bzip2DecompressBuffer(char* dest, unsigned int* destLength, char* source, unsigned int sourceLength,
                                        int small, int verbosity);

// lzma_lzma_preset (true on failure, as the library answers), lzma_raw_encoder,
// lzma_raw_decoder, lzma_code and lzma_end of "liblzma.so.5".
[[nodiscard]] bool LzmaPreset(lzma_options_lzma* options, uint32_t preset);
[[nodiscard]] lzma_ret LzmaRawEncoder(lzma_stream* stream, const lzma_filter* filters);
[[nodiscard]] lzma_ret LzmaRawDecoder(lzma_stream* stream, const lzma_filter* filters);
[[nodiscard]] lzma_ret LzmaCode(lzma_stream* stream, lzma_action action);
void LzmaEnd(lzma_stream* stream);

}  // namespace compression
