// Reads the structures of the NTFS master file table: multi-sector records protected by an
// update sequence array, attribute records, and runlists, following the on-disk layout published
// in the Linux-NTFS project's "NTFS Documentation". LZNT1 follows the compression format
// of that document and of the published [MS-XCA] document.
//
// Strategy: bounds first. A record's attribute walk is limited to its used size; each attribute
// header must fit before its fields are read, its length must cover its header, name and value,
// and a runlist pair must fit inside the attribute before it is decoded. Lengths are compared by
// subtraction so nothing overflows. A walk that meets a header it cannot follow stops there and
// says so, for the reader to take the record as damaged rather than as one without the rest.
#include "filesystems/ntfs/ntfs_records.h"

#include <cstring>

#include "core/byte_order.h"

namespace {

constexpr size_t kSectorBytes = 512;
constexpr size_t kResidentHeader = 24;
constexpr size_t kNonResidentHeader = 64;

}  // namespace

bool ApplyNtfsFixups(std::span<uint8_t> record) {
  const size_t size = record.size();
  if (size < kSectorBytes || size % kSectorBytes != 0) return false;
  const size_t offset = GetLe16(record.data() + 4);
  const size_t count = GetLe16(record.data() + 6);
  const size_t sectors = size / kSectorBytes;
  if (offset % 2 != 0 || count != sectors + 1 || offset > size || (size - offset) / 2 < count) return false;
  const uint8_t* usa = record.data() + offset;
  for (size_t i = 0; i < sectors; ++i) {
    const uint8_t* tail = record.data() + (i + 1) * kSectorBytes - 2;
    if (std::memcmp(tail, usa, 2) != 0) return false;
  }
  for (size_t i = 0; i < sectors; ++i) {
    uint8_t* tail = record.data() + (i + 1) * kSectorBytes - 2;
    std::memcpy(tail, usa + 2 * (i + 1), 2);
  }
  return true;
}

std::optional<NtfsRecordHeader> ReadNtfsRecordHeader(std::span<const uint8_t> record) {
  if (record.size() < 48 || std::memcmp(record.data(), "FILE", 4) != 0) return std::nullopt;
  NtfsRecordHeader header;
  header.sequence = GetLe16(record.data() + 16);
  header.firstAttribute = GetLe16(record.data() + 20);
  header.flags = GetLe16(record.data() + 22);
  const uint32_t statedUsedSize = GetLe32(record.data() + 24);
  header.usedSize = statedUsedSize;
  header.baseRecord = GetLe64(record.data() + 32) & 0xFFFFFFFFFFFFull;
  if (header.usedSize > record.size() || header.usedSize == 0) header.usedSize = static_cast<uint32_t>(record.size());
  if (header.firstAttribute >= header.usedSize) return std::nullopt;
  header.layoutSound = statedUsedSize == header.usedSize && header.firstAttribute % 8 == 0;
  return header;
}

namespace {

// The attribute at the start of `rest` (the used part of the record from it on), or nothing
// when its header does not fit its place. Its name lies between its header and its value (or
// runlist), which lies within its length.
std::optional<NtfsAttribute> ReadNtfsAttribute(std::span<const uint8_t> rest) {
  if (rest.size() < 16) return std::nullopt;
  const uint8_t* p = rest.data();
  const uint32_t length = GetLe32(p + 4);
  if (length < 16 || length % 8 != 0 || length > rest.size()) return std::nullopt;
  NtfsAttribute attr;
  attr.type = GetLe32(p);
  attr.bytes = rest.first(length);
  attr.nonResident = p[8] != 0;
  attr.flags = GetLe16(p + 12);
  const size_t headerSize = attr.nonResident ? kNonResidentHeader : kResidentHeader;
  if (length < headerSize) return std::nullopt;
  size_t contentOffset = 0;  // where the value or the runlist starts
  if (!attr.nonResident) {
    const uint32_t valueLength = GetLe32(p + 16);
    const uint16_t valueOffset = GetLe16(p + 20);
    if (valueOffset < headerSize || valueOffset > length || length - valueOffset < valueLength) return std::nullopt;
    attr.value = attr.bytes.subspan(valueOffset, valueLength);
    contentOffset = valueOffset;
  } else {
    attr.lowestVcn = GetLe64(p + 16);
    attr.highestVcn = GetLe64(p + 24);
    const uint16_t pairsOffset = GetLe16(p + 32);
    attr.compressionUnit = p[34];
    attr.allocatedSize = GetLe64(p + 40);
    // All 64 bits: a size cut to fewer would take a damaged one for a small, even empty, file.
    attr.dataSize = GetLe64(p + 48);
    // A runlist ends with a zero byte, so it holds one byte at least.
    if (pairsOffset < headerSize || pairsOffset >= length) return std::nullopt;
    attr.mappingPairs = attr.bytes.subspan(pairsOffset);
    contentOffset = pairsOffset;
  }
  const size_t nameLength = p[9];
  const size_t nameOffset = GetLe16(p + 10);
  if (nameLength != 0) {
    if (nameOffset < headerSize || nameOffset > contentOffset || (contentOffset - nameOffset) / 2 < nameLength) {
      return std::nullopt;
    }
    for (size_t i = 0; i < nameLength; ++i) attr.name.push_back(static_cast<char16_t>(GetLe16(p + nameOffset + 2 * i)));
  }
  return attr;
}

}  // namespace

NtfsAttributeWalk WalkNtfsAttributes(std::span<const uint8_t> record) {
  NtfsAttributeWalk walk;
  const std::optional<NtfsRecordHeader> header = ReadNtfsRecordHeader(record);
  if (!header) return walk;
  const std::span<const uint8_t> area = record.first(header->usedSize);
  size_t pos = header->firstAttribute;
  while (area.size() - pos >= 4) {
    if (GetLe32(area.data() + pos) == kNtfsAttrEnd) {
      walk.complete = header->layoutSound;
      break;
    }
    std::optional<NtfsAttribute> attr = ReadNtfsAttribute(area.subspan(pos));
    if (!attr) break;
    pos += attr->bytes.size();
    walk.attributes.push_back(std::move(*attr));
  }
  return walk;
}

std::vector<NtfsAttribute> ListNtfsAttributes(std::span<const uint8_t> record) {
  return WalkNtfsAttributes(record).attributes;
}

std::vector<NtfsAttributeListEntry> ListNtfsAttributeListEntries(std::span<const uint8_t> list) {
  constexpr size_t kEntryHeader = 26;
  std::vector<NtfsAttributeListEntry> entries;
  size_t pos = 0;
  while (list.size() - pos >= kEntryHeader) {
    const uint8_t* e = list.data() + pos;
    const uint16_t length = GetLe16(e + 4);
    if (length < kEntryHeader || length > list.size() - pos) break;
    NtfsAttributeListEntry entry;
    entry.type = GetLe32(e);
    entry.named = e[6] != 0;
    entry.startingVcn = GetLe64(e + 8);
    entry.record = GetLe64(e + 16) & 0xFFFFFFFFFFFFull;
    entries.push_back(entry);
    pos += length;
  }
  return entries;
}

bool DecodeNtfsRunlist(const NtfsAttribute& attribute, std::vector<NtfsRun>* runs) {
  if (!attribute.nonResident) return false;
  // An empty stream kept non-resident is one extent of no clusters: its highest VCN is -1.
  const bool empty = attribute.lowestVcn == 0 && attribute.highestVcn == UINT64_MAX;
  if (!empty && (attribute.highestVcn < attribute.lowestVcn || attribute.highestVcn >= (uint64_t{1} << 62))) {
    return false;
  }
  const std::span<const uint8_t> pairs = attribute.mappingPairs;
  const uint64_t end = empty ? 0 : attribute.highestVcn + 1;
  uint64_t vcn = attribute.lowestVcn;
  int64_t lcn = 0;
  size_t pos = 0;
  while (pos < pairs.size() && pairs[pos] != 0) {
    const uint8_t head = pairs[pos++];
    const size_t lengthBytes = head & 0x0F;
    const size_t offsetBytes = head >> 4;
    if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) return false;
    if (pairs.size() - pos < lengthBytes + offsetBytes) return false;
    auto readSigned = [&](size_t n) {
      uint64_t v = 0;
      for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(pairs[pos + i]) << (8 * i);
      if (n < 8 && (pairs[pos + n - 1] & 0x80) != 0) v |= ~uint64_t{0} << (8 * n);
      pos += n;
      return static_cast<int64_t>(v);
    };
    const int64_t length = readSigned(lengthBytes);
    if (length <= 0 || static_cast<uint64_t>(length) > end - vcn) return false;
    NtfsRun run;
    run.vcn = vcn;
    run.length = static_cast<uint64_t>(length);
    if (offsetBytes == 0) {
      run.lcn = kNtfsLcnHole;
    } else {
      const int64_t delta = readSigned(offsetBytes);
      if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn < -delta)) return false;
      lcn += delta;
      run.lcn = lcn;
    }
    runs->push_back(run);
    vcn += run.length;
  }
  return true;
}

int64_t DecompressLznt1(std::span<const uint8_t> input, std::span<uint8_t> output) {
  constexpr size_t kChunk = 4096;
  size_t in = 0;
  size_t out = 0;
  while (input.size() - in >= 2) {
    const uint16_t header = GetLe16(input.data() + in);
    if (header == 0) break;
    in += 2;
    const size_t chunkSize = (header & 0x0FFF) + 1;  // bytes after the header
    if (chunkSize > input.size() - in) return -2;
    if (output.size() - out < kChunk) return -1;
    const uint8_t* src = input.data() + in;
    uint8_t* dst = output.data() + out;
    if ((header & 0x8000) == 0) {
      if (chunkSize != kChunk) return -2;
      std::memcpy(dst, src, kChunk);
      out += kChunk;
      in += chunkSize;
      continue;
    }
    size_t s = 0;
    size_t d = 0;
    while (s < chunkSize && d < kChunk) {
      const uint8_t flags = src[s++];
      for (int bit = 0; bit < 8 && s < chunkSize && d < kChunk; ++bit) {
        if ((flags & (1u << bit)) == 0) {
          dst[d++] = src[s++];
          continue;
        }
        if (chunkSize - s < 2) return -2;
        const uint16_t token = GetLe16(src + s);
        s += 2;
        if (d == 0) return -2;
        unsigned shift = 12;
        for (size_t p = d - 1; p >= 0x10; p >>= 1) --shift;
        const size_t displacement = (token >> shift) + 1;
        const size_t length = (token & ((1u << shift) - 1)) + 3;
        if (displacement > d || length > kChunk - d) return -2;
        for (size_t i = 0; i < length; ++i, ++d) dst[d] = dst[d - displacement];
      }
    }
    std::memset(dst + d, 0, kChunk - d);
    out += kChunk;
    in += chunkSize;
  }
  return static_cast<int64_t>(out);
}
