// The writer's part of a DaaContext (internal to containers/daa).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "containers/daa/daa_context.h"
#include "containers/daa/daa_writer.h"
#include "core/ordered_chunk_pool.h"

// One chunk on its way through compression.
struct DaaChunkJob {
  uint32_t index = 0;
  uint32_t length = 0;                 // uncompressed bytes
  std::unique_ptr<uint8_t[]> input;    // chunk size
  std::unique_ptr<uint8_t[]> output;   // kFrontRoom + DeflateOutputBound(chunk size)
  std::unique_ptr<uint8_t[]> spare;    // the same size: the other candidate, the scramble
  const uint8_t* stored = nullptr;     // result: stored bytes (data and CRC)
  int64_t storedLength = -1;
  uint32_t method = 1;
  uint32_t crc = 0;
};

struct DaaWriterState {
  DaaWriterOptions options;
  uint64_t totalSectors = 0;
  uint64_t nextSector = 0;
  std::vector<DaaChunkJob> jobs;       // one per slot of the pool
  int32_t staging = 0;                 // jobs[stagingSlot] is being filled with sectors
  size_t stagingSlot = 0;
  std::vector<uint8_t> packedComment;
  uint32_t stubSize = 0;
  uint32_t resourceSize = 0;
  int32_t lowerPriority = 1;
  int32_t sharedHeaderKept = 0;
  int32_t finished = 0;
  // Last, so that its workers stop before the jobs they work on go.
  std::unique_ptr<OrderedChunkPool> pool;
};

// The 28-byte descriptor 5 at `position` of `file` (not part of the stream); 1 or 0.
int WriteDaaSfxTrailer(DaaContext* ctx, int file, uint64_t position);
