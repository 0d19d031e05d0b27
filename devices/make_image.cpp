/*
 * Copies the disc in a drive to an ISO, BIN or XDI image. The entry point fills one job state
 * shared by the process, runs the job directly or through a registered runner, and then writes the
 * CUE sheet of a BIN. The job opens the drive, reads and adjusts the disc layout, and copies track
 * after track in small chunks. Inputs and results pass through the shared state without a lock, so
 * one job may run at a time and a runner must return only when the job has ended. An outer output
 * bracket surrounds the job's own, so that image and sheet succeed or fail together.
 */
#include "devices/make_image.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "containers/xdi/xdi_context.h"
#include "core/byte_order.h"
#include "core/cd_text.h"
#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/temp_files.h"
#include "devices/disc_reader.h"
#include "devices/media_control.h"
#include "devices/mmc_queries.h"
#include "devices/source_layout.h"
#include "devices/virtual_drive_device.h"
#include "operations/archive_save_settings.h"
#include "operations/output_files.h"
#include "operations/save_document.h"
#include "platform/file_io.h"

namespace devices {
namespace {

// The buffer holds 16 sectors of 2352 bytes, 37632 in all, which also has room for 2048-byte
// sectors.
constexpr uint32_t kChunkSectors = 16;

// The output document is borrowed from MakeImageFromDisc, which frees it. The layout is filled
// only when a copy succeeds, and result stays -1 until then.
struct MakeImageState {
  char16_t letter = 0;
  std::u16string target;
  int format = MAKE_IMAGE_ISO;
  ImageDocument* output = nullptr;
  DiscLayoutPtr layout;
  bool needsCueSheet = false;
  int result = -1;
};

// The job function receives nothing but the callbacks, so it finds its inputs and leaves its
// results here.
MakeImageState& Job() {
  static MakeImageState state;
  return state;
}

// While this is null, the job runs on the caller's thread.
MakeImageJobRunner g_runner = nullptr;

void Inform(std::u16string_view text, unsigned icon) { (void)AppMessageBox(text, MB_OK | icon); }

std::u16string SourceText(char16_t letter) {
  std::u16string text = GetLangString(30490, u"Drive");
  text += u" [";
  text += letter;
  text += u":]";
  return text;
}

// The raw mode byte of a sector tells the track's mode when the layout does not know it.
void LearnTrackMode(DiscLayout* layout, int t, const uint8_t* rawSector) {
  // Byte 15 follows the 12 sync and 3 address bytes of a raw sector. A value other than 1 or 2
  // leaves the mode unknown, so the next chunk tries again.
  if (layout->trackMode[t] != TRACK_MODE_NONE) return;
  if (rawSector[15] == 1) layout->trackMode[t] = TRACK_MODE_MODE1_RAW;
  if (rawSector[15] == 2) layout->trackMode[t] = TRACK_MODE_MODE2_RAW;
}

// CD-TEXT describes the whole disc, so it is read once, at the first audio track found; a disc
// without audio is not asked for it.
void ReadDiscCdText(DriveHandle device, DiscLayout* layout) {
  for (int t = 0; t < layout->trackCount; ++t) {
    if (layout->trackMode[t] != TRACK_MODE_AUDIO) continue;
    const std::vector<uint8_t> packs = MmcReadCdText(device);
    if (!packs.empty()) {
      ParseCdTextPacks(layout, packs);
      MakeLayoutCdTextMultiByte(layout);
    }
    return;
  }
}

// A data track written track-at-once ends with two run-out blocks that belong to no file system
// and that real drives cannot read. An ISO or XDI copy of a single data track of a CD stops where
// its ISO 9660 volume ends when only those blocks lie beyond it, so the copy equals what was
// burnt and no read of the run-out asks the user about errors.
void CutDataTrackRunOut(DriveHandle device, DiscLayout* layout) {
  if (layout->trackCount != 1 || layout->trackMode[0] == TRACK_MODE_AUDIO) return;
  uint8_t pvd[2048];
  // The primary volume descriptor is 16 sectors into the track. If it cannot be read or is not ISO
  // 9660, the length stays as it is.
  if (!ReadDiscDataSectors(device, pvd, static_cast<uint32_t>(layout->trackStart[0]) + 16, 1)) return;
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return;
  const int64_t volumeSectors = GetLe32(pvd + 80);
  // A track of 10002 sectors with a volume of 10000 has 2 beyond it and is cut to 10000. A larger
  // difference may be real data and a volume longer than the track is not trusted, so both leave
  // the length alone.
  const int64_t beyond = layout->trackLength[0] - volumeSectors;
  if (beyond >= 1 && beyond <= 2) layout->trackLength[0] = static_cast<int32_t>(volumeSectors);
}

// Between two sessions of a CD lie the lead-out of the one and the lead-in of the next. A BIN
// holds that stretch, as the pregap of the track that begins the next session (its INDEX 00 in
// the sheet), so that each track of the sheet runs from where its own sectors begin.
void GiveSessionGapsToTheirTracks(DiscLayout* layout) {
  for (int t = 1; t < layout->trackCount && t < kMaxDiscTracks; ++t) {
    if (layout->trackSession[t] == layout->trackSession[t - 1]) continue;
    const int64_t previousEnd =
        int64_t{layout->trackStart[t - 1]} + layout->trackLength[t - 1] + layout->trackPostgap[t - 1];
    // If one session ends at 20000 and the next begins at 31400, the gap is 11400. It replaces the
    // pregap only when larger, so a known pregap is never shortened.
    const int64_t gap = int64_t{layout->trackStart[t]} - previousEnd;
    if (gap > layout->trackPregap[t] && gap <= INT32_MAX) layout->trackPregap[t] = static_cast<int32_t>(gap);
  }
}

// What the copy of all tracks shares. Only the buffer is owned here; the callbacks, device, layout
// and output belong to the caller.
struct CopyContext {
  ProgressCallbacks* callbacks = nullptr;
  DriveHandle device = nullptr;
  DiscLayout* layout = nullptr;
  ImageDocument* output = nullptr;
  DiscReadJob readJob;
  bool raw = false;
  // True when chunks go into the file at their byte offset, false when WriteImageSectors stores
  // them.
  bool straightToFile = false;
  uint32_t sectorBytes = 2048;
  int64_t written = 0;  // sectors in the output so far
  std::unique_ptr<uint8_t[]> buffer;
};

// The position comes from the sectors written so far and not from the disc address, so the output
// has no holes. The count advances only after a complete write; a short write ends the job.
bool WriteChunk(CopyContext& c, uint32_t count) {
  const uint64_t bytes = uint64_t{count} * c.sectorBytes;
  if (c.straightToFile) {
    const int64_t at = c.written * static_cast<int64_t>(c.sectorBytes);
    if (platform::WriteAt(c.output->outputFile, c.buffer.get(), bytes, static_cast<uint64_t>(at)) !=
        static_cast<int64_t>(bytes)) {
      ShowFileError(Job().target);
      return false;
    }
  } else if (WriteImageSectors(c.output, c.written, c.buffer.get(), static_cast<int>(count)) != static_cast<int>(count)) {
    return false;
  }
  c.written += count;
  // Progress counts 2352 bytes a sector even when 2048 are written, because RunJob sets the total
  // in the same unit.
  CallAddDone(c.callbacks, uint64_t{count} * 2352);
  if (c.callbacks == nullptr && g_consoleMode.load()) ConsoleProgressAdd(uint64_t{count} * 2352);
  if (c.output->xdiWriter != nullptr && c.output->saveOptions.splitIntoVolumes != 0) {
    CallSetItem(c.callbacks, GetCurrentXdiVolumeName(c.output->xdiWriter));
  }
  return true;
}

// Copies track t with its gaps (up to the next track's range); false ends the job.
bool CopyTrack(CopyContext& c, int t) {
  DiscLayout* layout = c.layout;
  const int64_t body = layout->trackStart[t];
  const int64_t bodyEnd = body + layout->trackLength[t];
  const int64_t first = body - layout->trackPregap[t];
  int64_t end = bodyEnd + layout->trackPostgap[t];
  // Extends the range to where the next track begins, so sectors claimed by neither are copied
  // too: with this track ending at 1000 and the next at 1300 with a pregap of 150, the copy goes
  // on to 1150.
  if (t + 1 < layout->trackCount) end = std::max<int64_t>(end, layout->trackStart[t + 1] - layout->trackPregap[t + 1]);
  bool zeroFilled = false;
  // A pregap may reach below sector 0, as with a track at 0 and a pregap of 150; that part is
  // skipped.
  for (int64_t lba = std::max<int64_t>(first, 0); lba < end;) {
    // A return of 0 means cancelled. Any error code recorded meanwhile also stops the copy.
    if (CheckJobCancelled(c.callbacks) == 0 || g_lastErrorCode.load() != 0) return false;
    KeepSystemAwake(true);
    // A chunk never crosses from a gap into the body or out of it, as one request has a single gap
    // distance. At 140 with the body at 150, only 10 sectors are read.
    int64_t stop = std::min<int64_t>(end, lba + kChunkSectors);
    if (lba < body) stop = std::min(stop, body);
    else if (lba < bodyEnd) stop = std::min(stop, bodyEnd);
    const uint32_t count = static_cast<uint32_t>(stop - lba);
    // 0 stands for the body. In a gap it is the distance from the gap's start counted from 1: a
    // pregap from 100 gives 1 at sector 100 and 17 at 116.
    uint32_t gap = 0;
    if (lba < body) {
      gap = static_cast<uint32_t>(lba - first + 1);
    } else if (lba >= bodyEnd) {
      gap = static_cast<uint32_t>(lba - bodyEnd + 1);
    } else {
      zeroFilled = false;
    }
    std::fill_n(c.buffer.get(), kChunkSectors * 2352, uint8_t{0});
    // Once the reader has reported the gap as zero-filled, the rest of it is written from the
    // cleared buffer without reading the drive. Reaching the body resets this.
    if (!(gap != 0 && zeroFilled)) {
      DiscReadRequest request;
      request.document = c.output;
      request.layout = layout;
      request.job = &c.readJob;
      request.raw = c.raw;
      request.ask = true;
      request.gapDistance = gap;
      request.zeroFilled = &zeroFilled;
      if (ReadDiscSectors(c.device, request, c.buffer.get(), static_cast<uint32_t>(lba), count) != 1) return false;
    }
    if (c.raw && lba >= body) LearnTrackMode(layout, t, c.buffer.get());
    if (!WriteChunk(c, count)) return false;
    lba = stop;
  }
  return true;
}

// Returns 1 for a complete copy and 0 otherwise. The output file is left open for MakeImageJob to
// close in both cases.
int RunJob(ProgressCallbacks* callbacks) {
  MakeImageState& s = Job();
  ImageDocument* output = s.output;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kChunkSectors * 2352]);
  DiscLayoutPtr layout(NewDiscLayout());
  if (!buffer || !layout) {
    Inform(GetLangString(30810, u"Out of memory. Program abort."), MB_ICONERROR);
    return 0;
  }
  const DriveHandle device = OpenDiscDevice(s.letter);
  if (device == nullptr) {
    ShowFileError(SourceText(s.letter));
    return 0;
  }
  // Closes the drive on every return from here on.
  struct DeviceCloser {
    DriveHandle h;
    ~DeviceCloser() { CloseDiscDevice(h); }
  } closer{device};
  SourceDiscInfo info;
  if (ReadSourceDiscLayout(device, layout.get(), &info) != 1) {
    // A virtual drive with no sectors gets its own message, since its medium is not at fault.
    const VirtualDriveTransport* drive = AsVirtualDrive(device);
    Inform(drive != nullptr && drive->disc().sectors == 0
               ? GetLangString(0, u"The virtual drive holds no disc: nothing is mounted on it, or an archive, whose "
                                  u"files have no disc sectors.")
               : GetLangString(32160, u"Error reading media information."),
           MB_ICONERROR);
    return 0;
  }
  if (layout->trackCount < 1) {
    Inform(GetLangString(32790, u"The disc is empty."), MB_ICONINFORMATION);
    return 0;
  }
  // Refuses before any output file is created: ISO and XDI take a single data track only.
  if (s.format != MAKE_IMAGE_BIN && LayoutNeedsRawSectors(layout.get())) {
    Inform(RawSectorsReason(layout.get()), MB_ICONINFORMATION);
    return 0;
  }
  ReadDiscCdText(device, layout.get());
  // Both adjustments change track ranges, so they must come before the sector total is taken and
  // the copy starts.
  if (s.format != MAKE_IMAGE_BIN && !info.dataOnly) CutDataTrackRunOut(device, layout.get());
  if (s.format == MAKE_IMAGE_BIN) GiveSessionGapsToTheirTracks(layout.get());

  output->outputFile = s.format == MAKE_IMAGE_BIN ? CreateBinOutputFile(s.target) : CreateOutputFile(s.target);
  if (output->outputFile == kNoFile) return 0;
  CallSetItem(callbacks, s.target);

  CopyContext c;
  c.callbacks = callbacks;
  c.device = device;
  c.layout = layout.get();
  c.output = output;
  // Raw 2352-byte sectors are read only for a BIN of a disc that is not data-only; everything else
  // is read as 2048 bytes of user data.
  c.raw = s.format == MAKE_IMAGE_BIN && !info.dataOnly;
  c.sectorBytes = c.raw ? 2352 : 2048;
  // The user data of a virtual drive's single data track becomes raw sectors through the BIN
  // writer, so its CUE sheet tells whole 2352-byte sectors as for any other disc of the drive.
  const bool virtualDrive = AsVirtualDrive(device) != nullptr;
  c.straightToFile = s.format == MAKE_IMAGE_BIN && (c.raw || !virtualDrive);
  c.buffer = std::move(buffer);
  const int64_t total = DiscLayoutSectorCount(layout.get());
  output->sectorCount = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  CallSetTotal(callbacks, static_cast<uint64_t>(total) * 2352);
  if (callbacks == nullptr && g_consoleMode.load()) {
    ConsoleProgressBegin(u"Making image from " + SourceText(s.letter) + u" to " + s.target, static_cast<uint64_t>(total) * 2352);
  }
  bool copied = true;
  for (int t = 0; t < layout->trackCount && copied; ++t) copied = CopyTrack(c, t);
  KeepSystemAwake(false);
  // A failed flush counts as a failed copy, so an image that did not reach the disk is not
  // reported as made.
  if (copied && !platform::Flush(output->outputFile)) copied = false;
  if (callbacks == nullptr && g_consoleMode.load()) ConsoleProgressEnd();
  if (!copied) return 0;
  if (s.format == MAKE_IMAGE_BIN) {
    // Must match the sector size in the file, because the CUE sheet is written from this layout.
    layout->layoutSectorSize = c.raw || virtualDrive ? 2352 : 2048;
    s.needsCueSheet = true;
  }
  s.layout = std::move(layout);
  return 1;
}

}  // namespace

std::u16string_view MakeImageExtension(int format) {
  switch (format) {
    case MAKE_IMAGE_BIN: return u"bin";
    case MAKE_IMAGE_XDI: return u"xdi";
    default: return u"iso";
  }
}

// True for more than one track or session, or for audio. A null or empty layout gives false, so
// callers check for an empty disc themselves.
bool LayoutNeedsRawSectors(const DiscLayout* layout) {
  if (layout == nullptr || layout->trackCount < 1) return false;
  return layout->trackCount > 1 || EffectiveSessionCount(layout) > 1 || layout->trackMode[0] == TRACK_MODE_AUDIO;
}

// Several tracks or sessions take precedence over audio, so an audio disc with ten tracks is
// called multi-track.
std::u16string RawSectorsReason(const DiscLayout* layout) {
  if (!LayoutNeedsRawSectors(layout)) return {};
  const bool multi = layout->trackCount > 1 || EffectiveSessionCount(layout) > 1;
  return multi ? GetLangString(0, u"This is a multi-track disc, please select BIN image file format.")
               : GetLangString(0, u"This is an audio disc, please select BIN image file format.");
}

void SetMakeImageJobRunner(MakeImageJobRunner runner) { g_runner = runner; }

// Runs the copy inside its own output bracket and leaves the outcome in the state's result, which
// MakeImageFromDisc reads instead of the return value.
int MakeImageJob(ProgressCallbacks* callbacks) {
  if (callbacks != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  MakeImageState& s = Job();
  s.result = -1;
  s.needsCueSheet = false;
  // A failed or cancelled job leaves nothing: the destination and every volume are written
  // under hidden names until the image is complete.
  BeginOutput();
  const int ok = RunJob(callbacks);
  ImageDocument* output = s.output;
  // The file has to be closed before EndOutput completes or discards it.
  if (output->outputFile != kNoFile) {
    CloseHandleSafe(output->outputFile);
    output->outputFile = kNoFile;
  }
  if (ok == 1) s.result = 0;
  // If the finished output cannot be put in place, a successful copy still becomes a failure.
  if (!EndOutput(ok == 1)) {
    ShowFileError(s.target);
    s.result = -1;
  }
  CallFinished(callbacks, s.result == 0 ? 0 : -1);
  return ok;
}

// Returns 0 when the image, and for a BIN its CUE sheet, is complete, otherwise -1. Null settings
// keep the document's defaults and the general compression level.
int MakeImageFromDisc(char16_t letter, std::u16string_view destination, int format, const ArchiveSaveSettings* settings) {
  MakeImageState& s = Job();
  s = MakeImageState{};
  ImageDocument* output = AllocImageDocument();
  if (output == nullptr) return -1;
  // Clears the shared pointer before freeing the document, so the static state never keeps a
  // dangling one, whichever way the function returns.
  struct OutputFreer {
    ImageDocument* doc;
    ~OutputFreer() {
      Job().output = nullptr;
      FreeImageDocument(doc);
    }
  } freer{output};
  output->outputFormat = format;
  output->compressionLevel = static_cast<int32_t>(GetCompressionLevel());
  if (settings != nullptr) {
    if (settings->passwordEnabled != 0 && settings->password[0] == '\0') {
      // Writing an unprotected image the user asked to protect would be worse than stopping.
      Inform(GetLangString(0, u"The password cannot be used. No image was made."), MB_ICONERROR);
      return -1;
    }
    (void)ApplyArchiveSaveSettings(output, *settings);
    output->compressionLevel = settings->compressionLevel;
  }
  s.letter = letter;
  s.format = format;
  s.output = output;
  s.target = std::u16string(destination);
  // The name of a split XDI must be settled here, before the target is copied into the output path
  // and used to create its folder.
  if (format == MAKE_IMAGE_XDI && output->saveOptions.splitIntoVolumes != 0) {
    s.target = MakeXdiMultiVolumeName(s.target);
    if (s.target.empty()) return -1;
  }
  output->imagePath = s.target;
  g_outputImagePath = s.target;
  // CopyTrack stops at any nonzero code, so one left from earlier work would end this job at its
  // first chunk.
  g_lastErrorCode = 0;
  CreateDirectoryPath(nullptr, s.target);
  ClearStatusText();
  // The image and its CUE sheet appear together.
  BeginOutput();
  // Without a runner the callbacks are null; in console mode RunJob then shows its progress on the
  // console.
  if (g_consoleMode.load() || g_runner == nullptr) {
    (void)MakeImageJob(nullptr);
  } else {
    g_runner(&MakeImageJob, GetLangString(2300, u"Making CD/DVD/BD Image... ") + SourceText(letter));
  }
  // The layout passes to the output document, from which the sheet is written. If that fails the
  // result turns to -1, and the image is not kept either.
  if (s.result == 0 && s.needsCueSheet && s.layout) {
    output->discLayout = s.layout.release();
    output->selectedSession = 0;
    if (WriteCueSheet(s.target, output) != 0) s.result = -1;
  }
  if (!EndOutput(s.result == 0)) {
    ShowFileError(s.target);
    s.result = -1;
  }
  g_outputImagePath.clear();
  const int result = s.result;
  // Drops a layout that no CUE sheet took, as after an ISO or XDI copy, so that it does not stay
  // in the static state.
  s.layout.reset();
  return result == 0 ? 0 : -1;
}

}  // namespace devices
