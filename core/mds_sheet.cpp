// Reads MDS files, the binary "MEDIA DESCRIPTOR" sheets beside .mdf images (version 1.x). The
// format is undocumented by its maker; this reader follows the layout that the free
// implementations agree on, little-endian throughout:
//   header: signature (16 bytes) ... the first session block at 88: number of blocks (u8 at
//           98), offset of its track blocks (u32 at 108);
//   track block (80 bytes): mode (0), sub-channel mode (1), point (4), index 01 as M:S:F
//           (9..11), extra block offset (u32 at 12), sector size (u16 at 16), start offset of
//           the track's data in the image file (u64 at 40), file-name block offset (u32 at 52);
//   extra block (8 bytes): pregap (u32), length (u32) in sectors;
//   file-name block: offset of the name (u32), then 0 for an 8-bit name, 1 for UTF-16LE.
// A track's data in the image runs from its start offset: its pregap (which the first track
// does not store: its 150 sectors lie before the image), then its sectors from index 01. Byte
// offsets are counted with each track's own sector size (2352, 2448 with sub-channel, 2048).
// Every offset and count read from the file is checked against the file's size before use.
#include "core/mds_sheet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "platform/codepage.h"

namespace {

constexpr char kSignature[] = "MEDIA DESCRIPTOR";
constexpr size_t kSignatureSize = 16;
constexpr size_t kMinFileSize = 113;
constexpr size_t kBlockCountOffset = 98;
constexpr size_t kTrackBlocksOffset = 108;
constexpr size_t kTrackBlockSize = 80;
constexpr size_t kExtraBlockSize = 8;
constexpr int32_t kLeadInPause = 150;
constexpr size_t kMaxNameBytes = 1023 * 2;

uint32_t Le32(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint64_t Le64(const std::string& b, size_t at) { return Le32(b, at) | uint64_t{Le32(b, at + 4)} << 32; }
uint8_t Byte(const std::string& b, size_t at) { return static_cast<uint8_t>(b[at]); }

// True when [offset, offset + size) lies inside the file.
bool Inside(const std::string& file, uint64_t offset, uint64_t size) {
  return offset <= file.size() && size <= file.size() - offset;
}

uint8_t TrackModeOf(uint16_t code) {
  switch (code) {
    case 0x00A9: return TRACK_MODE_AUDIO;
    case 0x00AA: return TRACK_MODE_MODE1_RAW;
    case 0x00AB: return TRACK_MODE_MODE2_RAW;
    case 0x00AC: return TRACK_MODE_MODE2_FORM1;
    case 0x00AD: return TRACK_MODE_MODE2_FORM2;
    default: return TRACK_MODE_NONE;  // also a block whose sub-channel byte is not 0
  }
}

bool EqualsSignature(std::string_view file) {
  for (size_t i = 0; i < kSignatureSize; ++i) {
    char c = file[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != kSignature[i]) return false;
  }
  return true;
}

std::optional<std::u16string> ReadImageName(const std::string& file, uint64_t nameBlock) {
  if (!Inside(file, nameBlock, 8)) return std::nullopt;
  const uint32_t offset = Le32(file, static_cast<size_t>(nameBlock));
  const bool wide = Le32(file, static_cast<size_t>(nameBlock) + 4) != 0;
  if (!Inside(file, offset, 1)) return std::nullopt;
  const size_t limit = std::min(file.size() - offset, kMaxNameBytes);
  const std::string_view rest(file.data() + offset, limit);
  if (wide) {
    std::u16string name;
    for (size_t i = 0; i + 1 < rest.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(rest[i]) | static_cast<uint8_t>(rest[i + 1]) << 8);
      if (c == 0) break;
      name.push_back(c);
    }
    return name;
  }
  return platform::MultiByteToUtf16(rest.substr(0, rest.find('\0')), platform::kCodePageAnsi);
}

}  // namespace

DiscLayout* ParseMdsSheet(std::u16string_view sheetPath) {
  if (sheetPath.empty() || sheetPath.size() >= kLayoutPathChars) return nullptr;
  // A file whose first bytes are not the signature is read no further.
  const auto bytes = ReadSheetFile(sheetPath, [](std::string_view read) {
    return read.size() >= kSignatureSize && !EqualsSignature(read);
  });
  if (!bytes || bytes->size() < kMinFileSize || !EqualsSignature(*bytes)) return nullptr;
  const std::string& file = *bytes;
  const size_t blockCount = Byte(file, kBlockCountOffset);
  const uint64_t firstBlock = Le32(file, kTrackBlocksOffset);

  DiscLayoutPtr layout(NewDiscLayout());
  if (!layout) return nullptr;
  uint64_t nameBlock = 0;
  for (size_t i = 0; i < blockCount; ++i) {
    const uint64_t at = firstBlock + i * kTrackBlockSize;
    if (!Inside(file, at, kTrackBlockSize)) break;
    const size_t b = static_cast<size_t>(at);
    const uint8_t point = Byte(file, b + 4);
    if (point > kMaxDiscTracks) continue;  // lead-in entries A0, A1, A2
    const int t = layout->trackCount;
    if (t >= kMaxDiscTracks) return nullptr;
    const int32_t lba = Byte(file, b + 9) * 4500 + Byte(file, b + 10) * 75 + Byte(file, b + 11) - kLeadInPause;
    const uint32_t extra = Le32(file, b + 12);
    const uint16_t sectorSize = Le16(file, b + 16);
    const uint64_t startOffset = Le64(file, b + 40);
    if (sectorSize == 0 || startOffset > (uint64_t{1} << 60)) return nullptr;
    layout->trackMode[t] = TrackModeOf(Le16(file, b));
    layout->trackStart[t] = lba;
    layout->trackSectorSize[t] = sectorSize;
    int32_t heldPregap = 0;
    if (extra != 0 && Inside(file, extra, kExtraBlockSize)) {
      const uint32_t pregap = Le32(file, extra);
      const uint32_t length = Le32(file, extra + 4);
      if (pregap > INT32_MAX / 2 || length > INT32_MAX / 2) return nullptr;
      layout->trackPregap[t] = t == 0 ? std::max<int32_t>(static_cast<int32_t>(pregap) - kLeadInPause, 0)
                                      : static_cast<int32_t>(pregap);
      layout->trackLength[t] = static_cast<int32_t>(length);
      heldPregap = layout->trackPregap[t];
      layout->pregapBytesSoFar += static_cast<uint64_t>(heldPregap) * sectorSize;
    } else if (t > 0 && layout->trackLength[t - 1] == 0) {
      layout->trackLength[t - 1] = lba - layout->trackStart[t - 1];
    }
    layout->trackSourcePregap[t] = heldPregap;
    layout->trackFileOffset[t] = startOffset + static_cast<uint64_t>(heldPregap) * sectorSize;
    layout->trackCount = t + 1;
    const uint32_t names = Le32(file, b + 52);
    if (nameBlock == 0 && names != 0) nameBlock = names;
  }
  const int count = layout->trackCount;
  if (count < 1 || count > kMaxDiscTracks) return nullptr;
  for (int t = 0; t < count; ++t) {
    if (layout->trackLength[t] < 0) return nullptr;
    layout->trackFileEnd[t] =
        layout->trackFileOffset[t] + static_cast<uint64_t>(layout->trackLength[t]) * static_cast<uint64_t>(layout->trackSectorSize[t]);
  }
  const auto name = ReadImageName(file, nameBlock);
  if (!name || name->empty()) return nullptr;
  layout->imagePath = ResolveSheetFilePath(sheetPath, *name);
  if (layout->imagePath.empty()) return nullptr;
  layout->sheetPath = sheetPath;
  if (count < kDiscTrackSlots) {
    layout->trackStart[count] = layout->trackStart[count - 1] + layout->trackLength[count - 1];
  }
  return layout.release();
}
