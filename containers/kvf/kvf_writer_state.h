// The writer's side of a KvfContext (kvf_writer.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "containers/daa/daa_writer.h"
#include "core/files.h"
#include "platform/file_io.h"

struct KvfWriterState {
  DaaWriterOptions options;
  int32_t level = 0;
  uint64_t nextSector = 0;         // the sector the next write must start at
  uint32_t staged = 0;             // sectors in `input`
  uint32_t nextChunk = 0;
  std::vector<uint8_t> input;      // one chunk of sectors
  std::vector<uint8_t> scratch;    // deflate output
  std::vector<uint8_t> lzma;       // Lzma86 output (header included)
  std::vector<uint8_t> stored;     // the stored chunk (payload + CRC, or pad + cipher text + CRC)
  std::vector<uint8_t> commentStream;
  uint64_t tableBytes = 0;
  int32_t lengthBitsOption = 0;
  uint32_t crc0 = 0;
  uint32_t crc1 = 0;
  int32_t lzmaTaken = 0;
  uint32_t packedTableLength = 0;
  int32_t tableStoredPacked = 0;
  uint32_t resourceOffset = 0;
  uint32_t resourceLength = 0;
  int32_t finished = 0;
  int32_t failed = 0;
  // Volumes: the stream position counts every byte of volume 0 and the bytes of later volumes
  // after their 100-byte head.
  uint64_t streamPosition = 0;
  uint64_t volumeLimit = 0;        // 0: no limit
  int32_t maxVolumes = 1;
  int32_t current = 0;
  uint64_t inCurrent = 0;          // bytes in the current volume file
  FileHandle currentFile = kNoFile;  // volume k >= 1 being written (volume 0 is the document's)
  std::vector<uint64_t> volumeSizes;  // file sizes of the finished volumes
  ~KvfWriterState() { CloseHandleSafe(currentFile); }
};
