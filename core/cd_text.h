// CD-TEXT: the titles, performers, ISRC and other strings stored in the lead-in of an audio CD
// as 18-byte packs (the CD-TEXT format of the MMC standard). Reads CD-TEXT files named by
// CUE sheets, turns packs into the strings of a layout's CdTextBlocks, builds packs from them for
// the burner with their 6-bit sub-channel form, and checks ISRC codes.
//
// Only block 0 with single-byte characters is understood. Its character code is ISO 8859-1:
// strings are converted from and to Latin-1, whatever code page the system runs in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/subcode_crc.h"

struct DiscLayout;
struct CdTextBlock;

inline constexpr int kCdTextPackSize = 18;
inline constexpr int kCdTextMaxTextPacks = 253;
inline constexpr int kCdTextMaxFileSize = 65536;

// True when the 18-byte pack is good or a single flipped bit repairs it (the pack is then
// repaired in place); false leaves it unchanged.
bool RepairCdTextPack(uint8_t* pack);

// Reads a CD-TEXT file (18 to 65,536 bytes; plain packs, or a 4-byte header and packs) into the
// header form [length + 2 big-endian][0][0][packs]. False for a bad size, header, pack type or a
// pack that cannot be repaired.
bool ReadCdTextFile(std::u16string_view path, std::unique_ptr<uint8_t[]>* data, int32_t* size);
// Checks and repairs a CD-TEXT file's bytes the way ReadCdTextFile does; the header form, or
// empty when refused.
std::vector<uint8_t> NormaliseCdTextFile(std::span<const uint8_t> bytes);

// Reads the packs (header form) into the layout's blocks: types 0x80..0x8E, block 0. Strings of
// tracks beyond trackCount are dropped.
void ParseCdTextPacks(DiscLayout* layout, std::span<const uint8_t> headerForm);

// The pack stream (without header, not repeated) built from the layout's strings: text packs of
// every type in use, then three size-information packs. Empty when there is nothing to send.
std::vector<uint8_t> BuildCdTextPackStream(DiscLayout* layout);
// Builds the pack stream, repeats it to a multiple of 4 packs and stores its 6-bit form in the
// layout's rawCdText; false when there is no text or memory is short.
bool BuildCdTextPacks(DiscLayout* layout);
// Every 3 bytes become four 6-bit symbols; `bytes` is a multiple of 3 long.
std::vector<uint8_t> CdTextToSixBit(std::span<const uint8_t> bytes);

// True when some track is audio and some block holds a non-empty string in its first 16 slots.
bool DiscLayoutHasCdText(const DiscLayout* layout);
// Rebuilds the 8-bit (ISO 8859-1) copies of a block's strings.
void MakeCdTextMultiByte(CdTextBlock* block);
void MakeLayoutCdTextMultiByte(DiscLayout* layout);

// An ISRC: country (2 of A-Z 0-9), optional '-', registrant (3 of A-Z 0-9), optional '-', year
// (2 digits), optional '-', designation (5 digits). Characters after the code are ignored. The
// normalised 12 characters go to `normalised` when given.
bool ValidateIsrc(std::u16string_view text, std::u16string* normalised);
