// The ISO 9660 primary volume descriptor and the Joliet supplementary volume descriptor
// (ECMA-119 8.4 and 8.5; Joliet escape sequence "%/E", UCS-2 level 3) as this program writes
// them, plus the set terminator and the marker sector every written image carries. In
// texts-only mode the builders change only the nine text fields, so that an opened image's
// descriptors can be rewritten in place without touching anything else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>

struct ImageDocument;

inline constexpr size_t kDescriptorSize = 2048;

// Root directory record templates (34 bytes): set by BuildPathTables from the tree, dated from
// the document's root record.
extern std::array<uint8_t, 34> g_isoRootRecord;
extern std::array<uint8_t, 34> g_jolietRootRecord;

// Fills 2048 bytes (normally the document's primaryDescriptor).
void BuildPrimaryVolumeDescriptor(ImageDocument* doc, uint8_t* out, int textsOnly);
// Fills 2048 bytes (normally the document's jolietDescriptor); built after the primary one,
// whose copy it starts from.
void BuildJolietVolumeDescriptor(ImageDocument* doc, uint8_t* out, int textsOnly);

// 17 bytes: spaces, then MakeVdDate of t; t == 0 gives sixteen '0' digits and offset 0.
void MakeVdDateField(uint8_t* out, time_t t, size_t length = 17);
// Spaces, then the ANSI form of the text, at most `length` bytes, no terminator.
void CopyVdTextAnsi(uint8_t* field, std::u16string_view text, size_t length);
// UCS-2 big-endian spaces, then the text byte-swapped, at most length / 2 characters; an odd
// last byte is 0x00.
void CopyVdTextUcs2(uint8_t* field, std::u16string_view text, size_t length);

// The set terminator and the marker sector ("KORVENTAL" then zeros).
void BuildSetTerminator(uint8_t* out);
void BuildMarkerSector(uint8_t* out);

// Sets the template's extent and rounded data length from the root folder.
void SetIsoRootRecord(ImageDocument* doc);
void SetJolietRootRecord(ImageDocument* doc);
