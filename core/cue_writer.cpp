// Writes CUE sheets for images the program made: the data sheet of a single Mode 1 BIN, and the
// sheet of a disc layout (audio and data tracks, sessions, indexes, CD-TEXT), in UTF-8 without
// a byte-order mark (so that every file name the sheet names is the name written, and tools
// that expect plain text read it) with CRLF line ends, beside the image with the extension
// "cue".
//
// The sheet is written to a temporary file beside the target and renamed over it only when
// complete, so a failed write never leaves a half sheet or destroys an older one.
#include <cstdio>
#include <string>

#include "core/cd_text.h"
#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/files.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "platform/file_io.h"
#include "platform/utf.h"

namespace {

void AppendFormat(std::u16string& out, const char* format, int a, int b = 0, int c = 0, int d = 0) {
  char line[96];
  std::snprintf(line, sizeof line, format, a, b, c, d);
  out += platform::Utf8ToUtf16(line);
}

void AppendQuoted(std::u16string& out, std::u16string_view prefix, std::u16string_view value) {
  out += prefix;
  out += u" \"";
  out += value;
  out += u"\"\r\n";
}

void AppendTime(std::u16string& out, const char* indent, int index, int32_t t) {
  if (t < 0) t = 0;
  char line[64];
  std::snprintf(line, sizeof line, "%sINDEX %02d %02d:%02d:%02d\r\n", indent, index, t / 4500, t / 75 % 60, t % 75);
  out += platform::Utf8ToUtf16(line);
}

std::u16string FileNameOf(std::u16string_view path) {
  const size_t slash = path.find_last_of(u'/');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// Writes `text` as the sheet of imagePath; 0, or -1 after the file error was shown.
int WriteSheetText(std::u16string_view imagePath, const std::u16string& text) {
  SetLastErrorText(nullptr);
  // A sheet written for an image being saved becomes a part of that output.
  BeginOutput();
  const FileHandle file = CreateOutputPart(CueSheetPathOf(imagePath));
  bool ok = file != kNoFile;
  const std::string bytes = platform::Utf16ToUtf8(text);
  if (ok) ok = WriteAt(file, bytes.data(), 0, bytes.size()) == static_cast<int64_t>(bytes.size());
  if (file != kNoFile) ok = CloseHandleSafe(file) == 1 && ok;
  ok = EndOutput(ok) && ok;
  if (!ok) {
    ShowFileError(imagePath);
    return -1;
  }
  return 0;
}

const char* DataModeWord(uint8_t mode) {
  switch (mode) {
    case TRACK_MODE_MODE2:
    case TRACK_MODE_MODE2_FORM1:
    case TRACK_MODE_MODE2_FORM2:
    case TRACK_MODE_MODE2_RAW:
      return "MODE2";
    default:
      return "MODE1";
  }
}

}  // namespace

std::u16string CueSheetPathOf(std::u16string_view imagePath) { return ReplaceFileExtension(imagePath, u"cue", 1); }

int WriteDataCueSheet(std::u16string_view imagePath) {
  std::u16string text;
  AppendQuoted(text, u"FILE", FileNameOf(imagePath));
  text.resize(text.size() - 2);  // the type follows the name on the same line
  text += u" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
  return WriteSheetText(imagePath, text);
}

int WriteAudioCueSheet(std::u16string_view imagePath, const DiscLayout* layout, int waveFlag,
                       const std::array<int, 100>* selection) {
  if (layout == nullptr || layout->trackCount < 1 || layout->trackCount > kMaxDiscTracks) return -1;
  const bool cdText = DiscLayoutHasCdText(layout);
  std::u16string text;
  const CdTextBlock* disc = layout->cdText[0].get();
  if (cdText && disc != nullptr) {
    static constexpr std::pair<std::u16string_view, int> kDiscLines[] = {
        {u"CATALOG", kCdTextIsrcSlot}, {u"PERFORMER", 1}, {u"SONGWRITER", 2}, {u"COMPOSER", 3}, {u"TITLE", 0}};
    for (const auto& [word, slot] : kDiscLines) {
      if (!disc->text[static_cast<size_t>(slot)].empty()) AppendQuoted(text, word, disc->text[static_cast<size_t>(slot)]);
    }
  }
  AppendQuoted(text, u"FILE", FileNameOf(imagePath));
  text.resize(text.size() - 2);
  text += waveFlag ? u" WAVE\r\n" : u" BINARY\r\n";

  // Data tracks of a CUE are 2048 or 2352 bytes a sector; anything else is written as raw.
  const int dataSize = layout->layoutSectorSize == 2048 ? 2048 : 2352;
  int lastSession = -1;
  int written = 0;
  int64_t running = 0;
  for (int t = 0; t < layout->trackCount; ++t) {
    if (waveFlag && selection != nullptr && (*selection)[static_cast<size_t>(t)] == 0) continue;
    const bool first = written == 0;
    ++written;
    if (layout->sessionCount > 1 && layout->trackSession[t] != lastSession) {
      AppendFormat(text, "REM SESSION %02d\r\n", layout->trackSession[t] + 1);
      lastSession = layout->trackSession[t];
    }
    const int number = waveFlag ? written : t + 1;
    const bool audio = layout->trackMode[t] == TRACK_MODE_AUDIO;
    if (audio) {
      AppendFormat(text, "  TRACK %02d AUDIO\r\n", number);
    } else {
      char line[64];
      std::snprintf(line, sizeof line, "  TRACK %02d %s/%d\r\n", number, DataModeWord(layout->trackMode[t]), dataSize);
      text += platform::Utf8ToUtf16(line);
    }
    const CdTextBlock* block = layout->cdText[static_cast<size_t>(t) + 1].get();
    if (audio && cdText && block != nullptr) {
      static constexpr std::pair<std::u16string_view, int> kTrackLines[] = {
          {u"    TITLE", 0}, {u"    PERFORMER", 1}, {u"    ISRC", kCdTextIsrcSlot}, {u"    SONGWRITER", 2}, {u"    COMPOSER", 3}};
      for (const auto& [word, slot] : kTrackLines) {
        if (!block->text[static_cast<size_t>(slot)].empty()) AppendQuoted(text, word, block->text[static_cast<size_t>(slot)]);
      }
    }
    const int32_t pregap = layout->trackPregap[t];
    int32_t index01 = layout->trackStart[t];
    if (waveFlag) {
      if (pregap > 0 && !first) AppendTime(text, "    ", 0, static_cast<int32_t>(running));
      index01 = static_cast<int32_t>(running + (first ? 0 : pregap));
    } else if (pregap > 0) {
      AppendTime(text, "    ", 0, layout->trackStart[t] - pregap);
    }
    AppendTime(text, "    ", 1, index01);
    if (audio && cdText && block != nullptr && block->highestIndex > 1) {
      for (int n = 2; n <= block->highestIndex && n <= 99; ++n) {
        const int32_t offset = block->index[static_cast<size_t>(n)];
        if (offset == 0 || offset > layout->trackLength[t] - 1) break;
        AppendTime(text, "    ", n, index01 + offset);
      }
    }
    if (waveFlag) running += int64_t{layout->trackLength[t]} + layout->trackPostgap[t] + pregap;
  }
  return WriteSheetText(imagePath, text);
}

int WriteCueSheet(std::u16string_view imagePath, const ImageDocument* doc) {
  if (doc != nullptr && doc->discLayout != nullptr && doc->selectedSession == 0) {
    return WriteAudioCueSheet(imagePath, doc->discLayout, 0);
  }
  return WriteDataCueSheet(imagePath);
}
