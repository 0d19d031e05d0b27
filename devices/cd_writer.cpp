/*
 * Writes a CD from the burn's ring buffer. BurnCd sends 2048-byte sectors through BurnDataCd and
 * others through WriteCdDiscAtOnce. Both set the write parameters, check the next writable
 * address, send the cue sheet, write 150 zero sectors of pre-gap, stream the sectors with
 * WriteChunks and synchronize the cache. The cue sheet fixes the addresses beforehand, so a change
 * to a sheet builder needs the same change in the writes. The steps return 1 on success and 0 on
 * failure or cancel.
 */
#include "devices/cd_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/cd_text.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "devices/burn_messages.h"
#include "devices/burn_report.h"
#include "devices/burn_ring_buffer.h"
#include "devices/burn_session.h"
#include "devices/burn_state.h"
#include "devices/device_clock.h"
#include "devices/drive_speed.h"
#include "devices/media_control.h"
#include "devices/mmc_commands.h"
#include "devices/mmc_queries.h"
#include "devices/scsi_command.h"

namespace devices {
namespace {

constexpr uint32_t kCdChunk = 16;

// Stores minute, second and frame counted from LBA -150, which becomes 00:00:00. LBA 16 gives t =
// 166, so 00:02:16. The address must not lie below -150.
void PutCueTime(uint8_t* entry, int64_t lba) {
  const int64_t t = lba + 150;
  entry[5] = static_cast<uint8_t>(t / 4500);
  entry[6] = static_cast<uint8_t>((t / 75) % 60);
  entry[7] = static_cast<uint8_t>(t % 75);
}

// INT64_MIN stands for "no address" and leaves the time bytes zero, the same bytes that LBA -150
// produces.
void AddEntry(std::vector<uint8_t>& sheet, uint8_t ctlAdr, uint8_t tno, uint8_t index, uint8_t form, int64_t lba) {
  uint8_t e[8] = {ctlAdr, tno, index, form, 0, 0, 0, 0};
  if (lba != INT64_MIN) PutCueTime(e, lba);
  sheet.insert(sheet.end(), e, e + 8);
}

// CTL/ADR and data forms by the layout's track mode: {lead-in, pre-gap and track, lead-out}.
struct ModeForms {
  uint8_t ctl;
  // Serves the lead-out as well: BuildCueSheet passes the last track's value in the closing entry.
  uint8_t leadInForm;
  uint8_t trackForm;
  uint8_t leadOutCtl;
};
bool FormsOf(uint8_t mode, ModeForms* forms) {
  if (mode == TRACK_MODE_AUDIO) {
    *forms = {0x21, 0x01, 0x00, 0x01};
  } else if (mode == TRACK_MODE_MODE1 || mode == TRACK_MODE_MODE1_RAW || mode == TRACK_MODE_NRG_DATA) {
    *forms = {0x41, 0x14, 0x11, 0x41};
  } else if ((mode >= TRACK_MODE_MODE2 && mode <= TRACK_MODE_MODE2_RAW) || mode == 0x20) {
    *forms = {0x41, 0x34, 0x21, 0x41};
  } else {
    // An unknown mode leaves *forms unset, so callers must not read it after false.
    return false;
  }
  return true;
}

// Streams total sectors in chunks of up to 16; a total of 40 from start 0 goes out as 16, 16 and 8
// sectors at LBA 0, 16 and 32. A cancel or a null from the buffer ends it with 0 and no error line
// from here, while a refused write is reported with the caller's step number.
int WriteChunks(BurnContext& c, int32_t start, int64_t total, int stepOnFailure, bool closeTrackOnFailure,
                uint16_t trackForClose) {
  std::vector<uint8_t> scratch(size_t{kCdChunk} * c.sectorSize);
  for (int64_t written = 0; written < total;) {
    KeepSystemAwake(true);
    if (BurnCancelled()) return 0;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kCdChunk, total - written));
    // This Take passes false; the matching one with true follows only once the same n sectors have
    // been written.
    const uint8_t* sectors = c.buffer->Take(scratch.data(), n, false);
    if (sectors == nullptr) return 0;
    const int32_t lba = start + static_cast<int32_t>(written);
    if (!WriteSectors(c.handle, lba, sectors, n * c.sectorSize, c.sectorSize)) {
      ReportStepError(32460, u"Error writing data.", "%s (%d-%08x %08x)", stepOnFailure, static_cast<unsigned>(lba),
                      g_scsiUserError.load());
      // The burn has already failed here, so the result of closing the track is ignored.
      if (closeTrackOnFailure) (void)MmcCloseTrackSession(c.handle, false, 1, trackForClose);
      return 0;
    }
    (void)c.buffer->Take(scratch.data(), n, true);
    written += n;
    SetBurnProgress(written, total);
    ShowWritingPosition(c.document, lba);
  }
  return 1;
}

// Succeeds only when the drive accepts the flush and then becomes ready; written sectors may still
// sit in its cache until then.
int SynchronizeAndWait(DriveHandle h) {
  ReportLangMessage(0, 32510, u"Synchronizing cache...");
  if (MmcSynchronizeCache(h, true) && WaitUnitReady(h, 1800)) return 1;
  ReportLangMessage(1, 32520, u"Synchronizing cache failed.");
  return 0;
}

// 0: the disc is closed with the session; 3: the next session is allowed.
uint8_t MultisessionField() { return g_burnChoices.finalizeDisc ? 0 : 3; }

void ReportBurnStep(int step) {
  ReportStepError(32580, u"Burning failed", "%s (%d, %08x).", step, g_scsiUserError.load());
}

// Fills the lead-in from lba up to -151, the sector before the pre-gap, by repeating the packs in
// 96-byte sectors. The cursor runs on across sectors and chunks: with 144 bytes of packs the
// second sector takes bytes 96 to 143 and then 0 to 47. Fewer than 96 bytes, a cancel or a refused
// write returns 0.
int WriteCdTextLeadIn(DriveHandle h, const DiscLayout* layout, int32_t lba) {
  if (layout->rawCdText == nullptr || layout->rawCdTextSize < 96) return 0;
  const auto size = static_cast<size_t>(layout->rawCdTextSize);
  std::vector<uint8_t> blocks(16 * 96);
  size_t cursor = 0;
  for (int32_t at = lba; at <= -151;) {
    // The + 1 includes sector -151 itself: from -160 this gives 10 sectors.
    const int32_t n = std::min<int32_t>(16, -151 - at + 1);
    for (size_t i = 0; i < size_t(n) * 96; ++i) {
      blocks[i] = layout->rawCdText[cursor];
      cursor = (cursor + 1) % size;
    }
    if (BurnCancelled() || !WriteSectors(h, at, blocks.data(), static_cast<uint32_t>(n) * 96, 96)) return 0;
    at += n;
  }
  return 1;
}

int WriteCdDiscAtOnce(BurnContext& c) {
  DiscLayout* layout = c.document->discLayout;
  if (layout == nullptr) return 0;
  const int64_t total = DiscLayoutSectorCount(layout);
  bool cdText = g_burnChoices.writeCdText && DiscLayoutHasCdText(layout) && BuildCdTextPacks(layout);
  if (cdText) {
    const int reads = DriveReadsCdText(c.handle);
    if (reads < 0) {
      ReportLangMessage(1, 32150, u"Error reading drive information.");
      return 0;
    }
    // Missing CD-TEXT support does not stop the burn. It must be settled before the cue sheet is
    // built, because the flag also decides whether the catalog number and ISRC codes go into it.
    if (reads == 0) {
      ReportLangMessage(0, 32390, u"The current drive does not support CD-Text.");
      ReportLangMessage(0, 32400, u"The writing CD-Text shall be ignored.");
      cdText = false;
    }
  }
  std::vector<uint8_t> sheet;
  if (!BuildCueSheet(layout, cdText, &sheet)) return 0;
  const bool xa = c.document->videoCdKind != 0;
  if (!SetWriteParameters(c.handle, 2, MultisessionField(), 0, xa ? 0x20 : 0x00)) {
    ReportBurnStep(255);
    return 0;
  }
  if (!CheckNextWritableAddress(c.handle, 255, true, 0, static_cast<uint32_t>(total))) return 0;
  if (!MmcSendCueSheet(c.handle, sheet.data(), static_cast<uint32_t>(sheet.size()))) {
    ReportStepError(32580, u"Burning failed", "%s(%d, %08x)", 263, g_scsiUserError.load());
    return 0;
  }
  if (cdText) {
    std::array<uint8_t, 42> info{};
    if (!MmcReadDiscInfo(c.handle, 0, info.data(), info.size())) {
      ReportLangMessage(1, 32160, u"Error reading media information.");
      return 0;
    }
    if (info[17] > 89) {
      ReportLangMessage(0, 0, u"Writting Audio CD-Text...");
      // Lead-in times count up to 100:00:00 (450000 frames), where the program area starts again
      // at 00:00:00, hence 450000 + 150. A start of 97:30:00 is 438750 frames and gives LBA
      // -11400.
      const int32_t leadIn = (info[17] * 60 + info[18]) * 75 + info[19] - 450150;
      if (!WriteCdTextLeadIn(c.handle, layout, leadIn)) {
        // A mixed-mode disc whose drive refuses the lead-in write with this sense code is burnt
        // without the packs; other failures end the burn.
        const bool mixedRefusal = c.document->isMixedMode && g_scsiSenseCode.load() == 0x052400;
        if (!mixedRefusal) {
          ReportStepError(32460, u"Error writing data.", "%s (%d-%08x)", 295, g_scsiUserError.load());
          return 0;
        }
      }
    }
  }
  int32_t failed = 0;
  SetBurnStatusText(true, {});
  // Fills the stretch from -150 to -1 that the first track's index 0 entry announces.
  if (!WriteZeroSectors(c.handle, -150, 2352, 150, &failed, kCdChunk)) {
    ReportStepError(32460, u"Error writing data.", "%s (%d-%08x)", 305, static_cast<unsigned>(-150));
    return 0;
  }
  if (!WriteChunks(c, 0, total, 359, true, 1)) return 0;
  return SynchronizeAndWait(c.handle);
}

int BurnDataCd(BurnContext& c, int64_t imageSectors) {
  const int32_t s = c.sessionStart;
  const int64_t sectors = imageSectors - s;
  // Pads the track to at least 300 sectors and adds at least 2: 100 sectors get 200 more, 1000 get
  // 2. BuildDataCueSheet computes the same end for the lead-out, so the two must change together.
  // The run-out is also taken from the ring buffer, which has to supply it.
  const int64_t runOut = std::max<int64_t>(2, 300 - sectors);
  if (!SetWriteParameters(c.handle, 2, MultisessionField(), 8, 0x00)) {
    ReportBurnStep(154);
    return 0;
  }
  if (!CheckNextWritableAddress(c.handle, 255, true, static_cast<uint32_t>(s), static_cast<uint32_t>(sectors + runOut))) {
    return 0;
  }
  std::vector<uint8_t> sheet =
      BuildDataCueSheet(s, static_cast<int32_t>(sectors), s == 0 ? 1 : g_burnChoices.sessionTrackNumber);
  if (!MmcSendCueSheet(c.handle, sheet.data(), static_cast<uint32_t>(sheet.size()))) {
    ReportBurnStep(153);
    return 0;
  }
  int32_t failed = 0;
  // Only now is anything written: a disc refused above never showed "Writing media...".
  SetBurnStatusText(true, {});
  if (!WriteZeroSectors(c.handle, s - 150, 2048, 150, &failed, kCdChunk)) {
    ReportBurnStep(152);
    return 0;
  }
  if (!WriteChunks(c, s, sectors + runOut, 118, false, 0)) return 0;
  return SynchronizeAndWait(c.handle);
}

}  // namespace

std::vector<uint8_t> BuildDataCueSheet(int32_t start, int32_t sectors, int trackNumber) {
  std::vector<uint8_t> sheet;
  const auto tno = static_cast<uint8_t>(trackNumber);
  AddEntry(sheet, 0x41, 0x00, 0x00, 0x14, INT64_MIN);
  AddEntry(sheet, 0x41, tno, 0x00, 0x10, start == 0 ? -150 : start - 150);
  AddEntry(sheet, 0x41, tno, 0x01, 0x10, start);
  // Lead-out address: from start 0, 100 sectors put it at LBA 300 and 1000 sectors at 1002.
  AddEntry(sheet, 0x41, 0xAA, 0x01, 0x14, int64_t{start} + std::max(sectors + 2, 300));
  return sheet;
}

// Entries are collected in a local vector and moved to *sheet at the end, so a false return leaves
// the caller's sheet as it was.
bool BuildCueSheet(const DiscLayout* layout, bool withCdText, std::vector<uint8_t>* sheet) {
  if (layout == nullptr || layout->trackCount < 1 || layout->trackCount > kMaxDiscTracks) return false;
  std::vector<uint8_t> out;
  ModeForms first;
  if (!FormsOf(layout->trackMode[0], &first)) return false;
  const CdTextBlock* disc = layout->cdText[0].get();
  // Block 0 belongs to the disc and its ISRC slot holds the catalog number. Its 13 characters are
  // split 7 and 6 over two entries; another length is left out without an error.
  if (withCdText && disc != nullptr && disc->textMultiByte[kCdTextIsrcSlot].size() == 13) {
    const std::string& upc = disc->textMultiByte[kCdTextIsrcSlot];
    uint8_t a[8] = {0x02};
    uint8_t b[8] = {0x02};
    std::memcpy(a + 1, upc.data(), 7);
    std::memcpy(b + 1, upc.data() + 7, 6);
    out.insert(out.end(), a, a + 8);
    out.insert(out.end(), b, b + 8);
  }
  AddEntry(out, first.ctl, 0x00, 0x00, static_cast<uint8_t>(first.leadInForm | (withCdText ? 0x40 : 0x00)), -150);
  for (int t = 0; t < layout->trackCount; ++t) {
    ModeForms forms;
    if (!FormsOf(layout->trackMode[t], &forms)) return false;
    const auto tno = static_cast<uint8_t>(t + 1);
    const CdTextBlock* block = layout->cdText[static_cast<size_t>(t) + 1].get();
    // Track t uses block t + 1. The track number takes one byte of each entry, so the 12
    // characters split 6 and 6.
    if (withCdText && block != nullptr && block->textMultiByte[kCdTextIsrcSlot].size() == 12) {
      const std::string& isrc = block->textMultiByte[kCdTextIsrcSlot];
      uint8_t a[8] = {0x03, tno};
      uint8_t b[8] = {0x03, tno};
      std::memcpy(a + 2, isrc.data(), 6);
      std::memcpy(b + 2, isrc.data() + 6, 6);
      out.insert(out.end(), a, a + 8);
      out.insert(out.end(), b, b + 8);
    }
    // The first track gets its index 0 at -150 whatever its stored pre-gap; later ones only when
    // they have a pre-gap. A start of 5000 with a pre-gap of 150 puts index 0 at 4850.
    if (t == 0 || layout->trackPregap[t] > 0) {
      AddEntry(out, forms.ctl, tno, 0x00, forms.trackForm, t == 0 ? -150 : layout->trackStart[t] - layout->trackPregap[t]);
    }
    AddEntry(out, forms.ctl, tno, 0x01, forms.trackForm, layout->trackStart[t]);
  }
  const int last = layout->trackCount - 1;
  // The result can be ignored below, since the loop has already accepted this track's mode.
  ModeForms lastForms;
  (void)FormsOf(layout->trackMode[last], &lastForms);
  AddEntry(out, lastForms.leadOutCtl, 0xAA, 0x01, lastForms.leadInForm,
           int64_t{layout->trackStart[last]} + layout->trackLength[last] + layout->trackPostgap[last]);
  *sheet = std::move(out);
  return true;
}

int SetWriteParameters(DriveHandle handle, uint8_t writeType, uint8_t multisession, uint8_t dataBlockType,
                       uint8_t sessionFormat) {
  std::vector<uint8_t> page = MmcModeSenseAlloc(handle, 0x05, 0);
  // Needs the 8-byte mode header and 52 bytes of page, since bytes up to p[32] are changed below.
  if (page.size() < 8 + 52) return 0;
  PutBe16(&page[0], 0);
  std::fill(page.begin() + 3, page.begin() + 8, 0);
  uint8_t* p = &page[8];
  // The page length leaves out the header and the page's own first two bytes: a 60-byte buffer
  // gives 50.
  p[1] = static_cast<uint8_t>(page.size() - 10);
  p[16] &= 0x7F;
  p[32] &= 0x7F;
  p[2] = static_cast<uint8_t>((p[2] & 0xC0) | 0x40 | (writeType & 0x0F));
  // The multisession field sits in the top two bits: 3 gives 0xC4, 0 gives 0x04.
  p[3] = static_cast<uint8_t>((multisession << 6) | 0x04);
  p[4] = static_cast<uint8_t>((p[4] & 0xF0) | (dataBlockType & 0x0F));
  p[8] = sessionFormat;
  if (MmcModeSelect(handle, page.data(), static_cast<uint32_t>(page.size()))) return 1;
  // Only the BUFE bit changes for the second attempt; the other settings are sent again as they
  // were.
  p[2] &= static_cast<uint8_t>(~0x40);
  return MmcModeSelect(handle, page.data(), static_cast<uint32_t>(page.size()));
}

int BurnCd(BurnContext& c) {
  // Blankness is required only for a burn from LBA 0, as a further session goes onto a disc
  // already written.
  if (c.sessionStart == 0 && !IsDiscBlank(c.handle)) {
    ReportLangMessage(1, 32350, u"Error verifying blank media.");
    return 0;
  }
  (void)SetDriveSpeed(c.handle, true, c.mediaType, 0xFFFF, static_cast<uint32_t>(g_burnChoices.writeSpeed));
  (void)MmcSendOpc(c.handle);
  if (c.sectorSize == 2048) return BurnDataCd(c, c.document->sectorCount);
  return WriteCdDiscAtOnce(c);
}

}  // namespace devices
