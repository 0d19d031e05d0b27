// Bytes after the end of a compressed stream (a .tar.gz copied with padding, a download with a
// line of text after it). gzip, bzip2 and xz end their stream with its own check, and what
// follows is no part of it: gzip -t and tar pass zeros there without a word, and take the
// stream's content whole whatever follows. The archive library decodes such a stream whole and
// reports the bytes after it (kOpResultDataAfterEnd) once it has reached them; the handler then
// states where the stream ended (kpidPhySize). Zeros there pass, as they do for gzip; other
// bytes are named, with where they start and how many they are, and the run exits non-zero,
// while what the stream held is read as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "containers/archive/sevenzip_abi.h"

struct ArchiveLink;
struct ImageDocument;

struct BytesAfterStream {
  uint64_t offset = 0;  // where they start in the file: the stream's end
  uint64_t size = 0;    // to the file's end
};

// Whether the link's stream compressor was found to end before its file (known only once its
// item was unpacked to the end, which opening an archive or an image in it does).
bool StreamEndsBeforeFile(const ArchiveLink& link);

// The bytes after the stream of `outer` (whose item was unpacked whole) in the file at `path`,
// when any of them is not zero; none when all are zeros, or the handler states no end.
std::optional<BytesAfterStream> NonZeroBytesAfterStream(sevenzip::IInArchive* outer, std::u16string_view path);

// "(N bytes from offset X)", said after the reason.
std::u16string BytesAfterStreamText(const BytesAfterStream& bytes);

// Notes on `document` the bytes after the stream of the link's outer handler, when it ended
// before its file and they are not all zeros.
void NoteBytesAfterStream(ImageDocument* document, const ArchiveLink& link, std::u16string_view path);
