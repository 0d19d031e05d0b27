// The one entry of the burning engine and what the writers share: BurnDisc opens the burner,
// names the medium, refuses media it cannot write, checks that the disc is blank (offering to
// erase a rewritable one), creates the ring buffer, hands over to the CD or the DVD/BD writer,
// verifies and ejects. Any failure (a failed erase, a failed blank check, a failed write or a
// failed verification) ends the burn with 0, so the console, the task runner and the window all
// see it; 1 means burnt (or a refusal the user already saw, or the user declined an erase).
#pragma once

#include <cstdint>
#include <memory>

#include "devices/scsi_transport.h"

struct ImageDocument;

namespace devices {

class BurnRingBuffer;
class MultisessionRewrite;

struct BurnContext {
  DriveHandle handle = nullptr;
  ImageDocument* document = nullptr;
  BurnRingBuffer* buffer = nullptr;
  uint32_t mediaType = 0;
  uint32_t sectorSize = 2048;
  int32_t sessionStart = 0;
  MultisessionRewrite* rewrite = nullptr;
};

[[nodiscard]] int BurnDisc(char16_t letter, bool eraseOnly, ImageDocument* document);

// While a compilation is burnt on the fly, the status line names the file at the LBA written.
void ShowWritingPosition(ImageDocument* document, int64_t lba);

// 0 go on burning, 1 the user declined, -1 after an error (the reason is in the burn log).
[[nodiscard]] int OfferErase(DriveHandle handle, uint32_t code);
// A quick erase; 1 when erased.
[[nodiscard]] int EraseMedia(DriveHandle handle, int32_t writeSpeed);

// The CD and the DVD/BD writers.
[[nodiscard]] int BurnCd(BurnContext& context);
[[nodiscard]] int BurnDvd(BurnContext& context);

}  // namespace devices
