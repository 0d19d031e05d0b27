/*
 * Compares a burnt disc with its source in chunks of 16 sectors. VerifyDisc works out the ranges,
 * VerifyRange reads both sides of each chunk and puts a difference to the user, and SectorsDiffer
 * decides whether it counts. The first range that fails ends the run. g_burnWarnings is cleared at
 * the start and read at the end, where it separates a pass with errors from a plain success.
 */
#include "devices/verify.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "devices/burn_messages.h"
#include "devices/burn_ring_buffer.h"
#include "devices/burn_state.h"
#include "devices/device_clock.h"
#include "devices/disc_reader.h"
#include "devices/multisession.h"

namespace devices {
namespace {

constexpr uint32_t kVerifyChunk = 16;

// Borrows the handle and the document. VerifyDisc sizes both buffers for a chunk of 2352-byte
// sectors, so they fit either sector size.
struct VerifyContext {
  DriveHandle handle;
  ImageDocument* document;
  uint32_t sectorSize;
  DiscReadJob job;
  std::vector<uint8_t> source;
  std::vector<uint8_t> disc;
  int64_t progressTotal = 0;
};

void ReportRangeError(int id, std::u16string_view english, int64_t first, int64_t last) {
  ReportStepError(id, english, "%s(%s%d-%d)", LangUtf8(32680, u"sector offset: ").c_str(), static_cast<int>(first),
                  static_cast<int>(last));
}

// Compares [lba, lba + count) of track `track` (-1 none, mode `mode`); source sectors from
// `given` when not null, else read from the document.
bool VerifyRange(VerifyContext& c, int track, int mode, int64_t lba, int64_t count, int64_t progressBase,
                 const uint8_t* given) {
  // `done` moves only after a chunk matched or was ignored. A range of 20 sectors takes a chunk of
  // 16 and one of 4, and only the filled part of the buffers is compared.
  for (int64_t done = 0; done < count;) {
    // A cancelled run returns false like a failed comparison, and VerifyDisc reports it as failed.
    if (BurnCancelled()) return false;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kVerifyChunk, count - done));
    const size_t bytes = size_t{n} * c.sectorSize;
    const int64_t at = lba + done;
    if (given != nullptr) {
      std::memcpy(c.source.data(), given + size_t(done) * c.sectorSize, bytes);
    } else if (!BurnRingBuffer::FillSectors(c.document, c.sectorSize, at, c.source.data(), static_cast<int32_t>(n))) {
      ReportRangeError(32660, u"Error reading source data.", at, at + n - 1);
      return false;
    }
    DiscReadRequest request;
    request.document = c.document;
    request.job = &c.job;
    request.raw = c.sectorSize == 2352;
    request.ask = true;
    if (!ReadDiscSectors(c.handle, request, c.disc.data(), static_cast<uint32_t>(at), n)) {
      ReportRangeError(32670, u"Error reading data on disc.", at, at + n - 1);
      return false;
    }
    if (SectorsDiffer(mode, track, c.sectorSize, std::span(c.source.data(), bytes), std::span(c.disc.data(), bytes))) {
      ReportRangeError(32650, u"Error verifying data on disc.", at, at + n - 1);
      const int answer = AppMessageBox(GetLangString(32650, u"Error verifying data on disc."),
                                       MB_ABORTRETRYIGNORE | MB_ICONERROR);
      // Retry leaves `done` alone, so the same chunk is read again from both source and disc.
      if (answer == IDRETRY) continue;
      if (answer != IDIGNORE) return false;
    }
    done += n;
    SetBurnProgress(progressBase + done, c.progressTotal);
  }
  return true;
}

}  // namespace

bool SectorsDiffer(int trackMode, int trackIndex, uint32_t sectorSize, std::span<const uint8_t> source,
                   std::span<const uint8_t> disc) {
  if (source.size() != disc.size()) return true;
  // Identical chunks finish here in every mode; the rules below only decide which differences to
  // forgive.
  if (std::equal(source.begin(), source.end(), disc.begin())) return false;
  if (sectorSize != 2352 || trackMode == TRACK_MODE_NONE) return true;
  if (trackMode == TRACK_MODE_AUDIO) return false;
  const size_t sectors = source.size() / 2352;
  const bool mode2 = trackMode >= TRACK_MODE_MODE2 && trackMode <= TRACK_MODE_MODE2_RAW;
  if (!mode2) {
    for (size_t s = 0; s < sectors; ++s) {
      // User data follows 12 sync and 4 header bytes, so differences in those or in the error
      // correction bytes are forgiven.
      const size_t at = s * 2352 + 16;
      if (!std::equal(source.begin() + at, source.begin() + at + 2048, disc.begin() + at)) return true;
    }
    return false;
  }
  size_t differing = 0;
  for (size_t s = 0; s < sectors; ++s) {
    // The subheader ends at byte 24; everything from there to the end of the sector is counted.
    for (size_t i = s * 2352 + 24; i < (s + 1) * 2352; ++i) differing += source[i] != disc[i];
  }
  if (differing == 0) return false;
  if (trackIndex == 0) return true;
  // A full chunk has 16 * 2352 = 37632 bytes, so 1881 differing bytes still pass and 1882 fail.
  return differing * 20 > source.size();
}

int VerifyDisc(DriveHandle handle, ImageDocument* document, uint32_t sectorSize, int32_t sessionStart,
               const MultisessionRewrite* rewrite) {
  g_burnWarnings = false;
  ReportLangMessage(0, 0, u"Verifying...");
  DeviceSleep(1000);  // the drive settles after closing the session
  VerifyContext c{handle, document, sectorSize, {}, {}, {}, 0};
  c.source.assign(size_t{kVerifyChunk} * 2352, 0);
  c.disc.assign(size_t{kVerifyChunk} * 2352, 0);
  bool ok = true;
  if (sectorSize == 2048) {
    const int64_t end = document->sectorCount;
    c.progressTotal = end - sessionStart + (rewrite != nullptr && rewrite->Active() ? kRewriteSectors : 0);
    int64_t base = 0;
    if (rewrite != nullptr && rewrite->Active()) {
      // The rewritten sectors exist only in memory, so they are joined into one buffer and
      // compared with the disc from sector 0, apart from the new session. Their count is part of
      // the progress total, and the session continues from that base.
      std::vector<uint8_t> first(size_t{kRewriteSectors} * 2048);
      for (int32_t i = 0; i < kRewriteSectors; ++i) std::memcpy(first.data() + size_t(i) * 2048, rewrite->Sector(i), 2048);
      ok = VerifyRange(c, -1, TRACK_MODE_NONE, 0, kRewriteSectors, 0, first.data());
      base = kRewriteSectors;
    }
    if (ok) ok = VerifyRange(c, -1, TRACK_MODE_NONE, sessionStart, end - sessionStart, base, nullptr);
  } else {
    const DiscLayout* layout = document->discLayout;
    // The track count is checked before the loop because it indexes the fixed arrays of the
    // layout.
    ok = layout != nullptr && layout->trackCount >= 1 && layout->trackCount <= kMaxDiscTracks;
    c.progressTotal = ok ? DiscLayoutSectorCount(layout) : 0;
    bool audioSkipped = false;
    for (int t = 0; ok && t < layout->trackCount; ++t) {
      // Gaps are compared along with the track. Start 5000, pregap 150, length 1000 and postgap 2
      // give 1152 sectors from 4850.
      const int64_t first = int64_t{layout->trackStart[t]} - layout->trackPregap[t];
      const int64_t count = int64_t{layout->trackPregap[t]} + layout->trackLength[t] + layout->trackPostgap[t];
      if (layout->trackMode[t] == TRACK_MODE_AUDIO) {
        audioSkipped = true;
        SetBurnProgress(first + count, c.progressTotal);
        continue;
      }
      ok = VerifyRange(c, t, layout->trackMode[t], first, count, 0, nullptr);
    }
    if (ok && audioSkipped) ReportLangMessage(0, 0, u"Audio tracks were not compared.");
  }
  if (!ok) {
    ReportLangMessage(1, 32620, u"Verifying failed.");
  } else if (g_burnWarnings.load()) {
    ReportLangMessage(0, 32630, u"Verifying completed with errors.");
  } else {
    ReportLangMessage(0, 32610, u"Verifying successful.");
  }
  return ok ? 1 : 0;
}

}  // namespace devices
