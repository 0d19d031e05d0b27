// Tar member headers, read in order (see tar_headers.h).
//
// Follows POSIX.1-2001 (ustar and pax) and GNU tar's documentation of its own layouts (old GNU
// headers, long names, old GNU sparse files). Numbers are octal text ended by a space or NUL, or
// GNU's base-256 form (the first byte 0x80) for values octal does not reach; a negative base-256
// value is no size. The checksum is accepted as an unsigned or signed byte sum, as old makers
// wrote either. A header's data are skipped as GNU tar skips them: by its size, except a plain
// directory's ('5'), whose size states nothing stored; a pax "size" record stands for the size of
// the member after it, and its "path" record for the member's name.
#include "containers/archive/tar_headers.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

constexpr uint64_t kBlockSize = 512;
// A pax header is read whole to find its size record; larger ones are not followed.
constexpr uint64_t kMaxPaxHeaderSize = uint64_t{1} << 20;
constexpr uint64_t kMaxOffset = uint64_t{1} << 63;

struct TarHeaderBlock {
  char name[100];      // the member's name, NUL-ended unless it fills the field
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];       // bytes of data after the header: octal, or base-256
  char mtime[12];
  char checksum[8];    // octal sum of the block's bytes, this field counted as eight spaces
  char typeFlag;
  char linkName[100];
  char magic[8];       // "ustar\0" "00" (ustar, pax) or "ustar  \0" (old GNU)
  char userName[32];
  char groupName[32];
  char devMajor[8];
  char devMinor[8];
  // ustar and pax: the folder part of the name. Old GNU: access time (12), change time (12),
  // multivolume offset (12), long names (4), unused (1), four sparse entries (96), "extended"
  // flag (1: extension blocks of the sparse map follow), real size (12).
  char prefix[155];
  char pad[12];
};
static_assert(sizeof(TarHeaderBlock) == kBlockSize);

constexpr size_t kGnuSparseExtendedAt = 482;           // in a header
constexpr size_t kGnuSparseExtensionExtendedAt = 504;  // in an extension block

using Block = std::array<uint8_t, kBlockSize>;

std::optional<uint64_t> ParseNumber(std::span<const char> field) {
  const auto byteAt = [&field](size_t i) { return static_cast<uint8_t>(field[i]); };
  if (field.empty()) return std::nullopt;
  if ((byteAt(0) & 0x80) != 0) {
    if (byteAt(0) != 0x80) return std::nullopt;  // negative, or a form of no maker
    uint64_t value = 0;
    for (size_t i = 1; i < field.size(); ++i) {
      if (value > (UINT64_MAX >> 8)) return std::nullopt;
      value = (value << 8) | byteAt(i);
    }
    return value;
  }
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<uint64_t>(field[i] - '0');
  }
  for (; i < field.size(); ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return value;
}

bool ChecksumHolds(const Block& block, const TarHeaderBlock& header) {
  const std::optional<uint64_t> stated = ParseNumber(header.checksum);
  if (!stated) return false;
  constexpr size_t kChecksumAt = offsetof(TarHeaderBlock, checksum);
  uint64_t unsignedSum = 0;
  int64_t signedSum = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    const bool inField = i >= kChecksumAt && i < kChecksumAt + sizeof(header.checksum);
    const uint8_t byte = inField ? uint8_t{' '} : block[i];
    unsignedSum += byte;
    signedSum += static_cast<int8_t>(byte);
  }
  return *stated == unsignedSum || static_cast<int64_t>(*stated) == signedSum;
}

std::string FieldText(std::span<const char> field) {
  const auto end = std::find(field.begin(), field.end(), '\0');
  return std::string(field.begin(), end);
}

// Offsets only grow while they stay below 2^63; false past it.
bool Advance(uint64_t& offset, uint64_t by) {
  if (by >= kMaxOffset || offset >= kMaxOffset - by) return false;
  offset += by;
  return true;
}

bool RoundedDataSize(uint64_t size, uint64_t& rounded) {
  if (size > kMaxOffset) return false;
  rounded = (size + kBlockSize - 1) / kBlockSize * kBlockSize;
  return true;
}

// A decimal number of at most 19 digits (so that it cannot overflow); nothing for other text.
std::optional<uint64_t> DecimalValue(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The records of a pax header the walk uses.
struct PaxRecords {
  std::optional<uint64_t> size;
  std::optional<std::string> path;
};

// Reads the "size" and "path" records of a pax header ("%d %s=%s\n" each; a value may hold any
// byte, GNU tar's dump lists hold NULs). A damaged record ends the reading; what came before it
// stands.
PaxRecords ReadPaxRecords(std::string_view records) {
  PaxRecords read;
  while (!records.empty()) {
    const size_t space = records.find(' ');
    const std::optional<uint64_t> length = space == std::string_view::npos
                                               ? std::nullopt
                                               : DecimalValue(records.substr(0, space));
    if (!length || *length <= space + 1 || *length > records.size() || records[*length - 1] != '\n') return read;
    const std::string_view record = records.substr(space + 1, *length - space - 2);
    const size_t equals = record.find('=');
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : record.substr(equals + 1);
    if (key == "size") read.size = DecimalValue(value);
    if (key == "path") read.path = std::string(value);
    records.remove_prefix(*length);
  }
  return read;
}

class HeaderWalk {
 public:
  HeaderWalk(const TarReadAt& readAt, size_t maxMembers) : readAt_(readAt), maxMembers_(maxMembers) {}

  std::vector<TarMemberHeader> Run() {
    while (members_.size() < maxMembers_ && Step()) {
    }
    return std::move(members_);
  }

 private:
  bool ReadBlock(uint64_t at, Block& block) { return readAt_(at, block) == block.size(); }

  // Reads the header at the walk's offset and moves past it and its data; false at the end.
  bool Step() {
    Block block{};
    if (!ReadBlock(offset_, block)) return false;
    if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; })) return false;
    TarHeaderBlock header{};
    std::memcpy(&header, block.data(), sizeof header);
    if (!ChecksumHolds(block, header)) return false;
    const std::optional<uint64_t> statedSize = ParseNumber(header.size);
    if (!statedSize) return false;
    const char type = header.typeFlag;
    const bool gnuMagic = std::memcmp(header.magic, "ustar  \0", sizeof header.magic) == 0;
    uint64_t next = offset_;
    if (!Advance(next, kBlockSize)) return false;

    uint64_t dataSize = *statedSize;
    switch (type) {
      case 'L':
        longName_ = true;
        break;
      case 'K':
      case 'g':
        break;
      case 'x':
      case 'X': {
        if (dataSize > kMaxPaxHeaderSize) return false;
        std::string records(static_cast<size_t>(dataSize), '\0');
        const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(records.data()), records.size());
        if (readAt_(next, bytes) != records.size()) return false;
        pax_ = ReadPaxRecords(records);
        break;
      }
      default: {
        if (type == '5') dataSize = 0;
        if (pax_.size && type != '5') dataSize = *pax_.size;
        if (gnuMagic && type == 'S' && block[kGnuSparseExtendedAt] != 0 && !SkipSparseExtensions(next)) return false;
        TarMemberHeader member;
        member.typeFlag = type;
        member.gnuMagic = gnuMagic;
        member.longName = longName_;
        member.nameField = FieldText(header.name);
        member.prefixField = FieldText(header.prefix);
        member.paxPath = std::move(pax_.path);
        members_.push_back(std::move(member));
        longName_ = false;
        pax_ = {};
        break;
      }
    }
    uint64_t rounded = 0;
    if (!RoundedDataSize(dataSize, rounded) || !Advance(next, rounded)) return false;
    offset_ = next;
    return true;
  }

  // Moves `at` past the extension blocks of an old GNU sparse map; false when they are cut.
  bool SkipSparseExtensions(uint64_t& at) {
    for (;;) {
      Block extension{};
      if (!ReadBlock(at, extension) || !Advance(at, kBlockSize)) return false;
      if (extension[kGnuSparseExtensionExtendedAt] == 0) return true;
    }
  }

  const TarReadAt& readAt_;
  size_t maxMembers_;
  std::vector<TarMemberHeader> members_;
  uint64_t offset_ = 0;
  bool longName_ = false;
  PaxRecords pax_;  // of the pax header before the next member
};

}  // namespace

std::vector<TarMemberHeader> ReadTarMemberHeaders(const TarReadAt& readAt, size_t maxMembers) {
  return HeaderWalk(readAt, maxMembers).Run();
}
