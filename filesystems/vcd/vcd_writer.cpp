// Writes a Video CD or Super Video CD document as a whole disc: a raw BIN file (2352-byte
// sectors) and its CUE sheet. The data track comes from the image writer (Mode 2 Form 1, the
// structure files at their fixed sectors); every MPEG track follows behind a pregap of (at least
// 150) empty Form 2 sectors, copied raw from the source disc. A moved sector only needs its header
// address rewritten: in Mode 2 the EDC does not cover the header and the parity is computed
// with a zero header, so the copied sectors stay valid.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/raw_sectors.h"
#include "core/sector_io.h"
#include "filesystems/iso9660/build_image_job.h"
#include "filesystems/iso9660/image_writer.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/vcd/video_cd.h"
#include "platform/file_io.h"
#include "platform/utf.h"

namespace {

constexpr int kPieceSectors = 64;

bool WriteSectors(FileHandle out, int64_t lba, const uint8_t* data, size_t count) {
  const size_t bytes = count * kRawSectorSize;
  return WriteAt(out, data, static_cast<uint64_t>(lba) * kRawSectorSize, bytes) == static_cast<int64_t>(bytes);
}

// Empty Form 2 sectors from `first` up to `end`.
bool WritePregap(FileHandle out, int64_t first, int64_t end) {
  std::vector<uint8_t> sectors(static_cast<size_t>(kPieceSectors) * kRawSectorSize);
  const std::vector<uint8_t> empty(kForm2DataSize, 0);
  for (int64_t lba = first; lba < end;) {
    const int piece = static_cast<int>(std::min<int64_t>(kPieceSectors, end - lba));
    for (int i = 0; i < piece; ++i) {
      EncodeMode2Form2Sector(static_cast<int32_t>(lba + i), 0, 0, 0x20, 0, empty.data(),
                             sectors.data() + static_cast<size_t>(i) * kRawSectorSize);
    }
    if (!WriteSectors(out, lba, sectors.data(), static_cast<size_t>(piece))) return false;
    lba += piece;
  }
  return true;
}

// Copies `length` raw sectors of the source disc from `source` to `target`, readdressed.
bool CopyTrack(ImageDocument* doc, FileHandle out, int64_t source, int64_t target, int32_t length) {
  std::vector<uint8_t> buffer(static_cast<size_t>(kPieceSectors) * kRawSectorSize);
  for (int32_t done = 0; done < length;) {
    const int piece = std::min(kPieceSectors, length - done);
    if (ReadRawSectors(doc, source + done, buffer.data(), piece) != piece) {
      ShowFileError(doc->imagePath);
      g_lastErrorCode = ERR_IMAGE_READ_FAILED;
      return false;
    }
    for (int i = 0; i < piece; ++i) {
      uint8_t* sector = buffer.data() + static_cast<size_t>(i) * kRawSectorSize;
      LbaToBcdMsf(static_cast<uint32_t>(target + done + i + 150), sector + 12);
    }
    if (!WriteSectors(out, target + done, buffer.data(), static_cast<size_t>(piece))) {
      g_lastErrorCode = ERR_WRITE_FAILED;
      return false;
    }
    done += piece;
  }
  return true;
}

std::string Msf(int64_t lba) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(lba / 4500), static_cast<int>((lba / 75) % 60),
                static_cast<int>(lba % 75));
  return text;
}

bool WriteCue(std::u16string_view binPath, int trackCount) {
  std::u16string cuePath(binPath);
  const size_t dot = cuePath.rfind(u'.');
  const size_t slash = cuePath.rfind(u'/');
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) cuePath.resize(dot);
  cuePath += u".cue";
  const std::u16string name(slash == std::u16string::npos ? binPath : binPath.substr(slash + 1));
  std::string text = "FILE \"" + platform::Utf16ToUtf8(name) + "\" BINARY\r\n";
  text += "  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
  for (int t = 1; t < trackCount; ++t) {
    const int64_t start = PlannedVideoCdTrackStart(t);
    char line[32];
    std::snprintf(line, sizeof line, "  TRACK %02d MODE2/2352\r\n", t + 1);
    text += line;
    text += "    INDEX 00 " + Msf(PlannedVideoCdPregapStart(t)) + "\r\n";
    text += "    INDEX 01 " + Msf(start) + "\r\n";
  }
  const FileHandle cue = CreateOutputPart(cuePath);
  if (cue == kNoFile) {
    ShowFileError(cuePath);
    return false;
  }
  const bool ok = WriteAt(cue, text.data(), 0, text.size()) == static_cast<int64_t>(text.size());
  CloseHandleSafe(cue);
  if (!ok) ShowFileError(cuePath);
  return ok;
}

}  // namespace

int WriteVideoCdImage(ImageDocument* doc, std::u16string_view binPath) {
  if (doc == nullptr || doc->videoCdKind == 0 || doc->discLayout == nullptr) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    return 0;
  }
  // The MPEG tracks are read from the source while the new file is written, and the source may
  // be the file being replaced: the new disc and its sheet go to hidden files beside them,
  // renamed when both are complete.
  BeginOutput();
  const FileHandle out = CreateOutputPart(binPath);
  if (out == kNoFile) {
    ShowFileError(binPath);
    EndOutput(false);
    g_lastErrorCode = ERR_OPEN_FAILED;
    return 0;
  }
  const FileHandle previousOutput = doc->outputFile;
  const int32_t previousFormat = doc->outputFormat;
  doc->outputFile = out;
  doc->outputFormat = DOC_KIND_BIN;
  ProgressCallbacks callbacks;
  callbacks.document = doc;
  g_lastErrorCode = ERR_NONE;
  bool ok = BuildImageJob(&callbacks) != 0;
  const DiscLayout* layout = doc->discLayout;
  for (int t = 1; ok && t < layout->trackCount; ++t) {
    const int64_t start = PlannedVideoCdTrackStart(t);
    const int64_t pregap = PlannedVideoCdPregapStart(t);
    ok = pregap >= 0 && start >= pregap + kVcdTrackPregap && WritePregap(out, pregap, start) &&
         CopyTrack(doc, out, layout->trackStart[t], start, layout->trackLength[t]);
    if (!ok && g_lastErrorCode.load() == ERR_NONE) g_lastErrorCode = ERR_WRITE_FAILED;
  }
  FreeWriterState(doc);
  if (ok && !platform::Flush(out)) {
    ShowFileError(binPath);
    ok = false;
  }
  CloseHandleSafe(out);
  doc->outputFile = previousOutput;
  doc->outputFormat = previousFormat;
  if (ok) ok = WriteCue(binPath, layout->trackCount);
  if (!EndOutput(ok)) {
    ShowFileError(binPath);
    ok = false;
  }
  if (!ok && g_lastErrorCode.load() == ERR_NONE) g_lastErrorCode = ERR_WRITE_FAILED;
  return ok ? 1 : 0;
}
