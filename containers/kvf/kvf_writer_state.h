// The writer's side of a KvfContext (kvf_writer.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "containers/daa/daa_writer.h"
#include "core/files.h"
#include "core/ordered_chunk_pool.h"
#include "platform/file_io.h"

// One chunk on its way through compression (buffers kept for the writer's life).
struct KvfChunkJob {
  uint32_t index = 0;
  uint32_t length = 0;             // uncompressed bytes staged in `input`
  std::vector<uint8_t> input;      // one chunk of sectors
  std::vector<uint8_t> scratch;    // deflate output
  std::vector<uint8_t> lzma;       // Lzma86 output (header included)
  std::vector<uint8_t> stored;     // the stored chunk (payload + CRC, or pad + cipher text + CRC)
  int64_t storedLength = -1;       // result, -1 when compression failed
  int32_t deflated = -1;           // bytes of the deflate candidate in `scratch`
  uint32_t method = 1;
  uint32_t crc = 0;
};

struct KvfWriterState {
  DaaWriterOptions options;
  int32_t level = 0;
  uint64_t nextSector = 0;         // the sector the next write must start at
  uint32_t staged = 0;             // sectors in jobs[stagingSlot]
  uint32_t nextChunk = 0;
  std::vector<KvfChunkJob> jobs;   // one per slot of the pool
  size_t stagingSlot = 0;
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
  // Last, so that its workers stop before the jobs they work on go.
  std::unique_ptr<OrderedChunkPool> pool;
  ~KvfWriterState() {
    pool.reset();
    CloseHandleSafe(currentFile);
  }
};
