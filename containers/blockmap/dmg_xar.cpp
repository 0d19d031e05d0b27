// Finds a DMG inside a xar archive (the installer packages that wrap one).
//
// Format: a 28-byte header (big-endian): "xar!", header size (u16), version (u16), compressed
// and uncompressed lengths of the table of contents (u64 each) and a checksum kind (u32). The
// table of contents follows at offset 28 as one zlib stream of XML text; the archive's heap
// starts right after it. Each <file> element names its entry and gives, in its <data> element,
// the <offset> of the entry's bytes in the heap and their <size>.
//
// Strategy: the table is bounded (16 MB stored, 256 MB inflated, and no more than deflate can
// expand), inflated in one call, converted from the ANSI code page, and searched for names that
// end in ".dmg"; the last such entry wins. An archive that cannot be read is ignored and the
// whole file is then searched for a property list.
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "containers/blockmap/dmg.h"
#include "containers/blockmap/dmg_text.h"
#include "containers/compression_libraries.h"
#include "core/byte_order.h"
#include "core/files.h"
#include "core/image_document.h"
#include "platform/codepage.h"

namespace {

constexpr size_t kXarHeaderSize = 28;
constexpr uint64_t kMaxStoredToc = 16777216;
constexpr uint64_t kMaxToc = 268435456;

bool ParseDecimal(std::u16string_view text, uint64_t* value) {
  uint64_t result = 0;
  size_t digits = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    const uint64_t digit = static_cast<uint64_t>(c - u'0');
    if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
    ++digits;
  }
  if (digits == 0) return false;
  *value = result;
  return true;
}

bool EndsWithDmg(std::u16string_view name) {
  if (name.size() < 5) return false;
  std::u16string tail(name.substr(name.size() - 4));
  for (char16_t& c : tail) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return tail == u".dmg";
}

// Offset and size of the entry whose <name> element ends at `nameEnd`.
bool ReadEntryRange(std::u16string_view toc, size_t nameEnd, uint64_t* offset, uint64_t* size) {
  const size_t fileTag = FindLastXmlTag(toc, nameEnd, u"<file");
  if (fileTag == std::u16string_view::npos) return false;
  const size_t fileEnd = toc.find(u"</file>", nameEnd);
  if (fileEnd == std::u16string_view::npos) return false;
  const std::u16string_view element = toc.substr(fileTag, fileEnd + 7 - fileTag);
  std::u16string file;
  std::u16string data;
  std::u16string offsetText;
  std::u16string sizeText;
  size_t cursor = 0;
  if (!ExtractXmlElement(element, &cursor, u"<file", u"</file", &file)) return false;
  cursor = 0;
  if (!ExtractXmlElement(file, &cursor, u"<data", u"</data", &data)) return false;
  cursor = 0;
  if (!ExtractXmlElement(data, &cursor, u"<offset", u"</offset", &offsetText)) return false;
  cursor = 0;
  if (!ExtractXmlElement(data, &cursor, u"<size", u"</size", &sizeText)) return false;
  return ParseDecimal(offsetText, offset) && ParseDecimal(sizeText, size);
}

}  // namespace

int FindDmgInXar(const ImageDocument* doc, uint64_t* offset, uint64_t* length) {
  std::array<uint8_t, kXarHeaderSize> header{};
  if (!ReadAt(doc->imageFile, header.data(), 0, header.size())) return 0;
  if (std::memcmp(header.data(), "xar!", 4) != 0) return 0;
  const uint64_t stored = GetBe64(header.data() + 8);
  const uint64_t inflated = GetBe64(header.data() + 16);
  if (stored == 0 || stored >= kMaxStoredToc || inflated == 0 || inflated >= kMaxToc) return 0;
  if (inflated > stored * 1032 + 64) return 0;
  if (stored > doc->fileSize - std::min<uint64_t>(doc->fileSize, kXarHeaderSize)) return 0;
  std::vector<uint8_t> compressed(static_cast<size_t>(stored));
  std::string text(static_cast<size_t>(inflated), '\0');
  if (!ReadAt(doc->imageFile, compressed.data(), kXarHeaderSize, compressed.size())) return 0;

  z_stream z{};
  if (compression::InflateInit(&z) != Z_OK) return -1;
  z.next_in = compressed.data();
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(text.data());
  z.avail_out = static_cast<uInt>(text.size());
  const int result = compression::Inflate(&z, Z_SYNC_FLUSH);
  const size_t produced = text.size() - z.avail_out;
  compression::InflateEnd(&z);
  if (result != Z_OK && result != Z_STREAM_END) return 0;
  text.resize(produced);

  const std::optional<std::u16string> toc = platform::MultiByteToUtf16(text, platform::kCodePageAnsi);
  if (!toc) return 0;
  const uint64_t heap = kXarHeaderSize + stored;
  bool found = false;
  size_t cursor = 0;
  std::u16string name;
  while (ExtractXmlElement(*toc, &cursor, u"<name", u"</name", &name)) {
    if (!EndsWithDmg(name)) continue;
    uint64_t entryOffset = 0;
    uint64_t entrySize = 0;
    if (!ReadEntryRange(*toc, cursor, &entryOffset, &entrySize)) break;
    if (entryOffset > std::numeric_limits<uint64_t>::max() - heap) break;
    *offset = entryOffset + heap;
    *length = entrySize;
    found = true;
  }
  return found ? 1 : 0;
}
