// CD-TEXT packs as the MMC standard (Annex J, "CD-TEXT") lays them out: 18-byte packs
// {type, track number, sequence number, block/character position, 12 text bytes, CRC}, with
// NUL-terminated strings running from pack to pack. The CRC is CRC-16 with the polynomial 0x1021
// (start 0, MSB first) stored inverted, i.e. the CRC-16/GSM of the 16 bytes. The size
// information of three 0x8F packs closes a stream.
//
// Reading walks the packs once, type by type, and keeps only block 0 (the first language);
// packs of other blocks are skipped so their strings cannot mix into block 0's. Strings are
// ISO 8859-1 (character code 0), the only single-byte code a disc may announce besides ASCII.
#include "core/cd_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "core/disc_layout.h"
#include "core/files.h"
#include "platform/codepage.h"

namespace {

constexpr int kTextBytesPerPack = 12;
constexpr int kTextTypeCount = 15;        // 0x80 .. 0x8E
constexpr uint8_t kFirstTextType = 0x80;
constexpr uint8_t kSizeInfoType = 0x8F;
constexpr uint8_t kDiscIdType = 0x86;
constexpr size_t kMaxStringBytes = 1023;
constexpr size_t kMaxBuiltStringChars = 80;
constexpr uint8_t kLanguageEnglish = 9;

// Undoes the inversion of the two stored CRC bytes and runs the CRC over all 18 bytes. A message
// followed by its own CRC leaves the remainder 0, so no separate comparison with the stored value
// is needed.
bool PackIsGood(const uint8_t* pack) {
  uint8_t copy[kCdTextPackSize];
  std::memcpy(copy, pack, sizeof copy);
  copy[16] ^= 0xFF;
  copy[17] ^= 0xFF;
  return CdTextCrc16(copy, sizeof copy) == 0;
}

// A failed conversion gives an empty string, which the rest of the code treats as no text.
std::u16string FromLatin1(const std::string& bytes) {
  auto text = platform::MultiByteToUtf16(bytes, platform::kCodePageLatin1);
  return text ? *text : std::u16string();
}

// Builds the text packs of one stream.
class PackWriter {
 public:
  explicit PackWriter(int firstTrack) : firstTrack_(firstTrack) {}

  // Appends a string with its NUL; false (nothing added) when it does not fit any more.
  bool AddString(uint8_t type, int block, const std::string& text) {
    const size_t bytes = text.size() + 1;
    // Counts the packs needed before anything is written, so a refused string leaves the stream
    // untouched. With 10 bytes in the open pack and a 4-character string, total is 15, packsAfter
    // is 2, and newPacks is 1 because the open pack is already part of PackCount().
    const size_t total = used_ + bytes;
    const size_t packsAfter = (total + kTextBytesPerPack - 1) / kTextBytesPerPack;
    const size_t newPacks = packsAfter - (used_ > 0 ? 1 : 0);
    // The limit of 253 text packs leaves room for the three size packs: 256 packs in all, whose
    // sequence numbers 0 to 255 just fit the one-byte field.
    if (PackCount() + newPacks > kCdTextMaxTextPacks) return false;
    // Block 0 holds the disc's own strings and is written as track 0. Block 1 is the first track,
    // so with firstTrack_ 3, block 2 becomes track 4.
    const uint8_t track = static_cast<uint8_t>(block == 0 ? 0 : firstTrack_ + block - 1);
    for (size_t i = 0; i < bytes; ++i) {
      // A pack is opened only when a byte is waiting for it, and it carries the track of the
      // string that byte belongs to. The position is how many characters of that string lie in
      // earlier packs; it stops at 15 because it has only the low four bits of byte 3, and a
      // larger value would spill into the block number.
      if (used_ == 0) Open(type, track, std::min<size_t>(i, 15));
      stream_[stream_.size() - kCdTextPackSize + 4 + used_] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
      if (++used_ == kTextBytesPerPack) Close();
    }
    return true;
  }

  // Pads and closes the open pack of the type being written.
  void EndType() {
    // No padding is written here: Open appended the pack filled with zeros, so the unused text
    // bytes are already NUL and only the CRC is due.
    if (used_ > 0) Close();
  }

  // Must come last, after all the strings: it records the pack count of each type and the final
  // sequence number, which later text would make wrong. The 36 bytes of information are spread
  // over three packs of 12.
  void AddSizeInfo(int lastTrack) {
    EndType();
    std::array<uint8_t, 36> info{};
    info[0] = 0;  // ISO 8859-1
    info[1] = static_cast<uint8_t>(firstTrack_);
    info[2] = static_cast<uint8_t>(lastTrack);
    info[3] = 0;
    for (int k = 0; k < 16; ++k) info[4 + k] = static_cast<uint8_t>(typeCounts_[k]);
    info[4 + 15] = 3;
    // With 10 text packs numbered 0 to 9, the size packs take 10, 11 and 12, and 10 + 2 gives that
    // last number.
    info[20] = static_cast<uint8_t>(PackCount() + 2);  // last sequence number of block 0
    info[28] = kLanguageEnglish;
    for (int p = 0; p < 3; ++p) {
      // In size packs the track byte holds the index of the part, 0 to 2, instead of a track.
      Open(kSizeInfoType, static_cast<uint8_t>(p), 0);
      --typeCounts_[15];  // counted in info already
      std::memcpy(&stream_[stream_.size() - kCdTextPackSize + 4], &info[static_cast<size_t>(p) * 12], 12);
      used_ = kTextBytesPerPack;
      Close();
    }
  }

  size_t PackCount() const { return stream_.size() / kCdTextPackSize; }
  std::vector<uint8_t> Take() { return std::move(stream_); }

 private:
  void Open(uint8_t type, uint8_t track, size_t position) {
    // The resize may move the storage, so the pack pointer is taken only afterwards. PackCount()
    // then includes the new pack, hence the - 1 in its sequence number.
    stream_.resize(stream_.size() + kCdTextPackSize, 0);
    uint8_t* pack = &stream_[stream_.size() - kCdTextPackSize];
    pack[0] = type;
    pack[1] = track;
    pack[2] = static_cast<uint8_t>(PackCount() - 1);
    pack[3] = static_cast<uint8_t>(position);
    ++typeCounts_[type - kFirstTextType];
    used_ = 0;
  }

  void Close() {
    StoreCdTextPackCrc(&stream_[stream_.size() - kCdTextPackSize], kCdTextPackSize);
    used_ = 0;
  }

  int firstTrack_;
  std::vector<uint8_t> stream_;
  size_t used_ = 0;  // text bytes in the open pack; 0 = none open
  std::array<int, 16> typeCounts_{};
};

bool BlockHasText(const CdTextBlock* block, int slots) {
  if (block == nullptr) return false;
  for (int k = 0; k < slots; ++k) {
    if (!block->text[static_cast<size_t>(k)].empty()) return true;
  }
  return false;
}

}  // namespace

// Tries each of the 144 one-bit flips, those in the CRC bytes included, on a fresh copy, and
// writes back only a copy that passes. The CRC detects every two-bit error at this length, so no
// more than one flip can succeed and the repair is unambiguous.
bool RepairCdTextPack(uint8_t* pack) {
  if (PackIsGood(pack)) return true;
  uint8_t copy[kCdTextPackSize];
  for (int i = 0; i < kCdTextPackSize * 8; ++i) {
    std::memcpy(copy, pack, sizeof copy);
    copy[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
    if (PackIsGood(copy)) {
      std::memcpy(pack, copy, sizeof copy);
      return true;
    }
  }
  return false;
}

// The size alone tells the two forms apart: a multiple of 18 is plain packs, and a remainder of 4
// means a header comes first. One pack that cannot be accepted refuses the whole file.
std::vector<uint8_t> NormaliseCdTextFile(std::span<const uint8_t> bytes) {
  const size_t size = bytes.size();
  if (size < kCdTextPackSize || size > kCdTextMaxFileSize) return {};
  size_t first = 0;
  if (size % kCdTextPackSize == 4) {
    // The length field counts the packs and the two header bytes after it. A file of 40 bytes
    // holds two packs and must say 36 + 2 = 38.
    const size_t lengthField = (size_t{bytes[0]} << 8) | bytes[1];
    if (lengthField != size - 4 + 2) return {};
    first = 4;
  } else if (size % kCdTextPackSize != 0) {
    return {};
  }
  const size_t packBytes = size - first;
  std::vector<uint8_t> out(4 + packBytes);
  // The header is always written anew, and its last two bytes stay zero from the vector's
  // initialisation. The size limit allows at most 65,520 pack bytes, so the length + 2 fits 16
  // bits.
  out[0] = static_cast<uint8_t>((packBytes + 2) >> 8);
  out[1] = static_cast<uint8_t>(packBytes + 2);
  std::memcpy(out.data() + 4, bytes.data() + first, packBytes);
  for (size_t p = 4; p < out.size(); p += kCdTextPackSize) {
    uint8_t* pack = &out[p];
    // Tested before the repair as well, so a pack whose type byte lies outside 0x80 to 0x8F is
    // refused without trying to mend it.
    if (pack[0] < kFirstTextType || pack[0] > kSizeInfoType) return {};
    if (!RepairCdTextPack(pack)) return {};
    if (pack[0] < kFirstTextType || pack[0] > kSizeInfoType) return {};  // a repair may not change the type's range
  }
  return out;
}

bool ReadCdTextFile(std::u16string_view path, std::unique_ptr<uint8_t[]>* data, int32_t* size) {
  const FileHandle file = OpenFileRead(path);
  if (file == kNoFile) return false;
  const uint64_t fileSize = GetFileSize64(file);
  std::vector<uint8_t> bytes;
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  bool ok = fileSize >= kCdTextPackSize && fileSize <= kCdTextMaxFileSize;
  if (ok) {
    bytes.resize(static_cast<size_t>(fileSize));
    ok = ReadAt(file, bytes.data(), 0, bytes.size());
  }
  CloseHandleSafe(file);
  if (!ok) return false;
  std::vector<uint8_t> normal = NormaliseCdTextFile(bytes);
  if (normal.empty()) return false;
  // The outputs are set only once this last allocation has succeeded; on any failure the caller's
  // values stay as they were.
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[normal.size()]);
  if (!copy) return false;
  std::memcpy(copy.get(), normal.data(), normal.size());
  *data = std::move(copy);
  *size = static_cast<int32_t>(normal.size());
  return true;
}

void ParseCdTextPacks(DiscLayout* layout, std::span<const uint8_t> headerForm) {
  if (layout == nullptr || headerForm.size() < 4) return;
  const size_t lengthField = (size_t{headerForm[0]} << 8) | headerForm[1];
  if (lengthField < 2) return;
  // Takes the smaller of the pack count the header claims and the count the bytes can hold, so a
  // wrong length field cannot lead past the end. An incomplete last pack is ignored.
  const size_t count = std::min((lengthField - 2) / kCdTextPackSize, (headerForm.size() - 4) / kCdTextPackSize);
  const uint8_t* packs = headerForm.data() + 4;
  auto packAt = [&](size_t i) { return packs + i * kCdTextPackSize; };
  // Bits 4 to 6 of byte 3 are the block number; the low four bits are the character position,
  // which the parser does not use.
  auto inBlockZero = [&](size_t i) { return (packAt(i)[3] & 0x70) == 0; };

  // The cursor is shared by all the slots and only moves forward, so types are expected in
  // ascending order. A pack with a lower type than the current slot is passed over.
  size_t i = 0;
  for (int slot = 0; slot < kTextTypeCount && i < count; ++slot) {
    const uint8_t type = static_cast<uint8_t>(kFirstTextType + slot);
    while (i < count && (packAt(i)[0] < type || !inBlockZero(i))) ++i;
    // The next usable pack belongs to a later type; the cursor stays on it until its slot comes
    // round.
    if (i >= count || packAt(i)[0] > type) continue;
    // Only the first pack's track number is read. From there each NUL moves on one track, so a run
    // starting at track 1 with "Ab", NUL, "Cde", NUL gives "Ab" to track 1 and "Cde" to track 2.
    int track = packAt(i)[1];
    std::string text;
    bool stop = false;
    for (; i < count && packAt(i)[0] == type; ++i) {
      // After a stop the remaining packs of this type are still stepped over, so that the cursor
      // reaches the next type.
      if (!inBlockZero(i) || stop) continue;
      const uint8_t* bytes = packAt(i) + 4;
      for (int b = 0; b < kTextBytesPerPack && !stop; ++b) {
        if (bytes[b] != 0) {
          // Bytes beyond the limit are dropped, but reading goes on to the NUL so that the track
          // count stays right.
          if (text.size() < kMaxStringBytes) text.push_back(static_cast<char>(bytes[b]));
          continue;
        }
        // Strings beyond the last track would fill slots the layout does not have.
        if (track > layout->trackCount) {
          stop = true;
          break;
        }
        // An empty string stores nothing and leaves the slot's present text alone, yet still
        // counts as one track. The NUL padding at the end of a type is harmless for the same
        // reason.
        if (!text.empty()) {
          if (CdTextBlock* block = GetTrackCdText(track, layout)) block->text[static_cast<size_t>(slot)] = FromLatin1(text);
        }
        text.clear();
        ++track;
      }
    }
  }
}

// Whether a type is in use is judged by the UTF-16 strings, but the bytes sent come from
// textMultiByte. MakeLayoutCdTextMultiByte must therefore have run since the strings last changed,
// as BuildCdTextPacks sees to.
std::vector<uint8_t> BuildCdTextPackStream(DiscLayout* layout) {
  if (layout == nullptr || layout->trackCount < 1 || layout->trackCount > kMaxDiscTracks) return {};
  const int firstTrack = layout->firstTrackNumber > 0 ? layout->firstTrackNumber : 1;
  PackWriter writer(firstTrack);
  bool full = false;
  bool any = false;
  for (int slot = 0; slot < kTextTypeCount && !full; ++slot) {
    bool used = false;
    for (int b = 0; b <= layout->trackCount && !used; ++b) {
      const CdTextBlock* block = layout->cdText[static_cast<size_t>(b)].get();
      used = block != nullptr && !block->text[static_cast<size_t>(slot)].empty();
    }
    if (!used) continue;
    any = true;
    const uint8_t type = static_cast<uint8_t>(kFirstTextType + slot);
    // The disc identification belongs to the disc as a whole, so only block 0 is written for it.
    const int lastBlock = type == kDiscIdType ? 0 : layout->trackCount;
    for (int b = 0; b <= lastBlock; ++b) {
      const CdTextBlock* block = layout->cdText[static_cast<size_t>(b)].get();
      std::string text;
      // A block without text still sends a lone NUL. Left out, it would shift the strings of all
      // later tracks by one, since a reader counts NULs.
      if (block != nullptr) text = block->textMultiByte[static_cast<size_t>(slot)].substr(0, kMaxBuiltStringChars);
      if (!writer.AddString(type, b, text)) {
        // When the packs run out, the strings already added are kept and the stream is still
        // closed with its size information.
        full = true;
        break;
      }
    }
    // Each type starts in a pack of its own, because a pack has a single type byte.
    writer.EndType();
  }
  if (!any) return {};
  writer.AddSizeInfo(firstTrack + layout->trackCount - 1);
  return writer.Take();
}

// The 24 bits of three bytes are cut into four groups from the top: 0x80 0x01 0x02 becomes 0x20
// 0x00 0x04 0x02. One or two bytes left over at the end would be dropped.
std::vector<uint8_t> CdTextToSixBit(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size() / 3 * 4);
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const uint8_t a = bytes[i];
    const uint8_t b = bytes[i + 1];
    const uint8_t c = bytes[i + 2];
    out.push_back(static_cast<uint8_t>(a >> 2));
    out.push_back(static_cast<uint8_t>(((a & 3) << 4) | (b >> 4)));
    out.push_back(static_cast<uint8_t>(((b & 0x0F) << 2) | (c >> 6)));
    out.push_back(static_cast<uint8_t>(c & 0x3F));
  }
  return out;
}

bool BuildCdTextPacks(DiscLayout* layout) {
  // Refreshes the 8-bit strings that the next call reads; the order of the two matters.
  MakeLayoutCdTextMultiByte(layout);
  const std::vector<uint8_t> stream = BuildCdTextPackStream(layout);
  if (stream.empty()) return false;
  const size_t packs = stream.size() / kCdTextPackSize;
  // Repeats the whole stream until the count divides by 4: 5 packs go out four times (20), 6 packs
  // twice (12), 8 packs once. Four packs are 72 bytes, or 96 six-bit symbols.
  const int repeats = packs % 4 == 0 ? 1 : packs % 2 == 0 ? 2 : 4;
  std::vector<uint8_t> repeated;
  repeated.reserve(stream.size() * static_cast<size_t>(repeats));
  for (int r = 0; r < repeats; ++r) repeated.insert(repeated.end(), stream.begin(), stream.end());
  const std::vector<uint8_t> raw = CdTextToSixBit(repeated);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[raw.size()]);
  if (!buffer) return false;
  std::memcpy(buffer.get(), raw.data(), raw.size());
  // The layout is changed only here, so a failure above keeps its earlier raw data and size
  // together.
  layout->rawCdText = std::move(buffer);
  layout->rawCdTextSize = static_cast<int32_t>(raw.size());
  return true;
}

bool DiscLayoutHasCdText(const DiscLayout* layout) {
  if (layout == nullptr || layout->trackCount < 1) return false;
  // Bounds the track count before it is used as an index into the layout's arrays.
  const int tracks = std::min(layout->trackCount, kMaxDiscTracks);
  bool audio = false;
  for (int t = 0; t < tracks; ++t) audio = audio || layout->trackMode[t] == TRACK_MODE_AUDIO;
  if (!audio) return false;
  for (int b = 0; b <= tracks; ++b) {
    if (BlockHasText(layout->cdText[static_cast<size_t>(b)].get(), 16)) return true;
  }
  return false;
}

void MakeCdTextMultiByte(CdTextBlock* block) {
  if (block == nullptr) return;
  for (int k = 0; k < kCdTextSlots; ++k) {
    std::string& narrow = block->textMultiByte[static_cast<size_t>(k)];
    // Cleared first, so a string that is now empty or fails to convert leaves no old bytes behind.
    narrow.clear();
    const std::u16string& wide = block->text[static_cast<size_t>(k)];
    if (wide.empty()) continue;
    if (auto bytes = platform::Utf16ToMultiByte(wide, platform::kCodePageLatin1)) narrow = std::move(*bytes);
  }
}

void MakeLayoutCdTextMultiByte(DiscLayout* layout) {
  if (layout == nullptr) return;
  // The clamp keeps the index in range; with no tracks, block 0 is still converted.
  const int tracks = std::clamp(layout->trackCount, 0, kMaxDiscTracks);
  for (int b = 0; b <= tracks; ++b) MakeCdTextMultiByte(layout->cdText[static_cast<size_t>(b)].get());
}

// Both helpers advance the same position, and the characters are collected without dashes:
// "AB-CD1-23-45678" gives "ABCD12345678". Lower-case letters are refused, and the output is
// written only when the whole code is valid.
bool ValidateIsrc(std::u16string_view text, std::u16string* normalised) {
  if (text.size() < 12) return false;
  auto alnum = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); };
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  std::u16string code;
  size_t pos = 0;
  auto take = [&](int n, bool (*accept)(char16_t)) {
    for (int i = 0; i < n; ++i, ++pos) {
      // The length test at the top does not cover dashes: "AB-CD1-23-45" has 12 characters but
      // runs out after two digits of the designation.
      if (pos >= text.size() || !accept(text[pos])) return false;
      code.push_back(text[pos]);
    }
    return true;
  };
  auto dash = [&] {
    if (pos < text.size() && text[pos] == u'-') ++pos;
  };
  if (!take(2, alnum)) return false;
  dash();
  if (!take(3, alnum)) return false;
  dash();
  if (!take(2, digit)) return false;
  dash();
  if (!take(5, digit)) return false;
  if (normalised != nullptr) *normalised = code;
  return true;
}
