/*
 * Runs a burn or an erase from opening the drive to ejecting the disc. BurnDisc resets the shared
 * state, locks the drive and calls BurnWithDrive, which detects the medium, refuses what cannot be
 * burnt, offers an erase, primes the ring buffer and passes a BurnContext to the CD or the DVD/BD
 * writer before verifying. OfferErase and the erase-only path both end in EraseMedia, which times
 * the erase so that the next progress bar fits the drive. The helpers report their own errors, so
 * callers just pass the result on.
 */
#include "devices/burn_session.h"

#include <array>

#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/audio/music_file.h"
#include "devices/burn_messages.h"
#include "devices/burn_report.h"
#include "devices/burn_ring_buffer.h"
#include "devices/burn_state.h"
#include "devices/device_clock.h"
#include "devices/drive_handles.h"
#include "devices/drive_speed.h"
#include "devices/media_control.h"
#include "devices/mmc_commands.h"
#include "devices/mmc_queries.h"
#include "devices/multisession.h"
#include "devices/scsi_command.h"
#include "devices/verify.h"
#include "filesystems/virtualimage/virtual_image.h"

namespace devices {
namespace {

// For these media codes OfferErase asks for another disc instead of offering an erase.
bool IsWriteOnce(uint32_t code) {
  return code == 1 || code == 2 || code == 16 || code == 17 || code == 21 || code == 23 || code == 24 ||
         (code >= 33 && code <= 38);
}

// The learned erase durations: two big-endian bytes per kind in the 64-byte "EraseTime" value.
struct EraseKind {
  int offset;
  uint32_t defaultSeconds;
  uint32_t floorSeconds;
};
// On false the output is left unset, so it may be used only after true. Media that share an offset
// share one learned time, as both DVD-RW modes do at bytes 8 and 9.
bool EraseKindOf(uint32_t code, EraseKind* kind) {
  switch (code) {
    case MEDIA_CD_RW: *kind = {0, 25, 10}; return true;
    case MEDIA_DVD_PLUS_RW: *kind = {4, 120, 40}; return true;
    case MEDIA_DVD_RW_SEQ:
    case MEDIA_DVD_RW_RO: *kind = {8, 30, 10}; return true;
    case MEDIA_DVD_RAM: *kind = {12, 10, 4}; return true;
    case MEDIA_BD_RE:
    case MEDIA_BD_RE_DL: *kind = {16, 30, 4}; return true;
    default: return false;
  }
}

bool ZeroStart(DriveHandle h, uint32_t chunk) {
  int32_t failed = 0;
  if (WriteZeroSectors(h, 0, 2048, 2048, &failed, chunk)) return true;
  ReportStepError(32460, u"Error writing data.", "%s (%d-%08x)", 1417, static_cast<unsigned>(failed));
  return false;
}

// The flag changes only the message for a failed cache flush; a drive that does not become ready
// in time gets the erase message either way.
bool SyncAndWait(DriveHandle h, uint32_t seconds, bool distinctSyncError) {
  if (!MmcSynchronizeCache(h, true)) {
    if (distinctSyncError) ReportLangMessage(1, 32520, u"Synchronizing cache failed.");
    else ReportLangMessage(1, 32340, u"Error erasing media.");
    return false;
  }
  if (WaitUnitReady(h, seconds)) return true;
  ReportLangMessage(1, 32340, u"Error erasing media.");
  return false;
}

// Erases in the way each medium needs: CD-RW and DVD-RW are blanked and then checked, DVD-RAM just
// has its start overwritten with zeros, and DVD+RW and BD-RE are formatted first and zeroed after
// that.
bool EraseByKind(DriveHandle h, uint32_t code) {
  switch (code) {
    case MEDIA_CD_RW:
    case MEDIA_DVD_RW_SEQ:
    case MEDIA_DVD_RW_RO:
      if (!MmcBlank(h, true, 1, 1200)) {
        ReportLangMessage(1, 32340, u"Error erasing media.");
        return false;
      }
      if (!IsDiscBlank(h)) {
        ReportLangMessage(1, 32350, u"Error verifying blank media.");
        return false;
      }
      return true;
    case MEDIA_DVD_RAM:
      return ZeroStart(h, 16) && SyncAndWait(h, 480, false);
    case MEDIA_DVD_PLUS_RW:
      if (!MmcFormatUnit(h, 0xFFFFFFFFu, 0x26, 0, 0, 0x02, 600)) {
        ReportLangMessage(1, 32480, u"Error formatting the media.");
        return false;
      }
      // The zeros must be out of the drive's cache and the drive ready again before the track is
      // closed.
      if (!ZeroStart(h, 16) || !SyncAndWait(h, 480, true)) return false;
      if (!MmcCloseTrackSession(h, true, 2, 0) || !WaitUnitReady(h, 480)) {
        ReportLangMessage(1, 32530, u"Error closing track.");
        return false;
      }
      return true;
    // EraseMedia has already turned away every code without an EraseKind, so only the two BD-RE
    // codes arrive here.
    default: {  // BD-RE
      const int byte4 = FeatureByte4(h, 0x0023);
      // A negative result, like a cleared bit 0x08, selects format type 0x30; only the set bit
      // selects 0x31. The capacity lookup and the format command must use the same type.
      const bool spare = byte4 >= 0 && (byte4 & 0x08) != 0;
      uint32_t blocks = 0;
      uint32_t parameter = 0;
      if (!FindFormatCapacity(h, spare ? 0x31 : 0x30, spare ? 0 : 1, &blocks, &parameter)) {
        ReportLangMessage(1, 32180, u"Error reading capacity information.");
        return false;
      }
      if (!MmcFormatUnit(h, blocks, spare ? 0x31 : 0x30, 0, spare ? 2048 : 0, 0x02, 600)) {
        ReportLangMessage(1, 32480, u"Error formatting the media.");
        return false;
      }
      uint32_t capacity = 0;
      // The value itself is not used; the step only requires that the drive can report a capacity
      // after the format.
      if (!MmcReadCapacity(h, &capacity)) {
        ReportLangMessage(1, 32180, u"Error reading capacity information.");
        return false;
      }
      return ZeroStart(h, 32) && SyncAndWait(h, 480, true);
    }
  }
}

// Unlocks and then releases the drive on every return from BurnDisc; a null handle, left by a
// failed open, is skipped.
struct HandleGuard {
  DriveHandle handle = nullptr;
  ~HandleGuard() {
    if (handle == nullptr) return;
    (void)UnlockDriveHandle(handle);
    ReleaseDriveHandle(handle);
  }
};

// All refusals and questions come before the writers start, so a 0 from the early checks leaves
// the disc as it was, unless an accepted erase failed.
int BurnWithDrive(DriveHandle handle, char16_t letter, bool eraseOnly, ImageDocument* document) {
  const uint32_t code = DetectMediaType(handle);
  if (code < 1 || code > 254) {
    ReportLangMessage(1, 32070, u"Media detect failed, or no media in the drive.");
    return 0;
  }
  ReportBurnMessage(0, "%s %s", LangUtf8(32060, u"Media detected:").c_str(), platform::Utf16ToUtf8(MediaTypeName(code)).c_str());
  // An erase needs no document, so this comes before the null check.
  if (eraseOnly) return EraseMedia(handle, g_burnChoices.writeSpeed);
  if (document == nullptr) return 0;
  const int32_t sessionStart = g_burnChoices.sessionStart;
  if (code == MEDIA_DVD_R_DL && sessionStart != 0) {
    AppMessageBox(GetLangString(0, u"DVD-R DL multisession burning is not supported. Please check the 'Finalize Disc' option."),
                  MB_OK | MB_ICONERROR);
    return 0;
  }
  if (code == MEDIA_BD_R_RRM || code == MEDIA_BD_R_DL_RRM) {
    const std::u16string text = FormatLangText(
        32370, u"The disc (%s) in the drive has been formatted as random recording mode (RRM), burning is not supported.",
        platform::Utf16ToUtf8(MediaTypeName(code)).c_str());
    AppMessageBox(text, MB_OK | MB_ICONERROR);
    return 0;
  }
  // An image built from a document's files is of 2048-byte sectors, whatever the document's own.
  const bool raw = document->kind == DOC_KIND_AUDIO || document->videoCdKind != 0 || document->isMixedMode != 0 ||
                   (document->discLayout != nullptr && document->discLayout->layoutSectorSize == 2352 &&
                    document->readFromVirtualImage != 1);
  // A music file that can no longer be read would stop the burn halfway or burn silence in its
  // place: it is named, and nothing is written.
  if (raw) {
    // The result is a track index, so 0 is a real track and only a negative value means that none
    // was found.
    if (const int track = audio::FirstUnreadableTrackSource(document->discLayout); track >= 0) {
      ReportBurnMessageText(1, audio::kMusicDecodeErrorText);
      ReportBurnMessageText(1, document->discLayout->trackFilePath[static_cast<size_t>(track)]);
      ReportBurnMessageText(1, GetLangString(0, u"Nothing was written to the disc."));
      return 0;
    }
  }
  // With discDocument set, neither the blank check nor the erase offer is made.
  if (!document->discDocument) {
    const int answer = OfferErase(handle, code);
    if (answer == 1) return 1;  // the user declined: nothing burnt, nothing failed
    if (answer != 0) return 0;
  }
  g_burnPhase = 1;
  const uint32_t sectorSize = raw ? 2352 : 2048;
  // Cleared here so that error lines from the earlier steps do not turn a good burn into one "with
  // warnings".
  g_burnWarnings = false;
  // Saved because the document outlives the burn; both the failed Create below and the normal path
  // put the old value back.
  const int32_t quietBefore = document->quietReads;
  document->quietReads = 1;  // the reader thread must never ask anything
  std::unique_ptr<BurnRingBuffer> buffer = BurnRingBuffer::Create(document, sectorSize, sectorSize == 2048 ? sessionStart : 0);
  if (!buffer) {
    document->quietReads = quietBefore;
    return 0;
  }
  // Declared at this level because the context keeps a pointer to it that VerifyDisc still uses
  // after the writer has returned.
  MultisessionRewrite rewrite;
  BurnContext context{handle, document, buffer.get(), code, sectorSize, sessionStart, nullptr};
  int ok = 0;
  // Codes up to 15 go to the CD writer and higher ones to the DVD/BD writer, which takes no
  // 2352-byte sectors.
  if (code > 15) {
    if (sectorSize == 2352) {
      ReportLangMessage(1, 32100, u"The current data can only be burned to a CD.");
    } else if (IsRewrittenInPlace(code) && sessionStart > 0 &&
               !rewrite.Prepare(document, handle, sessionStart, g_burnChoices.mirrorSectors)) {
      ok = 0;
    } else {
      // The rewrite is passed on only when Prepare made it active; otherwise the writer and the
      // verification get null.
      if (rewrite.Active()) context.rewrite = &rewrite;
      ok = BurnDvd(context);
    }
  } else {
    ok = BurnCd(context);
  }
  // Destroying the buffer joins the reader thread. This has to come before quietReads is restored
  // and before verification, or the reader could still be using the document.
  buffer.reset();
  document->quietReads = quietBefore;
  if (!ok) return 0;
  // Whatever the writer last reported, everything is written.
  SetBurnProgress(100, 100);
  ReportLangMessage(0, g_burnWarnings.load() ? 32570 : 32560,
                    g_burnWarnings.load() ? u"Burning successful with warnings." : u"Burning successful.");
  bool verified = true;
  // A failed verification makes the whole burn return 0, although the success line is already in
  // the log.
  if (g_burnChoices.verifyAfterBurn()) {
    g_burnPhase = 2;
    verified = VerifyDisc(handle, document, sectorSize, sectorSize == 2048 ? sessionStart : 0,
                          context.rewrite) == 1;
  }
  // After a failed verification the disc stays in the drive.
  if (verified && g_burnChoices.ejectAfterBurn()) (void)MmcStartStopUnit(handle, false, true);
  (void)letter;
  return verified ? 1 : 0;
}

}  // namespace

int BurnDisc(char16_t letter, bool eraseOnly, ImageDocument* document) {
  // An error code or a cancel request left from an earlier run must not affect this one, so both
  // are cleared before the drive is touched.
  g_scsiUserError = 0;
  g_burnCancelRequested = false;
  HandleGuard guard;
  guard.handle = AcquireLockedDriveHandle(letter, false);
  if (guard.handle == nullptr) {
    ReportLangMessage(1, 32040, u"Error opening device[%C:].", static_cast<unsigned>(letter));
    g_burnPhase = 0;
    return 0;
  }
  // The guard lives until this function returns, so the drive stays locked through writing,
  // verification and ejecting.
  const int result = BurnWithDrive(guard.handle, letter, eraseOnly, document);
  KeepSystemAwake(false);
  g_burnPhase = 0;
  return result;
}

void ShowWritingPosition(ImageDocument* document, int64_t lba) {
  if (document == nullptr || document->readFromVirtualImage != 1) return;
  const std::u16string file = GetFileAtSector(document, lba);
  // Passing false for reset lets the status line drop repeats, so this may be called for every
  // chunk. An LBA that belongs to no file leaves the last name standing.
  if (!file.empty()) SetBurnStatusText(false, file);
}

int OfferErase(DriveHandle handle, uint32_t code) {
  const int notBlank = IsDiscNotBlank(handle, code);
  // Negative is a failed check, 0 a blank disc and a positive value a disc with data.
  if (notBlank < 0) {
    ReportLangMessage(1, 32350, u"Error verifying blank media.");
    return -1;
  }
  if (notBlank == 0) return 0;
  std::u16string text = GetLangString(32130, u"The disc you inserted is not empty.");
  if (IsWriteOnce(code)) {
    text += u"\r\n";
    text += GetLangString(32140, u"Please insert a blank or rewritable disc and retry.");
    AppMessageBox(text, MB_OK | MB_ICONINFORMATION);
    return -1;
  }
  text += u" ";
  text += GetLangString(32690, u"Do you want to erase it now?");
  if (AppMessageBox(text, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return 1;
  // Overwritable media need no erase: after the user's OK the burn simply writes over the old
  // contents.
  if (IsOverwritableMedia(code)) return 0;
  return EraseMedia(handle, g_burnChoices.writeSpeed) == 1 ? 0 : -1;
}

int EraseMedia(DriveHandle handle, int32_t writeSpeed) {
  // The clock starts before media detection, so the learned time also covers detection and setting
  // the speed.
  const uint64_t startMs = GetDeviceClock().NowMs();
  const uint32_t code = DetectMediaType(handle);
  EraseKind kind;
  if (!EraseKindOf(code, &kind)) {
    if (code == 0) ReportLangMessage(1, 32080, u"No disc in the drive.");
    else if (code == 255) ReportLangMessage(1, 32700, u"Unknown disc type in the drive.");
    else ReportLangMessage(1, 32710, u"%s cannot be erased.", platform::Utf16ToUtf8(MediaTypeName(code)).c_str());
    return 0;
  }
  // The whole 64-byte value is read and later written back, so that updating one kind keeps the
  // times of the others.
  std::array<uint8_t, 64> times{};
  (void)RegGetBinary(u"EraseTime", times);
  ReportLangMessage(0, 32320, u"Erasing media...");
  // For a CD-RW a stored 45 gives a 45-second bar, a stored 5 is raised to the floor of 10, and 0,
  // meaning nothing learned, gives the default 25.
  const uint32_t learned = GetBe16(&times[static_cast<size_t>(kind.offset)]);
  // The last erase of this kind of medium took `learned` seconds; never trust less than the floor.
  StartTimedProgress(learned == 0 ? kind.defaultSeconds : std::max(learned, kind.floorSeconds));
  (void)SetDriveSpeed(handle, false, code, 0xFFFF, static_cast<uint32_t>(writeSpeed));
  const bool erased = EraseByKind(handle, code);
  // Ends the progress before the result is tested, so a failed erase does not leave the bar
  // running.
  FinishTimedProgress();
  if (!erased) return 0;
  const uint64_t seconds = (GetDeviceClock().NowMs() - startMs) / 1000;
  // Reached only after a successful erase, so a failed one keeps the old time. The cap at 65535
  // seconds stops a longer time from wrapping to a small number in the two bytes.
  PutBe16(&times[static_cast<size_t>(kind.offset)], static_cast<uint16_t>(std::min<uint64_t>(seconds, 0xFFFF)));
  (void)RegSetBinary(u"EraseTime", times);
  ReportLangMessage(0, 32330, u"Media erased successfully.");
  return 1;
}

}  // namespace devices
