// The families the per-family fuzz targets open, each through its own opener and not through
// the probes of every format: disc file systems and containers through the image-document
// opener with the family's extension, disk images through the partition opener, WIM through its
// own, and cue and MDS sheets through their parsers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/file_io.h"

namespace fuzz {

struct RangedRead;

enum class Route { kImage, kPartition, kWim, kCueSheet, kMdsSheet };

// How the input gives the image. Formats whose smallest volume is hundreds of kilobytes of
// mostly zeros (UDF's anchor lies at sector 256; FAT16 and FAT32 need thousands of clusters;
// HFS volumes are formatted at 800 KB and up; NTFS carries a 128 KB case table; an NRG track
// starts with 150 empty sectors; a VDI block is a megabyte; XBOX's descriptor lies at 64 KB;
// ext2's tables are mostly zeros) would have every input cost its whole size in copying and
// hashing; their inputs leave the zeros out.
enum class InputForm {
  kImage,            // the input is the image
  kExtents,          // the image's non-zero parts (fuzz/image_extents.py writes them)
};

struct Family {
  std::string_view name;
  Route route;
  std::u16string_view path;  // the name the opener sees: its extension chooses the format row
  // Image route: the file-system loaders and the container opener kept registered, so an open
  // spends its time in this family and not in every other probe ("iso9660" always stays: it
  // classifies the volume descriptors).
  std::string_view fileSystems = "";
  std::string_view container = "";
  InputForm form = InputForm::kImage;
};

// The image an extents input describes (see fuzz/image_extents.py), as a memory file
// (ImageMemoryFile): as long as the furthest extent's end, the extents written in; a truncated
// last extent gives what it holds. The caller owns the handle.
[[nodiscard]] platform::FileHandle ExtentsFile(std::span<const uint8_t> input);

// The family of that name; aborts for an unknown one (a build mistake).
const Family& FindFamily(std::string_view name);
// Keeps registered only what the family needs; once per process, before the first open.
void KeepOnlyFamily(const Family& family);
// While it lives, every reader and format row the engines registered is back (a check that
// writes and reads another kind of file needs them); then only the family's again. Without
// KeepOnlyFamily nothing changes.
class EveryReaderRegistered {
 public:
  EveryReaderRegistered();
  ~EveryReaderRegistered();
  EveryReaderRegistered(const EveryReaderRegistered&) = delete;
  EveryReaderRegistered& operator=(const EveryReaderRegistered&) = delete;
};
// Opens the input as the family, walks and reads it (each entry also at the ranged reads),
// frees everything.
void OpenFamily(const Family& family, std::span<const uint8_t> data, std::span<const RangedRead> reads = {});
// Opens a file on disk as ztcmd does (every kind tried), walks and reads it, and checks the
// whole extraction of a small tree (Completeness::kCheckedSmall).
void OpenAsConsole(std::u16string_view path);

}  // namespace fuzz
