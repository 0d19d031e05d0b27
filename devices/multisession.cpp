#include "devices/multisession.h"

#include <algorithm>
#include <cstring>

#include "core/image_document.h"
#include "devices/burn_messages.h"
#include "devices/mmc_commands.h"
#include "filesystems/udf/udf_writer.h"

namespace devices {

bool MultisessionRewrite::Prepare(ImageDocument* document, DriveHandle handle, int32_t sessionStart,
                                  int32_t mirrorSectors) {
  buffer_.clear();
  if (document == nullptr || sessionStart <= 0) return true;
  buffer_.assign(size_t{2} * kRewriteSectors * 2048, 0);
  sessionStart_ = sessionStart;
  mirror_ = std::clamp(mirrorSectors, 0, kRewriteSectors);
  uint8_t* old = buffer_.data() + size_t{kRewriteSectors} * 2048;
  for (int32_t lba = 0; lba < kRewriteSectors; lba += 16) {
    uint32_t length = 16 * 2048;
    if (!MmcRead10(handle, static_cast<uint32_t>(lba), 16, old + size_t(lba) * 2048, &length) || length != 16 * 2048) {
      ReportStepError(32670, u"Error reading data on disc.", "%s(%s%d-%d)",
                      LangUtf8(32680, u"sector offset: ").c_str(), lba, lba + 15);
      buffer_.clear();
      return false;
    }
  }
  const DiscSessionInfo& session = document->discSession;
  const int32_t prepared = session.previousSessionCopy ? std::min(session.previousSessionSectors, kRewriteSectors) : 0;
  if (prepared > 0) std::memcpy(buffer_.data(), session.previousSessionCopy.get(), size_t(prepared) * 2048);
  std::memcpy(buffer_.data() + size_t(prepared) * 2048, old + size_t(prepared) * 2048,
              size_t(kRewriteSectors - prepared) * 2048);
  return true;
}

void MultisessionRewrite::Capture(const uint8_t* chunk, int64_t lba, int32_t count) {
  if (buffer_.empty()) return;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t index = lba + i - sessionStart_;
    if (index < 0 || index >= mirror_) continue;
    std::memcpy(buffer_.data() + size_t(index) * 2048, chunk + size_t(i) * 2048, 2048);
  }
}

bool MultisessionRewrite::RewriteFirstSectors(ImageDocument* document, DriveHandle handle, int32_t chunk) {
  if (buffer_.empty()) return true;
  // The session's UDF descriptors name the sector they lie in; at the start of the disc they
  // lie elsewhere. They are retagged here, in the buffer, so that it holds what the start of
  // the disc holds from now on: what is written, and what verification compares.
  if (document != nullptr && document->udfEnabled) {
    for (int32_t i = 0; i < kRewriteSectors; ++i) {
      RetagUdfDescriptors(document, static_cast<uint32_t>(i), buffer_.data() + size_t(i) * 2048);
    }
  }
  const uint8_t* old = buffer_.data() + size_t{kRewriteSectors} * 2048;
  int32_t end = kRewriteSectors;
  // Trailing chunks that equal the disc's earlier content need not be written again.
  while (end > 0) {
    const int32_t from = std::max(0, end - chunk);
    if (std::memcmp(buffer_.data() + size_t(from) * 2048, old + size_t(from) * 2048, size_t(end - from) * 2048) != 0) break;
    end = from;
  }
  for (int32_t lba = 0; lba < end; lba += chunk) {
    const int32_t n = std::min(chunk, kRewriteSectors - lba);
    if (!WriteSectors(handle, lba, buffer_.data() + size_t(lba) * 2048, static_cast<uint32_t>(n) * 2048, 2048)) {
      ReportStepError(32460, u"Error writing data.", "%s (%d-%08x)", 301, static_cast<unsigned>(lba));
      return false;
    }
  }
  return true;
}

}  // namespace devices
