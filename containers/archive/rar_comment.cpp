// Reads the archive comment of a RAR archive.
//
// Formats: RAR 1.5-4.x ("Rar!\x1A\x07\x00", blocks with a CRC-16 header checksum, the low half of
// the CRC-32 of the header from its type byte) and RAR 5.0 ("Rar!\x1A\x07\x01\x00"), as published
// in RarLab's technical notes for both versions.
//
// Strategy: RAR 5 comments come from the archive library, whose RAR 5 handler gives the archive
// property kpidComment (it also deciphers encrypted headers with the password). RAR 4 comments
// are read here, because the library's RAR 4 handler does not give them: the comment is either
// a comment block embedded in the main header (RAR 2.x, flag 0x0002) or a sub-block named "CMT"
// right after it (RAR 3.x and later). Only stored comments (method 0x30) can be read: this
// platform's archive library has no RAR decompressor, so a compressed comment reads as none.
// Every header is bounds-checked against the bytes read and its checksum verified before any
// field is used; archives with encrypted headers (flag 0x0080) give none.
#include "containers/archive/rar_comment.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "containers/archive/archive_open.h"
#include "containers/archive/library_loader.h"
#include "core/crc32.h"
#include "platform/codepage.h"
#include "platform/file_io.h"
#include "platform/utf.h"

using namespace sevenzip;

namespace {

constexpr uint8_t kRar4Marker[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t kRar5Marker[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
// The comment and the headers before it lie at the start; nothing further is read.
constexpr size_t kMaxHeadBytes = 1 << 20;
constexpr int kMaxBlocksBeforeComment = 16;

constexpr uint8_t kMainHead = 0x73;
constexpr uint8_t kFileHead = 0x74;
constexpr uint8_t kCommHead = 0x75;
constexpr uint8_t kNewSubHead = 0x7A;
constexpr uint8_t kEndArcHead = 0x7B;

constexpr uint16_t kMainHasComment = 0x0002;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;
constexpr uint16_t kBlockLong = 0x8000;      // a 32-bit data size follows the header's size
constexpr uint16_t kFileLarge = 0x0100;      // high 32 bits of the sizes present
constexpr uint8_t kMethodStore = 0x30;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The common 7-byte block header: CRC-16, type, flags, header size.
struct Rar4Block {
  size_t offset = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  size_t headerSize = 0;
  uint64_t dataSize = 0;  // bytes after the header (long blocks)
};

bool HeaderCrcMatches(std::span<const uint8_t> data, size_t offset, size_t size) {
  const uint16_t stored = Le16(data.data() + offset);
  return static_cast<uint16_t>(Crc32(data.data() + offset + 2, size - 2) & 0xFFFF) == stored;
}

// The block at `offset`, when its header fits and its checksum holds. The checksum covers the
// whole header, except that headers carrying an embedded comment (the main header and the
// comment block of RAR 2.x) checksum only their first `fixedSize` bytes; both are accepted.
std::optional<Rar4Block> ReadBlock(std::span<const uint8_t> data, size_t offset, size_t fixedSize = 0) {
  if (offset > data.size() || data.size() - offset < 7) return std::nullopt;
  Rar4Block block;
  block.offset = offset;
  block.type = data[offset + 2];
  block.flags = Le16(&data[offset + 3]);
  block.headerSize = Le16(&data[offset + 5]);
  if (block.headerSize < 7 || block.headerSize > data.size() - offset) return std::nullopt;
  if ((block.flags & kBlockLong) != 0) {
    if (block.headerSize < 11) return std::nullopt;
    block.dataSize = Le32(&data[offset + 7]);
  }
  const bool crcOk = HeaderCrcMatches(data, offset, block.headerSize) ||
                     (fixedSize >= 7 && fixedSize <= block.headerSize && HeaderCrcMatches(data, offset, fixedSize));
  if (!crcOk) return std::nullopt;
  return block;
}

std::optional<std::string> StoredText(std::span<const uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  const size_t eof = text.find('\x1A');
  if (eof != std::string::npos) text.resize(eof);
  if (text.empty()) return std::nullopt;
  return text;
}

// RAR 2.x: the comment block embedded in the main header, after its 13 fixed bytes.
std::optional<std::string> ReadEmbeddedComment(std::span<const uint8_t> data, const Rar4Block& main) {
  const size_t at = main.offset + 13;
  const size_t end = main.offset + main.headerSize;
  if (end < at || end - at < 13) return std::nullopt;
  std::optional<Rar4Block> comment = ReadBlock(data.first(end), at, 13);
  if (!comment || comment->type != kCommHead || comment->headerSize < 13) return std::nullopt;
  const uint16_t unpackedSize = Le16(&data[at + 7]);
  const uint8_t method = data[at + 10];
  if (method != kMethodStore) return std::nullopt;
  const uint16_t textCrc = Le16(&data[at + 11]);
  if (comment->headerSize - 13 < unpackedSize) return std::nullopt;
  const std::span<const uint8_t> text = data.subspan(at + 13, unpackedSize);
  // The comment's own checksum: the low half of the CRC-32 of its text.
  if (static_cast<uint16_t>(Crc32(text.data(), text.size()) & 0xFFFF) != textCrc) return std::nullopt;
  return StoredText(text);
}

// RAR 3.x+: the "CMT" sub-block; its header has the layout of a file header.
std::optional<std::string> ReadSubBlockComment(std::span<const uint8_t> data, const Rar4Block& block) {
  constexpr size_t kFixed = 32;  // 7 common + 25 file-header bytes up to the attributes
  if (block.headerSize < kFixed) return std::nullopt;
  const uint8_t* h = data.data() + block.offset;
  uint64_t packedSize = Le32(h + 7);
  uint64_t unpackedSize = Le32(h + 11);
  const uint32_t dataCrc = Le32(h + 16);
  const uint8_t method = h[25];
  const size_t nameSize = Le16(h + 26);
  size_t nameAt = kFixed;
  if ((block.flags & kFileLarge) != 0) {
    if (block.headerSize < kFixed + 8) return std::nullopt;
    packedSize |= static_cast<uint64_t>(Le32(h + 32)) << 32;
    unpackedSize |= static_cast<uint64_t>(Le32(h + 36)) << 32;
    nameAt += 8;
  }
  if (nameSize != 3 || block.headerSize - nameAt < nameSize || std::memcmp(h + nameAt, "CMT", 3) != 0) {
    return std::nullopt;
  }
  if (method != kMethodStore || packedSize != unpackedSize) return std::nullopt;
  const size_t dataAt = block.offset + block.headerSize;
  if (dataAt > data.size() || packedSize > data.size() - dataAt) return std::nullopt;
  const std::span<const uint8_t> bytes = data.subspan(dataAt, static_cast<size_t>(packedSize));
  if (Crc32(bytes.data(), bytes.size()) != dataCrc) return std::nullopt;
  return StoredText(bytes);
}

std::optional<std::string> ReadRar4Comment(std::span<const uint8_t> data) {
  std::optional<Rar4Block> main = ReadBlock(data, sizeof kRar4Marker, 13);
  if (!main || main->type != kMainHead || main->headerSize < 13) return std::nullopt;
  if ((main->flags & kMainEncryptedHeaders) != 0) return std::nullopt;
  if ((main->flags & kMainHasComment) != 0) return ReadEmbeddedComment(data, *main);

  size_t offset = main->offset + main->headerSize;
  for (int n = 0; n < kMaxBlocksBeforeComment; ++n) {
    std::optional<Rar4Block> block = ReadBlock(data, offset);
    if (!block || block->type == kFileHead || block->type == kEndArcHead) return std::nullopt;
    if (block->type == kNewSubHead) {
      if (std::optional<std::string> text = ReadSubBlockComment(data, *block)) return text;
    }
    const uint64_t next = static_cast<uint64_t>(offset) + block->headerSize + block->dataSize;
    if (next >= data.size()) return std::nullopt;
    offset = static_cast<size_t>(next);
  }
  return std::nullopt;
}

// RAR 5 through the library's handler: kpidComment of the archive.
std::optional<std::string> ReadRar5Comment(std::u16string_view path, std::u16string_view password) {
  CArchiveCodecs* codecs = GetArchiveCodecs();
  if (!codecs) return std::nullopt;
  const int32_t format = FindArchiveFormatByName(*codecs, u"Rar5");
  if (format < 0) return std::nullopt;
  ComPtr<CArchiveOpenCallback> callback = MakeArchiveOpenCallback(path);
  callback->SetAskForVolumes(false);  // the comment is in the first volume; the open asked already
  const std::u16string given(password);
  callback->SetPasswordQuery([given](std::u16string& text) {
    if (given.empty()) return false;
    text = given;
    return true;
  });
  ComPtr<IInArchive> handler;
  int32_t formatOut = -1;
  std::u16string defaultName;
  if (OpenArchiveFile(codecs, format, path, handler, formatOut, defaultName, callback.get()) != S_OK) {
    return std::nullopt;
  }
  PropertyValue value;
  const HRESULT hr = handler->GetArchiveProperty(kpidComment, value.put());
  handler->Close();
  if (hr != S_OK || value.type() != VT_BSTR) return std::nullopt;
  const std::u16string wide = BstrToUtf16(value.get().bstrVal);
  // The document keeps 8-bit text in the ANSI code page (characters it lacks become '?').
  const std::string text = platform::Utf16ToMultiByte(wide, 0).value_or(std::string());
  return StoredText(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::optional<std::string> ReadRarComment(std::u16string_view path, std::u16string_view password) {
  platform::UniqueFile file(platform::OpenFile(path, platform::OpenMode::kRead));
  if (!file) return std::nullopt;
  // Every archive is offered here: look at the marker before reading anything more.
  uint8_t marker[sizeof kRar5Marker];
  if (platform::ReadAt(file.get(), marker, sizeof marker, 0) != static_cast<int64_t>(sizeof marker)) {
    return std::nullopt;
  }
  if (std::equal(std::begin(kRar5Marker), std::end(kRar5Marker), marker)) {
    file.reset();
    return ReadRar5Comment(path, password);
  }
  if (!std::equal(std::begin(kRar4Marker), std::end(kRar4Marker), marker)) return std::nullopt;
  std::vector<uint8_t> head(kMaxHeadBytes);
  const int64_t got = platform::ReadAt(file.get(), head.data(), head.size(), 0);
  if (got <= 0) return std::nullopt;
  head.resize(static_cast<size_t>(got));
  return ReadRar4Comment(head);
}
