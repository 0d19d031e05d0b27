// The build-time icon dump: packs the 72 icon files of the user-interface images into the
// record format of the start-up bundle's image item, and writes the same records, compressed,
// as C source text for whoever wants to embed them by hand. Runs only at build time (the tool
// vb_icon_dump); the program never writes it at run time.
//
// Icon files are read as Windows .ico: a 6-byte directory header, 16-byte entries, and for the
// first entry a 40-byte BITMAPINFOHEADER (height counting the colour and the AND mask), 32-bit
// BGRA rows from the bottom up, then the AND mask. Only 32-bit uncompressed images are taken;
// PNG-compressed entries and palette images are refused. Every offset and size is checked
// against the file before it is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kResIconCount = 72;
inline constexpr std::size_t kResIconRecordHeader = 12;
// The bounded buffers: all records together, and the compressed copy.
inline constexpr std::size_t kResIconRecordsCapacity = 1024 * 1024;
inline constexpr std::size_t kResIconCompressedCapacity = 1024 * 1024;

// File name of each image, by image id.
extern const std::array<const char*, kResIconCount> kResIconFiles;

// Appends the record of one icon ({u32 pixel bytes, u32 id, u16 width, u16 height, BGRA
// bottom-up pixels}) made from the icon file's bytes; returns the record's size, or 0 when the
// file is not a 32-bit icon or the record would not fit in `room` bytes.
[[nodiscard]] std::size_t MakeResIconRecord(std::span<const std::uint8_t> icoFile, std::uint32_t imageId,
                                            std::size_t room, std::vector<std::uint8_t>& out);

// The record of image `imageId` read from `resDir`/<its file name>; 0 on any failure.
[[nodiscard]] std::size_t ReadResIconBitmap(std::string_view resDir, int imageId, std::size_t room,
                                            std::vector<std::uint8_t>& out);

// The text of a compressed block: the NUM_RES_ICON define, then the bytes as "0x%02x", 16 to a
// line, with CR LF line ends.
[[nodiscard]] std::string FormatResIconText(std::span<const std::uint8_t> compressed);

// Reads all 72 icons; only when every one was read are the records written to `recordsPath`
// and the compressed text to `textPath` (either may be empty to skip it). Nothing is created
// or truncated when an icon is missing or damaged. False on any failure.
[[nodiscard]] bool DumpResIcons(std::string_view resDir, std::string_view recordsPath, std::string_view textPath);
