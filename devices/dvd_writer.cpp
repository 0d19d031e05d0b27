/*
 * Burns an image onto a DVD or BD. The image is rounded up to whole chunks, the medium is checked
 * or formatted by its type, the sectors are taken from the ring buffer and written chunk by chunk,
 * and then the drive cache is flushed and the track and session are closed as the medium needs.
 * One state object passes through these steps: preparation sets the track number and the flag that
 * closing reads, so the order is fixed. A step that fails returns false and the later ones are
 * skipped.
 */
#include "devices/dvd_writer.h"

#include <algorithm>
#include <array>
#include <vector>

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
#include "devices/multisession.h"
#include "devices/scsi_command.h"

namespace devices {
namespace {

// The state of one burn. It refers to the caller's context and does not own it, so the context
// must outlive it.
struct DvdBurn {
  BurnContext& c;
  uint32_t chunk = 16;
  uint32_t sectors = 0;       // image sectors rounded up to whole chunks
  // The track named when closing. It stays 1 for a first session; for a further one most
  // write-once kinds replace it from the disc information.
  uint16_t closeTrack = 1;
  bool overwriteFlag = true;  // cleared when a restricted-overwrite DVD-RW already has room
};

// Returns true on failure, after reporting it. An exact fit counts as enough.
bool NotEnoughBlocks(uint32_t available, uint32_t needed) {
  if (available >= needed) return false;
  ReportNoFreeBlocks(true, available, needed);
  return true;
}

// Reads the SCSI error at the moment of the call, so call it right after the failing command,
// before another command can set a new one.
void ReportStep(int step) { ReportStepError(32580, u"Burning failed", "%s (%d, %08x).", step, g_scsiUserError.load()); }

bool ReadDiscInfo(DriveHandle h, std::array<uint8_t, 42>* info) {
  if (MmcReadDiscInfo(h, 0, info->data(), info->size())) return true;
  ReportLangMessage(1, 32160, u"Error reading media information.");
  return false;
}

// Compares with the whole rounded image, not just the new session, because sectors are written at
// their absolute addresses up to b.sectors.
bool RequireCapacity(DvdBurn& b) {
  uint32_t capacity = 0;
  if (!MmcReadCapacity(b.c.handle, &capacity)) {
    ReportLangMessage(1, 32180, u"Error reading capacity information.");
    return false;
  }
  return !NotEnoughBlocks(capacity, b.sectors);
}

bool FormatOrFail(DriveHandle h, uint32_t blocks, uint8_t type, uint32_t parameter, uint32_t waitSeconds) {
  if (MmcFormatUnit(h, blocks, type, 0, parameter, 0x02, waitSeconds)) return true;
  ReportLangMessage(1, 32480, u"Error formatting the media.");
  return false;
}

// For a further session it does not test for blankness but takes the first track of the last
// session, whose high byte is at 10 and low byte at 5: 0 and 2 give track 2. For a first session
// the low four bits of byte 2, disc status and last session state, must both be 0 (empty); a
// finalized disc has 0x0E there and is refused.
bool BlankCheckSequential(DvdBurn& b, const std::array<uint8_t, 42>& info) {
  if (b.c.sessionStart > 0) {
    b.closeTrack = static_cast<uint16_t>((info[10] << 8) | info[5]);
    return true;
  }
  if ((info[2] & 0x0F) == 0) return true;
  ReportLangMessage(1, 32350, u"Error verifying blank media.");
  return false;
}

// A refused reservation is only logged and the burn goes on; the callers have already checked the
// next writable address.
void ReserveOrNote(DriveHandle h, uint32_t blocks) {
  if (MmcReserveTrack(h, blocks)) return;
  ReportBurnMessage(0, "%s: %08x", LangUtf8(32380, u"Reserve zone").c_str(), g_scsiUserError.load());
}

// Returns true when the medium can take the sectors from s up to b.sectors. The differences
// b.sectors - s are unsigned, so s must not exceed the rounded image size. The disc information is
// read once, before any formatting.
bool PrepareDvdMedia(DvdBurn& b) {
  DriveHandle h = b.c.handle;
  const uint32_t s = static_cast<uint32_t>(b.c.sessionStart);
  std::array<uint8_t, 42> info{};
  if (!ReadDiscInfo(h, &info)) return false;
  ReportLangMessage(0, 32360, u"Preparing media...");
  (void)SetDriveSpeed(h, true, b.c.mediaType, 0xFFFF, static_cast<uint32_t>(g_burnChoices.writeSpeed));
  uint32_t blocks = 0;
  uint32_t parameter = 0;
  switch (b.c.mediaType) {
    case MEDIA_DVD_R:
    case MEDIA_DVD_R_DL:
      if (!BlankCheckSequential(b, info)) return false;
      if (!CheckNextWritableAddress(h, b.closeTrack, true, s, b.sectors - s)) return false;
      // Disc-at-once is chosen only for s = 0 with finalizeDisc set. CloseDvdSession works out the
      // same condition to decide whether close commands are needed, so the two must stay in step.
      if (!SetDvdWriteParameters(h, s > 0 || !g_burnChoices.finalizeDisc, !g_burnChoices.finalizeDisc)) {
        ReportStep(135);
        return false;
      }
      (void)MmcSendOpc(h);
      (void)MmcSendTimestamp(h, "20070101000000");
      ReserveOrNote(h, b.sectors - s);
      return true;
    case MEDIA_DVD_RW_SEQ:
    case MEDIA_DVD_RW_RO:
      // A first session needs a blank disc in both DVD-RW modes. A further one stays in track 1
      // and enlarges it by formatting if the image does not fit.
      if (s == 0) {
        if (!IsDiscBlank(h)) {
          ReportLangMessage(1, 32350, u"Error verifying blank media.");
          return false;
        }
        if (!SetDvdWriteParameters(h, !g_burnChoices.finalizeDisc, !g_burnChoices.finalizeDisc)) {
          ReportStep(169);
          return false;
        }
        (void)MmcSendOpc(h);
        (void)MmcSendTimestamp(h, "20070101000000");
        // Without a reservation the burn continues only if the check of the next writable address
        // of track 1 succeeds.
        if (!MmcReserveTrack(h, b.sectors)) {
          ReportBurnMessage(0, "%s: %08x", LangUtf8(32380, u"Reserve zone").c_str(), g_scsiUserError.load());
          return CheckNextWritableAddress(h, 1, true, 0, b.sectors);
        }
        return true;
      } else {
        (void)MmcSendOpc(h);
        std::array<uint8_t, 48> track{};
        if (!MmcReadTrackInfo(h, false, 1, 1, track.data(), track.size())) {
          ReportLangMessage(1, 32170, u"Error reading track information.");
          return false;
        }
        // The track size is a big-endian number in bytes 24 to 27. If it already covers the image
        // no format is needed, and the cleared flag later lets CloseDvdSession accept a failed
        // session close.
        const uint32_t size = GetBe32(&track[24]);
        if (size >= b.sectors) {
          b.overwriteFlag = false;
          (void)MmcSendTimestamp(h, "20070101000000");
          return true;
        }
        // The missing sectors rounded up to a multiple of 16: an image of 10000 sectors on a track
        // of 9000 lacks 1000, which becomes 1008.
        const uint32_t growth = (b.sectors - size + 15) & ~15u;
        if (!FindFormatCapacity(h, 0x13, 0, &blocks, &parameter)) {
          ReportLangMessage(1, 32180, u"Error reading capacity information.");
          return false;
        }
        if (NotEnoughBlocks(blocks, growth)) return false;
        if (!FormatOrFail(h, growth, 0x13, 16, 7200)) return false;
        (void)MmcSendTimestamp(h, "20070101000000");
        return true;
      }
    case MEDIA_DVD_PLUS_R:
    case MEDIA_DVD_PLUS_R_DL:
      if (!BlankCheckSequential(b, info)) return false;
      if (!CheckNextWritableAddress(h, b.closeTrack, true, s, b.sectors - s)) return false;
      ReserveOrNote(h, b.sectors - s);
      return true;
    case MEDIA_DVD_PLUS_RW:
      // Failing to find this format capacity is no error here; only a capacity that is found and
      // too small stops the burn. RequireCapacity decides at the end.
      if (FindFormatCapacity(h, 0x26, 0, &blocks, &parameter) && NotEnoughBlocks(blocks, b.sectors)) return false;
      // A first session formats the disc anew. For a further one, status 1 in the low bits of byte
      // 7 means a background format was begun but is not running, so it is restarted; that result
      // is ignored because the capacity check follows.
      if (s == 0) {
        ReportLangMessage(0, 32470, u"Formatting DVD+RW media...");
        if (!FormatOrFail(h, 0xFFFFFFFFu, 0x26, 0, 600)) return false;
      } else if ((info[7] & 0x03) == 1) {
        (void)MmcFormatUnit(h, 0xFFFFFFFFu, 0x26, 0, 1, 0x02, 600);
      }
      return RequireCapacity(b);
    case MEDIA_DVD_RAM:
      return RequireCapacity(b);
    case MEDIA_BD_R_SRM:
    case MEDIA_BD_R_DL_SRM:
      if (!BlankCheckSequential(b, info)) return false;
      return CheckNextWritableAddress(h, b.closeTrack, true, s, b.sectors - s) != 0;
    case MEDIA_BD_R_POW:
    case MEDIA_BD_R_DL_POW:
      // A first session requires the last track number, bytes 11 and 6, to be 1. A further session
      // closes that last track, while the sequential kinds use the first track of the last
      // session.
      if (s == 0 && ((info[11] << 8) | info[6]) != 1) {
        ReportLangMessage(1, 32350, u"Error verifying blank media.");
        return false;
      }
      if (s > 0) b.closeTrack = static_cast<uint16_t>((info[11] << 8) | info[6]);
      return CheckNextWritableAddress(h, b.closeTrack, false, s, b.sectors - s) != 0;
    case MEDIA_BD_RE:
    case MEDIA_BD_RE_DL:
      // Only a disc with status 0 (empty) is formatted; others go straight to the capacity check.
      // Bit 3 of the feature byte selects format type 0x31, and a negative result, no byte to
      // test, falls back to 0x30.
      if ((info[2] & 0x03) == 0) {
        const int byte4 = FeatureByte4(h, 0x0023);
        const bool spare = byte4 >= 0 && (byte4 & 0x08) != 0;
        if (!FindFormatCapacity(h, spare ? 0x31 : 0x30, spare ? 0 : 1, &blocks, &parameter)) {
          ReportLangMessage(1, 32180, u"Error reading capacity information.");
          return false;
        }
        if (NotEnoughBlocks(blocks, b.sectors)) return false;
        // Formats the full capacity found, not just the size of the image.
        if (!FormatOrFail(h, blocks, spare ? 0x31 : 0x30, spare ? 2048 : 0, 600)) return false;
      }
      return RequireCapacity(b);
    default:
      ReportLangMessage(1, 32070, u"Media detect failed, or no media in the drive.");
      return false;
  }
}

// Writes from the session start to the end of the image. Take is called with false to get the
// sectors and with true only after they were written and captured, since out may still point at
// what the first call returned.
bool WriteDvdData(DvdBurn& b) {
  BurnContext& c = b.c;
  std::vector<uint8_t> chunk(size_t{b.chunk} * 2048, 0);
  std::vector<uint8_t> scratch(size_t{b.chunk} * 2048);
  const int64_t imageSectors = c.document->sectorCount;
  const int64_t s = c.sessionStart;
  for (int64_t lba = s; lba < imageSectors;) {
    KeepSystemAwake(true);
    if (BurnCancelled()) return false;
    const auto count = static_cast<uint32_t>(std::min<int64_t>(b.chunk, imageSectors - lba));
    const uint8_t* sectors = c.buffer->Take(scratch.data(), count, false);
    if (sectors == nullptr) return false;
    const uint8_t* out = sectors;
    // The drive gets whole chunks, so the last one is padded with zeros. With 100 sectors and
    // chunks of 16 the last starts at 96 with 4 sectors of data and 12 of padding.
    if (count < b.chunk) {
      std::fill(chunk.begin(), chunk.end(), 0);
      std::copy(sectors, sectors + size_t{count} * 2048, chunk.begin());
      out = chunk.data();
    }
    if (!WriteSectors(c.handle, static_cast<int32_t>(lba), out, b.chunk * 2048, 2048)) {
      ReportStepError(32460, u"Error writing data.", "%s (%d-%08x %08x)", 544, static_cast<unsigned>(lba),
                      g_scsiUserError.load());
      return false;
    }
    if (c.rewrite != nullptr) c.rewrite->Capture(out, lba, static_cast<int32_t>(b.chunk));
    (void)c.buffer->Take(scratch.data(), count, true);
    ShowWritingPosition(c.document, lba);
    lba += b.chunk;
    // lba can pass the end after a padded chunk (112 for 100 sectors), so it is capped to keep
    // progress within the total.
    SetBurnProgress(std::min(lba, imageSectors) - s, imageSectors - s);
  }
  // Runs after the last chunk and before closing; a failure fails the whole burn and the session
  // is not closed.
  if (c.rewrite != nullptr && !c.rewrite->RewriteFirstSectors(c.document, c.handle, static_cast<int32_t>(b.chunk))) {
    return false;
  }
  return true;
}

// Waits for the drive after the close command, because the next step must not be sent while it is
// still busy.
bool CloseStep(DriveHandle h, uint8_t function, uint16_t track, uint32_t timeout) {
  return MmcCloseTrackSession(h, true, function, track) && WaitUnitReady(h, timeout);
}

// Closes what WriteDvdData wrote. The timeout is based on this session's sectors, padding
// included.
bool CloseDvdSession(DvdBurn& b) {
  DriveHandle h = b.c.handle;
  const uint32_t timeout = CloseTimeout(b.c.mediaType, b.sectors - static_cast<uint32_t>(b.c.sessionStart));
  if (g_burnChoices.finalizeDisc) {
    ReportLangMessage(0, 32550, u"Finalizing media, this may take several minutes...");
  } else if (b.c.mediaType == MEDIA_DVD_RW_SEQ) {
    // Further sessions are added here only to media written in place, which a sequential
    // DVD-RW is not (the append point refuses it): no promise of one.
    ReportLangMessage(0, 0, u"Closing the session; a DVD-RW in sequential recording mode takes no further session here...");
  } else {
    ReportLangMessage(0, 0, u"Closing the session; the disc stays open for further sessions...");
  }
  // The cache must be on the medium before any track or session is closed.
  if (!MmcSynchronizeCache(h, true) || !WaitUnitReady(h, timeout)) return false;
  // A session written incrementally (a further one, or one that leaves the disc open) is closed
  // here; disc-at-once closes itself. Leaving the disc open closes the session, not the disc.
  const bool incremental = b.c.sessionStart > 0 || !g_burnChoices.finalizeDisc;
  const bool finalize = g_burnChoices.finalizeDisc;
  switch (b.c.mediaType) {
    case MEDIA_DVD_R:
    case MEDIA_DVD_R_DL:
      return !incremental || (CloseStep(h, 1, b.closeTrack, timeout) && CloseStep(h, 2, 0, timeout));
    case MEDIA_DVD_RW_SEQ:
      if (!incremental) return true;
      // With finalizeDisc set this is reached only for a further session, and then the track close
      // is left out.
      if (!finalize && !CloseStep(h, 1, b.closeTrack, timeout)) return false;
      // A failed session close is accepted only where preparation found the existing track large
      // enough and cleared the flag.
      return CloseStep(h, 2, 0, timeout) || !b.overwriteFlag;
    case MEDIA_DVD_RW_RO:
      return !incremental || CloseStep(h, 2, 0, timeout) || !b.overwriteFlag;
    case MEDIA_DVD_PLUS_R:
    case MEDIA_DVD_PLUS_R_DL:
      // The track is closed first, then the session with 2, or the disc with 5 when finalizing.
      // The BD-R kinds below use 6 for that.
      return CloseStep(h, 1, b.closeTrack, timeout) && CloseStep(h, finalize ? 5 : 2, 0, timeout);
    case MEDIA_BD_R_SRM:
    case MEDIA_BD_R_POW:
    case MEDIA_BD_R_DL_SRM:
    case MEDIA_BD_R_DL_POW:
      return CloseStep(h, 1, b.closeTrack, timeout) && CloseStep(h, finalize ? 6 : 2, 0, timeout);
    case MEDIA_DVD_PLUS_RW:
      return CloseStep(h, 2, 0, timeout);
    // DVD-RAM and BD-RE end up here and need no close command; PrepareDvdMedia has already refused
    // unknown media.
    default:
      return true;
  }
}

}  // namespace

uint32_t DvdChunkSectors(uint32_t mediaType) { return IsBdMedia(mediaType) ? 32 : 16; }

uint32_t CloseTimeout(uint32_t mediaType, uint32_t sectors) {
  switch (mediaType) {
    case MEDIA_DVD_R:
    case MEDIA_DVD_RW_SEQ:
    case MEDIA_DVD_RW_RO: return 1800;
    case MEDIA_DVD_PLUS_R: {
      // Gives more time the less was written: 100000 sectors leave 423744, and divided by 600 that
      // is 706 seconds. From 462304 on the remainder is held at 61440, so the subtraction cannot
      // wrap, and the result of 102 is raised to 240.
      const uint32_t remaining = sectors < 462304 ? 523744 - sectors : 61440;
      return std::max<uint32_t>(remaining / 600, 240);
    }
    case MEDIA_DVD_RAM: return 240;
    case MEDIA_DVD_PLUS_RW: return 600;
    case MEDIA_DVD_PLUS_R_DL: return 5400;
    case MEDIA_DVD_R_DL: return 3600;
    default: return 600;
  }
}

// Reads the drive's page, changes the needed fields and sends it back, so other settings survive.
// Returns 0 if the page is too short or the drive refuses it.
int SetDvdWriteParameters(DriveHandle handle, bool incremental, bool leaveOpen) {
  std::vector<uint8_t> page = MmcModeSenseAlloc(handle, 0x05, 2);
  if (page.size() < 8 + 52) return 0;
  std::fill(page.begin(), page.begin() + 8, 0);
  uint8_t* p = &page[8];
  // The page length leaves out the 8-byte header and the page's own first two bytes: 60 bytes in
  // all give 50.
  p[1] = static_cast<uint8_t>(page.size() - 10);
  if (!incremental) {
    p[2] = static_cast<uint8_t>((p[2] & 0xC0) | 0x02);
    p[3] = 0x04;
  } else {
    p[2] = static_cast<uint8_t>((p[2] & 0xC0) | 0x20);
    p[3] = static_cast<uint8_t>((p[3] & 0x10) | 0x05 | 0x20 | (leaveOpen ? 0xC0 : 0x00));
    p[5] = 16;
    PutBe32(&p[10], 16);
  }
  p[4] = static_cast<uint8_t>((p[4] & 0xF0) | 0x08);
  p[8] = 0;
  p[16] = 0;
  p[32] = 0;
  // Asks for buffer underrun protection (bit 6) first; a drive that refuses the page gets it once
  // more without that bit.
  p[2] |= 0x40;
  if (MmcModeSelect(handle, page.data(), static_cast<uint32_t>(page.size()))) return 1;
  p[2] &= static_cast<uint8_t>(~0x40);
  return MmcModeSelect(handle, page.data(), static_cast<uint32_t>(page.size()));
}

int BurnDvd(BurnContext& c) {
  DvdBurn b{c};
  b.chunk = DvdChunkSectors(c.mediaType);
  const auto image = static_cast<uint32_t>(std::max<int32_t>(c.document->sectorCount, 0));
  // Rounds up to whole chunks: 100 sectors in chunks of 16 become 112. A negative sector count was
  // taken as 0.
  b.sectors = (image + b.chunk - 1) / b.chunk * b.chunk;
  bool ok = PrepareDvdMedia(b);
  if (ok) {
    // The medium takes the data: the log says the writing begins, not before.
    SetBurnStatusText(true, {});
    ok = WriteDvdData(b);
  }
  if (ok && !CloseDvdSession(b)) {
    ReportStep(-110);
    ok = false;
  }
  // After a failure at any step a DVD+RW may still be formatting in the background (status 2), so
  // that is stopped. This is best effort and the burn still returns 0.
  if (!ok && c.mediaType == MEDIA_DVD_PLUS_RW) {
    std::array<uint8_t, 42> info{};
    if (MmcReadDiscInfo(c.handle, 0, info.data(), info.size()) && (info[7] & 0x03) == 2) {
      ReportLangMessage(0, 32420, u"Stopping background format...");
      if (MmcCloseTrackSession(c.handle, true, 2, 0) && WaitUnitReady(c.handle, 480)) {
        ReportLangMessage(0, 32430, u"Background format stopped.");
      }
    }
  }
  return ok ? 1 : 0;
}

}  // namespace devices
