// The FLAC encoder and tag reader over libFLAC.so.12, bound by name at run time. One encoder is
// open at a time (process-wide), writing to a stream the caller opened; its Vorbis comment
// block carries the CD-TEXT tags and a padding block of 1,234 bytes follows it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "devices/audio/music_tags.h"

struct DiscLayout;

namespace audio {

inline constexpr const char16_t* kFlacLibraryName = u"libFLAC.so.12";
inline constexpr uint32_t kFlacPaddingBytes = 1234;

[[nodiscard]] bool LoadFlacLibrary();
void UnloadFlacLibrary();

// Starts encoding into `file` (taken over: closed by the finish or the next open) with the
// compression level of "FlacCompressionLevel".
[[nodiscard]] bool FlacEncoderOpen(FILE* file, uint64_t totalBytes, DiscLayout* layout, int trackIndex);
// Interleaved 16-bit stereo PCM, in blocks of at most 588 frames.
[[nodiscard]] bool FlacEncoderWrite(std::span<const uint8_t> pcm);
// Finishes the stream; false when no encoder was open, or when the library reports a failure
// of the finish (a verify mismatch or a write error), since the file is then not sound.
[[nodiscard]] bool FlacEncoderFinish();

// The first TITLE, ARTIST, COMPOSER, ALBUM and COMMENT of the file's Vorbis comment block; no
// block is success with nothing read.
[[nodiscard]] bool FlacReadTags(const std::string& path, MusicTags* tags);

}  // namespace audio
