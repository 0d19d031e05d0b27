#include "fuzz/families.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/mds_sheet.h"
#include "core/partitions.h"
#include "core/probe.h"
#include "core/sector_io.h"
#include "containers/wim/wim_reader.h"
#include "fuzz/fuzz_support.h"
#include "operations/open_image_file.h"
#include "platform/utf.h"

namespace fuzz {
namespace {

// The paths name no file: memory inputs have none, and an opener that looks for a companion
// (a sheet, a later volume) finds nothing.
constexpr std::array kFamilies = {
    Family{"iso9660", Route::kImage, u"/nonexistent/input.iso", "iso9660", "", InputForm::kExtents},
    Family{"udf", Route::kImage, u"/nonexistent/input.iso", "udf,iso9660", "", InputForm::kExtents},
    Family{"hfs", Route::kImage, u"/nonexistent/input.iso", "hfsplus,hfs,hfsplus-cd,iso9660", "", InputForm::kExtents},
    Family{"xbox", Route::kImage, u"/nonexistent/input.iso", "xbox,iso9660", "", InputForm::kExtents},
    Family{"daa", Route::kImage, u"/nonexistent/input.daa", "iso9660", "daa"},
    Family{"kvf", Route::kImage, u"/nonexistent/input.kvf", "vlrfsvol,iso9660", "kvf"},
    Family{"xdi", Route::kImage, u"/nonexistent/input.xdi", "iso9660", "xdi"},
    Family{"isz", Route::kImage, u"/nonexistent/input.isz", "iso9660", "isz"},
    Family{"uif", Route::kImage, u"/nonexistent/input.uif", "iso9660", "uif"},
    Family{"dmg", Route::kImage, u"/nonexistent/input.dmg", "iso9660", "dmg"},
    Family{"nrg", Route::kImage, u"/nonexistent/input.nrg", "iso9660", "nrg", InputForm::kExtents},
    Family{"fat", Route::kPartition, u"/nonexistent/input.img", "", "", InputForm::kExtents},
    Family{"ntfs", Route::kPartition, u"/nonexistent/input.img", "", "", InputForm::kExtents},
    Family{"ext2", Route::kPartition, u"/nonexistent/input.img", "", "", InputForm::kExtents},
    Family{"vdisk", Route::kPartition, u"/nonexistent/input.img", "", "", InputForm::kExtents},
    Family{"wim", Route::kWim, u"/nonexistent/input.wim"},
    Family{"cue", Route::kCueSheet, u"input.cue"},
    Family{"mds", Route::kMdsSheet, u"input.mds"},
};

// Images made of zeros beyond the input go no further than this: a declared size of gigabytes
// costs nothing to make, but readers that walk the volume would spend their time in it.
constexpr uint64_t kMaxZeroFilledBytes = 64u << 20;
// Nor do the sectors that extents fill with a byte other than zero come to more than this: each
// is written into the image at every execution, and a mutated count of sectors would have one
// input of a few bytes write 16 MB (the seeds fill 256 KB at most).
constexpr uint64_t kMaxByteFilledBytes = 1u << 20;

constexpr std::size_t kExtentSector = 512;
constexpr uint16_t kExtentFill = 0x8000;

uint32_t Le32(std::span<const uint8_t> bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

platform::FileHandle ImageFile(const Family& family, std::span<const uint8_t> data) {
  switch (family.form) {
    case InputForm::kExtents:
      return ExtentsFile(data);
    default:
      return MemoryFile(data);
  }
}

// Whether `name` is one of the comma-separated `names`.
bool Listed(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    if (names.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return false;
}

void OpenSheet(const Family& family, std::span<const uint8_t> data) {
  const std::string name = platform::Utf16ToUtf8(family.path);
  const std::string path = WriteScratchFile(name, data);
  if (path.empty()) return;
  const std::u16string sheet = platform::Utf8ToUtf16(path);
  DiscLayout* layout = family.route == Route::kCueSheet ? ParseCueSheet(sheet) : ParseMdsSheet(sheet);
  FreeDiscLayout(layout);
}

// The readers registered and the sector size of every format row (0: switched off).
struct Registrations {
  std::vector<FileSystemLoader> loaders;
  std::vector<ContainerOpener> openers;
  std::array<int32_t, g_imageFormatCount> sectorSizes{};
};

Registrations CurrentRegistrations() {
  Registrations current;
  const auto loaders = GetFileSystemLoaders();
  current.loaders.assign(loaders.begin(), loaders.end());
  const auto openers = GetContainerOpeners();
  current.openers.assign(openers.begin(), openers.end());
  for (int row = 0; row < g_imageFormatCount; ++row) current.sectorSizes[row] = g_imageFormats[row].sectorSize;
  return current;
}

void Install(const Registrations& registrations) {
  ClearFileSystemLoaders();
  for (const FileSystemLoader& loader : registrations.loaders) RegisterFileSystemLoader(loader);
  ClearContainerOpeners();
  for (const ContainerOpener& opener : registrations.openers) RegisterContainerOpener(opener);
  for (int row = 0; row < g_imageFormatCount; ++row) g_imageFormats[row].sectorSize = registrations.sectorSizes[row];
}

// Set by KeepOnlyFamily: what the engines registered, and the family's part of it.
std::optional<Registrations> g_everyReader;
std::optional<Registrations> g_familyOnly;

// Raw sector geometries other than the family's own row are switched off (a zero sector size
// makes a row "not mine"), so an input its reader refuses is not tried as every other layout.
void KeepOnlyFamilyRow(const Family& family) {
  const std::u16string_view path = family.path;
  const int own = FindFormatByExtension(path.substr(path.rfind(u'.') + 1));
  for (int row = 0; row < g_imageFormatCount; ++row) {
    if (row != own) g_imageFormats[row].sectorSize = 0;
  }
}

}  // namespace

// Extents reaching past kMaxZeroFilledBytes, or filling past kMaxByteFilledBytes, end the image
// before them.
platform::FileHandle ExtentsFile(std::span<const uint8_t> input) {
  std::vector<ImagePiece> pieces;
  uint64_t end = 0;
  uint64_t byteFilled = 0;
  while (input.size() >= 6) {
    const uint64_t at = uint64_t{Le32(input)} * kExtentSector;
    const uint16_t count = static_cast<uint16_t>(input[4] | input[5] << 8);
    input = input.subspan(6);
    const bool fill = (count & kExtentFill) != 0;
    const uint64_t length = uint64_t{static_cast<uint16_t>(count & ~kExtentFill)} * kExtentSector;
    if (at + length > kMaxZeroFilledBytes) break;
    const std::size_t carried = fill ? 1 : static_cast<std::size_t>(length);
    const std::span<const uint8_t> bytes = input.first(std::min(carried, input.size()));
    input = input.subspan(bytes.size());
    if (bytes.empty()) break;
    if (fill && bytes[0] != 0 && (byteFilled += length) > kMaxByteFilledBytes) break;
    pieces.push_back({at, bytes, fill ? length : bytes.size(), fill});
    end = std::max(end, at + pieces.back().length);
  }
  return ImageMemoryFile(pieces, end);
}

const Family& FindFamily(std::string_view name) {
  for (const Family& family : kFamilies) {
    if (family.name == name) return family;
  }
  std::abort();
}

void KeepOnlyFamily(const Family& family) {
  if (family.route != Route::kImage) return;
  g_everyReader = CurrentRegistrations();
  KeepOnlyFamilyRow(family);
  const auto loaders = GetFileSystemLoaders();
  const std::vector<FileSystemLoader> keptLoaders(loaders.begin(), loaders.end());
  ClearFileSystemLoaders();
  for (const FileSystemLoader& loader : keptLoaders) {
    if (Listed(family.fileSystems, loader.name)) RegisterFileSystemLoader(loader);
  }
  const auto openers = GetContainerOpeners();
  const std::vector<ContainerOpener> keptOpeners(openers.begin(), openers.end());
  ClearContainerOpeners();
  for (const ContainerOpener& opener : keptOpeners) {
    if (opener.name == family.container) RegisterContainerOpener(opener);
  }
  g_familyOnly = CurrentRegistrations();
}

EveryReaderRegistered::EveryReaderRegistered() {
  if (g_everyReader) Install(*g_everyReader);
}

EveryReaderRegistered::~EveryReaderRegistered() {
  if (g_familyOnly) Install(*g_familyOnly);
}

void OpenFamily(const Family& family, std::span<const uint8_t> data, std::span<const RangedRead> reads) {
  if (family.route == Route::kCueSheet || family.route == Route::kMdsSheet) {
    OpenSheet(family, data);
    return;
  }
  const platform::FileHandle file = ImageFile(family, data);
  if (file == platform::kNoFile) return;
  int code = 0;
  ImageDocument* doc = nullptr;
  switch (family.route) {
    case Route::kImage:
      // The document owns the handle from here on, opened or not.
      // Odd-sized inputs open as a console listing opens them, with folders left for the walk
      // to read one by one, so that both ways of reading a tree meet every kind of input.
      WalkAndFree(OpenImageDocument(family.path, u"", file, data.size() % 2 == 1 ? kLoadTreeDeferred : 1, 0, &code),
                  reads, Completeness::kChecked);
      return;
    case Route::kPartition:
      doc = OpenPartition(family.path, file, &code);
      break;
    case Route::kWim:
      doc = OpenWim(family.path, file, &code);
      break;
    default:
      break;
  }
  if (doc == nullptr) {
    platform::CloseFile(file);
    return;
  }
  WalkAndFree(doc, reads, Completeness::kChecked);
}

void OpenAsConsole(std::u16string_view path) {
  WalkAndFree(OpenImageFile(path, 0, 1, 0), {}, Completeness::kCheckedSmall);
}

}  // namespace fuzz
