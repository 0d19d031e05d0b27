// A further session on media written in place (DVD+RW, DVD-RAM, BD-RE, restricted-overwrite
// DVD-RW): the disc has one track, so the new session's volume descriptors must also reach the
// start of the disc. While the session is written its first sectors are captured; afterwards
// they are written at LBA 0, except the trailing stretch that equals what is already there.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/scsi_transport.h"

struct ImageDocument;

namespace devices {

inline constexpr int32_t kRewriteSectors = 320;

class MultisessionRewrite {
 public:
  // Reads the disc's first 320 sectors and fills what will be written at LBA 0 from the
  // document's prepared first sectors (or the disc's). False after the error was reported.
  [[nodiscard]] bool Prepare(ImageDocument* document, DriveHandle handle, int32_t sessionStart, int32_t mirrorSectors);
  // A written chunk at `lba`: the part within [sessionStart, sessionStart + mirror) is kept.
  void Capture(const uint8_t* chunk, int64_t lba, int32_t count);
  // Writes the changed leading sectors at LBA 0 in chunks; false after the error was reported.
  [[nodiscard]] bool RewriteFirstSectors(ImageDocument* document, DriveHandle handle, int32_t chunk);
  [[nodiscard]] bool Active() const { return !buffer_.empty(); }
  // Sector i (0..319) as the start of the disc holds it once RewriteFirstSectors has run.
  [[nodiscard]] const uint8_t* Sector(int32_t i) const { return buffer_.data() + size_t(i) * 2048; }

 private:
  std::vector<uint8_t> buffer_;  // 640 sectors: new first sectors, then the disc's old ones
  int32_t sessionStart_ = 0;
  int32_t mirror_ = 0;
};

}  // namespace devices
